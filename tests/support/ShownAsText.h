#pragma once
// Checks that text from outside the program is shown as it stands: a test puts kHostile into
// every field that comes from outside (ticket fields, tool, file and folder names, memory
// texts, model replies, connection and assistant names), opens the window, and asks where Qt
// would draw it as markup. Header only; link Qt Widgets.

#include <QLabel>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <string>

namespace tovik::test {

// Draws a heading and a local picture wherever it is read as markup.
// No "/" in it, so it may also be a file or folder name.
inline const QString kHostile = QStringLiteral("<h1>Loud<img src=\"hostname.png\">x");

namespace detail {

inline bool holdsHostileMarkup(const QString& text) {
  return text.contains(QStringLiteral("<h1"), Qt::CaseInsensitive) ||
         text.contains(QStringLiteral("<img"), Qt::CaseInsensitive);
}

inline QString named(const QWidget& widget) {
  return QString::fromLatin1(widget.metaObject()->className()) + " '" + widget.objectName() + "' " +
         widget.accessibleName();
}

inline QList<const QWidget*> everyWidget(const QWidget& root) {
  QList<const QWidget*> all{&root};
  for (const QWidget* child : root.findChildren<QWidget*>()) all << child;
  return all;
}

}  // namespace detail

// Every label and tooltip under `root` (itself included) that Qt reads as markup while it
// holds kHostile's tags unescaped, one line each naming the widget and the text. Empty when
// all is well.
inline std::string markupShown(const QWidget& root) {
  QStringList found;
  for (const QWidget* widget : detail::everyWidget(root)) {
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
      const bool rich = label->textFormat() == Qt::RichText ||
                        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
      if (rich && detail::holdsHostileMarkup(label->text())) found << detail::named(*label) + ": " + label->text();
    }
    const QString tip = widget->toolTip();
    if (Qt::mightBeRichText(tip) && detail::holdsHostileMarkup(tip)) {
      found << detail::named(*widget) + " tooltip: " + tip;
    }
  }
  return found.join('\n').toStdString();
}

// How many labels under `root` show kHostile's tags as text: a test checks this is not zero,
// so that the hostile string reached the window at all.
inline int hostileShownAsText(const QWidget& root) {
  int shown = 0;
  for (const QWidget* widget : detail::everyWidget(root)) {
    const auto* label = qobject_cast<const QLabel*>(widget);
    if (!label) continue;
    if (label->textFormat() == Qt::PlainText ? detail::holdsHostileMarkup(label->text())
                                             : label->text().contains(QStringLiteral("&lt;h1&gt;"), Qt::CaseInsensitive)) {
      ++shown;
    }
  }
  return shown;
}

}  // namespace tovik::test
