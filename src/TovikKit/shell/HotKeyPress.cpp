/*
 * Turns key-down and key-up calls into tap, hold-began and hold-ended callbacks. Each press starts
 * the gesture and schedules a check; the check or the release, whichever comes first, decides what
 * the press was, with both reading the same injected clock. Hooks may be empty and are then
 * skipped.
 */
#include "TovikKit/shell/HotKeyPress.h"

#include <chrono>

#include <QCoreApplication>
#include <QTimer>

namespace tovik {

HotKeyPress::HotKeyPress(Hooks hooks, Clock clock, Scheduler scheduler)
    : m_hooks(std::move(hooks)),
      m_clock(std::move(clock)),
      m_scheduler(std::move(scheduler)),
      m_self(std::make_shared<HotKeyPress*>(this)) {}

void HotKeyPress::keyDown() {
  m_gesture.press(m_clock());
  std::weak_ptr<HotKeyPress*> weak = m_self;
  m_scheduler(kCheckDelay, [weak] {
    // The shared pointer dies with the object, so lock() fails afterwards and the stored raw
    // address is never used.
    if (auto self = weak.lock()) (*self)->holdTimerFired();
  });
}

void HotKeyPress::holdTimerFired() {
  if (m_gesture.tick(m_clock()) == PressGesture::Event::holdBegan) {
    // Set before the hook runs, so a hook that asks isHolding() already sees true.
    m_holding = true;
    if (m_hooks.onHoldBegan) m_hooks.onHoldBegan();
  }
}

void HotKeyPress::keyUp() {
  const auto event = m_gesture.release(m_clock());
  m_holding = false;
  if (event == PressGesture::Event::tap) {
    if (m_hooks.onTap) m_hooks.onTap();
  } else if (event == PressGesture::Event::holdEnded) {
    if (m_hooks.onHoldEnded) m_hooks.onHoldEnded();
  }
}

HotKeyPress::Clock HotKeyPress::steadyClock() {
  return [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
}

HotKeyPress::Scheduler HotKeyPress::mainThreadScheduler() {
  return [](double seconds, std::function<void()> run) {
    // Adding 0.5 rounds to the nearest millisecond: 0.31 s becomes 310. The precise timer matters
    // because a coarse one may fire about 5% early, near 295 ms, before the 0.3 s threshold.
    QTimer::singleShot(std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0 + 0.5)),
                       Qt::PreciseTimer, QCoreApplication::instance(), std::move(run));
  };
}

}  // namespace tovik
