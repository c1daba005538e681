/*
 * Builds the window-modal sheets for a followed link. The private constructor lays out what both
 * kinds share and connects Done; the factories file() and ticket() then fill in title, text and
 * outside button. Both return the sheet without opening it, so the caller must do that. A sheet is
 * deleted once closed, so work that may finish later must not hold a bare pointer to it.
 */
#include "TovikKit/chat/TranscriptSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>

#include "AssistantCore/Text.h"
#include "TovikKit/looks/Skinned.h"

namespace tovik {

// Leaves the outside button with no label and no click handler: each factory has to set both.
TranscriptSheet::TranscriptSheet(Kind kind, QWidget* parent) : Sheet(parent), m_kind(kind) {
  setWindowModality(Qt::WindowModal);
  setAttribute(Qt::WA_DeleteOnClose);
  resize(560, 420);
  auto* column = new QVBoxLayout(this);
  m_title = new QLabel(this);
  m_title->setFont(Skinned::textFont(TextStyle::headline, m_title->font()));
  // A path or key that happens to contain markup is shown as written.
  m_title->setTextFormat(Qt::PlainText);
  m_title->setWordWrap(true);
  column->addWidget(m_title);
  m_text = new QPlainTextEdit(this);
  m_text->setReadOnly(true);
  m_text->setAccessibleName(QStringLiteral("Text"));
  column->addWidget(m_text, 1);
  auto* buttons = new QHBoxLayout();
  m_outside = new QPushButton(this);
  // Otherwise Enter would press this button, not Done, while it has the focus.
  m_outside->setAutoDefault(false);
  m_done = new QPushButton(QStringLiteral("Done"), this);
  m_done->setDefault(true);
  buttons->addWidget(m_outside);
  buttons->addStretch();
  buttons->addWidget(m_done);
  column->addLayout(buttons);
  connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
}

QString TranscriptSheet::shownText() const { return m_text->toPlainText(); }

TranscriptSheet* TranscriptSheet::file(const std::string& path, std::optional<int64_t> line, const std::string& text,
                                       ChatLinks::Action outside, std::function<void(const ChatLinks::Action&)> perform,
                                       QWidget* parent) {
  auto* sheet = new TranscriptSheet(Kind::file, parent);
  const QString shownPath = QString::fromStdString(path) + (line ? QStringLiteral(":%1").arg(*line) : QString());
  sheet->setWindowTitle(shownPath);
  sheet->m_title->setText(shownPath);
  sheet->m_text->setPlainText(QString::fromStdString(text));
  if (line) {
    const QTextBlock block = sheet->m_text->document()->findBlockByNumber(static_cast<int>(*line) - 1);
    if (block.isValid()) {
      QTextCursor cursor(block);
      // Keeping the anchor selects the whole line, which marks it in the view.
      cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
      sheet->m_text->setTextCursor(cursor);
      sheet->m_text->centerCursor();
    }
  }
  const bool opens = std::holds_alternative<ChatLinks::Action::Open>(outside.value());
  sheet->m_outside->setText(opens ? QStringLiteral("Open in Its App") : QStringLiteral("Show in Folder"));
  connect(sheet->m_outside, &QPushButton::clicked, sheet, [sheet, outside, perform = std::move(perform)] {
    if (perform) perform(outside);
    sheet->accept();
  });
  return sheet;
}

TranscriptSheet* TranscriptSheet::ticket(const std::string& key,
                                         std::function<void(const std::string&, std::function<void(TicketAnswer)>)> lookUp,
                                         std::function<void()> openInBrowser, QWidget* parent) {
  auto* sheet = new TranscriptSheet(Kind::ticket, parent);
  sheet->setWindowTitle(QString::fromStdString(key));
  sheet->m_title->setText(QString::fromStdString(key));
  sheet->m_outside->setText(QStringLiteral("Open in Jira"));
  connect(sheet->m_outside, &QPushButton::clicked, sheet, [sheet, openInBrowser = std::move(openInBrowser)] {
    if (openInBrowser) openInBrowser();
    sheet->accept();
  });
  // Turns null when the sheet is deleted, so an answer arriving after that is dropped.
  QPointer<TranscriptSheet> alive(sheet);
  auto show = [alive](TicketAnswer result) {
    if (alive) alive->m_text->setPlainText(QString::fromStdString(result.text));
  };
  if (lookUp) {
    // Set before the lookup starts: an answer given within the call would otherwise be
    // overwritten.
    sheet->m_text->setPlainText(QStringLiteral("Looking it up\u2026"));
    lookUp(key, show);
  } else {
    show(TicketAnswer{true, "No connected service can show this ticket."});
  }
  return sheet;
}

}  // namespace tovik
