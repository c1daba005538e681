/*
 * Stands between LinkedTextView and assistive technologies, both for what they ask and for what
 * they are told. install() registers describe(), which makes an Access for a view, and handle(),
 * which sees each accessibility event before the handler installed earlier. Access holds no text:
 * each query goes to the view, with offsets and document positions converted by its textOffset()
 * and documentPosition(). Changes come the other way, through tellChange(), which limits their
 * rate with the per-view state in g_paces and sends them through tell(). install() has to run
 * first, or Qt's own events go out unconverted.
 */
#include "TovikKit/chat/LinkedTextAccess.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <unordered_map>
#include <utility>

#include "TovikKit/chat/LinkedTextView.h"
#include "TovikKit/looks/AccessibleFlow.h"

namespace tovik::LinkedTextAccess {

namespace {
// Tells the change now.
void tell(LinkedTextView* view, const QString& before, const QString& after);
}  // namespace

namespace {

// The view whose own change is being told: its text events pass.
const LinkedTextView* g_telling = nullptr;
// The update handler that was in place when install() added handle(), which pass() gives to
// AccessibleFlow; null if there was none.
QAccessible::UpdateHandler g_next = nullptr;

// The shortest time between two text changes told of one view.
constexpr qint64 kTellEveryMs = 250;
// `told` is invalid until the first change is sent, so that one goes out at once. While `held` is
// true a timer is pending; once it has fired, `before` is empty again.
struct Pace {
  QElapsedTimer told;
  bool held = false;
  // The text last told, while later changes are held.
  QString before;
};
// Keyed by address. The entry goes when its view is destroyed, so a later view at the same address
// does not inherit an old pace or held text.
std::unordered_map<const LinkedTextView*, Pace> g_paces;

class Access final : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit Access(LinkedTextView* view) : QAccessibleWidget(view, QAccessible::StaticText) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    // The text interface is a second base class, at its own address within the object. The cast
    // has to happen before the pointer becomes void*, or the caller would use the wrong base.
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.selectableText = true;
    state.multiLine = true;
    return state;
  }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return view()->plainText();
    return QAccessibleWidget::text(t);
  }

  // Text
  QString text(int start, int end) const override {
    const QString whole = view()->plainText();
    // A negative end means the end of the text, and an end before the start gives an empty string.
    // With 10 characters, (4, -1) reads 4 to 10, and (7, 3) becomes (7, 7).
    start = std::clamp(start, 0, static_cast<int>(whole.size()));
    end = end < 0 ? static_cast<int>(whole.size()) : std::clamp(end, start, static_cast<int>(whole.size()));
    return whole.mid(start, end - start);
  }
  int characterCount() const override { return static_cast<int>(view()->plainText().size()); }

  int cursorPosition() const override { return view()->textOffset(view()->textCursor().position()); }
  void setCursorPosition(int offset) override {
    // Moving the cursor without KeepAnchor also drops any selection.
    QTextCursor cursor = view()->textCursor();
    cursor.setPosition(position(offset));
    view()->setTextCursor(cursor);
  }
  // Cells selected are read as they are copied: the cells of each row, a selection a row.
  int selectionCount() const override { return static_cast<int>(view()->selectedRuns().size()); }
  void selection(int index, int* start, int* end) const override {
    *start = 0;
    *end = 0;
    const std::vector<std::pair<int, int>>& runs = view()->selectedRuns();
    // An index out of range leaves both results at 0, an empty selection.
    if (index < 0 || index >= static_cast<int>(runs.size())) return;
    *start = view()->textOffset(runs[static_cast<size_t>(index)].first);
    *end = view()->textOffset(runs[static_cast<size_t>(index)].second);
  }
  void setSelection(int index, int start, int end) override {
    // The text cursor has a single anchor and caret, so index 0 alone can be set. The caret ends
    // up at `end`, which may lie before `start`.
    if (index != 0) return;
    QTextCursor cursor = view()->textCursor();
    cursor.setPosition(position(start));
    cursor.setPosition(position(end), QTextCursor::KeepAnchor);
    view()->setTextCursor(cursor);
  }
  // Replaces the current selection, as the cursor cannot hold a second one.
  void addSelection(int start, int end) override { setSelection(0, start, end); }
  void removeSelection(int index) override {
    if (index != 0) return;
    QTextCursor cursor = view()->textCursor();
    cursor.clearSelection();
    view()->setTextCursor(cursor);
  }

  // Visual lines, as the view draws them; other boundaries come from the text itself.
  QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
    if (type != QAccessible::LineBoundary) return QAccessibleTextInterface::textAtOffset(offset, type, start, end);
    return lineAt(resolved(offset), start, end);
  }
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
    if (type != QAccessible::LineBoundary) return QAccessibleTextInterface::textBeforeOffset(offset, type, start, end);
    int from = 0;
    int to = 0;
    lineAt(resolved(offset), &from, &to);
    if (from == 0) return *start = *end = 0, QString();
    return lineAt(from - 1, start, end);
  }
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
    if (type != QAccessible::LineBoundary) return QAccessibleTextInterface::textAfterOffset(offset, type, start, end);
    int from = 0;
    int to = 0;
    lineAt(resolved(offset), &from, &to);
    // Equal ends mean that lineAt() found no laid-out line; asking again at `to` would give the
    // same place, not a later line.
    if (to >= characterCount() || to == from) return *start = *end = characterCount(), QString();
    return lineAt(to, start, end);
  }

  QRect characterRect(int offset) const override {
    if (offset < 0 || offset >= characterCount()) return {};
    const int at = position(offset);
    QTextLine line;
    const QTextBlock block = laidOutBlock(at, &line);
    if (!line.isValid()) return {};
    const int inBlock = at - block.position();
    const qreal x1 = line.cursorToX(inBlock);
    // Held to the line's end, so a character that closes a wrapped line is not measured into the
    // next. At a paragraph break both edges coincide, and the box below gets its least width of 1.
    const qreal x2 = line.cursorToX(std::min(inBlock + 1, line.textStart() + line.textLength()));
    // Where the block is drawn: a table cell's layout is placed within its cell.
    const QPointF origin = view()->document()->documentLayout()->blockBoundingRect(block).topLeft();
    QRectF box(origin.x() + std::min(x1, x2), origin.y() + line.y(), std::max<qreal>(1, std::abs(x2 - x1)), line.height());
    // Layout coordinates start at the top of the document; taking the scroll away makes them the
    // viewport's, which mapToGlobal() expects.
    box.translate(-scrolled());
    return QRect(view()->viewport()->mapToGlobal(box.topLeft().toPoint()), box.size().toSize());
  }
  int offsetAtPoint(const QPoint& point) const override {
    const QPointF local = QPointF(view()->viewport()->mapFromGlobal(point)) + scrolled();
    const int near = view()->document()->documentLayout()->hitTest(local, Qt::ExactHit);
    if (near < 0) return -1;
    // The hit is the caret place nearest the point; the character the point is over is asked.
    QTextLine line;
    const QTextBlock block = laidOutBlock(near, &line);
    if (!line.isValid()) return view()->textOffset(near);
    const qreal left = view()->document()->documentLayout()->blockBoundingRect(block).left();
    const int at = line.xToCursor(local.x() - left, QTextLine::CursorOnCharacter);
    return view()->textOffset(block.position() + at);
  }

  // The view grows with its text: it is the transcript around it that scrolls.
  void scrollToSubstring(int start, int end) override {
    const QRect first = characterRect(start);
    // `end` is exclusive, so the last character is end - 1; an empty range falls back to its
    // start.
    const QRect last = characterRect(std::max(start, end - 1));
    if (first.isNull()) return;
    const QRect span = first.united(last);
    for (QWidget* up = view()->parentWidget(); up; up = up->parentWidget()) {
      auto* area = qobject_cast<QScrollArea*>(up);
      if (!area || !area->widget()) continue;
      const QPoint centre = area->widget()->mapFromGlobal(span.center());
      // The margins are counted from the centre, so half the span plus 8 pixels brings all of it
      // into view where it fits: a span of 100 by 20 asks for 58 and 18.
      area->ensureVisible(centre.x(), centre.y(), span.width() / 2 + 8, span.height() / 2 + 8);
      return;
    }
  }

  // Strong, emphasised, struck and linked runs, in the names Qt's own text views use.
  QString attributes(int offset, int* start, int* end) const override {
    *start = *end = offset;
    if (offset < 0 || offset >= characterCount()) return {};
    const int at = position(offset);
    const QTextBlock block = view()->document()->findBlock(at);
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.contains(at)) continue;
      *start = view()->textOffset(fragment.position());
      *end = view()->textOffset(fragment.position() + fragment.length());
      const QTextCharFormat format = fragment.charFormat();
      QString out;
      if (format.fontWeight() >= QFont::Bold) out += QStringLiteral("font-weight:700;");
      if (format.fontItalic()) out += QStringLiteral("font-style:italic;");
      if (format.fontUnderline()) out += QStringLiteral("text-underline-style:solid;text-underline-type:single;");
      if (format.fontStrikeOut()) out += QStringLiteral("text-line-through-type:single;");
      return out;
    }
    // A paragraph's break belongs to no fragment: it has no attributes, and its range stays empty
    // at `offset`.
    return {};
  }

 private:
  LinkedTextView* view() const { return static_cast<LinkedTextView*>(widget()); }
  int position(int offset) const { return view()->documentPosition(std::clamp(offset, 0, characterCount())); }
  // -2 stands for the caret.
  int resolved(int offset) const { return offset == -2 ? cursorPosition() : std::clamp(offset, 0, characterCount()); }
  QPointF scrolled() const {
    return QPointF(view()->horizontalScrollBar()->value(), view()->verticalScrollBar()->value());
  }

  // The block holding document position `at`, laid out, and the line of it that holds `at`.
  QTextBlock laidOutBlock(int at, QTextLine* line) const {
    QTextDocument* doc = view()->document();
    const QTextBlock block = doc->findBlock(at);
    if (!block.isValid()) return block;
    // Called for its effect: the layout may be lazy, and a block not yet reached has no lines to
    // look in. If there are still none, `line` stays invalid, which callers check.
    doc->documentLayout()->blockBoundingRect(block);
    if (const QTextLayout* layout = block.layout(); layout && layout->lineCount() > 0) {
      *line = layout->lineForTextPosition(at - block.position());
    }
    return block;
  }

  // The drawn line holding text offset `offset`, up to where the next one starts.
  QString lineAt(int offset, int* start, int* end) const {
    const int count = characterCount();
    const int at = position(offset);
    QTextLine line;
    const QTextBlock block = laidOutBlock(at, &line);
    if (!line.isValid()) {
      *start = *end = offset;
      return {};
    }
    // For a block at 40 with lines of 30 and 12 characters, the first is 40 to 70 and the second
    // 70 to 83, with its break. A break that is only a cut disappears in textOffset(), and the
    // document's last one is taken off by the limit of `count`.
    const int from = block.position() + line.textStart();
    // The last line of a block holds the break after it.
    const bool last = line.lineNumber() + 1 >= block.layout()->lineCount();
    const int to = block.position() + line.textStart() + line.textLength() + (last ? 1 : 0);
    *start = view()->textOffset(from);
    *end = std::min(count, view()->textOffset(to));
    return text(*start, *end);
  }
};

