/*
 * Wraps each paragraph in a throwaway layout with the document's own font and options, leaving the
 * box untouched, and stops as soon as the limit is passed.
 */
#include "TovikKit/looks/FieldLines.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>
#include <QtMath>

#include <algorithm>

namespace tovik::FieldLines {

Fit measure(const QPlainTextEdit& box, int most) {
  const QTextDocument* text = box.document();
  // The viewport's width with no scroll bar, less the margins the box's layout keeps.
  const qreal width = std::max<qreal>(1, box.contentsRect().width() - 2 * text->documentMargin());
  int lines = 0;
  qreal height = 0;
  for (QTextBlock block = text->begin(); block.isValid() && lines <= most; block = block.next()) {
    QTextLayout layout(block.text(), text->defaultFont());
    layout.setTextOption(text->defaultTextOption());
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid() && lines <= most; line = layout.createLine()) {
      line.setLeadingIncluded(true);
      line.setLineWidth(width);
      // The extra line is counted but adds no height: with `most` 3 and five lines, `lines` stops
      // at 4 and `height` holds three.
      if (++lines <= most) height += line.height();
    }
    layout.endLayout();
  }
  const int shown = std::clamp(lines, 1, most);
  const int lineHeight = box.fontMetrics().lineSpacing();
  // Two lines of 16.5 need 33 pixels, but a line spacing of 17 raises that to 34.
  return {shown, std::max(qCeil(height), shown * lineHeight), lines > most};
}

}  // namespace tovik::FieldLines
