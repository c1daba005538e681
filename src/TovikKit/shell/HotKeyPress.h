#pragma once
// HotKeyPress: the press rules of the global panel/talk key. A release less than 0.3 s after
// the press is a tap; a press still down when the check scheduled 0.31 s after it runs is a
// hold, which ends at the release. A release at or after 0.3 s that no check has yet made a
// hold is neither. A second press while one is pending keeps the first press time, and each
// press schedules its own check.
//
// The clock and the scheduler are injected, so tests run the rules on a fake clock; the
// program uses `HotKeyPress::steadyClock()` and `HotKeyPress::mainThreadScheduler()`.
// A scheduled check holds the object weakly and does nothing once it is gone.
// Main thread only (whatever thread the scheduler calls back on).

#include <functional>
#include <memory>

#include "VoiceCore/PressGesture.h"

namespace tovik {

class HotKeyPress {
 public:
  static constexpr double kThreshold = 0.3;
  // The check runs a little after the threshold, so a press that lasted exactly the
  // threshold is already a hold when it runs.
  static constexpr double kCheckDelay = kThreshold + 0.01;

  // Seconds on a monotonic clock.
  using Clock = std::function<double()>;
  // Runs the function once after the given number of seconds.
  using Scheduler = std::function<void(double seconds, std::function<void()>)>;

  struct Hooks {
    std::function<void()> onTap;
    std::function<void()> onHoldBegan;
    std::function<void()> onHoldEnded;
  };

  HotKeyPress(Hooks hooks, Clock clock = steadyClock(), Scheduler scheduler = mainThreadScheduler());

  // The key went down: starts a press (a pending press keeps its time) and schedules a check.
  void keyDown();
  // The key came up: a tap, the end of a hold, or nothing (see above).
  void keyUp();
  // The deferred check; `keyDown` schedules it, tests may call it directly.
  void holdTimerFired();

  bool isHolding() const { return m_holding; }

  static Clock steadyClock();
  // Schedules on the Qt main thread's event loop.
  static Scheduler mainThreadScheduler();

 private:
  Hooks m_hooks;
  Clock m_clock;
  Scheduler m_scheduler;
  PressGesture m_gesture{kThreshold};
  bool m_holding = false;
  // Scheduled checks hold this weakly.
  std::shared_ptr<HotKeyPress*> m_self;
};

}  // namespace tovik
