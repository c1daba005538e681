#include "TovikKit/chat/LongTextWindow.h"

#include <algorithm>

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include "AssistantCore/OutsideText.h"
#include "TovikKit/looks/Skinned.h"

namespace tovik {

namespace {

// As every outside text is shown: its controls and bidirectional overrides as visible signs.
QString visible(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  const std::string_view held(bytes.constData(), static_cast<size_t>(bytes.size()));
  if (!text::holdsHiddenControls(held)) return text;
  return QString::fromStdString(text::visibleControls(held));
}

}  // namespace

QString LongTextWindow::inShortLines(const QString& text) {
  QString out;
  out.reserve(text.size() + text.size() / kLineCharacters + 1);
  const QStringView all(text);
  qsizetype start = 0;
  while (start < all.size()) {
    const qsizetype newline = all.indexOf(u'\n', start);
    const qsizetype end = newline < 0 ? all.size() : newline;
    qsizetype at = start;
    while (end - at > kLineCharacters) {
      const qsizetype cut = at + breakWithin(all.mid(at, kLineCharacters + 1));
      out += all.mid(at, cut - at);
      out += u'\n';
      at = cut;
    }
    out += all.mid(at, end - at);
    if (newline < 0) break;
    out += u'\n';
    start = newline + 1;
  }
  return out;
}

qsizetype LongTextWindow::breakWithin(QStringView window) {
  const qsizetype most = std::min<qsizetype>(window.size(), kLineCharacters);
  // Where the text could wrap (between words), else between whole characters: a line of the
  // view ends where wrapping would end one, never inside a word or a character.
  for (const auto type : {QTextBoundaryFinder::Line, QTextBoundaryFinder::Grapheme}) {
    QTextBoundaryFinder finder(type, window.data(), window.size());
    finder.setPosition(most);
    const qsizetype at = finder.isAtBoundary() ? most : finder.toPreviousBoundary();
    if (at > 0) return at;
  }
  return most - (window[most].isLowSurrogate() ? 1 : 0);
}

LongTextWindow::LongTextWindow(const QString& title, QString text, QWidget* parent)
    : QDialog(parent), m_text(std::move(text)), m_lines(inShortLines(visible(m_text))) {
  setWindowTitle(title);
  setAttribute(Qt::WA_DeleteOnClose);
  // A window takes no colours from its parent by itself: wear the skin of what opened it.
  if (parent) Skinned::apply(this, Skinned::of(parent));
  resize(560, 480);
  auto* column = new QVBoxLayout(this);
  m_view = new QPlainTextEdit(this);
  m_view->setAccessibleName("Whole text");
  m_view->setReadOnly(true);
  m_view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  m_view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  fillPart();
  column->addWidget(m_view, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* copy = new QPushButton("Copy All", this);
  copy->setAutoDefault(false);
  connect(copy, &QPushButton::clicked, this, [this] { QGuiApplication::clipboard()->setText(m_text); });
  auto* close = new QPushButton("Close", this);
  close->setDefault(true);
  connect(close, &QPushButton::clicked, this, &QDialog::close);
  buttons->addWidget(copy);
  buttons->addWidget(close);
  column->addLayout(buttons);
}

void LongTextWindow::fillPart() {
  qsizetype end = std::min(m_lines.size(), m_filled + kPartCharacters);
  // A part never ends between the two halves of a character.
  if (end < m_lines.size() && m_lines[end].isLowSurrogate()) ++end;
  QTextCursor cursor(m_view->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(m_lines.mid(m_filled, end - m_filled));
  m_filled = end;
  if (!filled()) QTimer::singleShot(0, this, [this] { fillPart(); });
}

}  // namespace tovik
