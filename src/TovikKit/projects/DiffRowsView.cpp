#include "TovikKit/projects/DiffRowsView.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>

#include "TovikKit/looks/Skinned.h"
#include "TovikKit/projects/ReviewColours.h"

namespace tovik {

namespace {

constexpr int kNumberWidth = 40;
constexpr int kSignWidth = 22;
constexpr int kTextStart = 2 * kNumberWidth + kSignWidth;
constexpr int kFoldIndent = 96;
constexpr int kPadding = 6;

QFont monoFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(12);
  return font;
}

}  // namespace

// Draws the rows; only those inside the exposed rect are painted.
class DiffRowsView::Canvas final : public QWidget {
 public:
  explicit Canvas(DiffRowsView* view) : QWidget(view), m_view(view) {}

  int rowHeight() const { return QFontMetrics(monoFont()).height() + 3; }
  int foldHeight() const { return QFontMetrics(Skinned::textFont(TextStyle::caption, font())).height() + 8; }
  int moreHeight() const { return QFontMetrics(Skinned::textFont(TextStyle::caption, font())).height() + 20; }

  int shown() const { return std::min<int>(static_cast<int>(m_view->m_rows.size()), kMostRows); }

  void relayout() {
    m_tops.clear();
    int y = kPadding;
    int width = 0;
    const QFontMetrics metrics(monoFont());
    for (int i = 0; i < shown(); ++i) {
      m_tops.push_back(y);
      const DiffRow& row = m_view->m_rows[i];
      if (row.line.kind == DiffLine::Kind::folded) {
        y += foldHeight();
      } else {
        y += rowHeight();
        width = std::max(width, kTextStart + metrics.horizontalAdvance(QString::fromStdString(row.line.text)) + 16);
      }
    }
    m_tops.push_back(y);
    if (!m_view->moreLine().isEmpty()) y += moreHeight();
    m_natural = QSize(width, y + kPadding);
    const QSize area = m_view->viewport()->size();
    resize(std::max(m_natural.width(), area.width()), std::max(m_natural.height(), area.height()));
    update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    const QRect exposed = event->rect();
    const QFont mono = monoFont();
    const QFont caption = Skinned::textFont(TextStyle::caption, font());
    const QColor red = ReviewColours::removed(this);
    const QColor green = ReviewColours::added(this);
    const QColor secondary = ReviewColours::secondary(this);
    const QColor tertiary = ReviewColours::tertiary(this);
    const QColor primary = Skinned::primaryText(this);
    const int n = shown();
    // First row at or above the exposed top.
    auto first = std::upper_bound(m_tops.begin(), m_tops.begin() + n, exposed.top());
    int i = std::max(0, static_cast<int>(first - m_tops.begin()) - 1);
    for (; i < n && m_tops[i] <= exposed.bottom(); ++i) {
      const DiffRow& row = m_view->m_rows[i];
      const QRect band(0, m_tops[i], width(), m_tops[i + 1] - m_tops[i]);
      QColor fill;
      switch (row.line.kind) {
        case DiffLine::Kind::removed: fill = red; fill.setAlphaF(0.16); break;
        case DiffLine::Kind::added: fill = green; fill.setAlphaF(0.16); break;
        case DiffLine::Kind::folded: fill = secondary; fill.setAlphaF(0.08); break;
        case DiffLine::Kind::same: break;
      }
      if (fill.isValid()) painter.fillRect(band, fill);
      if (row.line.kind == DiffLine::Kind::folded) {
        painter.setFont(caption);
        painter.setPen(secondary);
        painter.drawText(band.adjusted(kFoldIndent, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromUtf8("\u22EF  ") + QString::fromStdString(row.line.text));
        continue;
      }
      painter.setFont(mono);
      painter.setPen(tertiary);
      if (row.oldNumber) {
        painter.drawText(QRect(0, band.top(), kNumberWidth, band.height()), Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(*row.oldNumber));
      }
      if (row.newNumber) {
        painter.drawText(QRect(kNumberWidth, band.top(), kNumberWidth, band.height()),
                         Qt::AlignRight | Qt::AlignVCenter, QString::number(*row.newNumber));
      }
      QString sign = " ";
      painter.setPen(secondary);
      if (row.line.kind == DiffLine::Kind::removed) {
        sign = QString::fromUtf8("\u2212");
        painter.setPen(red);
      } else if (row.line.kind == DiffLine::Kind::added) {
        sign = "+";
        painter.setPen(green);
      }
      painter.drawText(QRect(2 * kNumberWidth, band.top(), kSignWidth, band.height()), Qt::AlignCenter, sign);
      painter.setPen(primary);
      const QString text = row.line.text.empty() ? QString(" ") : QString::fromStdString(row.line.text);
      painter.drawText(QRect(kTextStart, band.top(), width() - kTextStart, band.height()),
                       Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, text);
    }
    const QString more = m_view->moreLine();
    if (!more.isEmpty()) {
      painter.setFont(caption);
      painter.setPen(secondary);
      painter.drawText(QRect(10, m_tops[n] + 10, width() - 20, moreHeight() - 20), Qt::AlignLeft | Qt::AlignVCenter,
                       more);
    }
  }

 private:
  DiffRowsView* m_view;
  std::vector<int> m_tops;  // top of each shown row, then the end of the last
  QSize m_natural;

  friend class DiffRowsView;
};

DiffRowsView::DiffRowsView(QWidget* parent) : QScrollArea(parent), m_canvas(new Canvas(this)) {
  setWidget(m_canvas);
  setWidgetResizable(false);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setAccessibleName("Line changes");
  setFocusPolicy(Qt::StrongFocus);
  m_canvas->relayout();
}

void DiffRowsView::setRows(std::vector<DiffRow> rows) {
  if (rows == m_rows) return;
  m_rows = std::move(rows);
  m_canvas->relayout();
  setAccessibleDescription(QString::number(m_rows.size()) + " rows");
}

void DiffRowsView::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  m_canvas->relayout();
}

QString DiffRowsView::moreLine() const {
  if (m_rows.size() <= kMostRows) return {};
  return QString::number(m_rows.size() - kMostRows) + " more lines not shown.";
}

CountChip::CountChip(const QString& text, const QColor& colour, QWidget* parent) : QWidget(parent) {
  set(text, colour);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CountChip::set(const QString& text, const QColor& colour) {
  m_text = text;
  m_colour = colour;
  setAccessibleName(text);
  updateGeometry();
  update();
}

QFont CountChip::chipFont() const {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(Skinned::textFont(TextStyle::caption, this->font()).pixelSize() > 0
                        ? Skinned::textFont(TextStyle::caption, this->font()).pixelSize()
                        : 11);
  font.setWeight(QFont::DemiBold);
  return font;
}

QSize CountChip::sizeHint() const {
  const QFontMetrics metrics(chipFont());
  return {metrics.horizontalAdvance(m_text) + 16, metrics.height() + 6};
}

void CountChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = m_colour;
  fill.setAlphaF(0.15);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
  painter.setFont(chipFont());
  painter.setPen(m_colour);
  painter.drawText(rect(), Qt::AlignCenter, m_text);
}

}  // namespace tovik
