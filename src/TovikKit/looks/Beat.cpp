#include "TovikKit/looks/Beat.h"

#include <algorithm>
#include <cstdlib>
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
  m_struck = m_due;
  m_pulled.reset();
  // The next moment is known before the followers hear this one: they may pull it.
  schedule();
  std::vector<const QObject*> listeners;
  for (const auto& [follower, _] : m_followers) listeners.push_back(follower);
  for (const QObject* follower : listeners) {
    const auto found = m_followers.find(follower);
    if (found == m_followers.end() || (!whole && found->second.pace == Pace::seconds)) continue;
    const auto heard = found->second.heard;  // the follower may leave while it hears
    heard(whole);
  }
}

qint64 Beat::step() const {
  bool halves = false;
  for (const auto& [_, follower] : m_followers) halves = halves || follower.pace == Pace::halfSeconds;
  return halves ? kHalf : 2 * kHalf;
}

void Beat::schedule() {
  if (m_followers.empty()) {
    m_pulled.reset();
    m_timer.stop();
    return;
  }
  const qint64 each = step();
  // A beat pulled early does not come again at its own moment.
  const qint64 from = std::max(m_clock.elapsed(), m_struck);
  m_due = (from / each + 1) * each;
  m_nextWhole = (m_due / kHalf) % 2 == 0;
  if (m_pulled && std::abs(*m_pulled - m_due) * 2 > each) m_pulled.reset();
  arm();
}

void Beat::arm() {
  const qint64 at = m_pulled.value_or(m_due);
  m_timer.start(int(std::max<qint64>(0, at - m_clock.elapsed())));
}

bool Beat::pull(int inMs) {
  if (m_followers.empty()) return false;
  const qint64 at = m_clock.elapsed() + std::max(0, inMs);
  if (m_pulled) return std::abs(*m_pulled - at) <= 1;
  if (std::abs(at - m_due) * 2 > step()) return false;
  m_pulled = at;
  arm();
  return true;
}

}  // namespace tovik