QAccessibleInterface* describe(const QString& className, QObject* object) {
  // Null tells Qt to go on to other factories, so other widgets keep their own interfaces.
  if (className != QLatin1String(LinkedTextView::staticMetaObject.className())) return nullptr;
  auto* view = qobject_cast<LinkedTextView*>(object);
  return view ? new Access(view) : nullptr;
}

void handle(QAccessibleEvent* event);

void pass(QAccessibleEvent* event) { AccessibleFlow::passOn(g_next, event); }

void handle(QAccessibleEvent* event) {
  auto* view = qobject_cast<LinkedTextView*>(event->object());
  if (!view) return pass(event);
  switch (event->type()) {
    case QAccessible::TextInserted:
    case QAccessible::TextRemoved:
    case QAccessible::TextUpdated:
      // Qt's, in document positions and with the marks: the view tells its own.
      if (g_telling != view) return;
      break;
    case QAccessible::TextCaretMoved: {
      auto* moved = static_cast<QAccessibleTextCursorEvent*>(event);
      // Changed in the event itself, so the handlers after this one see text offsets.
      moved->setCursorPosition(view->textOffset(moved->cursorPosition()));
      break;
    }
    case QAccessible::TextSelectionChanged: {
      auto* selected = static_cast<QAccessibleTextSelectionEvent*>(event);
      if (selected->selectionStart() >= 0) {
        // A selection across a long table's parts is told as the view holds it.
        const auto [from, to] = view->textCursor().hasSelection() ? view->selectedRange()
                                                                  : std::pair{selected->selectionStart(), selected->selectionEnd()};
        selected->setSelection(view->textOffset(from), view->textOffset(to));
      }
      selected->setCursorPosition(view->textOffset(selected->cursorPosition()));
      break;
    }
    default: break;
  }
  pass(event);
}

}  // namespace

