#include "TovikKit/looks/Beat.h"

#include <vector>

namespace tovik {

namespace {
constexpr qint64 kHalf = 500;
}  // namespace

Beat& Beat::instance() {
  // Never deleted: followers may outlive the statics' teardown order.
  static auto* beat = new Beat;
  return *beat;
}

Beat::Beat() {
  m_clock.start();
  m_timer.setSingleShot(true);
  m_timer.setTimerType(Qt::PreciseTimer);
  connect(&m_timer, &QTimer::timeout, this, &Beat::strike);
}

void Beat::follow(QObject* follower, Pace pace, std::function<void(bool)> heard) {
  auto found = m_followers.find(follower);
  if (found == m_followers.end()) {
    found = m_followers.emplace(follower, Follower{pace, {}, {}}).first;
    found->second.gone = connect(follower, &QObject::destroyed, this, [this, follower] { leave(follower); });
  }
  found->second.pace = pace;
  found->second.heard = std::move(heard);
  schedule();
}

void Beat::leave(QObject* follower) {
  const auto found = m_followers.find(follower);
  if (found == m_followers.end()) return;
  disconnect(found->second.gone);
  m_followers.erase(found);
  schedule();
}

void Beat::strike() {
  // A timer woken late still counts as the step it was set for.
  const bool whole = m_nextWhole;
  std::vector<const QObject*> listeners;
  for (const auto& [follower, _] : m_followers) listeners.push_back(follower);
  for (const QObject* follower : listeners) {
    const auto found = m_followers.find(follower);
    if (found == m_followers.end() || (!whole && found->second.pace == Pace::seconds)) continue;
    const auto heard = found->second.heard;  // the follower may leave while it hears
    heard(whole);
  }
  schedule();
}

void Beat::schedule() {
  if (m_followers.empty()) {
    m_timer.stop();
    return;
  }
  bool halves = false;
  for (const auto& [_, follower] : m_followers) halves = halves || follower.pace == Pace::halfSeconds;
  const qint64 step = halves ? kHalf : 2 * kHalf;
  const qint64 now = m_clock.elapsed();
  const qint64 next = (now / step + 1) * step;
  m_nextWhole = (next / kHalf) % 2 == 0;
  m_timer.start(int(next - now));
}

}  // namespace tovik
