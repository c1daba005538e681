/*
 * Shows the rows of a diff as a list that paints its own items, and defines a small rounded label,
 * CountChip. setRows stores the rows in the view and resets Model, which keeps no copy but maps
 * list items to rows; Painter measures and paints each item from those same rows. The items that
 * are no diff row, the note on top and the line about rows cut off, have negative row numbers, and
 * painting, selecting and copying branch on that. Copying by key or by menu goes through
 * selectedText.
 */
#include "TovikKit/projects/DiffRowsView.h"

#include <QAbstractListModel>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>
#include <QStyledItemDelegate>

#include "TovikKit/looks/Skinned.h"
#include "TovikKit/projects/ReviewColours.h"

namespace tovik {

namespace {

constexpr int kNumberWidth = 40;
constexpr int kSignWidth = 22;
// 2 * 40 + 22 = 102 pixels. sizeHint and paint both count from it, so the width measured is the
// width drawn.
constexpr int kTextStart = 2 * kNumberWidth + kSignWidth;
constexpr int kFoldIndent = 96;
constexpr int kPadding = 6;

QFont monoFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(12);
  return font;
}

}  // namespace

// The rows as items: a note first when the rows are not the shortest script, then the
// shown rows, then the "more lines" line.
class DiffRowsView::Model final : public QAbstractListModel {
 public:
  enum Role { kindRole = Qt::UserRole + 1, rowRole };
  // Negative, so that they cannot equal a row's index and `row < 0` is enough to tell them apart.
  enum Extra { noteItem = -1, moreItem = -2 };

  explicit Model(DiffRowsView* view) : QAbstractListModel(view), m_view(view) {}

  // The model reads the view's rows directly, so the list learns of new ones only through this
  // reset, which also clears the selection.
  void reset() {
    beginResetModel();
    endResetModel();
  }
  bool hasNote() const { return !m_view->m_shortest; }
  int shown() const { return std::min<int>(static_cast<int>(m_view->m_rows.size()), kMostRows); }
  // The row of the diff at an item, or noteItem / moreItem.
  int rowAt(int item) const {
    // With a note and three rows, item 0 is the note, items 1 to 3 are rows 0 to 2, and an item
    // after those is the "more lines" line.
    if (hasNote()) {
      if (item == 0) return noteItem;
      --item;
    }
    return item < shown() ? item : moreItem;
  }

  int rowCount(const QModelIndex& parent) const override {
    // A flat list: an item has no children.
    if (parent.isValid()) return 0;
    return (hasNote() ? 1 : 0) + shown() + (m_view->moreLine().isEmpty() ? 0 : 1);
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (!index.isValid()) return Qt::NoItemFlags;
    const int row = rowAt(index.row());
    // The note and the "more lines" line can be read but not selected, so Select All takes only
    // rows of the diff.
    if (row < 0) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const int row = rowAt(index.row());
    // Answered for the two extra items as well, because Painter asks for it before it indexes
    // m_rows.
    if (role == rowRole) return row;
    if (row == noteItem) {
      if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        return QString::fromStdString(ChangeDiff::notShortestText());
      }
      return {};
    }
    if (row == moreItem) {
      if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return m_view->moreLine();
      return {};
    }
    const DiffRow& diffRow = m_view->m_rows[static_cast<size_t>(row)];
    switch (role) {
      case Qt::DisplayRole:
        return QString::fromStdString(diffRow.line.text);
      case Qt::AccessibleTextRole:
        return spoken(diffRow);
      case kindRole:
        return static_cast<int>(diffRow.line.kind);
      default:
        return {};
    }
  }

 private:
  DiffRowsView* m_view;
};

