#include "TovikKit/chat/TranscriptView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QGraphicsOpacityEffect>
#include <QLayout>
#include <QMoveEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>
#include <cmath>
#include <thread>
#include <unordered_map>

#include "TovikKit/chat/AttachmentChip.h"
#include "TovikKit/chat/BandedStyle.h"
#include "TovikKit/chat/Bubble.h"
#include "TovikKit/chat/LinkedTextView.h"
#include "TovikKit/chat/TranscriptAccess.h"
#include "TovikKit/chat/ChatLook.h"
#include "TovikKit/chat/FixedBackdrop.h"
#include "TovikKit/chat/PreviewWindow.h"
#include "TovikKit/chat/ReplyView.h"
#include "TovikKit/chat/TranscriptRows.h"
#include "TovikKit/chat/TranscriptSheet.h"
#include "TovikKit/chat/TranscriptStyle.h"
#include "TovikKit/looks/Announcer.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/looks/StatusLine.h"
#include "TovikKit/memory/OffMain.h"
#include "TovikKit/session/AppPost.h"
#include "TovikKit/session/ChatRun.h"
#include "TovikKit/transcript/FileText.h"
#include "TovikKit/transcript/LinkSpanCache.h"
#include "TovikKit/transcript/PreviewFolder.h"

namespace tovik {

namespace {

constexpr int kMargin = 12;
// Rows are built this far above and below the visible area (at least), and let go once
// they are twice as far.
constexpr int kReach = 1200;
// Unused rows kept for reuse, per kind.
constexpr size_t kPooled = 6;
// Rows scrolled far away are kept for their own items, at most this many and showing at most
// this much text (a long reply's row holds its laid-out text): scrolling back needs no build.
constexpr size_t kKeptRows = 80;
constexpr size_t kKeptBytes = 512 * 1024;
// How long one turn of the event loop goes on building rows out of view.
constexpr qint64 kSliceMs = 12;
// The links of unbuilt rows' texts are looked for ahead, up to this many rows away on each
// side of the built ones, in batches of at most this many texts and bytes (a longer text is
// left to its row).
constexpr size_t kAheadReach = 200;
constexpr size_t kAheadTexts = 48;
constexpr size_t kAheadBytes = 64 * 1024;

// The row kind of an item: user 0, assistant 1, notice 2; -1 for a tool item (no row).
int rowKind(const TranscriptItem& item) {
  if (std::holds_alternative<TranscriptItem::User>(item.kind)) return 0;
  if (std::holds_alternative<TranscriptItem::Assistant>(item.kind)) return 1;
  if (std::holds_alternative<TranscriptItem::Notice>(item.kind)) return 2;
  return -1;
}

// What a user message's chips add to its height, roughly: a picture shows itself, anything
// else is a capsule.
int attachmentsHeight(const std::vector<Attachment>& attachments) {
  int height = 0;
  for (const Attachment& a : attachments) height += (a.kind == Attachment::Kind::image ? 160 : 30) + 6;
  return height;
}

// The characters (not bytes) of each line of a text; none for an empty text.
std::vector<uint32_t> lineLengths(std::string_view text) {
  std::vector<uint32_t> lines;
  if (text.empty()) return lines;
  uint32_t characters = 0;
  for (const char c : text) {
    if (c == '\n') {
      lines.push_back(characters);
      characters = 0;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++characters;
    }
  }
  lines.push_back(characters);
  return lines;
}

// Calls `f` with every widget inside `widget`, parents before their children, as
// findChildren lists them. Widgets hold widgets only as their own children: the many objects
// a text view's document is made of are not walked.
template <typename F>
void forEachWidgetIn(QWidget* widget, const F& f) {
  // A copy (shared until changed): laying a widget out may change its children.
  const QObjectList children = widget->children();
  for (QObject* object : children) {
    if (!object->isWidgetType()) continue;
    f(static_cast<QWidget*>(object));
    forEachWidgetIn(static_cast<QWidget*>(object), f);
  }
}

// Drops every size hint cached inside a row whose content has just changed, so it is
// measured afresh at once rather than after the layouts inside have caught up.
void dropHints(QWidget* row) {
  forEachWidgetIn(row, [](QWidget* child) {
    if (!child->isWindow()) child->updateGeometry();
  });
}

// Lays a row out at once, from its own layout down, with every size asked afresh: left to
// the layouts' own requests, a row whose content or size just changed could keep fitting its
// bubble and text to the sizes they had before.
void settle(QWidget* row) {
  dropHints(row);
  if (QLayout* own = row->layout()) {
    own->invalidate();
    own->activate();
  }
  forEachWidgetIn(row, [row](QWidget* inside) {
    QLayout* layout = inside->layout();
    if (!layout || !inside->isVisibleTo(row)) return;
    layout->invalidate();
    layout->activate();
  });
}

// Lays out what is waiting to be laid out in a row, as showing it would.
void activateLayouts(QWidget* row) {
  if (QLayout* own = row->layout()) own->activate();
  forEachWidgetIn(row, [row](QWidget* inside) {
    if (QLayout* layout = inside->layout(); layout && inside->isVisibleTo(row)) layout->activate();
  });
}

// The height a row takes at `width`.
int heightOf(QWidget* row, int width) {
  int height = row->hasHeightForWidth() ? row->heightForWidth(width) : -1;
  if (height < 0) height = row->sizeHint().height();
  return std::max(height, 1);
}

// The widgets of a row that Tab reaches, in order.
std::vector<QWidget*> tabStops(QWidget* row) {
  // A widget just put in a shown layout is shown a moment later (Qt queues it): it counts
  // already, unless it or a parent was hidden on purpose.
  const auto shown = [row](QWidget* w) {
    for (; w && w != row; w = w->parentWidget()) {
      if (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide)) return false;
    }
    return true;
  };
  std::vector<QWidget*> stops;
  for (QWidget* w : row->findChildren<QWidget*>()) {
    if ((w->focusPolicy() & Qt::TabFocus) && shown(w)) stops.push_back(w);
  }
  return stops;
}

}  // namespace

// The scrolled content: places nothing itself; tells the view when a row inside asks for
// another size. Once the arrival's fade is over it is opaque, so a scroll step copies the
// pixels already drawn and paints only the strip that comes into view. Over a plain backdrop
// it fills itself with the skin's background. A graded or patterned backdrop stays put behind
// the moving rows: the list has its host draw it under itself, as the host draws it, and after
// a move paints again all but what the copy got right, the inside of opaque bubbles.
class TranscriptList : public QWidget {
 public:
  TranscriptList(TranscriptView& view, QWidget* parent) : QWidget(parent), m_view(view) {
    // Rows are placed from the top: a list grown at its end draws only the new part.
    setAttribute(Qt::WA_StaticContents);
  }

  // The scroll area turns filling on for the widget it holds; the list fills itself.
  void takeBackground() {
    setAutoFillBackground(false);
    followBackdrop();
  }

