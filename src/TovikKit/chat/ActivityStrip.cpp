/*
 * Turns tool-call rows into a column of one-line widgets. ActivityStrip::show() compares the new
 * rows with those it kept, and rebuilds the column when they differ, so repeating the same rows
 * leaves the widgets and their animation undisturbed. An icon's status is fixed for its life, so a
 * changed status arrives as a new icon in a rebuilt line.
 */
#include "TovikKit/chat/ActivityStrip.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include "TovikKit/chat/Bubble.h"
#include "TovikKit/chat/TranscriptStyle.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/looks/PlainText.h"

namespace tovik {

namespace {

// A label that cuts its text in the middle to fit its width.
class MiddleCut : public QLabel {
 public:
  // The label starts empty: resizeEvent() supplies the visible text, while m_full stays whole for
  // each new cut. The Ignored policy lets the layout go below the size hint, down to 40 pixels.
  MiddleCut(QString text, QWidget* parent) : QLabel(parent), m_full(std::move(text)) {
    PlainText::keep(this);
    setToolTip(PlainText::tip(m_full));
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setMinimumWidth(40);
  }
  // Measured on the whole text, because QLabel's own width hint would shrink with the text after a
  // cut.
  QSize sizeHint() const override { return QSize(fontMetrics().horizontalAdvance(m_full), QLabel::sizeHint().height()); }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, width()));
  }

 private:
  QString m_full;
};

QFont captionMono(const QWidget* widget, bool bold) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  f.setPointSizeF(Skinned::textFont(TextStyle::caption, widget->font()).pointSizeF());
  f.setBold(bold);
  return f;
}

void secondary(QWidget* w, const QWidget* skinned) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, Skinned::secondaryText(skinned));
  w->setPalette(p);
}

}  // namespace

ActivityStripIcon::ActivityStripIcon(ToolStatus status, QWidget* parent) : QWidget(parent), m_status(status) {
  setFixedSize(14, 14);
  const char* names[] = {"Waiting for approval", "Running", "Done", "Failed"};
  // The status number is the index, so the names must keep the order of ToolStatus, and a new
  // status needs an entry.
  setAccessibleName(QString::fromLatin1(names[static_cast<int>(status)]));
  if (status == ToolStatus::running) {
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] {
      // 30 degrees every 80 ms makes a full turn in 12 steps, or 960 ms.
      m_turn = (m_turn + 30) % 360;
      update();
    });
    timer->start(80);
  }
}

void ActivityStripIcon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
  if (m_status == ToolStatus::running) {
    painter.setPen(QPen(Skinned::secondaryText(this), 1.6, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock, so the minus
    // sign turns the mark clockwise: at m_turn 90 the arc starts at six o'clock. The 270-degree
    // span leaves a gap that makes the turning visible.
    painter.drawArc(r, -m_turn * 16, 270 * 16);
    return;
  }
  const QColor ink = m_status == ToolStatus::pending     ? TranscriptStyle::orange()
                     : m_status == ToolStatus::succeeded ? TranscriptStyle::green()
                                                         : TranscriptStyle::red();
  painter.setPen(QPen(ink, 1.3));
  painter.drawEllipse(r);
  QPainterPath mark;
  const QPointF c = r.center();
  if (m_status == ToolStatus::pending) {
    QFont f = font();
    f.setPixelSize(9);
    f.setBold(true);
    painter.setFont(f);
    painter.drawText(r, Qt::AlignCenter, QStringLiteral("?"));
    return;
  }
  if (m_status == ToolStatus::succeeded) {
    // Offsets from the centre (7, 7), with y growing downwards: the tick runs (4, 7), (6, 9.3),
    // (10, 4.7).
    mark.moveTo(c + QPointF(-3, 0));
    mark.lineTo(c + QPointF(-1, 2.3));
    mark.lineTo(c + QPointF(3, -2.3));
  } else {
    mark.moveTo(c + QPointF(-2.5, -2.5));
    mark.lineTo(c + QPointF(2.5, 2.5));
    mark.moveTo(c + QPointF(2.5, -2.5));
    mark.lineTo(c + QPointF(-2.5, 2.5));
  }
  painter.drawPath(mark);
}

ActivityStrip::ActivityStrip(QWidget* parent) : QWidget(parent), m_column(new QVBoxLayout(this)) {
  m_column->setContentsMargins(12, 6, 12, 6);
  m_column->setSpacing(4);
  setAccessibleName(QStringLiteral("Tool activity"));
  // An explicit hide keeps the parent's own show() from revealing the strip before it has rows.
  QWidget::hide();
}

void ActivityStrip::show(const std::vector<ChatPanelModel::ActivityRow>& rows) {
  auto key = [](const std::vector<ChatPanelModel::ActivityRow>& list) {
    QStringList out;
    for (const auto& r : list) {
      out << QString::fromStdString(r.id + "\n" + std::to_string(static_cast<int>(r.status)) + "\n" + r.name + "\n" +
                                    r.arguments + "\n" + r.text);
    }
    return out.join(QChar(0));
  };
  // Set before the comparison so that visibility is also right on the early return.
  setVisible(!rows.empty());
  if (key(rows) == key(m_rows) && m_column->count() > 0) return;
  m_rows = rows;
  m_lines.clear();
  QLayoutItem* child;
  // takeAt() gives up the layout item but leaves the widget a child of the strip, so both are
  // deleted. Deleting a line also frees its icon, timer and labels.
  while ((child = m_column->takeAt(0))) {
    delete child->widget();
    delete child->layout();
    delete child;
  }
  for (const auto& row : rows) {
    auto* line = new QWidget(this);
    auto* h = new QHBoxLayout(line);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    h->addWidget(new ActivityStripIcon(row.status, line), 0, Qt::AlignVCenter);
    auto* name = PlainText::label(QString::fromStdString(row.name), line);
    name->setFont(captionMono(this, true));
    h->addWidget(name);
    auto* arguments = new MiddleCut(QString::fromStdString(row.arguments), line);
    arguments->setFont(captionMono(this, false));
    secondary(arguments, this);
    // Stretch 1 gives the arguments all the spare width, or an equal share of it when a result
    // label follows.
    h->addWidget(arguments, 1);
    QString text = QString::fromStdString(row.name + " " + row.arguments);
    if (!row.text.empty()) {
      auto* result = new QLabel(QStringLiteral("\u2192 ") + QString::fromStdString(row.text), line);
      result->setFont(Skinned::textFont(TextStyle::caption, font()));
      result->setTextFormat(Qt::PlainText);
      secondary(result, this);
      result->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      h->addWidget(result, 1);
      text += QStringLiteral(" \u2192 ") + QString::fromStdString(row.text);
    }
    // Built from the uncut strings, so a screen reader gets the arguments whole even when the
    // label shows them cut.
    line->setAccessibleName(text);
    m_lines << text;
    m_column->addWidget(line);
  }
}

QStringList ActivityStrip::lines() const { return m_lines; }

void ActivityStrip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), BubbleLook::primary(this, 0.05));
  painter.fillRect(QRect(0, 0, width(), 1), BubbleLook::primary(this, 0.12));
}

}  // namespace tovik
