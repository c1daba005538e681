#pragma once
// The assistants' text-art faces: the catalog of 30 avatars, the four moods every face
// animation is keyed on, and the pure function that turns an art, a mood and a clock into
// one animation frame (closed eyes, a lift, a thought-bubble text).
//
// Values and pure functions without Qt; the catalog is built once (thread-safe) and never
// changes. Everything may be called from any thread. AvatarView.h draws an avatar.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "VoiceCore/VoiceTypes.h"

namespace tovik {

// One face. Identity: `id`.
struct Avatar {
  std::string id;    // stable key kept in AssistantEntry.avatar
  std::string name;  // display name, the accessible name of the drawn avatar
  std::string art;   // lines joined by line feeds, common leading spaces removed
  bool operator==(const Avatar&) const = default;
};

namespace AvatarCatalog {
inline constexpr int maxLines = 5;    // the largest art the views make room for
inline constexpr int maxColumns = 9;

// The 30 avatars in their fixed order.
[[nodiscard]] std::span<const Avatar> all();
// The avatar with exactly this id (case-sensitive), else the first one ("robot").
[[nodiscard]] const Avatar& avatar(std::string_view id);
// `art` with the spaces common to the start of all its lines removed; an empty line keeps
// everything. The number of lines never changes.
[[nodiscard]] std::string flushLeft(std::string_view art);
}  // namespace AvatarCatalog

// What an assistant is doing, as every face shows it.
enum class AvatarMood { idle, thinking, listening, speaking };

// "thinking…", "listening…", "speaking…"; none for idle.
[[nodiscard]] std::optional<std::string_view> label(AvatarMood mood);
// The mood from the voice state and whether a chat turn runs; the voice wins.
[[nodiscard]] AvatarMood currentMood(VoiceState voice, bool running);

// One animation frame of a face.
struct AvatarFrame {
  std::string art;     // the art to show (eyes maybe closed)
  double lift = 0;     // vertical displacement, positive up, scaled by the drawing's size
  std::string bubble;  // text beside the face; empty for none
  bool operator==(const AvatarFrame&) const = default;
};

namespace AvatarMotion {
// The frame of `art` in `mood` at `time` seconds.
// Requires: time is finite and not negative (callers reduce their clock modulo 3600).
[[nodiscard]] AvatarFrame frame(std::string_view art, AvatarMood mood, double time, bool reduceMotion);
// `art` with one pair of eyes, or one eye, closed; unchanged when it has none.
[[nodiscard]] std::string blinking(std::string_view art);
}  // namespace AvatarMotion

}  // namespace tovik