  // Opaque only once the arrival's fade is over: under the fade nothing would show through a
  // list that the panel takes to cover its part. Over a backdrop that stays put, only with a
  // host that draws it.
  void followBackdrop() {
    const SkinBackdrop::Kind kind = Skinned::of(this).backdrop.kind;
    const bool fixed = kind != SkinBackdrop::Kind::plain && FixedBackdrop::above(this).first;
    const bool opaque = (kind == SkinBackdrop::Kind::plain || fixed) && !m_view.m_fade;
    if (fixed != m_fixed) {
      m_fixed = fixed;
      // Narrowed, the list leaves the side margins to the host (see layoutRows).
      m_view.queueLayout();
    }
    if (opaque != testAttribute(Qt::WA_OpaquePaintEvent)) {
      setAttribute(Qt::WA_OpaquePaintEvent, opaque);
      update();
    }
  }

  bool fixed() const { return m_fixed; }

 protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest) m_view.rowsResized();
    // The skin is the nearest skinned ancestor's: asked again when it changes and when the
    // list comes on screen in its host.
    if (event->type() == Skinned::changeEventType() || event->type() == QEvent::Show ||
        event->type() == QEvent::ParentChange) {
      followBackdrop();
    }
    // Rows out of sight keep the inks they were built with.
    if (event->type() == Skinned::changeEventType()) m_view.forgetKept();
    return QWidget::event(event);
  }

  void moveEvent(QMoveEvent* event) override {
    QWidget::moveEvent(event);
    if (!m_fixed || !testAttribute(Qt::WA_OpaquePaintEvent) || !parentWidget()) return;
    // Qt has copied what stayed in view with the rows; over a backdrop that stayed put only
    // the inside of opaque bubbles came out right.
    QRegion stale = QRect(-pos(), parentWidget()->size()) & rect();
    const QRect shown = stale.boundingRect();
    for (QObject* child : children()) {
      auto* row = qobject_cast<QWidget*>(child);
      if (!row || row->isHidden() || !row->geometry().intersects(shown)) continue;
      for (QObject* part : row->children()) {
        auto* bubble = qobject_cast<BubbleFrame*>(part);
        if (!bubble || bubble->isHidden()) continue;
        stale -= bubble->opaqueInterior().translated(row->pos() + bubble->pos());
      }
    }
    update(stale);
  }

  void paintEvent(QPaintEvent* event) override {
    if (!testAttribute(Qt::WA_OpaquePaintEvent)) return;
    QPainter painter(this);
    if (!m_fixed) {
      painter.fillRect(event->rect(), Skinned::background(this));
      return;
    }
    const auto [host, widget] = FixedBackdrop::above(this);
    if (!host) {
      painter.fillRect(event->rect(), Skinned::background(this));
      return;
    }
    const QPoint at = mapTo(widget, QPoint());
    painter.translate(-at);
    host->paintFixedBackdrop(painter, event->region().translated(at));
  }

 private:
  TranscriptView& m_view;
  // The backdrop stays put while the list moves, and a host draws it.
  bool m_fixed = false;
};

TranscriptView::TranscriptView(TranscriptParts parts, QWidget* parent)
    : QWidget(parent), m_parts(std::move(parts)), m_scroll(m_parts.scroll ? m_parts.scroll : &m_ownScroll) {
  setAccessibleName(QStringLiteral("Transcript"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_area = new QScrollArea(this);
  m_area->setFrameShape(QFrame::NoFrame);
  m_area->setWidgetResizable(false);
  // A list narrower than the viewport (see layoutRows) keeps to its middle.
  m_area->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The rows are the keyboard's stops (the keys that scroll reach the area from them); the area
  // itself would be a stop with nothing to read.
  m_area->setFocusPolicy(Qt::NoFocus);
  m_area->setVerticalScrollBar(new BandedScrollBar(Qt::Vertical));
  BandedStyle::apply(m_area->verticalScrollBar());
  m_area->viewport()->setAutoFillBackground(false);
  m_list = new TranscriptList(*this, m_area);
  TranscriptAccess::describe(m_list, this);
  auto* working = new TranscriptWorkingRow(*this, m_list);
  working->hide();
  m_working = working;
  m_end = new QWidget(m_list);
  m_end->setObjectName(QStringLiteral("chat-end"));
  m_area->setWidget(m_list);
  static_cast<TranscriptList*>(m_list)->takeBackground();
  layout->addWidget(m_area);
  // Hidden while it has nothing to tell.
  m_linkProblem = new StatusLine(StatusLine::Tone::caution, this);
  m_linkProblem->setContentsMargins(16, 4, 16, 4);
  layout->addWidget(m_linkProblem);

  // The button rides in the list, over the rows, and is put back in the visible corner after
  // each step: floating over the scroll area it would keep Qt from copying the pixels that
  // stay in view.
  m_jump = new QToolButton(m_list);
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
    // Rows built on the way may have moved the end.
    connect(animation, &QPropertyAnimation::finished, this, &TranscriptView::scrollToEnd);
    m_jumping = animation;
    animate(animation);
  });

  QScrollBar* bar = m_area->verticalScrollBar();
  // The wheel, the keys and the bar move it by an action; the view's own scrolls set its value.
  connect(bar, &QScrollBar::actionTriggered, this, [this, bar](int action) {
    if (action == QAbstractSlider::SliderNoAction) return;
    const bool up = bar->sliderPosition() < bar->value();
    if (up && m_jumping) static_cast<QPropertyAnimation*>(m_jumping.data())->stop();
    m_scroll->movedByHand(up, bar->sliderPosition() >= bar->maximum());
    placeJumpButton();
  });
  // Rows for the new place first, then the following rule over them.
  connect(bar, &QScrollBar::valueChanged, this, &TranscriptView::layoutRows);
  connect(bar, &QScrollBar::valueChanged, this, &TranscriptView::measure);
  connect(bar, &QScrollBar::rangeChanged, this, &TranscriptView::measure);
  m_area->viewport()->installEventFilter(this);
  // The area takes no focus of its own: from a message, the paging keys page the list.
  for (const bool up : {true, false}) {
    auto* key = new QShortcut(QKeySequence(up ? Qt::Key_PageUp : Qt::Key_PageDown), this, nullptr, nullptr,
                              Qt::WidgetWithChildrenShortcut);
    connect(key, &QShortcut::activated, this, [this, up] { page(up); });
  }

  if (m_parts.chat) {
    connect(m_parts.chat, &ChatRun::itemsChanged, this, &TranscriptView::itemsChanged);
    connect(m_parts.chat, &ChatRun::isRunningChanged, this, &TranscriptView::itemsChanged);
    // The chat may go before this view is deleted (a memory closing drops the chats at rest):
    // from then on nothing here reads it, a layout pass still queued included.
    connect(m_parts.chat, &QObject::destroyed, this, [this] {
      m_parts.chat = nullptr;
      m_layoutQueued = false;
    });
  }
  rebuildRows();

  // Invisible until the list has settled at its end, then faded in.
  m_fade = new QGraphicsOpacityEffect(m_area);
  m_fade->setOpacity(0);
  m_area->setGraphicsEffect(m_fade);
  static_cast<TranscriptList*>(m_list)->followBackdrop();
  defer(220, [this] { arrive(); });
}

TranscriptView::~TranscriptView() {
  m_stop->store(true);
  // Animations stopping as children go count nothing on a view half gone.
  for (QAbstractAnimation* animation : findChildren<QAbstractAnimation*>()) animation->disconnect(this);
}

