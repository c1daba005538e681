#pragma once
// TranscriptView: the scrolling list of one chat in the chat panel. One row per message and
// notice (tool items have none; the activity strip shows them), the working row while the
// turn runs, and the button that jumps to the latest message while the user reads further
// up. At the bottom it follows new content; scrolled up it stays put and counts what
// arrives as unseen. A newly shown chat stays invisible until it has settled at its end.
// Reply rows draw their text, shown files and found memory items; links open sheets inside
// the panel or leave through the desktop's doors.
//
// Rows are widgets only near the visible area (a few screens up and down): the chat's items
// stay the one source of what is shown, every other row is a height (measured when it was
// last built at this width, else estimated from its text), and rows that scroll far away go
// back to a small pool to be reused. So a chat of thousands of items opens and streams as
// fast as a short one. A row that holds the keyboard focus stays built.
//
// Host it in the panel: make the parts with transcriptParts(session, chat, previews, opener,
// actions) and give the view the panel's ChatScroll; the skin comes from the nearest
// skinned ancestor (Skinned::apply on the panel). Call jumpToLatest() on the panel model's
// `jumped`, and privateItemsClosed() when the private-items gate closes. Make a new view
// when the chat in front changes.
//
// Main thread only.

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <QFontMetricsF>
#include <QMargins>

#include "TovikKit/chat/ChatScroll.h"
#include "TovikKit/chat/TranscriptParts.h"
#include "TovikKit/chat/TranscriptSheet.h"
#include "TovikKit/transcript/ChatLinkTarget.h"
#include "TovikKit/transcript/LinkSpanCache.h"
#include "TovikKit/transcript/TranscriptItem.h"

class QScrollArea;
class QToolButton;
class QGraphicsOpacityEffect;
class QAbstractAnimation;

namespace tovik {

class StatusLine;
class TranscriptRow;

class TranscriptView : public QWidget {
  Q_OBJECT

 public:
  // The empty space between the list's end and the visible bottom that still counts as
  // being at the bottom is ChatScroll's; the end marker is 1 high.
  explicit TranscriptView(TranscriptParts parts, QWidget* parent = nullptr);
  ~TranscriptView() override;

  const TranscriptParts& parts() const { return m_parts; }

  // ---- Following ----
  const ChatScroll& scroll() const { return *m_scroll; }
  // At the bottom, nothing unseen, and the list at its end.
  void jumpToLatest();
  // Jumps to the end and gives the keyboard focus to the latest message, so a screen reader
  // reads it; returns whether a message took it.
  bool focusLatest();
  // Scrolls the list a page up or down, as Page Up and Page Down do from a message; a message
  // that has the keyboard hands it to the first message whose top is then in view.
  void page(bool up);
  // Where Tab (next) or Shift+Tab from `from` lands instead of where Qt's chain takes it. From
  // outside the chat: the first or last message in view, not the first or last row built,
  // which may be screens from what is shown (Shift+Tab: the jump button while it shows). From
  // the last message in view: the jump button while it shows; from that button, out of the
  // chat. Null where Qt's chain is right.
  QWidget* tabEntry(QWidget* from, bool next) const;
  // The chat's list has settled and is shown.
  bool arrived() const { return m_arrived; }
  // Whether a pass the view queued is still to run: a layout, a scroll to the end, a measure,
  // the arrival, a scroll or fade under way, or a look ahead for links. `settled` is emitted
  // when the last one has run; a pass it starts counts before the one that started it ends.
  bool settling() const { return m_pending > 0; }
  // The list's scroll area (tests scroll it as a user would).
  QScrollArea* scrollArea() const { return m_area; }
  // The jump button; hidden while at the bottom.
  QToolButton* jumpButton() const { return m_jump; }
  // What a screen reader is told when item `item` of row kind `kind` (1 reply, 2 notice)
  // arrives, `shown` being the part of its text shown.
  static QString spokenText(const TranscriptItem& item, int kind, std::string_view shown, TranscriptView& view);

