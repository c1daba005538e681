#include "TovikKit/chat/LongTextWindow.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tovik {

QString LongTextWindow::inShortLines(const QString& text) {
  QString out;
  out.reserve(text.size() + text.size() / kLineCharacters + 1);
  int run = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (run >= kLineCharacters && c != '\n' && !c.isLowSurrogate()) {
      out += '\n';
      run = 0;
    }
    out += c;
    run = c == '\n' ? 0 : run + 1;
  }
  return out;
}

LongTextWindow::LongTextWindow(const QString& title, QString text, QWidget* parent)
    : QDialog(parent), m_text(std::move(text)) {
  setWindowTitle(title);
  setAttribute(Qt::WA_DeleteOnClose);
  resize(560, 480);
  auto* column = new QVBoxLayout(this);
  m_view = new QPlainTextEdit(this);
  m_view->setAccessibleName("Whole text");
  m_view->setReadOnly(true);
  m_view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  m_view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  m_view->setPlainText(inShortLines(m_text));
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

}  // namespace tovik
