#include "TovikKit/memory/PrivateAccess.h"

namespace tovik {

PrivateAccess::PrivateAccess(OwnerConfirm confirm, Clock now) : m_confirm(std::move(confirm)), m_now(std::move(now)) {
  if (!m_now) m_now = [] { return std::chrono::system_clock::now(); };
}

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

void PrivateAccess::set(std::optional<std::chrono::system_clock::time_point> at) {
  if (at == m_openedAt) return;
  m_openedAt = at;
  if (onChange) onChange();
}

}  // namespace tovik