  // ---- Links ----
  // The link context of the settings now (cached for one redraw); the links found are kept
  // by text unless `keep` is false (text never shown alone again, a reply still arriving).
  const ReplyContent::LinkContext& linkContext(bool keep = true);
  // The tip of an in-app link address.
  std::optional<std::string> tip(const std::string& address);
  // Follows an in-app link: a readable text file opens the file sheet, a ticket with a
  // connected issue tool the ticket sheet; anything else leaves through the desktop.
  void follow(const std::string& address);
  // The sheet shown now; null when none.
  TranscriptSheet* sheet() const { return m_sheet; }
  // Followed files still being read.
  int fileReads() const { return m_fileReads; }
  // What the line under the chat tells of the last link followed that led nowhere; empty when
  // none.
  QString linkProblem() const;

  // ---- Shown files and found items ----
  // Shows a file large (the path was checked by the caller).
  void showLarge(const std::string& path, const std::string& name);
  bool foundIsOpen(const std::string& key) const { return m_foundOpen.contains(key); }
  void toggleFound(const std::string& key);
  // Private items were closed: the large preview of a copy closes, the copies go from the
  // preview folder and every shown file is drawn again (a private one as its placeholder).
  void privateItemsClosed();
  // Private items were opened: shown files are drawn again.
  void privateItemsOpened() { refresh(); }

  // A redraw of every row from the chat's items (as after a settings or memory change).
  void refresh();

  // The row widget of an item; null for none (tool items have none, and rows far from the
  // visible area are not built).
  QWidget* rowFor(const std::string& itemID) const;
  // How many rows are built now (pooled ones not counted).
  int builtRows() const;
  QWidget* workingRow() const { return m_working; }

 signals:
  void settled();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class TranscriptList;
  friend class TranscriptListAccess;
  // One shown item: what it was shown or estimated with, its height, and its row widget
  // while built.
  struct Entry {
    std::string id;
    int kind = 0;
    size_t item = 0;  // index in the chat's items at the last sync
    // What the text was shown with: its length and a hash, not a copy (a long chat's texts
    // are megabytes).
    size_t textSize = 0;
    size_t shownSize = 0;
    size_t textHash = 0;
    std::vector<uint32_t> lines;  // the characters of each line of the text, for estimates
    bool face = false;
    bool done = true;
    bool spoken = false;
    int extra = 0;     // the attachments' estimated height
    int height = 0;
    bool exact = false;  // height measured from the row at the current width
    bool unsettled = false;  // the row's content changed since it was last laid out
    bool unparked = false;  // its row was taken back from its parking place in this pass
    bool remade = false;  // its row made widgets that take the keyboard since it was placed
    TranscriptRow* row = nullptr;
    // The row it had, parked, kept while it shows this entry's item as it is now: scrolled
    // back into reach, it is shown again rather than built.
    TranscriptRow* kept = nullptr;
    uint64_t keptAt = 0;  // when it was kept, to let the oldest go first
    size_t keptBytes = 0;  // the text it showed then
    bool ahead = false;  // its text's links were looked for ahead of its row
  };

