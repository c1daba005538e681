/*
 * Keeps the start of a pending press and whether it became a hold. Only tick makes it a hold;
 * release clears both and classifies the press from the values it had.
 */
#include "VoiceCore/PressGesture.h"

namespace tovik {

void PressGesture::press(double t) {
  if (m_pressedAt) return;
  m_pressedAt = t;
  m_holding = false;
}

std::optional<PressGesture::Event> PressGesture::tick(double t) {
  if (!m_pressedAt || m_holding || t - *m_pressedAt < m_threshold) return std::nullopt;
  m_holding = true;
  return Event::holdBegan;
}

std::optional<PressGesture::Event> PressGesture::release(double t) {
  if (!m_pressedAt) return std::nullopt;
  const double start = *m_pressedAt;
  const bool wasHolding = m_holding;
  m_pressedAt.reset();
  m_holding = false;
  if (wasHolding) return Event::holdEnded;
  // With a threshold of 0.3, a release after 0.2 is a tap; one after 0.4 without a tick gives
  // nothing.
  if (t - start < m_threshold) return Event::tap;
  return std::nullopt;
}

}  // namespace tovik
