#pragma once
// Tells a tap of a key from a hold, on times the caller supplies (seconds on a monotonic
// clock). Owns no timer: after `press` the caller schedules a call to `tick` shortly after
// the threshold. A plain value; not thread-safe.

#include <optional>

namespace tovik {

class PressGesture {
 public:
  enum class Event { tap, holdBegan, holdEnded };

  explicit PressGesture(double threshold) : m_threshold(threshold) {}

  double threshold() const { return m_threshold; }

  // Starts a press at `t`; a press already pending keeps its earlier start.
  void press(double t);
  // `holdBegan` once per press, when the press has lasted at least the threshold.
  std::optional<Event> tick(double t);
  // Ends the pending press: `holdEnded` after a hold, `tap` when shorter than the threshold,
  // none when long enough but no tick made it a hold, or when no press was pending.
  std::optional<Event> release(double t);

 private:
  double m_threshold;
  std::optional<double> m_pressedAt;
  bool m_holding = false;
};

}  // namespace tovik
