/*
 * Plain arithmetic, with nothing kept between calls, that places a square orb, its eyes and a
 * panel on the screens. settled and origin both rule out an empty list, then pick a screen by the
 * orb's centre through nearestScreen; settled decides on tucking, while origin clamps the orb onto
 * that screen. The eye offsets rest on the same 45% that settled hides. The rest words points and
 * idle times and reads points back.
 */
#include "TovikKit/looks/OrbGeometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace tovik {

namespace OrbPeek {

std::string_view toString(Edge edge) {
  switch (edge) {
    case Edge::left: return "left";
    case Edge::right: return "right";
    case Edge::top: return "top";
    case Edge::bottom: return "bottom";
  }
  return "left";
}

std::optional<Edge> edgeFrom(std::string_view text) {
  for (Edge e : kAllEdges) {
    if (toString(e) == text) return e;
  }
  return std::nullopt;
}

size_t nearestScreen(Point c, std::span<const Rect> screens) {
  size_t best = 0;
  double bestDistance = 0;
  for (size_t i = 0; i < screens.size(); ++i) {
    const Rect& r = screens[i];
    // Each axis gives 0 within the screen's span, else the distance past its nearer side: on a
    // screen from 0 to 1920, an x of 2000 gives 80.
    const double dx = std::max({r.minX() - c.x, c.x - r.maxX(), 0.0});
    const double dy = std::max({r.minY() - c.y, c.y - r.maxY(), 0.0});
    const double d = dx * dx + dy * dy;
    if (i == 0 || d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

std::optional<Settled> settled(Point origin, std::span<const Rect> screens, double size) {
  if (screens.empty()) return std::nullopt;
  const double half = size * 0.5;
  const Rect& s = screens[nearestScreen({origin.x + half, origin.y + half}, screens)];

  // In this order; a later side wins only when it sticks out strictly further.
  const std::pair<Edge, double> overhangs[] = {{Edge::left, s.minX() - origin.x},
                                               {Edge::right, origin.x + size - s.maxX()},
                                               {Edge::bottom, s.minY() - origin.y},
                                               {Edge::top, origin.y + size - s.maxY()}};
  auto most = overhangs[0];
  for (const auto& o : overhangs) {
    if (o.second > most.second) most = o;
  }
  // An orb wholly inside has overhangs of zero or less and stops here. For a size of 64 the bound
  // is 16: 15 out stays put, 16 out goes on.
  if (most.second < size * 0.25) return std::nullopt;

  const double clampedX = std::min(std::max(s.minX(), origin.x), s.maxX() - size);
  const double clampedY = std::min(std::max(s.minY(), origin.y), s.maxY() - size);
  Point settledOrigin;
  Point probe;
  switch (most.first) {
    case Edge::left:
      // On a screen starting at 0, a size of 64 gives -28.8: 28.8 hidden, 35.2 showing. The right
      // and top cases subtract 0.55 because the origin is the lower-left corner.
      settledOrigin = {s.minX() - 0.45 * size, clampedY};
      probe = {s.minX() - half, clampedY + half};
      break;
    case Edge::right:
      settledOrigin = {s.maxX() - 0.55 * size, clampedY};
      probe = {s.maxX() + half, clampedY + half};
      break;
    case Edge::top:
      settledOrigin = {clampedX, s.maxY() - 0.55 * size};
      probe = {clampedX + half, s.maxY() + half};
      break;
    case Edge::bottom:
      settledOrigin = {clampedX, s.minY() - 0.45 * size};
      probe = {clampedX + half, s.minY() - half};
      break;
  }
  for (const Rect& other : screens) {
    if (other != s && other.contains(probe)) return std::nullopt;  // the edge is shared with a neighbour
  }
  return Settled{most.first, settledOrigin};
}

}  // namespace OrbPeek

namespace PeekingEye {

std::pair<Point, Point> centres(OrbPeek::Edge edge, double size) {
  const double eye = 0.25 * size;
  const double gap = 0.05 * size;
  // How far inside the edge a settled orb's centre lies: half less the 45% hidden, 3.2 for a size
  // of 64. It must change together with the shares in settled.
  const double k = (0.5 - 0.45) * size;
  switch (edge) {
    case OrbPeek::Edge::left:
    case OrbPeek::Edge::right: {
      // The sign points into the screen. For a size of 64 at the left edge the eyes lie at 16 and
      // -3.2, the second right on the edge; the right edge mirrors them.
      const double s = edge == OrbPeek::Edge::left ? 1 : -1;
      return {{s * (eye + gap) - s * k, 0}, {-s * k, 0}};
    }
    case OrbPeek::Edge::top:
    case OrbPeek::Edge::bottom: {
      const double s = edge == OrbPeek::Edge::top ? 1 : -1;
      // y grows downward here, so the top edge has the positive sign: 11.2 for a size of 64, with
      // the eyes 9.6 to either side.
      const double y = s * (eye * 0.5 + 2 * gap) - s * k;
      return {{-(eye + gap) * 0.5, y}, {(eye + gap) * 0.5, y}};
    }
  }
  return {};
}

}  // namespace PeekingEye

namespace OrbPlacement {

Point origin(std::optional<Point> saved, std::span<const Rect> screens) {
  if (screens.empty()) return {};
  if (!saved) return {screens[0].maxX() - kOrbSize - 24, screens[0].minY() + 24};
  const Rect& s = screens[OrbPeek::nearestScreen({saved->x + kOrbSize / 2, saved->y + kOrbSize / 2}, screens)];
  // Puts the whole orb on the screen, so a place saved while tucked, such as x = -28.8 on a screen
  // from 0, comes back as 0.
  return {std::min(std::max(s.minX(), saved->x), s.maxX() - kOrbSize),
          std::min(std::max(s.minY(), saved->y), s.maxY() - kOrbSize)};
}

std::string pointText(Point p) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "{%g, %g}", p.x, p.y);
  return buffer;
}

Point pointFromText(std::string_view text) {
  // "{x, y}": two numbers after the brace and after the comma; a part that does not parse is 0.
  const auto number = [](std::string_view part) {
    while (!part.empty() && (part.front() == ' ' || part.front() == '{')) part.remove_prefix(1);
    double value = 0;
    // from_chars skips no blanks, hence the trimming above, and stops by itself at the closing
    // brace.
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    (void)end;
    // from_chars also reads "inf" and "nan", which would spoil later arithmetic; they become 0.
    return error == std::errc() && std::isfinite(value) ? value : 0.0;
  };
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) return {number(text), 0};
  return {number(text.substr(0, comma)), number(text.substr(comma + 1))};
}

}  // namespace OrbPlacement

