/*
 * Keeps the gate as one time point, the moment of the last confirmation, and changes it only
 * through set, which arms the closing step and tells the observer. isOpen also checks the clock
 * itself, so a late timer does not lengthen the window.
 */
#include "TovikKit/memory/PrivateAccess.h"

#include "TovikKit/session/AppPost.h"

namespace tovik {

PrivateAccess::PrivateAccess(OwnerConfirm confirm, Clock now, Later later)
    : m_confirm(std::move(confirm)), m_now(std::move(now)), m_later(std::move(later)) {
  if (!m_now) m_now = [] { return std::chrono::steady_clock::now(); };
  if (!m_later) {
    m_later = [](std::chrono::milliseconds delay, std::function<void()> step) {
      appPostAfter(delay, std::move(step));
    };
  }
}

// At exactly 600 seconds the gate is already closed.
bool PrivateAccess::isOpen() const { return m_openedAt && m_now() - *m_openedAt < openFor; }

void PrivateAccess::unlock(const std::string& why, std::function<void(bool)> done) {
  if (isOpen()) {
    if (done) done(true);
    return;
  }
  if (!m_confirm) {
    set(std::nullopt);
    if (done) done(false);
    return;
  }
  m_confirm(why, [this, done = std::move(done)](bool confirmed) {
    set(confirmed ? std::optional(m_now()) : std::nullopt);
    if (done) done(m_openedAt.has_value());
  });
}

void PrivateAccess::lock() { set(std::nullopt); }

void PrivateAccess::set(std::optional<std::chrono::steady_clock::time_point> at) {
  // Locking a closed gate changes nothing and tells nobody.
  if (at == m_openedAt) return;
  m_openedAt = at;
  if (at) closeWhenLapsed(*at);
  if (onChange) onChange();
}

void PrivateAccess::closeWhenLapsed(std::chrono::steady_clock::time_point at) {
  // Rounding up keeps 0.4 ms from becoming 0, which would run the step too early.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(at + openFor - m_now());
  m_later(std::max(left, std::chrono::milliseconds(0)), [this, alive = std::weak_ptr<int>(m_alive), at] {
    // Another confirmation or a lock since then has a step of its own.
    if (alive.expired() || m_openedAt != at) return;
    // A step that still runs early waits again for the remainder.
    if (isOpen()) return closeWhenLapsed(at);
    set(std::nullopt);
  });
}

}  // namespace tovik
