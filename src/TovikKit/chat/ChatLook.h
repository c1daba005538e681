#pragma once
// The pure rules of the chat's look that the panel and the transcript share: the corner
// radii of a bubble, where the backdrop's grain specks and lines fall, the wave of the
// working dots, which reply heads a run with the face, and the starter suggestions of an
// empty chat. Pure functions; safe from any thread.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "TovikKit/looks/Skin.h"
#include "TovikKit/transcript/TranscriptItem.h"

namespace tovik {

namespace BubbleOutline {

// Top-left, top-right, bottom-right, bottom-left radii of a bubble of width × height.
// `mine` is the user's side (tail at the bottom right), else the assistant's (top left).
std::array<double, 4> corners(BubbleShape shape, double radius, bool mine, double width, double height);

}  // namespace BubbleOutline

namespace Backdrop {

struct Speck {
  double x;
  double y;
  bool operator==(const Speck&) const = default;
};

// width·height/90 specks at the same places on every call for the same size.
std::vector<Speck> grain(double width, double height);
// The tops of the 1-point lines: 0, 3, 6, … below `height`.
std::vector<double> lines(double height);

}  // namespace Backdrop

namespace TypingDots {

struct Dot {
  double opacity;
  double lift;  // points moved up
};

// Dot i (0 to 2) at `seconds` since 1 January 2001; at rest with reduce motion on.
Dot dot(int index, double seconds, bool reduceMotion);

}  // namespace TypingDots

namespace ChatLook {

// Whether the row at `index` shows the assistant's face: the first reply of a run of
// replies, tool rows between replies not breaking the run.
bool showsFace(int index, const std::vector<TranscriptItem>& items);

// At most 4 starter suggestions by the role's template, the tools and the connections.
std::vector<std::string> suggestions(const std::string& role, const std::vector<std::string>& tools,
                                     const std::vector<std::string>& connections);

}  // namespace ChatLook

}  // namespace tovik
