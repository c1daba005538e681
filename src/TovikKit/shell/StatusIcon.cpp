/*
 * Turns a text-art string into a tray picture by laying its characters on a grid. splitLines gives
 * the rows, fontSize picks a size from the row count, and size and both image overloads work from
 * these two, so measured and drawn grids agree. Layout is in points; only the bitmap, the font and
 * the final draw positions are in device pixels.
 */
#include "TovikKit/shell/StatusIcon.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QString>

#include "AssistantCore/Text.h"

namespace tovik {

namespace StatusIcon {

namespace {

// A trailing newline yields a last empty row, so "a\n" counts as two lines. Empty art would yield
// one empty row too, which is cleared at the end to give none.
std::vector<std::string> splitLines(const std::string& art) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= art.size()) {
    const size_t end = art.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(art.substr(start));
      break;
    }
    lines.push_back(art.substr(start, end - start));
    start = end + 1;
  }
  if (art.empty()) lines.clear();
  return lines;
}

}  // namespace

// One or two lines hit the cap of 8, since 21 / 2.24 is 9.375; three lines give 21 / 3.36 = 6.25.
double fontSize(int lines) { return std::min(21.0 / (std::max(lines, 1) * kLineHeight), 8.0); }

QSizeF size(const std::string& art) {
  const auto lines = splitLines(art);
  const int n = static_cast<int>(lines.size());
  size_t m = 0;
  for (const std::string& line : lines) m = std::max(m, text::characterCount(line));
  const double s = fontSize(n);
  // One line of five characters gives ceil(8 * 5 * 0.62) + 2 = 27 wide and ceil(8.96) = 9 high.
  // Empty art is as wide as one column but has height 0, which image raises to one pixel.
  const double width = std::ceil(s * (std::max<size_t>(m, n == 0 ? 1 : 0) * kColumnWidth)) + kExtraWidth;
  const double height = std::min(std::ceil(n * kLineHeight * s), kHeightLimit);
  return {width, height};
}

QFont fixedFont() { return QFontDatabase::systemFont(QFontDatabase::FixedFont); }

QImage image(const std::string& art, QColor colour, double scale) { return image(art, colour, scale, fixedFont()); }

QImage image(const std::string& art, QColor colour, double scale, const QFont& fixed) {
  const QSizeF points = size(art);
  const auto lines = splitLines(art);
  const double s = fontSize(static_cast<int>(lines.size()));
  QImage picture(QSize(std::max(1, static_cast<int>(std::ceil(points.width() * scale))),
                       std::max(1, static_cast<int>(std::ceil(points.height() * scale)))),
                 QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.scale(scale, scale);
  QFont font = fixed;
  font.setPointSizeF(s);
  // Setting the pixel size replaces the point size set just before: 8 at scale 2 becomes 16
  // pixels.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(s * scale))));
  font.setWeight(QFont::Black);
  // Pixel size is set in device pixels; undo the painter's scale for the font only.
  painter.save();
  painter.scale(1 / scale, 1 / scale);
  painter.setFont(font);
  painter.setPen(colour);
  const QFontMetricsF metrics(font);
  for (size_t r = 0; r < lines.size(); ++r) {
    const QString line = QString::fromStdString(lines[r]);
    int column = 0;
    // Splitting on an empty separator also gives an empty string at each end; skipping those keeps
    // the first character in column 0.
    for (const QString& character : QStringView(line).toString().split(QString(), Qt::SkipEmptyParts)) {
      if (character != " ") {
        const double w = metrics.horizontalAdvance(character) / scale;
        const double x = kColumnWidth * s * column + kLeftInset + (kColumnWidth * s - w) / 2;
        const double y = r * kLineHeight * s;
        // drawText places the baseline, so the ascent is added to the row's top. It is already in
        // device pixels and must not be scaled again.
        painter.drawText(QPointF(x * scale, y * scale + metrics.ascent()), character);
      }
      ++column;
    }
  }
  painter.restore();
  return picture;
}

}  // namespace StatusIcon

}  // namespace tovik
