#pragma once
// The small symbols of the chat panel, drawn as vector shapes in a given colour, so they
// look the same on every desktop whatever its icon theme. Names are the symbol names the
// views use ("lock.fill", "paperclip", ...); an unknown name draws a plain dot.
// Main thread only (QPixmap).

#include <string_view>

#include <QColor>
#include <QIcon>

class QPainter;
class QRectF;

namespace tovik::Symbols {

// Draws the symbol filling `box`.
void draw(QPainter& painter, const QRectF& box, std::string_view name, const QColor& colour);

// The symbol as an icon of `size` pixels (drawn sharp at the screen's pixel ratio).
QIcon icon(std::string_view name, const QColor& colour, int size = 16);

}  // namespace tovik::Symbols