void TranscriptView::defer(int ms, std::function<void()> pass, bool precise) {
  passBegun();
  QTimer::singleShot(ms, precise ? Qt::PreciseTimer : Qt::CoarseTimer, this, [this, pass = std::move(pass)] {
    pass();
    passDone();
  });
}

void TranscriptView::passDone() {
  if (--m_pending == 0) emit settled();
}

void TranscriptView::animate(QAbstractAnimation* animation) {
  passBegun();
  connect(animation, &QAbstractAnimation::stateChanged, this, [this](QAbstractAnimation::State now) {
    if (now == QAbstractAnimation::Stopped) passDone();
  });
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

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
    static_cast<TranscriptList*>(m_list)->followBackdrop();
    for (const QString& words : std::exchange(m_held, {})) Announcer::say(this, words);
  });
  animate(animation);
}

const ReplyContent::LinkContext& TranscriptView::linkContext(bool keep) {
  if (!m_links) {
    m_links = m_parts.links ? m_parts.links() : ReplyContent::LinkContext{};
    m_unkeptLinks = *m_links;
    m_unkeptLinks.kept.reset();
    if (!m_links->kept) m_links->kept = m_spans;
  }
  return keep ? *m_links : m_unkeptLinks;
}

void TranscriptView::lookAhead(size_t first, size_t last) {
  if (m_lookingAhead || !m_parts.chat) return;
  // The texts of the rows nearest the built ones, on either side, not yet looked at.
  const std::vector<TranscriptItem>& items = m_parts.chat->items();
  const bool running = m_parts.chat->isRunning();
  std::vector<std::pair<bool, std::string>> texts;  // (a reply, its shown text)
  size_t bytes = 0;
  const auto take = [&](size_t i) {
    Entry& entry = m_entries[i];
    if (entry.row || entry.kept || entry.ahead || entry.kind == 2) return true;
    if (entry.item >= items.size() || items[entry.item].id() != entry.id) return true;
    const TranscriptItem& item = items[entry.item];
    const bool reply = entry.kind == 1;
    if (reply && ReplyContent::isStreaming(item, items, running)) return true;
    const std::string_view text = reply ? ReplyView::shownPart(item.text) : std::string_view(item.text);
    entry.ahead = true;
    if (text.size() > kAheadBytes) return true;
    if (bytes + text.size() > kAheadBytes) {
      entry.ahead = false;
      return false;
    }
    bytes += text.size();
    texts.emplace_back(reply, text);
    return texts.size() < kAheadTexts;
  };
  for (size_t step = 1; step <= kAheadReach; ++step) {
    if (first >= step && !take(first - step)) break;
    if (last + step < m_entries.size() && !take(last + step)) break;
  }
  if (texts.empty()) return;
  m_lookingAhead = true;
  passBegun();
  // Read as the rows will read them, so that building them finds their links kept.
  runDetached<bool>(
      QPointer<QObject>(this),
      [texts = std::move(texts), context = linkContext(), stop = m_stop]() {
        for (const auto& [reply, text] : texts) {
          if (stop->load()) break;
          if (reply) {
            (void)ReplyContent::build(text, true, context);
          } else {
            (void)ReplyContent::plainText(text, context);
          }
        }
        return true;
      },
      [this](bool) {
        m_lookingAhead = false;
        passDone();
      });
}

void TranscriptView::refresh() {
  m_links.reset();
  rebuildRows(true);
}

void TranscriptView::itemsChanged() {
  m_links.reset();
  rebuildRows();
  if (m_scroll->itemsChanged()) defer(0, [this] { scrollToEnd(); });
  placeJumpButton();
}

void TranscriptView::rebuildRows(bool force) {
  if (!m_parts.chat) return;
  if (force) m_metrics.reset();
  syncEntries(force);
  const bool running = m_parts.chat->isRunning();
  auto* working = static_cast<TranscriptWorkingRow*>(m_working);
  working->setVisible(running);
  if (running) {
    working->show(m_parts.chat->items(),
                  m_parts.connectionNames ? m_parts.connectionNames() : std::vector<std::string>{});
  }
  layoutRows();
}

bool TranscriptView::userElsewhere(const QWidget& view) {
  // The user is in another window of the program (the Settings window): that window says what
  // concerns it, and the same notice said from the chat behind it would be heard twice.
  const QWidget* active = QApplication::activeWindow();
  for (const QWidget* at = active; at; at = at->parentWidget()) {
    if (at->window() == view.window()) return false;
  }
  return active != nullptr;
}

void TranscriptView::announce(const TranscriptItem& item, int kind, std::string_view shown) {
  Announcer::say(this, spokenText(item, kind, shown, *this));
}

QString TranscriptView::spokenText(const TranscriptItem& item, int kind, std::string_view shown, TranscriptView& view) {
  if (kind == 2) {
    // A notice is heard with what its button offers.
    const QString text = QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size())).simplified();
    const auto& notice = std::get<TranscriptItem::Notice>(item.kind);
    const QString title = noticeButtonTitle(notice.action, view);
    if (title.isEmpty()) return text;
    return text + QStringLiteral(" ") + title + QStringLiteral(".");
  }
  // The words the screen shows, not the markdown; only the start is read, as no more is said.
  constexpr size_t kSpokenBytes = 16'000;
  std::string_view head = shown;
  if (head.size() > kSpokenBytes) {
    size_t end = kSpokenBytes;
    while (end > 0 && (static_cast<unsigned char>(head[end]) & 0xC0) == 0x80) --end;
    head = head.substr(0, end);
  }
  const std::string words = ReplyContent::spoken(head);
  // A reply said in part ends with where to read the rest.
  return Announcer::words(QString::fromUtf8(words.data(), static_cast<qsizetype>(words.size())),
                          QStringLiteral("The rest is in the chat."), head.size() < item.text.size());
}

