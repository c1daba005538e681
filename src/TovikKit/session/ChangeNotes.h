#pragma once
// How the observable models of the session tell their views: members changed during an
// operation are told once, together, from the event loop after it; an equal value tells
// nobody. Main thread only.

#include <utility>

#include <QMetaObject>

namespace tovik {

// Stores `value` in `member`; whether it differed.
template <typename T>
bool assign(T& member, T value) {
  if (member == value) return false;
  member = std::move(value);
  return true;
}

// The members changed since the model last told its views.
class ChangeNotes {
 public:
  // Adds `members`; the first mark since the last telling queues `tell` on `owner`.
  template <typename Owner>
  void mark(unsigned members, Owner* owner, void (Owner::*tell)()) {
    const bool scheduled = m_members != 0;
    m_members |= members;
    if (!scheduled) QMetaObject::invokeMethod(owner, tell, Qt::QueuedConnection);
  }
  // The members to tell now; none are left marked.
  unsigned take() { return std::exchange(m_members, 0u); }

 private:
  unsigned m_members = 0;
};

}  // namespace tovik
