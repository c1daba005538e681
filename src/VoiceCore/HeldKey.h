#pragma once
// A key that types a character when tapped and means "talk" while held (the chat panel's
// space bar). For each key event it says what the caller does with it. Owns no timer: after
// a swallowed key-down the caller schedules `timerFired` just after the threshold. A plain
// value; not thread-safe.

#include <optional>

#include "VoiceCore/PressGesture.h"

namespace tovik {

class HeldKey {
 public:
  enum class Action {
    swallow,       // drop the event
    startTalking,  // begin talking
    stopTalking,   // end talking
    typeKey,       // deliver the held-back key press, then the key release
    passThrough,   // deliver the event as usual
  };

  explicit HeldKey(double threshold) : m_gesture(threshold) {}

  double threshold() const { return m_gesture.threshold(); }

  // `eligible`: the caller's judgement that the key may start talking now.
  Action keyDown(bool isRepeat, bool eligible, double t);
  std::optional<Action> timerFired(double t);
  Action keyUp(double t);

 private:
  PressGesture m_gesture;
  bool m_tracking = false;
};

}  // namespace tovik
