#pragma once
// The drawn face's eyes: the pose of both eyes for one moment (EyeFrame), worked out from a
// mood, a clock and three flags, and the blink curve. Pure functions without Qt; any thread.

#include <optional>
#include <string>

#include "TovikKit/looks/Avatar.h"

namespace tovik {

// Where the pupils look, as a fraction of their largest travel; dx right, dy down.
struct Gaze {
  double dx = 0;
  double dy = 0;
  bool operator==(const Gaze&) const = default;
};

// The pose of the eyes for one moment. The default is the still, neutral face.
struct EyeFrame {
  double openness = 1;  // 1 open; pupils show only above 0.3; a blink bottoms out at 0.08
  Gaze gaze;
  double widen = 1;     // scale of the eye width
  double lift = 0;      // vertical move of the whole face as a fraction of its size, up positive
  std::string bubble;   // text beside the face; empty for none
  bool operator==(const EyeFrame&) const = default;
};

namespace EyeMotion {
// The pose at `time` seconds. Requires: time finite and not negative (callers reduce their
// clock modulo 3600).
[[nodiscard]] EyeFrame frame(AvatarMood mood, double time, bool hovering, bool asleep, bool reduceMotion);
// Seconds from `time` until the pose may next look different at a moment of its own, for a
// face that redraws only then and at the program's beat: the busy moods run at 30 frames a
// second, an idle blink is two frames, a bubble changes at its own steps; none while nothing
// changes at a moment of its own (hovered, asleep, reduced motion without a bubble, or only
// the idle eyes wandering, which `wanders` leaves to the beat). `bubble`: whether the face
// shows the mood's bubble.
[[nodiscard]] std::optional<double> nextChange(AvatarMood mood, double time, bool hovering, bool asleep,
                                               bool reduceMotion, bool bubble);
// Whether the eyes wander slowly between `nextChange`'s moments: an idle face, not hovered,
// awake, with motion. Such a face is drawn at the program's whole beats, the wander sampled
// there.
[[nodiscard]] bool wanders(AvatarMood mood, bool hovering, bool asleep, bool reduceMotion);
// The pose a face that redraws only at those moments shows at `time`: `frame`, but an idle
// blink is drawn in two frames, the shut eyes from its middle to its end, whatever the
// timer's lateness.
[[nodiscard]] EyeFrame shown(AvatarMood mood, double time, bool hovering, bool asleep, bool reduceMotion);
// Whether `u` seconds fall within a blink of the idle curve, and otherwise the seconds until
// the next one begins.
[[nodiscard]] double untilBlink(double u);
// The seconds since the blink under way at `u` began; none between blinks.
[[nodiscard]] std::optional<double> intoBlink(double u);
// The idle blink as faces redrawn in steps show it at `u`: 1, or the curve's floor from a
// blink's middle to its end.
[[nodiscard]] double shownBlink(double u);
// Seconds from `u` until `shownBlink` next changes.
[[nodiscard]] double untilShownBlink(double u);
// Openness of the blink curve at `u` seconds: a 0.16 s V down to 0.08 every 3.7 s, doubled
// 0.288 s later in every third cycle.
[[nodiscard]] double blink(double u);
}  // namespace EyeMotion

// Seconds since 1 January 2001 00:00:00 UTC reduced modulo 3600: the clock of every face.
[[nodiscard]] double faceClock(double secondsSinceUnixEpoch);

}  // namespace tovik
