#include "TovikKit/chat/TranscriptView.h"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "TovikKit/chat/Bubble.h"
#include "TovikKit/chat/ChatLook.h"
#include "TovikKit/chat/PreviewWindow.h"
#include "TovikKit/chat/TranscriptRows.h"
#include "TovikKit/chat/TranscriptSheet.h"
#include "TovikKit/chat/TranscriptStyle.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/session/ChatRun.h"
#include "TovikKit/transcript/PreviewFolder.h"

namespace tovik {

namespace {

bool isTool(const TranscriptItem& item) { return item.tool() != nullptr; }

}  // namespace

TranscriptView::TranscriptView(TranscriptParts parts, QWidget* parent)
    : QWidget(parent), m_parts(std::move(parts)), m_scroll(m_parts.scroll ? m_parts.scroll : &m_ownScroll) {
  setAccessibleName(QStringLiteral("Transcript"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_area = new QScrollArea(this);
  m_area->setFrameShape(QFrame::NoFrame);
  m_area->setWidgetResizable(true);
  m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_area->viewport()->setAutoFillBackground(false);
  m_list = new QWidget(m_area);
  m_list->setAutoFillBackground(false);
  m_rows = new QVBoxLayout(m_list);
  m_rows->setContentsMargins(12, 12, 12, 12);
  m_rows->setSpacing(BubbleLook::rowSpacing(Skinned::of(this).density));
  auto* working = new TranscriptWorkingRow(*this, m_list);
  working->hide();
  m_working = working;
  m_rows->addWidget(m_working);
  m_end = new QWidget(m_list);
  m_end->setFixedHeight(1);
  m_end->setObjectName(QStringLiteral("chat-end"));
  m_rows->addWidget(m_end);
  m_rows->addStretch(1);
  m_area->setWidget(m_list);
  layout->addWidget(m_area);

  m_jump = new QToolButton(this);
  m_jump->setText(TranscriptStyle::glyph("arrow.down"));
  m_jump->setAccessibleName(QStringLiteral("Go to the latest message"));
  m_jump->setFixedSize(30, 30);
  m_jump->hide();
  connect(m_jump, &QToolButton::clicked, this, [this] {
    m_scroll->jump();
    placeJumpButton();
    QScrollBar* bar = m_area->verticalScrollBar();
    if (Skinned::reducesMotion(this)) {
      scrollToEnd();
      return;
    }
    auto* animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(200);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setEndValue(bar->maximum());
    animation->start(QAbstractAnimation::DeleteWhenStopped);
  });

  QScrollBar* bar = m_area->verticalScrollBar();
  connect(bar, &QScrollBar::valueChanged, this, &TranscriptView::measure);
  connect(bar, &QScrollBar::rangeChanged, this, &TranscriptView::measure);
  m_area->viewport()->installEventFilter(this);

  if (m_parts.chat) {
    connect(m_parts.chat, &ChatRun::itemsChanged, this, &TranscriptView::itemsChanged);
    connect(m_parts.chat, &ChatRun::isRunningChanged, this, &TranscriptView::itemsChanged);
  }
  rebuildRows();

  // Invisible until the list has settled at its end, then faded in.
  m_fade = new QGraphicsOpacityEffect(m_area);
  m_fade->setOpacity(0);
  m_area->setGraphicsEffect(m_fade);
  QTimer::singleShot(220, this, &TranscriptView::arrive);
}

TranscriptView::~TranscriptView() = default;

void TranscriptView::arrive() {
  scrollToEnd();
  m_arrived = true;
  auto* animation = new QPropertyAnimation(m_fade, "opacity", this);
  animation->setDuration(120);
  animation->setEasingCurve(QEasingCurve::OutCubic);
  animation->setEndValue(1.0);
  connect(animation, &QPropertyAnimation::finished, this, [this] {
    // A finished fade leaves nothing between the list and the screen.
    m_area->setGraphicsEffect(nullptr);
    m_fade = nullptr;
  });
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

const ReplyContent::LinkContext& TranscriptView::linkContext() {
  if (!m_links) m_links = m_parts.links ? m_parts.links() : ReplyContent::LinkContext{};
  return *m_links;
}

void TranscriptView::refresh() {
  m_links.reset();
  rebuildRows(true);
}

void TranscriptView::itemsChanged() {
  m_links.reset();
  rebuildRows();
  if (m_scroll->itemsChanged()) QTimer::singleShot(0, this, &TranscriptView::scrollToEnd);
  placeJumpButton();
}

void TranscriptView::rebuildRows(bool force) {
  if (!m_parts.chat) return;
  const std::vector<TranscriptItem>& items = m_parts.chat->items();
  const bool running = m_parts.chat->isRunning();
  std::vector<TranscriptItem> messages;
  for (const auto& item : items) {
    if (!isTool(item)) messages.push_back(item);
  }
  std::set<std::string> present;
  for (const auto& item : messages) present.insert(item.id());
  for (auto it = m_byID.begin(); it != m_byID.end();) {
    if (!present.contains(it->first)) {
      delete it->second;
      it = m_byID.erase(it);
    } else {
      ++it;
    }
  }
  for (size_t i = 0; i < messages.size(); ++i) {
    const TranscriptItem& item = messages[i];
    TranscriptRow*& row = m_byID[item.id()];
    if (!row) row = TranscriptRow::make(item, *this, m_list);
    if (!row) continue;
    if (m_rows->indexOf(row) != static_cast<int>(i)) {
      m_rows->removeWidget(row);
      m_rows->insertWidget(static_cast<int>(i), row);
    }
    const bool face = ChatLook::showsFace(static_cast<int>(i), messages);
    const bool done = !ReplyContent::isStreaming(item, items, running);
    row->show(item, face, done, force);
    row->setVisible(true);
  }
  auto* working = static_cast<TranscriptWorkingRow*>(m_working);
  working->setVisible(running);
  if (running) working->show(items, m_parts.connectionNames ? m_parts.connectionNames() : std::vector<std::string>{});
}

QWidget* TranscriptView::rowFor(const std::string& itemID) const {
  auto it = m_byID.find(itemID);
  return it == m_byID.end() ? nullptr : it->second;
}

void TranscriptView::measure() {
  if (m_scrolling) return;
  const QScrollBar* bar = m_area->verticalScrollBar();
  const double viewport = m_area->viewport()->height();
  ChatExtent extent;
  extent.top = -bar->value();
  extent.bottom = m_end->geometry().bottom() + 1 + m_rows->contentsMargins().bottom() - bar->value();
  const bool follow = m_scroll->extentChanged(extent, viewport);
  placeJumpButton();
  if (follow) scrollToEnd();
}

void TranscriptView::scrollToEnd() {
  QScrollBar* bar = m_area->verticalScrollBar();
  m_scrolling = true;
  bar->setValue(bar->maximum());
  m_scrolling = false;
  measure();
}

void TranscriptView::jumpToLatest() {
  m_scroll->jump();
  placeJumpButton();
  scrollToEnd();
}

void TranscriptView::placeJumpButton() {
  const bool show = !m_scroll->atBottom;
  m_jump->setToolTip(m_scroll->unseen ? QStringLiteral("Go to the latest message. There are new messages.")
                                      : QStringLiteral("Go to the latest message"));
  m_jump->setDown(false);
  QPalette p = m_jump->palette();
  p.setColor(QPalette::Button, m_scroll->unseen ? BubbleLook::accent(this) : BubbleLook::surface(this));
  p.setColor(QPalette::ButtonText, m_scroll->unseen ? Skinned::onAccent(this) : Skinned::primaryText(this));
  m_jump->setPalette(p);
  const int scrollbar = m_area->verticalScrollBar()->isVisible() ? m_area->verticalScrollBar()->width() : 0;
  m_jump->move(width() - m_jump->width() - 12 - scrollbar, height() - m_jump->height() - 12);
  m_jump->setVisible(show);
  if (show) m_jump->raise();
}

void TranscriptView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeJumpButton();
}

bool TranscriptView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_area->viewport() && event->type() == QEvent::Resize) QTimer::singleShot(0, this, &TranscriptView::measure);
  return QWidget::eventFilter(watched, event);
}

std::optional<std::string> TranscriptView::tip(const std::string& address) {
  const auto target = ChatLinks::target(address);
  if (!target) return std::nullopt;
  if (const auto* ticket = target->ticketValue(); ticket && m_parts.ticketsInApp && m_parts.ticketsInApp()) {
    return "Show " + ticket->key + " here";
  }
  const auto& links = linkContext();
  return ChatLinks::tip(*target, m_parts.jiraSite ? m_parts.jiraSite() : std::string(),
                        ChatLinks::guardedFileTest(links.roots, links.home));
}

void TranscriptView::follow(const std::string& address) {
  m_links.reset();
  const auto target = ChatLinks::target(address);
  if (!target) return;
  const auto& links = linkContext();
  const auto fileTest = ChatLinks::guardedFileTest(links.roots, links.home);
  if (const auto* file = target->fileValue()) {
    // Nothing outside the home folder and the projects is read or opened.
    if (!fileTest(file->path)) return;
    if (auto text = TranscriptSheet::loadText(file->path)) {
      const std::string site = m_parts.jiraSite ? m_parts.jiraSite() : std::string();
      FileOpener* opener = m_parts.opener;
      openSheet(TranscriptSheet::file(file->path, file->line, *text, ChatLinks::action(*target, site, fileTest),
                                      [opener](const ChatLinks::Action& action) {
                                        if (opener) ChatLinks::perform(action, *opener);
                                      },
                                      this));
      return;
    }
    leave(*target);
    return;
  }
  const auto* ticket = target->ticketValue();
  if (m_parts.ticketsInApp && m_parts.ticketsInApp()) {
    const ChatLinkTarget t = *target;
    openSheet(TranscriptSheet::ticket(ticket->key, m_parts.lookUpTicket, [this, t] { leave(t); }, this));
    return;
  }
  leave(*target);
}

void TranscriptView::leave(const ChatLinkTarget& target) {
  if (!m_parts.opener) return;
  const auto& links = linkContext();
  const auto action = ChatLinks::action(target, m_parts.jiraSite ? m_parts.jiraSite() : std::string(),
                                        ChatLinks::guardedFileTest(links.roots, links.home));
  ChatLinks::perform(action, *m_parts.opener);
}

void TranscriptView::openSheet(TranscriptSheet* sheet) {
  if (m_sheet) m_sheet->close();
  m_sheet = sheet;
  sheet->open();
}

void TranscriptView::showLarge(const std::string& path, const std::string& name) { PreviewWindow::show(path, name); }

void TranscriptView::toggleFound(const std::string& key) {
  if (!m_foundOpen.erase(key)) m_foundOpen.insert(key);
  rebuildRows(true);
}

void TranscriptView::privateItemsClosed() {
  if (m_parts.previews) {
    if (auto folder = m_parts.previews->path()) PreviewWindow::closeIfUnder(folder->string());
    m_parts.previews->empty();
  }
  refresh();
}

}  // namespace tovik
