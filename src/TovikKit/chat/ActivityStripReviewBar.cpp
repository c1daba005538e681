/*
 * Shows a pending file change as a headline, a detail line and a fixed note, and passes the two
 * button clicks to callbacks given at construction. The constructor builds the widgets with empty
 * texts, and show() fills them in and reveals the bar. A click runs its callback and does not hide
 * the bar.
 */
#include "TovikKit/chat/ActivityStripReviewBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include "TovikKit/chat/Bubble.h"
#include "TovikKit/chat/Symbols.h"
#include "TovikKit/chat/TranscriptStyle.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/looks/PlainText.h"

namespace tovik {

ReviewBar::ReviewBar(std::function<void()> reject, std::function<void()> open, QWidget* parent) : QWidget(parent) {
  setAccessibleName(QStringLiteral("File change waiting"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 10, 10, 10);
  row->setSpacing(10);
  auto* mark = new QLabel(this);
  mark->setPixmap(Symbols::icon("doc.badge.ellipsis", TranscriptStyle::orange(), 22).pixmap(22, 22));
  row->addWidget(mark);
  auto* column = new QVBoxLayout();
  column->setSpacing(2);
  m_headline = PlainText::label({}, this);
  m_headline->setFont(Skinned::textFont(TextStyle::headline, m_headline->font()));
  m_detail = PlainText::label({}, this);
  m_detail->setFont(Skinned::textFont(TextStyle::caption, m_detail->font()));
  m_detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  QLabel* note = BubbleLook::caption(QStringLiteral("Nothing is written until you apply it."), this);
  column->addWidget(m_headline);
  column->addWidget(m_detail);
  column->addWidget(note);
  row->addLayout(column, 1);
  m_reject = new QPushButton(QStringLiteral("Reject"), this);
  // An auto-default button becomes a dialog's default when focused; turning this off leaves that
  // role to Open.
  m_reject->setAutoDefault(false);
  m_open = new QPushButton(QStringLiteral("Open"), this);
  m_open->setDefault(true);
  row->addWidget(m_reject);
  row->addWidget(m_open);
  connect(m_reject, &QPushButton::clicked, this, [reject = std::move(reject)] {
    // Calling an empty std::function throws, so a missing callback makes the click do nothing.
    if (reject) reject();
  });
  connect(m_open, &QPushButton::clicked, this, [open = std::move(open)] {
    if (open) open();
  });
}

void ReviewBar::show(bool isNew, const std::string& assistant, const std::string& changeDetail) {
  m_headline->setText(QString::fromStdString(assistant + (isNew ? " wants to create a file" : " wants to change a file")));
  const QString detail = QString::fromStdString(changeDetail);
  m_detail->setToolTip(PlainText::tip(detail));
  // The floor of 200 pixels matters before the first layout, when the label's width says little:
  // at width 100 the text is still cut to 200.
  m_detail->setText(m_detail->fontMetrics().elidedText(detail, Qt::ElideMiddle, std::max(m_detail->width(), 200)));
  // Kept because the label may now hold a shortened text; detail() and spoken() use this one.
  m_detailFull = detail;
  // The qualifier is needed: this class's three-argument show() hides the inherited one.
  QWidget::show();
}

QString ReviewBar::headline() const { return m_headline->text(); }
QString ReviewBar::detail() const { return m_detailFull; }

QString ReviewBar::spoken() const {
  QStringList parts{headline(), m_detailFull, QStringLiteral("Nothing is written until you apply it.")};
  for (QString& part : parts) {
    // Line breaks and runs of spaces become single spaces, then a full stop is added where no end
    // mark stands: "a.txt,  2 lines" becomes "a.txt, 2 lines.". Empty parts stay empty and are
    // dropped below, so the join leaves no double space.
    part = part.simplified();
    if (!part.isEmpty() && !QStringLiteral(".?!:").contains(part.back())) part += '.';
  }
  parts.removeAll(QString());
  return parts.join(' ');
}

void ReviewBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), TranscriptStyle::orange(0.18));
}

}  // namespace tovik
