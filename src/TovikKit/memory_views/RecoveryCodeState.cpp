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
}

bool RecoveryCodeState::canCheck() const { return !text::trimWhitespace(m_typed).empty(); }

void RecoveryCodeState::check() {
  if (!canCheck()) return;
  m_checked = m_inputs.check ? m_inputs.check(m_typed) : false;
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
}

}  // namespace tovik
