#pragma once
// How well drawn text or a sign stands out where it is drawn: the contrast ratio (WCAG 2.0)
// between the ground of a patch of a picture, its most common colour, and its ink, the pixel
// that stands out most from that ground. Edges blend ink into ground, so the ink found is
// never stronger than the colour the text was drawn in.

#include <QColor>
#include <QImage>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <map>

namespace tovik::test {

inline double luminanceOf(QColor c) {
  const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

inline double contrastOf(QColor a, QColor b) {
  const double x = luminanceOf(a), y = luminanceOf(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// 1 for a patch outside the picture or of one colour.
inline double inkContrast(const QImage& image, const QRect& patch) {
  const QRect inside = patch.intersected(image.rect());
  std::map<QRgb, int> counts;
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
  if (counts.empty()) return 1;
  const QColor ground(std::ranges::max_element(counts, {}, [](const auto& e) { return e.second; })->first);
  double best = 1;
  for (const auto& [rgb, n] : counts) best = std::max(best, contrastOf(QColor(rgb), ground));
  return best;
}

}  // namespace tovik::test