// Paints one item: numbers, sign and text on the band of its kind.
class DiffRowsView::Painter final : public QStyledItemDelegate {
 public:
  explicit Painter(DiffRowsView* view) : QStyledItemDelegate(view), m_view(view) {}

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const int row = index.data(Model::rowRole).toInt();
    const QFont caption = Skinned::textFont(TextStyle::caption, option.font);
    if (row < 0) {
      const QFontMetrics metrics(caption);
      // The note wraps at the viewport's width less 20 pixels, but not below 200. The height of
      // 10000 below is only room for as many lines as the text needs.
      const int width = row == Model::noteItem ? m_view->viewport()->width() - 20 : 400;
      const QRect text = metrics.boundingRect(QRect(0, 0, std::max(200, width), 10000), Qt::TextWordWrap,
                                              index.data().toString());
      // The 20 added to the height is the inset of 10 above and below that paint takes off again.
      return {std::max(200, width), text.height() + 20};
    }
    const DiffRow& diffRow = m_view->m_rows[static_cast<size_t>(row)];
    if (diffRow.line.kind == DiffLine::Kind::folded) {
      return {kFoldIndent + QFontMetrics(caption).horizontalAdvance(QString::fromStdString(diffRow.line.text)) + 40,
              QFontMetrics(caption).height() + 8};
    }
    const QFontMetrics metrics(monoFont());
    // A text 200 pixels wide gives 102 + 200 + 16 = 318. The list scrolls sideways when its widest
    // item does not fit.
    return {kTextStart + metrics.horizontalAdvance(QString::fromStdString(diffRow.line.text)) + 16,
            metrics.height() + 3};
  }

  // Paints from back to front: the band of the kind, the selection, then numbers, sign and text.
  // `ground` is blended along with the layers, so the number colour can be chosen against what
  // lies beneath it. Each way out restores the painter, which the list goes on using for other
  // items.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const int row = index.data(Model::rowRole).toInt();
    const QWidget* host = skinned();
    const QColor secondary = ReviewColours::secondary(host);
    const QFont caption = Skinned::textFont(TextStyle::caption, option.font);
    painter->save();
    if (row < 0) {
      painter->setFont(caption);
      painter->setPen(row == Model::noteItem ? ReviewColours::warning(host) : secondary);
      painter->drawText(option.rect.adjusted(10, 10, -10, -10), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                        index.data().toString());
      painter->restore();
      return;
    }
    const DiffRow& diffRow = m_view->m_rows[static_cast<size_t>(row)];
    const QColor red = ReviewColours::removed(host);
    const QColor green = ReviewColours::added(host);
    const QRect band = option.rect;
    // Stays invalid for an unchanged row, which therefore gets no band.
    QColor fill;
    switch (diffRow.line.kind) {
      case DiffLine::Kind::removed: fill = red; fill.setAlphaF(0.16); break;
      case DiffLine::Kind::added: fill = green; fill.setAlphaF(0.16); break;
      case DiffLine::Kind::folded: fill = secondary; fill.setAlphaF(0.08); break;
      case DiffLine::Kind::same: break;
    }
    // The list draws no background of its own: the rows lie on the window.
    QColor ground = host->palette().color(QPalette::Window);
    if (fill.isValid()) {
      painter->fillRect(band, fill);
      ground = ReviewColours::over(fill, ground);
    }
    if (option.state & QStyle::State_Selected) {
      QColor selection = option.palette.color(QPalette::Highlight);
      // Half see-through, so a selected row still shows whether it was added or removed.
      selection.setAlphaF(0.35);
      painter->fillRect(band, selection);
      ground = ReviewColours::over(selection, ground);
    }
    // A folded row is finished here: its text after an ellipsis, indented by kFoldIndent, with no
    // numbers and no sign.
    if (diffRow.line.kind == DiffLine::Kind::folded) {
      painter->setFont(caption);
      painter->setPen(secondary);
      painter->drawText(band.adjusted(kFoldIndent, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                        QString::fromUtf8("\u22EF  ") + QString::fromStdString(diffRow.line.text));
      painter->restore();
      return;
    }
    painter->setFont(monoFont());
    painter->setPen(ReviewColours::tertiary(host, ground));
    const int left = band.left();
    // A row without a number on one side leaves that column blank, so sign and text keep their
    // place.
    if (diffRow.oldNumber) {
      painter->drawText(QRect(left, band.top(), kNumberWidth, band.height()), Qt::AlignRight | Qt::AlignVCenter,
                        QString::number(*diffRow.oldNumber));
    }
    if (diffRow.newNumber) {
      painter->drawText(QRect(left + kNumberWidth, band.top(), kNumberWidth, band.height()),
                        Qt::AlignRight | Qt::AlignVCenter, QString::number(*diffRow.newNumber));
    }
    painter->setPen(secondary);
    if (diffRow.line.kind == DiffLine::Kind::removed) painter->setPen(red);
    if (diffRow.line.kind == DiffLine::Kind::added) painter->setPen(green);
    painter->drawText(QRect(left + 2 * kNumberWidth, band.top(), kSignWidth, band.height()), Qt::AlignCenter,
                      sign(diffRow.line.kind));
    painter->setPen(Skinned::primaryText(host));
    const QString text = diffRow.line.text.empty() ? QString(" ") : QString::fromStdString(diffRow.line.text);
    // TextDontClip lets a text that is wider than this rectangle run on beyond it.
    painter->drawText(QRect(left + kTextStart, band.top(), band.width() - kTextStart, band.height()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, text);
    painter->restore();
  }

  // Where the skin's colours are read: the list's own palette is the style sheet's (it keeps
  // the list see-through), which knows nothing of the skin.
  const QWidget* skinned() const { return m_view->parentWidget() ? m_view->parentWidget() : m_view; }

  static QString sign(DiffLine::Kind kind) {
    if (kind == DiffLine::Kind::removed) return QString::fromUtf8("\u2212");
    if (kind == DiffLine::Kind::added) return "+";
    return " ";
  }

 private:
  DiffRowsView* m_view;
};