namespace IdleClock {

std::string title(int seconds) {
  if (seconds < 60) return std::to_string(seconds) + " seconds";
  if (seconds < 120) return "1 minute";
  return std::to_string(seconds / 60) + " minutes";
}

int effective(int stored) {
  return std::ranges::find(kChoices, stored) != std::end(kChoices) ? stored : 60;
}

}  // namespace IdleClock

namespace CapturePlacement {

Beside beside(const Rect& orb, double width, double height, const Rect& screen) {
  constexpr double kGap = 6;
  const double leftX = orb.minX() - kGap - width;
  const double rightX = orb.maxX() + kGap;
  // The side towards the screen's middle has the more room.
  const bool towardsLeft = screen.midX() < orb.midX();
  Beside result;
  if (towardsLeft && leftX >= screen.minX()) {
    // The y of 0 is a placeholder, set at the end of the function.
    result = {{leftX, 0}, Tail::trailing};
  } else if (!towardsLeft && rightX + width <= screen.maxX()) {
    result = {{rightX, 0}, Tail::leading};
  } else {
    // No room beside it: above the orb, else below it, over it as the last resort.
    double x = std::min(orb.midX() - width / 2, screen.maxX() - width);
    // Applied last, so a panel wider than the screen keeps its left side in view.
    x = std::max(x, screen.minX());
    double y = orb.maxY() + kGap;
    if (y + height > screen.maxY()) y = orb.minY() - kGap - height;
    if (y < screen.minY()) y = std::max(screen.minY(), std::min(orb.midY() - height / 2, screen.maxY() - height));
    return {{x, y}, orb.midX() > x + width / 2 ? Tail::trailing : Tail::leading};
  }
  double y = orb.midY() - height / 2;
  y = std::max(y, screen.minY());
  y = std::min(y, screen.maxY() - height);  // last: a panel taller than the screen keeps its top
  result.origin.y = y;
  return result;
}

Point centred(const Rect& screen, double width, double height) {
  // On a screen 1000 high from 0, a panel 200 high gets y = 520, which puts its top at 720.
  return {screen.midX() - width / 2, screen.maxY() - 0.28 * screen.height - height};
}

}  // namespace CapturePlacement

}  // namespace tovik
