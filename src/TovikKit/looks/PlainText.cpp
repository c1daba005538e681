#include "TovikKit/looks/PlainText.h"

#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>

namespace tovik::PlainText {

QLabel* label(const QString& text, QWidget* parent) {
  auto* made = new QLabel(parent);
  keep(made);
  made->setText(text);
  return made;
}

void keep(QLabel* label) {
  label->setTextFormat(Qt::PlainText);
  // Plain text has no links, but a later change to rich text must not open them either.
  label->setOpenExternalLinks(false);
}

void keep(QMessageBox& box) {
  box.setTextFormat(Qt::PlainText);
  // The informative and detailed texts are labels of their own.
  for (QLabel* label : box.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
}

QString tip(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  // Pre-wrap keeps the text's own line breaks and spaces as a plain tooltip shows them.
  return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

}  // namespace tovik::PlainText
