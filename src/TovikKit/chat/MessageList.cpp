/*
 * Keeps a standard item model in step with the chat's messages and paints each row as a wrapped,
 * rounded bubble. A refresh compares message ids with those of the rows held, then updates and
 * appends or rebuilds, leaving in each row the text and a flag for the user's own. The delegate
 * reads both back, once to measure and once to paint. Scrolling reports to the chat model's scroll
 * state, whose answer decides whether the view goes to its end.
 */
#include "TovikKit/chat/MessageList.h"

#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyledItemDelegate>

#include "TovikKit/chat/ChatPanelModel.h"
#include "TovikKit/looks/Skinned.h"

namespace tovik {

namespace {

constexpr int kRoleMine = Qt::UserRole + 1;
constexpr int kPad = 8;

// Rows as bubbles: the user's on the right on the accent, the others on the left.
class BubbleDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // A row 360 wide gives the text 0.8 * 360 - 2 * 8 = 272 pixels to wrap in; text 40 high then
  // makes a row of 40 + 16 + 6 = 62. The last 6 are the gaps of 3 above and below the bubble.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const int width = std::max(120, option.rect.width() > 0 ? option.rect.width() : 360);
    const int textWidth = static_cast<int>(width * 0.8) - 2 * kPad;
    const QRect box = option.fontMetrics.boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap,
                                                      index.data().toString());
    return QSize(width, box.height() + 2 * kPad + 6);
  }

  // Wraps with the same share, padding and flags as sizeHint; change them in both, or the text no
  // longer fits the height its row was given.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto* view = qobject_cast<const QWidget*>(option.widget);
    const bool mine = index.data(kRoleMine).toBool();
    const QString text = index.data().toString();
    const int textWidth = static_cast<int>(option.rect.width() * 0.8) - 2 * kPad;
    QRect box = option.fontMetrics.boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap, text);
    // Very narrow or empty text still gets a bubble 8 + 16 = 24 pixels wide.
    box.setWidth(std::max(box.width(), 8));
    QRect bubble(0, option.rect.top() + 3, box.width() + 2 * kPad, box.height() + 2 * kPad);
    bubble.moveLeft(mine ? option.rect.right() - bubble.width() - 8 : option.rect.left() + 8);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const double radius = Skinned::of(view).radius;
    QColor fill = mine ? Skinned::accent(view) : Skinned::surface(view);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    painter->drawRoundedRect(bubble, radius, radius);
    painter->setPen(mine ? Skinned::onAccent(view) : option.palette.color(QPalette::WindowText));
    painter->drawText(bubble.adjusted(kPad, kPad, -kPad, -kPad), Qt::TextWordWrap, text);
    painter->restore();
  }
};

}  // namespace

MessageList::MessageList(ChatPanelModel& model, QWidget* parent)
    : QListView(parent), m_model(model), m_rows(new QStandardItemModel(this)) {
  setModel(m_rows);
  setItemDelegate(new BubbleDelegate(this));
  setFrameShape(QFrame::NoFrame);
  setSelectionMode(QAbstractItemView::NoSelection);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setResizeMode(QListView::Adjust);
  setWordWrap(true);
  setUniformItemSizes(false);
  setAccessibleName("Conversation");
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    // The content's top and bottom as seen from the viewport: with a maximum of 900, a height of
    // 300 and the bar at 900, they are -900 and 300, so at the end the bottom equals the
    // viewport's height.
    const double top = -verticalScrollBar()->value();
    const double bottom = top + verticalScrollBar()->maximum() + viewport()->height();
    if (m_model.scroll().extentChanged({top, bottom}, viewport()->height())) follow();
  });
  connect(&m_model, &ChatPanelModel::jumped, this, [this] { follow(); });
  refresh();
}

int MessageList::rows() const { return m_rows->rowCount(); }

void MessageList::refresh() {
  const auto messages = m_model.messages();
  std::vector<std::string> ids;
  ids.reserve(messages.size());
  for (const auto& item : messages) ids.push_back(item.id());
  // Ids held as a, b and now a, b, c keep two rows and append one; b, c clears the list and builds
  // it anew.
  const bool sameStart = ids.size() >= m_ids.size() && std::equal(m_ids.begin(), m_ids.end(), ids.begin());
  if (!sameStart) {
    m_rows->clear();
    m_ids.clear();
  }
  // Rows already shown: only a changed text is written (a streaming reply grows its row).
  for (size_t i = 0; i < m_ids.size(); ++i) {
    QStandardItem* row = m_rows->item(static_cast<int>(i));
    const QString text = QString::fromStdString(messages[i].text);
    if (row->text() != text) row->setText(text);
  }
  QList<QStandardItem*> added;
  for (size_t i = m_ids.size(); i < messages.size(); ++i) {
    auto* row = new QStandardItem(QString::fromStdString(messages[i].text));
    row->setData(std::holds_alternative<TranscriptItem::User>(messages[i].kind), kRoleMine);
    row->setEditable(false);
    added.append(row);
  }
  for (QStandardItem* row : added) m_rows->appendRow(row);
  // Replaced last, as both loops take the old count as the border between kept and new rows.
  m_ids = std::move(ids);
}

void MessageList::follow() { scrollToBottom(); }

void MessageList::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  // A new width rewraps the bubbles and changes their heights; a reader further up is not pulled
  // down.
  if (m_model.scroll().atBottom) follow();
}

}  // namespace tovik
