#pragma once
// What the orb shows in one frame, worked out from the clock and the models: the word bubble,
// the disc's scale and hop, dozing, and the glow's strength and fall-off. Pure functions
// without Qt; any thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "TovikKit/looks/Avatar.h"

namespace tovik {

// What the orb has to tell the user, chosen by the shell.
struct OrbAttention {
  enum class Kind { note, label, done, question };
  Kind kind = Kind::done;
  std::string text;  // note and label only

  static OrbAttention note(std::string text) { return {Kind::note, std::move(text)}; }
  static OrbAttention label(std::string text) { return {Kind::label, std::move(text)}; }
  static OrbAttention done() { return {Kind::done, {}}; }
  static OrbAttention question() { return {Kind::question, {}}; }
  bool operator==(const OrbAttention& other) const {
    return kind == other.kind && ((kind != Kind::note && kind != Kind::label) || text == other.text);
  }
};

namespace OrbGlow {
enum class Level { subtle, normal, strong };
inline constexpr Level kAllLevels[] = {Level::subtle, Level::normal, Level::strong};
[[nodiscard]] std::string_view toString(Level level);
// The stored setting's level; any other text is `normal`.
[[nodiscard]] Level levelFrom(std::string_view text);
// Points the glow reaches beyond the disc at full strength: 18, 27, 36.
[[nodiscard]] double reach(Level level);

struct Stop {
  double location = 0;  // fraction of orbRadius + reach
  double opacity = 0;
  bool operator==(const Stop&) const = default;
};
// Full strength over the disc, then a fall-off with exponent 2.2 to nothing at the edge.
[[nodiscard]] std::array<Stop, 10> falloff(double orbRadius, double reach, double strength);
// The glow's intensity at clock `t`: base ± swing with the level's active or calm period;
// the base alone under reduced motion; at most 1.
[[nodiscard]] double intensity(Level level, bool active, double t, bool reduceMotion);
}  // namespace OrbGlow

// Everything a frame depends on.
struct OrbInputs {
  AvatarMood mood = AvatarMood::idle;
  std::optional<OrbAttention> attention;
  bool hovering = false;
  double sinceShown = 0;    // seconds
  double sinceTouched = 0;  // seconds
  int hour = 12;            // of the local time (read only while hovered)
  bool lively = true;
  bool reduceMotion = false;
  double t = 0;             // the face clock
};

struct OrbLook {
  std::string word;     // the bubble; empty for none
  double scale = 1;
  double bounce = 0;    // 0 to 0.18, a fraction of 38.4 points
  bool asleep = false;
  bool wantsAttention = false;
  bool operator==(const OrbLook&) const = default;

  [[nodiscard]] static OrbLook of(const OrbInputs& in);
  // Whether the glow pulses fast: attention wanted, or voice work or a turn going on.
  [[nodiscard]] static bool glowActive(const OrbLook& look, AvatarMood mood) {
    return look.wantsAttention || mood != AvatarMood::idle;
  }
};

// When the orb must draw its next frame at a moment of its own, in seconds from now; none
// when nothing it shows changes at such a moment until its inputs do. Moving orbs look 30
// times a second when active (attention, voice or turn work, hovering, popping in); a calm
// one draws a blink in two frames, the end of its "here!" and the start of its doze, and
// leaves its slow motions to the beat (`orbOnBeat`).
[[nodiscard]] std::optional<double> nextOrbFrame(const OrbInputs& in);
// Whether the orb's slow motions (the breathing glow, the wandering or glancing eyes, the
// dozing "z") are drawn at the program's half-second beats: calm, with motion or dozing.
[[nodiscard]] bool orbOnBeat(const OrbInputs& in);
// Whether the orb is calm: nothing to tell, no voice or turn work, not hovered, popped in.
[[nodiscard]] bool orbIsCalm(const OrbInputs& in);

// The orb's greeting word by the hour: "morning!", "hi!", "evening!", "still up?".
[[nodiscard]] std::string_view orbGreeting(int hour);
// The first `count` characters (code points) of UTF-8 `text`.
[[nodiscard]] std::string firstCharacters(std::string_view text, size_t count);

}  // namespace tovik