void install() {
  static const bool installed = [] {
    // Comes before handle() is installed, so an update handler set in here ends up behind it, in
    // g_next.
    AccessibleFlow::install();
    QAccessible::installFactory(describe);
    g_next = QAccessible::installUpdateHandler(&handle);
    return true;
  }();
  (void)installed;
}

bool holding(const LinkedTextView* view) {
  // Uses find(), so that asking makes no entry: tellChange() connects the clean-up only when it
  // makes the entry itself.
  const auto found = g_paces.find(view);
  return found != g_paces.end() && found->second.held;
}

void tellChange(LinkedTextView* view, const QString& before, const QString& after) {
  if (!QAccessible::isActive() || before == after) return;
  // A streaming reply changes many times a second: the changes that follow one told are
  // told together a little later, from the text last told to the text then shown.
  auto [at, made] = g_paces.try_emplace(view);
  Pace& pace = at->second;
  if (made) QObject::connect(view, &QObject::destroyed, [view] { g_paces.erase(view); });
  // The pending timer reads the view's text when it fires, so this change needs no record.
  if (pace.held) return;
  if (!pace.told.isValid() || pace.told.elapsed() >= kTellEveryMs) {
    pace.told.start();
    tell(view, before, after);
    return;
  }
  pace.held = true;
  pace.before = before;
  // Told at 0 ms, a change at 100 ms waits 150 ms; one at 180 ms joins it, and both go out as one
  // event at about 250 ms. With the view as context, the timer does not fire once the view is
  // gone.
  QTimer::singleShot(std::max<int>(0, static_cast<int>(kTellEveryMs - pace.told.elapsed())), view, [view] {
    auto found = g_paces.find(view);
    if (found == g_paces.end() || !found->second.held) return;
    Pace& held = found->second;
    // Cleared before telling, so a change made during the event starts a new hold instead of being
    // taken for part of this one.
    held.held = false;
    held.told.start();
    const QString before = std::exchange(held.before, QString());
    if (QAccessible::isActive()) tell(view, before, view->plainText());
  });
}

namespace {
void tell(LinkedTextView* view, const QString& before, const QString& after) {
  if (before == after) return;
  // Only the common start is left out; all after it counts as changed. "Hello wor" to "Hello
  // world" inserts "ld" at 9, while "abcd" to "abXd" replaces "cd" with "Xd" at 2.
  const auto differ = std::mismatch(before.begin(), before.end(), after.begin(), after.end());
  const int from = static_cast<int>(differ.first - before.begin());
  const QString removed = before.mid(from);
  const QString added = after.mid(from);
  // handle() runs inside updateAccessibility() and drops text events of a view not named here, so
  // this must be set before the event is sent and reset after it.
  g_telling = view;
  if (removed.isEmpty()) {
    QAccessibleTextInsertEvent event(view, from, added);
    QAccessible::updateAccessibility(&event);
  } else if (added.isEmpty()) {
    QAccessibleTextRemoveEvent event(view, from, removed);
    QAccessible::updateAccessibility(&event);
  } else {
    QAccessibleTextUpdateEvent event(view, from, removed, added);
    QAccessible::updateAccessibility(&event);
  }
  g_telling = nullptr;
}
}  // namespace

}  // namespace tovik::LinkedTextAccess