  void itemsChanged();
  void rebuildRows(bool force = false);
  // Brings the entries in line with the chat's items; built rows are shown again.
  void syncEntries(bool force);
  void announce(const TranscriptItem& item, int kind, std::string_view shown);
  // Whether another window of the program has the keyboard (not the panel, nor a sheet over it).
  static bool userElsewhere(const QWidget& view);
  // Builds the rows near the visible area, lets the rest go, places everything and keeps
  // the rows in view where they were (or the end in view while following).
  void layoutRows();
  void queueLayout();
  // Runs `pass` on a timer of `ms`, counted among the passes still to run.
  void defer(int ms, std::function<void()> pass, bool precise = false);
  // Counts a pass as begun; passDone() as ended, emitting `settled` after the last.
  void passBegun() { ++m_pending; }
  void passDone();
  // Starts an animation that counts as a pass until it stops, however it stops.
  void animate(QAbstractAnimation* animation);
  // A built row changed its size.
  void rowsResized();
  bool materialize(Entry& entry, int width);
  // Lets an entry's row go: to the rows kept for it when `keep` (a row scrolled far away),
  // else to the pool, as does the row kept for it.
  void release(Entry& entry, bool keep = false);
  void pool(TranscriptRow* row, int kind);
  // The row kept for an entry; null when none (it is no longer counted as kept).
  TranscriptRow* unkeep(Entry& entry);
  // The rows kept for entries go to the pool (their look or size may have changed).
  void forgetKept();
  // Puts the rows of the entries `fresh`, just built, among the built rows in the chat's order.
  void placeInOrder(std::vector<size_t> fresh);
  int estimate(const Entry& entry, int width);
  // The text of an entry's item now; empty once the item is gone.
  std::string_view textOf(const Entry& entry) const;
  void measure();
  // Finds the links of the texts of unbuilt rows near the built ones, `first` to `last`, off
  // the main thread, one batch at a time: building those rows finds them kept.
  void lookAhead(size_t first, size_t last);
  void scrollToEnd();
  void placeJumpButton();
  void arrive();
  // Leaves for the ticket's page in the browser.
  void leave(const ChatLinkTarget& target);
  // What following a file found off the main thread: the text to show, else the desktop's door
  // to go through, or why it is not opened.
  struct FollowedFile {
    ChatLinks::Action action = ChatLinks::Action::nothing();
    std::optional<std::string> text;
    std::optional<std::string> problem;
  };
  // Shows a followed file's text; none leaves for the desktop; a problem is told under the chat.
  void showFileText(const ChatLinkTarget& target, const FollowedFile& followed);
  void openSheet(TranscriptSheet* sheet);

  TranscriptParts m_parts;
  ChatScroll m_ownScroll;
  ChatScroll* m_scroll;
  QScrollArea* m_area = nullptr;
  QWidget* m_list = nullptr;
  QWidget* m_end = nullptr;
  QWidget* m_working = nullptr;
  QToolButton* m_jump = nullptr;
  StatusLine* m_linkProblem = nullptr;
  QPointer<QObject> m_jumping;  // the jump button's scroll while it runs
  QGraphicsOpacityEffect* m_fade = nullptr;
  std::vector<Entry> m_entries;
  std::vector<int> m_tops;
  // m_tops holds for the rows before this one, spaced by m_spreadSpacing.
  size_t m_spreadFrom = 0;
  int m_spreadSpacing = -1;
  // Every built row is at an index in [m_builtFrom, m_builtTo) (SIZE_MAX: anywhere).
  size_t m_builtFrom = 0;
  size_t m_builtTo = SIZE_MAX;
  std::array<std::vector<TranscriptRow*>, 3> m_pool;
  // The rows kept for entries far from view: how many, the bytes of text they show, and the
  // clock their ages are read on.
  size_t m_keptRows = 0;
  size_t m_keptBytes = 0;
  uint64_t m_keptClock = 0;
  // (when kept, index) of the rows kept, oldest first; an entry moved or let go since is skipped.
  std::deque<std::pair<uint64_t, size_t>> m_keptOrder;
  // What the estimates of unbuilt rows go by, for the skin in force.
  struct Metrics {
    QFontMetricsF font;
    QMargins pad;
    int faceMin;
  };
  std::optional<Metrics> m_metrics;
  int m_rowWidth = 0;
  int m_lead = 0;  // empty space kept above the first row
  std::set<std::string> m_foundOpen;
  std::optional<ReplyContent::LinkContext> m_links;
  ReplyContent::LinkContext m_unkeptLinks;  // the same with none kept, while m_links is set
  // The links found in this chat's texts, by text.
  std::shared_ptr<LinkSpanCache> m_spans = std::make_shared<LinkSpanCache>();
  bool m_lookingAhead = false;
  // Tells the look ahead running that the view is gone.
  std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
  QPointer<TranscriptSheet> m_sheet;
  int m_fileReads = 0;
  bool m_arrived = false;
  // A turn has run while this view showed the chat: what it brings is news.
  bool m_ranHere = false;
  // Said once the arrival's fade is over.
  QStringList m_held;
  bool m_scrolling = false;
  bool m_laying = false;
  bool m_layoutQueued = false;
  int m_pending = 0;  // passes queued and not yet run
  // In a queued pass: until the list arrives, its rows are built only there.
  bool m_queuedPass = false;
};

}  // namespace tovik