void TranscriptView::syncEntries(bool force) {
  m_spreadFrom = 0;
  m_builtFrom = 0;
  m_builtTo = SIZE_MAX;
  const std::vector<TranscriptItem>& items = m_parts.chat->items();
  const bool running = m_parts.chat->isRunning();
  m_ranHere = m_ranHere || running;
  // Shows an entry's item again; `fresh` when the entry is new or was of another kind.
  // `grew`: the item's text has only had more added since the entry was last brought up to
  // date, so what it was shown with is carried on over the new part alone.
  const auto update = [&](Entry& entry, size_t i, int kind, bool fresh, bool grew = false) {
    const TranscriptItem& item = items[i];
    const bool face = ChatLook::showsFace(static_cast<int>(i), items);
    const bool done = !ReplyContent::isStreaming(item, items, running);
    // Lengths first: a streaming reply grows, and every other text is compared only when
    // something else could have changed it.
    // A reply is said once it is done, never word by word while it streams; a notice when it
    // appears. What the chat held when it was opened is not said; what a turn run here
    // brings is, also before the list has faded in (a new chat's quick first reply).
    // A reply shown cut is said as shown.
    const std::string_view shown = kind == 1 ? ReplyView::shownPart(item.text) : std::string_view(item.text);
    if ((m_arrived || m_ranHere) && kind != 0 && done && (fresh || !entry.done) && !(kind == 2 && userElsewhere(*this))) {
      // A new view's arrival sends a flurry of events a screen reader may prune: what is done
      // before the fade ends is said once it has.
      if (m_fade) {
        m_held.push_back(spokenText(item, kind, shown, *this));
      } else {
        announce(item, kind, shown);
      }
    }
    const bool appended = grew && !fresh && item.text.size() >= entry.textSize && shown.size() >= entry.shownSize;
    const std::string_view more = appended ? shown.substr(entry.shownSize) : std::string_view();
    const bool changed = fresh || entry.textSize != item.text.size() || entry.face != face || entry.done != done ||
                         entry.spoken != item.spoken || entry.extra != attachmentsHeight(item.attachments) ||
                         (!appended && entry.textHash != std::hash<std::string_view>{}(shown));
    if (fresh) entry.id = item.id();
    entry.kind = kind;
    entry.item = i;
    if (changed) {
      entry.ahead = false;
      entry.textSize = item.text.size();
      // Of the shown part only: a flood past it must not cost a pass over the whole reply.
      if (appended) {
        // Not hashed again here: the next full look takes the row as changed, once.
        entry.textHash = 0;
        std::vector<uint32_t> added = lineLengths(more);
        if (entry.lines.empty() || added.empty()) {
          if (entry.lines.empty()) entry.lines = std::move(added);
        } else {
          entry.lines.back() += added.front();
          entry.lines.insert(entry.lines.end(), added.begin() + 1, added.end());
        }
      } else {
        entry.textHash = std::hash<std::string_view>{}(shown);
        entry.lines = lineLengths(shown);
      }
      entry.shownSize = shown.size();
      entry.face = face;
      entry.done = done;
      entry.spoken = item.spoken;
      entry.extra = attachmentsHeight(item.attachments);
      entry.exact = false;
      // Before the first layout every height is estimated there, at the real width.
      if (!entry.row && m_rowWidth > 0) entry.height = estimate(entry, m_rowWidth);
    }
    if (entry.kept && (changed || force)) {
      pool(unkeep(entry), entry.kind);
    } else if (entry.kept) {
      // Hidden, it still follows what it shows beside the text (a file's check, say).
      entry.kept->show(item, face, done, false);
      entry.kept->park();
    }
    if (entry.row) {
      // A row whose item did not change returns at once.
      entry.row->show(item, face, done, force);
      if (entry.row->takeRemade()) entry.remade = true;
      if (changed || force) {
        entry.exact = false;
        entry.unsettled = true;
        dropHints(entry.row);
      }
    }
  };
  // One row changed and nothing else (a streamed delta grew a reply, a tool's call moved on):
  // only its entry is looked at, and a tool row has none.
  if (const auto one = m_parts.chat->changedRow(); one && !force && *one < items.size()) {
    if (rowKind(items[*one]) < 0) return;
    for (auto entry = m_entries.rbegin(); entry != m_entries.rend(); ++entry) {
      if (entry->item != *one) continue;
      if (entry->id != items[*one].id()) break;
      update(*entry, *one, entry->kind, false, m_parts.chat->grownRow().has_value());
      return;
    }
  }
  // Mostly the items shown are still the chat's, in the same order (a reply streams): each
  // entry is brought up to date where it is, with no lookup and no move.
  size_t shown = 0;
  bool inPlace = true;
  for (size_t i = 0; i < items.size() && inPlace; ++i) {
    const int kind = rowKind(items[i]);
    if (kind < 0) continue;
    inPlace = shown < m_entries.size() && m_entries[shown].kind == kind && m_entries[shown].id == items[i].id();
    ++shown;
  }
  if (inPlace && shown == m_entries.size()) {
    shown = 0;
    for (size_t i = 0; i < items.size(); ++i) {
      const int kind = rowKind(items[i]);
      if (kind >= 0) update(m_entries[shown++], i, kind, false);
    }
    return;
  }
  std::unordered_map<std::string, size_t> before;
  before.reserve(m_entries.size());
  for (size_t i = 0; i < m_entries.size(); ++i) before.emplace(m_entries[i].id, i);
  std::vector<Entry> now;
  now.reserve(m_entries.size() + 1);
  for (size_t i = 0; i < items.size(); ++i) {
    const TranscriptItem& item = items[i];
    const int kind = rowKind(item);
    if (kind < 0) continue;
    Entry entry;
    bool fresh = true;
    if (auto it = before.find(item.id()); it != before.end()) {
      entry = std::move(m_entries[it->second]);
      m_entries[it->second].row = nullptr;
      m_entries[it->second].kept = nullptr;
      before.erase(it);
      fresh = false;
    }
    if (!fresh && entry.kind != kind) {
      release(entry);
      fresh = true;
    }
    update(entry, i, kind, fresh);
    now.push_back(std::move(entry));
  }
  for (auto& [id, index] : before) release(m_entries[index]);
  const bool reordered = now.size() != m_entries.size() || !before.empty();
  m_entries = std::move(now);
  if (reordered) TranscriptAccess::rowsChanged(m_list);
}

std::string_view TranscriptView::textOf(const Entry& entry) const {
  if (!m_parts.chat) return {};
  const std::vector<TranscriptItem>& items = m_parts.chat->items();
  if (entry.item < items.size() && items[entry.item].id() == entry.id) return items[entry.item].text;
  // The items changed and the view has not been told yet.
  const TranscriptItem* item = m_parts.chat->item(entry.id);
  return item ? std::string_view(item->text) : std::string_view();
}

int TranscriptView::estimate(const Entry& entry, int width) {
  if (width <= 0) width = 400;
  if (!m_metrics) {
    const Skin& skin = Skinned::of(this);
    m_metrics.emplace(Metrics{QFontMetricsF(LinkedTextStyle::font(13, skin.design)), BubbleLook::padding(skin.density),
                              BubbleLook::faceGap(skin.density) + BubbleFace::kSize});
  }
  const QMargins pad = m_metrics->pad;
  int textWidth = width - pad.left() - pad.right();
  if (entry.kind == 0) textWidth -= 40 + (entry.spoken ? 16 : 0);
  if (entry.kind == 1) textWidth -= BubbleFace::kSize + 8 + 16;
  if (entry.kind == 2) textWidth -= 16 + 24 + 8 + 110;
  textWidth = std::max(textWidth, 40);
  // Lines by characters (not bytes) at the font's average width, a little over for the
  // room that wrapping at words leaves.
  const double perLine = textWidth / (m_metrics->font.averageCharWidth() * 1.08);
  double lines = 0;
  for (const uint32_t characters : entry.lines) lines += characters == 0 ? 0.5 : std::ceil(characters / perLine);
  const int textHeight = static_cast<int>(std::ceil(lines * m_metrics->font.lineSpacing()));
  switch (entry.kind) {
    case 0: return textHeight + entry.extra + pad.top() + pad.bottom();
    case 1: return std::max(textHeight + pad.top() + pad.bottom(), m_metrics->faceMin);
    default: return std::max(textHeight, 30) + 16;
  }
}

