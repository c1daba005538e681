/*
 * Holds the recovery code sheet's state and pairs late answers with the question they belong to.
 * Edits, checks and closing raise one shared number, and an answer counts only while its own
 * number is still the newest.
 */
#include "TovikKit/memory_views/RecoveryCodeState.h"

#include "AssistantCore/Text.h"

namespace tovik {

RecoveryCodeState::RecoveryCodeState(Inputs inputs) : m_inputs(std::move(inputs)), m_shown(m_inputs.startsUncovered) {}

std::string RecoveryCodeState::codeText() const {
  if (m_shown) return m_inputs.code;
  std::string bullets;
  for (int i = 0; i < 24; ++i) bullets += "\u2022";
  return bullets;
}

void RecoveryCodeState::setTyped(const std::string& typed) {
  if (typed == m_typed) return;
  m_typed = typed;
  m_checked.reset();
  m_checking = false;
  ++m_asked;
}

bool RecoveryCodeState::canCheck() const { return !m_checking && !text::trimWhitespace(m_typed).empty(); }

void RecoveryCodeState::check() {
  if (!canCheck()) return;
  if (!m_inputs.check) {
    m_checked = false;
    return;
  }
  // Set before the call, because the answer may come while the call is still running. Example: an
  // edit makes m_asked 1 and this check takes 2; another edit makes it 3, so the answer carrying 2
  // is dropped.
  m_checking = true;
  const uint64_t asked = ++m_asked;
  std::weak_ptr<bool> alive = m_alive;
  m_inputs.check(m_typed, [this, alive, asked](bool opens) {
    if (alive.expired() || asked != m_asked) return;
    m_checking = false;
    m_checked = opens;
    if (onChange) onChange();
  });
}

void RecoveryCodeState::copy() {
  if (m_inputs.copyBriefly) m_inputs.copyBriefly(m_inputs.code);
  m_copied = true;
}

void RecoveryCodeState::finish() {
  if (!canFinish()) return;
  closed();
  if (m_inputs.close) m_inputs.close();
}

void RecoveryCodeState::closed() {
  m_typed.clear();
  m_checked.reset();
  m_checking = false;
  ++m_asked;
}

}  // namespace tovik
