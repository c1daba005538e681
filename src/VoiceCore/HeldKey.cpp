/*
 * Turns key events and timer calls into actions for the caller. m_tracking marks a press taken
 * over in keyDown, and timerFired and keyUp act only on such a press, leaving PressGesture to tell
 * tap from hold.
 */
#include "VoiceCore/HeldKey.h"

namespace tovik {

HeldKey::Action HeldKey::keyDown(bool isRepeat, bool eligible, double t) {
  // Repeats of a tracked key are swallowed even if `eligible` has since turned false.
  if (m_tracking) return Action::swallow;
  if (!eligible || isRepeat) return Action::passThrough;
  m_tracking = true;
  m_gesture.press(t);
  return Action::swallow;
}

std::optional<HeldKey::Action> HeldKey::timerFired(double t) {
  if (!m_tracking) return std::nullopt;
  if (m_gesture.tick(t) == PressGesture::Event::holdBegan) return Action::startTalking;
  return std::nullopt;
}

HeldKey::Action HeldKey::keyUp(double t) {
  if (!m_tracking) return Action::passThrough;
  m_tracking = false;
  // No event means the threshold passed without a timer call; holdBegan, which release never
  // returns, then leads to the default.
  switch (m_gesture.release(t).value_or(PressGesture::Event::holdBegan)) {
    case PressGesture::Event::holdEnded: return Action::stopTalking;
    case PressGesture::Event::tap: return Action::typeKey;
    default: return Action::swallow;
  }
}

}  // namespace tovik