bool TranscriptView::materialize(Entry& entry, int width) {
  const std::vector<TranscriptItem>& items = m_parts.chat->items();
  if (entry.item >= items.size() || items[entry.item].id() != entry.id) return false;
  const TranscriptItem& item = items[entry.item];
  bool changed = false;
  const bool had = entry.row;
  if (!entry.row && entry.kept) {
    // Kept since it went out of reach, and still showing this item: no build. Measured
    // again (what it shows beside the text may have changed while parked); its hints are
    // dropped only at another width.
    entry.row = unkeep(entry);
    entry.row->unpark();
    entry.unparked = true;
    entry.exact = false;
    changed = entry.row->width() != width;
  }
  if (!entry.row) {
    auto& pool = m_pool[static_cast<size_t>(entry.kind)];
    const bool reused = !pool.empty();
    if (reused) {
      entry.row = pool.back();
      pool.pop_back();
    } else {
      entry.row = TranscriptRow::make(item, *this, m_list);
      if (!entry.row) return false;
    }
    // A new row is laid out at its width when it is shown, and its text at its share of it
    // when it is put in: not first at a new widget's own size.
    entry.row->setPlannedWidth(width);
    if (entry.row->width() != width) entry.row->resize(width, std::max(entry.height, 1));
    entry.row->show(item, entry.face, entry.done, reused);
    // Placed in the Tab order as a row just built.
    entry.row->takeRemade();
    entry.row->unpark();
    entry.unparked = true;
    entry.unsettled = true;
    entry.exact = false;
    changed = true;
  }
  if (!had) {
    const size_t index = static_cast<size_t>(&entry - m_entries.data());
    m_builtFrom = std::min(m_builtFrom, index);
    if (m_builtTo != SIZE_MAX) m_builtTo = std::max(m_builtTo, index + 1);
  }
  if (!entry.exact) {
    if (changed) dropHints(entry.row);
    int height = heightOf(entry.row, width);
    // Laid out at that size, text views learn the height they need at their real width
    // (a row first built at another width may have asked for more); measure once more. A
    // row that keeps its width is given its new height once the list has moved (layoutRows).
    for (int round = 0; round < 2 && entry.row->width() != width; ++round) {
      entry.row->resize(width, height);
      settle(entry.row);
      height = heightOf(entry.row, width);
    }
    entry.unsettled = false;
    entry.exact = true;
    if (height != entry.height) {
      entry.height = height;
      m_spreadFrom = std::min(m_spreadFrom, static_cast<size_t>(&entry - m_entries.data()));
      return true;
    }
  }
  return false;
}

void TranscriptView::release(Entry& entry, bool keep) {
  if (entry.kept) pool(unkeep(entry), entry.kind);
  if (!entry.row) return;
  TranscriptRow* row = std::exchange(entry.row, nullptr);
  row->park();
  if (!keep || entry.shownSize > kKeptBytes / 4) {
    pool(row, entry.kind);
    return;
  }
  entry.kept = row;
  entry.keptAt = ++m_keptClock;
  entry.keptBytes = entry.shownSize;
  ++m_keptRows;
  m_keptBytes += entry.keptBytes;
  m_keptOrder.emplace_back(entry.keptAt, static_cast<size_t>(&entry - m_entries.data()));
  // Over the bound, the rows kept longest go first: found in the order they were kept while
  // the entries stay where they were, else by looking through them all.
  const auto orderAgain = [this] {
    m_keptOrder.clear();
    for (size_t i = 0; i < m_entries.size(); ++i) {
      if (m_entries[i].kept) m_keptOrder.emplace_back(m_entries[i].keptAt, i);
    }
    std::ranges::sort(m_keptOrder);
  };
  while (m_keptRows > kKeptRows || m_keptBytes > kKeptBytes) {
    Entry* oldest = nullptr;
    for (int round = 0; round < 2 && !oldest; ++round) {
      if (round == 1) orderAgain();
      while (!oldest && !m_keptOrder.empty()) {
        const auto [at, index] = m_keptOrder.front();
        m_keptOrder.pop_front();
        if (index < m_entries.size() && m_entries[index].kept && m_entries[index].keptAt == at) oldest = &m_entries[index];
      }
    }
    if (!oldest) break;
    release(*oldest);
  }
  // Rows let go otherwise leave their marks behind.
  if (m_keptOrder.size() > 4 * kKeptRows) orderAgain();
}

TranscriptRow* TranscriptView::unkeep(Entry& entry) {
  if (!entry.kept) return nullptr;
  --m_keptRows;
  m_keptBytes -= entry.keptBytes;
  return std::exchange(entry.kept, nullptr);
}

void TranscriptView::pool(TranscriptRow* row, int kind) {
  row->park();
  auto& pool = m_pool[static_cast<size_t>(kind)];
  if (pool.size() < kPooled) {
    pool.push_back(row);
  } else {
    // Never under the feet of the event that got here (a click in the row).
    row->deleteLater();
  }
}

void TranscriptView::forgetKept() {
  for (Entry& entry : m_entries) {
    if (entry.kept) release(entry);
  }
}

void TranscriptView::rowsResized() {
  // The list hears of every row shown, hidden or laid out again, each row built on a scroll
  // step among them: only a row whose own layout was asked again is measured again.
  for (size_t i = m_builtFrom; i < std::min(m_builtTo, m_entries.size()); ++i) {
    if (m_entries[i].row && m_entries[i].row->takeRelaidOut()) m_entries[i].exact = false;
  }
  queueLayout();
}

void TranscriptView::queueLayout() {
  if (m_layoutQueued) return;
  m_layoutQueued = true;
  auto pass = [this] {
    if (!m_layoutQueued) return;
    m_queuedPass = true;
    layoutRows();
    m_queuedPass = false;
  };
  // Before arrival on a timer: a posted pass would run in the same turn of the loop as the
  // events that opened the chat, and nothing else would get in between.
  if (m_arrived) {
    defer(0, pass);
  } else {
    defer(1, pass, true);
  }
}

