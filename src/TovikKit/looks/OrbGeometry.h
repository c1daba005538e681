#pragma once
// The orb's geometry: whether an orb dropped near a screen edge tucks behind it, where a
// saved orb goes, where the two peeking eyes sit, the capture panel's place beside the orb,
// and the idle-time wording. Pure functions without Qt; any thread.
//
// Coordinates are screen points with y growing upward, a rectangle given by its lower-left
// corner (OrbWindow converts from the window system's y-down coordinates). Screens are the
// displays' usable areas in the window system's order.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tovik {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  double x = 0;  // lower-left corner
  double y = 0;
  double width = 0;
  double height = 0;
  [[nodiscard]] double minX() const { return x; }
  [[nodiscard]] double maxX() const { return x + width; }
  [[nodiscard]] double minY() const { return y; }
  [[nodiscard]] double maxY() const { return y + height; }
  [[nodiscard]] double midX() const { return x + width / 2; }
  [[nodiscard]] double midY() const { return y + height / 2; }
  // Edges included, as the window system counts a point on a screen's edge inside it.
  [[nodiscard]] bool contains(Point p) const { return p.x >= minX() && p.x <= maxX() && p.y >= minY() && p.y <= maxY(); }
  bool operator==(const Rect&) const = default;
};

namespace OrbPeek {
enum class Edge { left, right, top, bottom };
inline constexpr Edge kAllEdges[] = {Edge::left, Edge::right, Edge::top, Edge::bottom};
[[nodiscard]] std::string_view toString(Edge edge);
[[nodiscard]] std::optional<Edge> edgeFrom(std::string_view text);

struct Settled {
  Edge edge;
  Point origin;
  bool operator==(const Settled&) const = default;
};
// Whether an orb of side `size` at `origin` tucks behind an edge of the nearest screen (it
// sticks out by a quarter of its size or more, and no other screen lies beyond that edge), and
// where it then lies: 45% beyond the edge.
[[nodiscard]] std::optional<Settled> settled(Point origin, std::span<const Rect> screens, double size);
// Index of the screen nearest to `p` (squared distance outside; the first wins ties).
// Requires: screens not empty.
[[nodiscard]] size_t nearestScreen(Point p, std::span<const Rect> screens);
}  // namespace OrbPeek

namespace PeekingEye {
// Centres of the two peeking eyes as offsets from the orb's centre, x right and y DOWN.
[[nodiscard]] std::pair<Point, Point> centres(OrbPeek::Edge edge, double size);
}  // namespace PeekingEye

namespace OrbPlacement {
inline constexpr double kOrbSize = 64;
inline constexpr double kWindowSize = 136;
inline constexpr double kMargin = 36;  // window origin = orb origin - (36, 36)
// Where a shown orb goes: 24 in from the first screen's lower-right corner without a saved
// place, else the saved place clamped onto the nearest screen; (0, 0) without screens.
[[nodiscard]] Point origin(std::optional<Point> saved, std::span<const Rect> screens);
// "{x, y}" as the orb's origin is stored.
[[nodiscard]] std::string pointText(Point p);
// Reads "{x, y}" leniently: what does not parse reads as 0.
[[nodiscard]] Point pointFromText(std::string_view text);
}  // namespace OrbPlacement

namespace IdleClock {
// The idle times the user may pick, in seconds.
inline constexpr int kChoices[] = {30, 60, 120, 300, 600, 1800};
// "30 seconds", "1 minute", "5 minutes".
[[nodiscard]] std::string title(int seconds);
// A stored idle time that is not among the choices counts as 60.
[[nodiscard]] int effective(int stored);
}  // namespace IdleClock

namespace CapturePlacement {
enum class Tail { leading, trailing };
struct Beside {
  Point origin;
  Tail tail;
  bool operator==(const Beside&) const = default;
};
// The capture panel of size (w, h) beside the orb's rectangle on the usable screen area:
// on the orb's left (tail trailing) when the orb lies right of the screen's middle, else on
// its right, 6 points apart, level with the orb and kept within the screen's height. Without
// room on that side, the panel goes above the orb, else below it, kept on the screen, its tail
// on the side nearer the orb.
[[nodiscard]] Beside beside(const Rect& orb, double width, double height, const Rect& screen);
// The panel's origin centred on `screen`, its top 28% of the screen's height below its top.
[[nodiscard]] Point centred(const Rect& screen, double width, double height);
}  // namespace CapturePlacement

}  // namespace tovik
