#pragma once
// PlainText: labels, tooltips and message boxes that show text as it stands. Qt reads a
// label's or a tooltip's text as markup whenever it merely looks like markup, so text from
// outside the program (ticket fields, the model's words, file and folder names, memory items,
// connection and assistant names) could draw headings, links and pictures in the program.
//
// The rule of every view: a label is made with PlainText::label (or has Qt::PlainText set),
// a tooltip that can hold outside text goes through PlainText::tip, and a message box that can
// hold outside text through PlainText::keep. Where the program's own formatting surrounds
// outside text (a rich label with a link), the outside part is escaped with
// QString::toHtmlEscaped.
//
// Main thread only.

#include <QString>

class QLabel;
class QMessageBox;
class QWidget;

namespace tovik::PlainText {

// A new label showing `text` as plain text, as is every text set on it later.
QLabel* label(const QString& text, QWidget* parent);

// Makes an existing label (or a subclass's own) show its text as plain text.
void keep(QLabel* label);

// Makes every text of a message box show as plain text; call after setting its texts.
void keep(QMessageBox& box);

// A tooltip that shows `text` as it stands: unchanged when Qt would show it as plain text
// anyway, otherwise escaped into a paragraph of its own.
QString tip(const QString& text);

}  // namespace tovik::PlainText