void TranscriptView::layoutRows() {
  if (m_laying || !m_parts.chat) return;
  m_laying = true;
  m_layoutQueued = false;
  QElapsedTimer clock;
  clock.start();
  QScrollBar* bar = m_area->verticalScrollBar();
  const int width = std::max(1, m_area->viewport()->width());
  const int visible = std::max(0, m_area->viewport()->height());
  const int rowWidth = std::max(1, width - 2 * kMargin);
  // Over a backdrop that stays put the side margins are the host's: the list spans only the
  // rows' column, so a scroll step neither copies nor paints again what never changes there.
  const int inset = static_cast<TranscriptList*>(m_list)->fixed() ? std::min(kMargin, (width - 1) / 2) : 0;
  const int rowLeft = kMargin - inset;
  const int spacing = BubbleLook::rowSpacing(Skinned::of(this).density);
  const int reach = std::max(kReach, 2 * visible);
  if (rowWidth != m_rowWidth) {
    m_rowWidth = rowWidth;
    for (Entry& entry : m_entries) {
      entry.exact = false;
      if (!entry.row) entry.height = estimate(entry, rowWidth);
    }
    m_spreadFrom = 0;
  }
  const size_t count = m_entries.size();
  // The first row whose bottom is below the visible top, and how far into it the top is.
  auto rowAt = [&](int y) {
    auto it = std::upper_bound(m_tops.begin(), m_tops.end(), y);
    return it == m_tops.begin() ? size_t{0} : static_cast<size_t>(it - m_tops.begin()) - 1;
  };
  // A row above the view that is built (or changes) takes its room from the space above the
  // first row rather than pushing the rows in view down: they keep their place in the list,
  // and a scroll step only moves the list, which Qt does by copying what is on screen. When
  // that space runs out, or has grown past twice the reach (estimates above that were too
  // tall), it is made again as large as the rows built ahead; once the first row comes
  // within reach it closes. Either way the row at the top of the view stays where it is on
  // screen and the scroll value moves with it, so the range is the rows' own and a wheel
  // notch moves the rows by the same distance wherever the space is.
  const bool sameRows = count && m_tops.size() == count;
  const size_t kept = sameRows ? rowAt(bar->value()) : 0;
  const int keptOffset = sameRows ? bar->value() - m_tops[kept] : 0;
  int keptTop = sameRows ? m_tops[kept] : 0;
  auto place = [&] {
    // The tops are set again only from the first row whose height changed since they were.
    if (m_tops.size() != count || m_spreadSpacing != spacing) m_spreadFrom = 0;
    m_tops.resize(count);
    m_spreadSpacing = spacing;
    auto spread = [&] {
      const size_t from = std::min(m_spreadFrom, count);
      int y = from == 0 ? kMargin + m_lead : m_tops[from - 1] + m_entries[from - 1].height + spacing;
      for (size_t i = from; i < count; ++i) {
        m_tops[i] = y;
        y += m_entries[i].height + spacing;
      }
      m_spreadFrom = count;
      return count ? m_tops[count - 1] + m_entries[count - 1].height : y;  // the bottom of the last row
    };
    int bottom = spread();
    // The space that keeps the row at the top in its place, and how far below the first
    // row the view's top is then (neither changes when the space is made again).
    const int needed = sameRows ? m_lead + keptTop - m_tops[kept] : m_lead;
    const int below = (sameRows ? keptTop + keptOffset : bar->value()) - kMargin - needed;
    int lead = needed;
    if (below < reach) {
      lead = 0;
    } else if (sameRows && (needed < 0 || needed > 2 * reach)) {
      lead = reach;
    }
    if (lead != m_lead) {
      // Every row moves by as much.
      const int by = lead - m_lead;
      m_lead = lead;
      for (int& top : m_tops) top += by;
      bottom += by;
      // Made again or closed: the later passes keep the row where it is now.
      if (sameRows) keptTop = m_tops[kept];
    }
    return bottom;
  };
  const bool running = m_parts.chat->isRunning();
  auto endTop = [&](int lastBottom) {
    int y = lastBottom;
    if (running) y += (count ? spacing : 0) + m_working->sizeHint().height();
    return y + ((count || running) ? spacing : 0);
  };
  // While following (and before arrival) the end stays in view; otherwise the row at the
  // top stays where it is on screen however the rows above it change.
  const bool stick = !m_arrived || (m_scroll->atBottom && bar->value() >= bar->maximum() - 1);
  int lastBottom = place();
  const size_t anchor = sameRows ? kept : (count ? rowAt(bar->value()) : 0);
  const int offset = sameRows ? keptOffset : (count ? bar->value() - m_tops[anchor] : 0);
  auto target = [&] {
    const int end = endTop(lastBottom) + 1 + kMargin;
    if (stick) return std::max(0, end - visible);
    return count ? m_tops[anchor] + offset : bar->value();
  };
  int value = target();
  std::vector<size_t> fresh;  // entries that got a row in this pass
  // Rows in view are built at once; those only within reach are built while this turn's
  // share lasts (at least one row a turn), and the rest in the turns after.
  bool left = false;
  const bool shown = isVisible();
  for (int pass = 0; pass < 4 && count; ++pass) {
    const size_t first = rowAt(value - reach);
    bool moved = false;
    for (size_t i = first; i < count && m_tops[i] < value + visible + reach; ++i) {
      const bool built = m_entries[i].row;
      const bool inView = m_tops[i] + m_entries[i].height > value && m_tops[i] < value + visible;
      // Hidden, the view has no size of its own yet: rows built now would be laid out again
      // once it is shown at its size.
      if (!built && !shown) continue;
      // Until the list arrives it is not seen: its rows, those in view too, are built in
      // queued passes, a share of a turn each, never in the turn that opened the chat.
      if (!built && !m_arrived && !m_queuedPass) {
        left = true;
        continue;
      }
      if (!built && (!inView || !m_arrived) && !fresh.empty() && clock.elapsed() >= kSliceMs) {
        left = true;
        continue;
      }
      moved |= materialize(m_entries[i], rowWidth);
      if (!built && m_entries[i].row) fresh.push_back(i);
    }
    lastBottom = place();
    value = target();
    if (!moved) break;
  }
  // Rows far away go back to the pool; the one holding the focus stays, in a window not
  // active too (the keyboard goes back there).
  const QWidget* focus = m_list->window()->focusWidget();
  const size_t builtTo = std::min(m_builtTo, count);
  size_t nowFrom = count;
  size_t nowTo = 0;
  for (size_t i = std::min(m_builtFrom, count); i < builtTo; ++i) {
    Entry& entry = m_entries[i];
    if (!entry.row) continue;
    const bool far = m_tops[i] + entry.height < value - 2 * reach || m_tops[i] > value + visible + 2 * reach;
    if (far && !(focus && (focus == entry.row || entry.row->isAncestorOf(focus)))) {
      release(entry, true);
      continue;
    }
    nowFrom = std::min(nowFrom, i);
    nowTo = i + 1;
  }
  m_builtFrom = nowFrom;
  m_builtTo = nowTo;
  // The list moves before anything in it changes its place or size: Qt copies the pixels of
  // a moved opaque list only while nothing under them waits to be drawn, so a reply that
  // grows while the end is followed draws only its new line, as a plain text view does.
  // The following rule looks at the list once everything in it is placed.
  const int end = endTop(lastBottom);
  const std::array<int, 3> before{bar->minimum(), bar->maximum(), bar->value()};
  const bool scrolling = m_scrolling;
  m_scrolling = true;
  m_list->resize(width - 2 * inset, std::max(visible, end + 1 + kMargin));
  const int goal = std::clamp(target(), bar->minimum(), bar->maximum());
  if (goal != bar->value()) bar->setValue(goal);
  m_scrolling = scrolling;
  const bool moved = before != std::array<int, 3>{bar->minimum(), bar->maximum(), bar->value()};
  for (size_t i = m_builtFrom; i < m_builtTo; ++i) {
    Entry& entry = m_entries[i];
    if (!entry.row) continue;
    const QRect place(rowLeft, m_tops[i], rowWidth, entry.height);
    const bool resized = entry.row->size() != place.size();
    if (entry.row->geometry() != place) entry.row->setGeometry(place);
    entry.row->setPlannedWidth(rowWidth);
    if (resized || entry.unsettled) {
      settle(entry.row);
    } else if (entry.unparked) {
      // Shown, it would have been laid out as it came: taken back from its parking place,
      // it is laid out here, before anything of it is drawn.
      activateLayouts(entry.row);
    }
    entry.unsettled = false;
    entry.unparked = false;
  }
  for (size_t i = m_builtFrom; i < m_builtTo; ++i) {
    if (!std::exchange(m_entries[i].remade, false) || !m_entries[i].row) continue;
    if (std::ranges::find(fresh, i) == fresh.end()) fresh.push_back(i);
  }
  std::erase_if(fresh, [this](size_t i) { return !m_entries[i].row; });
  if (!fresh.empty()) placeInOrder(fresh);
  if (running) m_working->setGeometry(rowLeft, lastBottom + (count ? spacing : 0), rowWidth, m_working->sizeHint().height());
  m_end->setGeometry(rowLeft, end, rowWidth, 1);
  if (moved) measure();
  if (count) lookAhead(rowAt(value - reach), rowAt(value + visible + reach));
  m_laying = false;
  // A move that the range cut short leaves rows to build at the real place.
  if (left || std::abs(bar->value() - value) > reach / 2) queueLayout();
}