DiffRowsView::DiffRowsView(QWidget* parent) : QListView(parent), m_model(new Model(this)) {
  setModel(m_model);
  // Model and delegate are children of the view and are deleted with it; setItemDelegate takes no
  // ownership by itself.
  setItemDelegate(new Painter(this));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Code rows, folded rows and the wrapped note differ in height, so one item's size cannot stand
  // for the others.
  setUniformItemSizes(false);
  // Lays the items out again when the view is resized, which the note needs because its wrapping
  // follows the width.
  setResizeMode(QListView::Adjust);
  setWordWrap(false);
  setTextElideMode(Qt::ElideNone);
  setViewportMargins(0, kPadding, 0, kPadding);
  // The rows draw their own bands; the list's own background stays that of the window.
  viewport()->setAutoFillBackground(false);
  setStyleSheet("QListView { background: transparent; }");
  setAccessibleName("Line changes");
  setFocusPolicy(Qt::StrongFocus);
}

void DiffRowsView::setRows(std::vector<DiffRow> rows, bool shortest) {
  // Setting equal rows again leaves the list alone, so the user's selection survives.
  if (rows == m_rows && shortest == m_shortest) return;
  m_rows = std::move(rows);
  m_shortest = shortest;
  m_model->reset();
  setAccessibleDescription(QString::number(m_rows.size()) + " rows");
}

QString DiffRowsView::moreLine() const {
  // Empty means that nothing was cut, and rowCount then leaves the item out.
  if (m_rows.size() <= kMostRows) return {};
  return QString::number(m_rows.size() - kMostRows) + " more lines not shown.";
}

// Colour and the painted sign do not reach a screen reader, so the sign is put in front of the
// text here.
QString DiffRowsView::spoken(const DiffRow& row) {
  const QString text = QString::fromStdString(row.line.text);
  switch (row.line.kind) {
    case DiffLine::Kind::removed:
      return QString::fromUtf8("\u2212 ") + text;
    case DiffLine::Kind::added:
      return "+ " + text;
    case DiffLine::Kind::folded:
    case DiffLine::Kind::same:
      break;
  }
  return text;
}

// Gives the bare text of the selected rows, one per line, without numbers or signs.
QString DiffRowsView::selectedText() const {
  std::vector<int> picked;
  for (const QModelIndex& index : selectionModel()->selectedIndexes()) {
    const int row = m_model->rowAt(index.row());
    if (row >= 0) picked.push_back(row);
  }
  // The selection lists its indexes in no promised order, so the rows are put back into the order
  // of the diff.
  std::sort(picked.begin(), picked.end());
  QStringList lines;
  for (const int row : picked) lines << QString::fromStdString(m_rows[static_cast<size_t>(row)].line.text);
  return lines.join('\n');
}

void DiffRowsView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    // With nothing to copy the clipboard keeps what it had; the key counts as handled either way.
    if (const QString text = selectedText(); !text.isEmpty()) QGuiApplication::clipboard()->setText(text);
    return;
  }
  QListView::keyPressEvent(event);
}

void DiffRowsView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copy = menu.addAction("Copy", [this] { QGuiApplication::clipboard()->setText(selectedText()); });
  copy->setEnabled(!selectedText().isEmpty());
  menu.addAction("Select All", [this] { selectAll(); });
  // exec returns only once the menu is closed, so the menu can live on the stack.
  menu.exec(event->globalPos());
}

CountChip::CountChip(const QString& text, const QColor& colour, QWidget* parent) : QWidget(parent) {
  set(text, colour);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CountChip::set(const QString& text, const QColor& colour) {
  m_text = text;
  m_colour = colour;
  setAccessibleName(text);
  // The text decides sizeHint and the size policy is fixed, so without this the layout would keep
  // the old width.
  updateGeometry();
  update();
}

QFont CountChip::chipFont() const {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // pixelSize is -1 for a font whose size was set in points; 11 is used then.
  font.setPixelSize(Skinned::textFont(TextStyle::caption, this->font()).pixelSize() > 0
                        ? Skinned::textFont(TextStyle::caption, this->font()).pixelSize()
                        : 11);
  font.setWeight(QFont::DemiBold);
  return font;
}

QSize CountChip::sizeHint() const {
  const QFontMetrics metrics(chipFont());
  // The text is centred, so this leaves 8 pixels at each side and 3 above and below.
  return {metrics.horizontalAdvance(m_text) + 16, metrics.height() + 6};
}

void CountChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = m_colour;
  fill.setAlphaF(0.15);
  // Half a pixel inwards keeps the smoothed edge within the widget.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  // A radius of half the height makes the ends half circles: a box 20 high gets a radius of 10.
  painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
  painter.setFont(chipFont());
  painter.setPen(m_colour);
  painter.drawText(rect(), Qt::AlignCenter, m_text);
}

}  // namespace tovik