void TranscriptView::placeInOrder(std::vector<size_t> fresh) {
  // Screen readers and the keyboard go through the rows in the chat's order, whichever
  // widget a row was made from; a reused row may sit anywhere among the list's children and
  // in the focus chain. Only the rows just built move: the others are in order already.
  std::sort(fresh.begin(), fresh.end());
  auto isFresh = [&fresh](size_t i) { return std::binary_search(fresh.begin(), fresh.end(), i); };
  // Built rows are all within these.
  const size_t builtFrom = std::min(m_builtFrom, m_entries.size());
  const size_t builtTo = std::min(m_builtTo, m_entries.size());
  // Among the children, from the last up: each goes before a row already in its place.
  for (auto it = fresh.rbegin(); it != fresh.rend(); ++it) {
    QWidget* next = m_working;  // the working row and the end stay after every row
    for (size_t i = *it + 1; i < builtTo; ++i) {
      if (m_entries[i].row) {
        next = m_entries[i].row;
        break;
      }
    }
    m_entries[*it].row->stackUnder(next);
  }
  // In the focus chain, from the first down: each follows the row before it, placed already,
  // or else goes before the first row after it that was in its place before.
  for (size_t index : fresh) {
    TranscriptRow* row = m_entries[index].row;
    const std::vector<QWidget*> stops = tabStops(row);
    // Watched for the keyboard coming in from outside the list (see eventFilter).
    for (QWidget* stop : stops) stop->installEventFilter(this);
    if (stops.empty()) continue;
    QWidget* previous = nullptr;
    for (size_t i = index; i-- > builtFrom && !previous;) {
      if (!m_entries[i].row) continue;
      const std::vector<QWidget*> before = tabStops(m_entries[i].row);
      if (!before.empty()) previous = before.back();
    }
    if (!previous) {
      QWidget* following = nullptr;
      for (size_t i = index + 1; i < builtTo && !following; ++i) {
        if (!m_entries[i].row || isFresh(i)) continue;
        const std::vector<QWidget*> after = tabStops(m_entries[i].row);
        if (!after.empty()) following = after.front();
      }
      if (!following) {
        // Nothing built around it to go by: its own stops still go in their order.
        for (size_t i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1], stops[i]);
        continue;
      }
      previous = following->previousInFocusChain();
      // Qt puts nothing after a widget that takes no focus: the one before must take it.
      for (int guard = 0;
           previous && (previous == row || row->isAncestorOf(previous) || previous->focusPolicy() == Qt::NoFocus) &&
           guard < 10'000;
           ++guard) {
        previous = previous->previousInFocusChain();
      }
      if (!previous || previous == following) continue;
    }
    for (QWidget* stop : stops) {
      QWidget::setTabOrder(previous, stop);
      previous = stop;
    }
  }
}

QWidget* TranscriptView::tabEntry(QWidget* from, bool next) const {
  if (!from) return nullptr;
  QWidget* window = from->window();
  const auto takes = [window](QWidget* w) {
    return (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(window);
  };
  // The messages' stops in view, first to last.
  const QRect seen(m_list->mapFrom(m_area->viewport(), QPoint()), m_area->viewport()->size());
  QWidget* first = nullptr;
  QWidget* last = nullptr;
  for (size_t i = m_builtFrom; i < std::min(m_builtTo, m_entries.size()); ++i) {
    if (!m_entries[i].row) continue;
    for (QWidget* stop : tabStops(m_entries[i].row)) {
      if (!takes(stop) || !QRect(stop->mapTo(m_list, QPoint()), stop->size()).intersects(seen)) continue;
      if (!first) first = stop;
      last = stop;
    }
  }
  // The jump button, while shown, is the chat's last stop: after the last message in view,
  // and the way out of the chat to what follows it.
  const bool jumpShown = m_jump->isVisibleTo(window) && m_jump->isEnabled();
  if (from == m_jump) {
    if (!next) return last;
    for (QWidget* w = m_list->nextInFocusChain(); w && w != m_list; w = w->nextInFocusChain()) {
      if (w->window() == window && !m_list->isAncestorOf(w) && takes(w)) return w;
    }
    return nullptr;
  }
  if (m_list->isAncestorOf(from)) return next && jumpShown && from == last ? m_jump : nullptr;
  // Where the chain takes it, as Qt goes along it.
  QWidget* target = nullptr;
  for (QWidget* w = next ? from->nextInFocusChain() : from->previousInFocusChain(); w && w != from;
       w = next ? w->nextInFocusChain() : w->previousInFocusChain()) {
    if (w->window() == window && takes(w)) {
      target = w;
      break;
    }
  }
  if (!target || !m_list->isAncestorOf(target)) return nullptr;
  if (!next && jumpShown) return m_jump;
  return next ? first : last;
}

QWidget* TranscriptView::rowFor(const std::string& itemID) const {
  for (const Entry& entry : m_entries) {
    if (entry.id == itemID) return entry.row;
  }
  return nullptr;
}

int TranscriptView::builtRows() const {
  return static_cast<int>(std::count_if(m_entries.begin(), m_entries.end(), [](const Entry& e) { return e.row; }));
}

void TranscriptView::measure() {
  if (m_scrolling) return;
  const QScrollBar* bar = m_area->verticalScrollBar();
  const double viewport = m_area->viewport()->height();
  ChatExtent extent;
  extent.top = -bar->value();
  extent.bottom = m_end->geometry().bottom() + 1 + kMargin - bar->value();
  const bool follow = m_scroll->extentChanged(extent, viewport);
  placeJumpButton();
  // At the end already, scrolling there changes nothing: while the scroll area is still
  // catching up with the list's new size (as it is shown), asking again would never stop.
  if (follow && bar->value() != bar->maximum()) scrollToEnd();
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

bool TranscriptView::focusLatest() {
  jumpToLatest();
  layoutRows();
  for (auto entry = m_entries.rbegin(); entry != m_entries.rend(); ++entry) {
    if (!entry->row) continue;
    const std::vector<QWidget*> stops = tabStops(entry->row);
    if (stops.empty()) continue;
    stops.front()->setFocus(Qt::ShortcutFocusReason);
    return true;
  }
  return false;
}

void TranscriptView::page(bool up) {
  QScrollBar* bar = m_area->verticalScrollBar();
  const int before = bar->value();
  bar->triggerAction(up ? QAbstractSlider::SliderPageStepSub : QAbstractSlider::SliderPageStepAdd);
  QWidget* focus = QApplication::focusWidget();
  if (!focus || !m_list->isAncestorOf(focus)) return;
  // The keyboard follows to the first message whose top is now in view (at an end of the
  // list, to the first or last one), so a screen reader says the message paged to.
  const QWidget* viewport = m_area->viewport();
  QWidget* target = nullptr;
  for (const Entry& entry : m_entries) {
    if (!entry.row || entry.row->isHidden()) continue;
    const int top = entry.row->mapTo(viewport, QPoint()).y();
    if (top < 0 || top >= viewport->height()) continue;
    const std::vector<QWidget*> stops = tabStops(entry.row);
    if (stops.empty()) continue;
    target = entry.row;
    if (up || bar->value() != before) break;
  }
  if (!target || target->isAncestorOf(focus)) return;
  tabStops(target).front()->setFocus(Qt::ShortcutFocusReason);
}

void TranscriptView::placeJumpButton() {
  const bool show = !m_scroll->atBottom;
  // Asked at every scroll step: only a real change touches the button (a new palette redraws it).
  const QString tip = m_scroll->unseen ? QStringLiteral("New messages below") : QStringLiteral("Go to the latest message");
  // The name stays the button's words; the news is its description.
  const QString name = QStringLiteral("Go to the latest message");
  const QString news = m_scroll->unseen ? QStringLiteral("There are new messages.") : QString();
  if (m_jump->toolTip() != tip) m_jump->setToolTip(tip);
  Announcer::keepName(m_jump, name);
  Announcer::keepDescription(m_jump, news);
  m_jump->setDown(false);
  QPalette p = m_jump->palette();
  p.setColor(QPalette::Button, m_scroll->unseen ? BubbleLook::accent(this) : BubbleLook::surface(this));
  p.setColor(QPalette::ButtonText, m_scroll->unseen ? Skinned::onAccent(this) : Skinned::primaryText(this));
  if (p != m_jump->palette()) m_jump->setPalette(p);
  const QWidget* viewport = m_area->viewport();
  const int top = -m_list->y();
  m_jump->move(viewport->width() - m_jump->width() - 12 - m_list->x(), top + viewport->height() - m_jump->height() - 12);
  m_jump->setVisible(show);
  if (show) m_jump->raise();
}

void TranscriptView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeJumpButton();
}

bool TranscriptView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_area->viewport() && event->type() == QEvent::Show) queueLayout();
  if (event->type() == QEvent::FocusIn && !m_laying) {
    // Tab from outside the chat (the message field, the header) lands in the first or last row
    // built, screens away from what is shown; Qt's scroll area follows the keyboard only as it
    // moves between its own widgets.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) && m_list->isAncestorOf(widget)) {
      m_area->ensureWidgetVisible(widget);
    }
  }
  if (watched == m_area->viewport() && event->type() == QEvent::Resize) {
    layoutRows();
    defer(0, [this] { measure(); });
  }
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

QString TranscriptView::linkProblem() const { return m_linkProblem->isVisibleTo(this) ? m_linkProblem->text() : QString(); }

void TranscriptView::follow(const std::string& address) {
  m_links.reset();
  m_linkProblem->setLine({});
  const auto target = ChatLinks::target(address);
  if (!target) return;
  if (const auto* file = target->fileValue()) {
    // Where the path really leads, what is there and its text are all asked of the disk, off
    // the main thread; the answer is shown only while this view lives.
    const auto& links = linkContext();
    ++m_fileReads;
    std::thread([self = QPointer<TranscriptView>(this), target = *target, path = file->path, roots = links.roots,
                 home = links.home] {
      const auto fileTest = ChatLinks::guardedFileTest(roots, home);
      FollowedFile followed{.action = ChatLinks::action(target, {}, fileTest)};
      // Nothing outside the home folder and the projects is read or opened.
      if (!std::holds_alternative<ChatLinks::Action::Nothing>(followed.action.value())) {
        followed.text = FileText::load(path);
        // It may have gone while it was being read.
        if (!followed.text) followed.action = ChatLinks::action(target, {}, fileTest);
      }
      if (std::holds_alternative<ChatLinks::Action::Nothing>(followed.action.value())) {
        followed.problem = ChatLinks::notFollowedText(path, roots, home);
      }
      appPost([self, target, followed = std::move(followed)] {
        if (self) self->showFileText(target, followed);
      });
    }).detach();
    return;
  }
  const auto* ticket = target->ticketValue();
  if (m_parts.ticketsInApp && m_parts.ticketsInApp()) {
    const ChatLinkTarget t = *target;
    if (m_parts.showTicket) {
      QPointer<TranscriptView> self(this);
      m_parts.showTicket(ticket->key, [self, t] { if (self) self->leave(t); }, this);
      return;
    }
    openSheet(TranscriptSheet::ticket(ticket->key, m_parts.lookUpTicket, [this, t] { leave(t); }, this));
    return;
  }
  leave(*target);
}

void TranscriptView::showFileText(const ChatLinkTarget& target, const FollowedFile& followed) {
  --m_fileReads;
  const auto* file = target.fileValue();
  if (followed.problem) {
    m_linkProblem->setLine(QString::fromStdString(*followed.problem));
    return;
  }
  FileOpener* opener = m_parts.opener;
  const ChatLinks::Action& outside = followed.action;
  if (!followed.text) {
    if (opener) ChatLinks::perform(outside, *opener);
    return;
  }
  const std::string& text = *followed.text;
  if (m_parts.showFile) {
    const bool opens = std::holds_alternative<ChatLinks::Action::Open>(outside.value());
    m_parts.showFile(file->path, file->line, text, opens ? QStringLiteral("Open in Its App") : QStringLiteral("Show in Folder"),
                     [opener, outside] { if (opener) ChatLinks::perform(outside, *opener); }, this);
    return;
  }
  openSheet(TranscriptSheet::file(file->path, file->line, text, outside,
                                  [opener](const ChatLinks::Action& action) {
                                    if (opener) ChatLinks::perform(action, *opener);
                                  },
                                  this));
}

void TranscriptView::leave(const ChatLinkTarget& target) {
  // A ticket: files are weighed and left for off the main thread (follow).
  if (!m_parts.opener || !target.ticketValue()) return;
  const auto action = ChatLinks::action(target, m_parts.jiraSite ? m_parts.jiraSite() : std::string(), {});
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
  // Only the reply the item was found under changes.
  if (!m_parts.chat) return;
  const std::vector<TranscriptItem>& items = m_parts.chat->items();
  for (Entry& entry : m_entries) {
    if (entry.kept && key.starts_with(entry.id + "/")) pool(unkeep(entry), entry.kind);
    if (!entry.row || !key.starts_with(entry.id + "/") || entry.item >= items.size() ||
        items[entry.item].id() != entry.id) {
      continue;
    }
    entry.row->show(items[entry.item], entry.face, entry.done, true);
    entry.exact = false;
    entry.unsettled = true;
    dropHints(entry.row);
  }
  layoutRows();
}

void TranscriptView::privateItemsClosed() {
  AttachmentThumbnails::forgetAll();
  if (m_parts.previews) {
    if (auto folder = m_parts.previews->path()) PreviewWindow::closeIfUnder(folder->string());
    m_parts.previews->empty();
  }
  refresh();
}

}  // namespace tovik
