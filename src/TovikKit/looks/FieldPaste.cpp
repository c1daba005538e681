#include "TovikKit/looks/FieldPaste.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QUrl>

#include <algorithm>
#include <type_traits>

#include "TovikKit/looks/Announcer.h"
#include "TovikKit/looks/ClipboardOffers.h"
#include "TovikKit/looks/DropOffers.h"
#include "TovikKit/looks/EditMenu.h"
#include "TovikKit/looks/Skinned.h"

namespace tovik::FieldPaste {

namespace {

// Puts text in as Qt's own paste does: an undo step of its own, so a field that takes back an
// edit it can't hold (the terminal's command at its limit) takes back only the paste. Qt marks
// a step wherever the cursor moves, so the cursor goes to the end and back, selection kept.
void insertAsOneStep(QLineEdit* line, const QString& words) {
  const int start = line->selectionStart();
  const int length = line->selectedText().size();
  const int cursor = line->cursorPosition();
  if (!line->text().isEmpty()) {
    if (cursor != line->text().size()) line->end(false);
    else line->home(false);
    if (start >= 0 && length > 0) line->setSelection(cursor == start ? start + length : start,
                                                   cursor == start ? -length : length);
    else line->setCursorPosition(cursor);
  }
  line->insert(words);
}

// Qt's tip drawn as the field's window draws its notices: its skin's background with a tenth of
// the caution orange, the words in its text colour readable on that, in its font, with room.
void skinTip(QWidget* field) {
  for (QWidget* tip : QApplication::topLevelWidgets()) {
    if (tip->objectName() != QLatin1String("qtooltip_label") || !tip->isVisible()) continue;
    const QColor window = Skinned::background(field);
    const QColor caution = Skinned::caution(field);
    const auto mix = [](double a, double b) { return a * 0.9 + b * 0.1; };
    const RGB ground{mix(window.redF(), caution.redF()), mix(window.greenF(), caution.greenF()),
                     mix(window.blueF(), caution.blueF())};
    const QColor text = Skinned::primaryText(field);
    const QColor ink = toQColor(RGB{text.redF(), text.greenF(), text.blueF()}.readable(ground, 4.5));
    QPalette palette = tip->palette();
    for (const auto role : {QPalette::ToolTipBase, QPalette::Window}) palette.setColor(role, toQColor(ground));
    for (const auto role : {QPalette::ToolTipText, QPalette::WindowText}) palette.setColor(role, ink);
    tip->setPalette(palette);
    tip->setFont(field->font());
    // A notice's room around its words.
    if (auto* label = qobject_cast<QLabel*>(tip)) label->setMargin(6);
    tip->adjustSize();
  }
}

constexpr const char* kOwnPaste = "tovikReadsItsOwnPaste";
// A field's reader of other programs' drops, and where the drag last was over it.
constexpr const char* kDrops = "tovikFieldDrops";
constexpr const char* kDropAt = "tovikDropAt";
constexpr const char* kDropCaret = "tovikDropCaret";
// Long enough to read the sentence; the tip goes earlier at the next key or click.
constexpr int kNoticeMs = 8000;

// The protected way a text box takes pasted data, so a box that takes it its own way does here too.
struct TextEditInsert : QTextEdit {
  using QTextEdit::canInsertFromMimeData;
  using QTextEdit::insertFromMimeData;
};
struct PlainTextEditInsert : QPlainTextEdit {
  using QPlainTextEdit::canInsertFromMimeData;
  using QPlainTextEdit::insertFromMimeData;
};
// Qt's own drag handlers, which draw the drop caret.
struct LineEditDrag : QLineEdit {
  using QLineEdit::dragLeaveEvent;
  using QLineEdit::dragMoveEvent;
};
struct TextEditDrag : QTextEdit {
  using QTextEdit::dragEnterEvent;
  using QTextEdit::dragLeaveEvent;
  using QTextEdit::dragMoveEvent;
};
struct PlainTextEditDrag : QPlainTextEdit {
  using QPlainTextEdit::dragEnterEvent;
  using QPlainTextEdit::dragLeaveEvent;
  using QPlainTextEdit::dragMoveEvent;
};

// Gives Qt's handlers the drag's place with text of the handler's own.
template <typename Field, typename Drag>
void caretAt(Field* field, QPoint at, const QDropEvent& drag) {
  QMimeData words;
  words.setText(QStringLiteral(" "));
  if constexpr (!std::is_same_v<Field, QLineEdit>) {
    // A text box scrolls on its own while a drag it knows of is near its edge.
    if (!field->property(kDropCaret).toBool()) {
      QDragEnterEvent enter(at, drag.possibleActions(), &words, drag.buttons(), drag.modifiers());
      (field->*&Drag::dragEnterEvent)(&enter);
    }
  }
  QDragMoveEvent move(at, drag.possibleActions(), &words, drag.buttons(), drag.modifiers());
  (field->*&Drag::dragMoveEvent)(&move);
  field->setProperty(kDropCaret, true);
}

bool isField(const QObject* object) {
  return qobject_cast<const QLineEdit*>(object) || qobject_cast<const QTextEdit*>(object) ||
         qobject_cast<const QPlainTextEdit*>(object);
}

// The field an event on `object` is for: the field itself, or the text box whose viewport it is.
QWidget* fieldOf(QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  auto* widget = static_cast<QWidget*>(object);
  if (isField(widget)) return widget;
  auto* box = qobject_cast<QAbstractScrollArea*>(widget->parentWidget());
  if (box && box->viewport() == widget && (qobject_cast<QTextEdit*>(box) || qobject_cast<QPlainTextEdit*>(box))) {
    return box;
  }
  return nullptr;
}

bool editable(QWidget* field) {
  if (!field->isEnabled()) return false;
  if (auto* line = qobject_cast<QLineEdit*>(field)) return !line->isReadOnly();
  if (auto* text = qobject_cast<QTextEdit*>(field)) return !text->isReadOnly();
  if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) return !plain->isReadOnly();
  return false;
}

bool takesText(QWidget* field) { return !field->property(kOwnPaste).toBool() && editable(field); }

bool isPaste(const QKeyEvent* key) {
  const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
  return key->matches(QKeySequence::Paste) || (key->key() == Qt::Key_V && mods == Qt::ControlModifier);
}

// The text a plain field takes from what was copied: the text, or the copied files' paths as
// Qt's own paste gives a file manager's copy.
std::string textOf(const platform::ClipboardOffer& offer, bool oneLine) {
  if (offer.text) return *offer.text;
  std::string out;
  for (const std::string& uri : offer.uris) {
    const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(uri));
    if (!out.empty()) out += oneLine ? ' ' : '\n';
    out += url.isLocalFile() ? url.toLocalFile().toStdString() : uri;
  }
  return out;
}

size_t longestLine(const std::string& text) {
  size_t longest = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    longest = std::max(longest, end - start);
    start = end + 1;
  }
  return longest;
}

// A text box takes what fits in a turn of the event loop: a piece of whole lines at a time,
// each laid out in a few milliseconds, the next in the next turn; one undo step for them all
// unless the user changed the box in between. Keys typed meanwhile go where the user's cursor
// is; the pieces go on at theirs. Lives as the box's child, so it ends with it.
class Pieces final : public QObject {
 public:
  Pieces(QWidget* box, QString text) : QObject(box), m_box(box), m_text(std::move(text)) {
    if (auto* edit = qobject_cast<QTextEdit*>(box)) m_at = edit->textCursor();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(box)) m_at = plain->textCursor();
    step();
  }

 private:
  // Characters a turn: on the optimised build a plain box takes them in about 5 ms, a rich one
  // in 20 to 35 ms.
  static constexpr qsizetype kPiece = 64 * 1024;

  void step() {
    // A box that no longer takes text takes no more of it.
    if (!m_box || !takesText(m_box)) {
      deleteLater();
      return;
    }
    qsizetype end = std::min(m_done + kPiece, m_text.size());
    if (end < m_text.size()) {
      const qsizetype lineEnd = m_text.lastIndexOf(QLatin1Char('\n'), end - 1);
      if (lineEnd >= m_done) end = lineEnd + 1;
    }
    const QString piece = m_text.mid(m_done, end - m_done);
    m_done = end;
    if (auto* edit = qobject_cast<QTextEdit*>(m_box)) put<QTextEdit, TextEditInsert>(edit, piece);
    if (auto* plain = qobject_cast<QPlainTextEdit*>(m_box)) put<QPlainTextEdit, PlainTextEditInsert>(plain, piece);
    if (m_done < m_text.size()) {
      QTimer::singleShot(0, this, [this] { step(); });
    } else {
      deleteLater();
    }
  }

  template <typename Box, typename Insert>
  void put(Box* box, const QString& piece) {
    QMimeData mime;
    mime.setText(piece);
    if (!(box->*&Insert::canInsertFromMimeData)(&mime)) return;
    QTextCursor user = box->textCursor();
    const bool following = m_first || (user.position() == m_at.position() && !user.hasSelection());
    QTextDocument* document = box->document();
    const bool join = !m_first && document->availableUndoSteps() == m_undoSteps;
    if (join) {
      m_at.joinPreviousEditBlock();
    } else {
      m_at.beginEditBlock();
    }
    // Put in the box's own way, at the pieces' cursor.
    box->setTextCursor(m_at);
    (box->*&Insert::insertFromMimeData)(&mime);
    m_at = box->textCursor();
    m_at.endEditBlock();
    if (!following) box->setTextCursor(user);
    m_undoSteps = document->availableUndoSteps();
    m_first = false;
  }

  QPointer<QWidget> m_box;
  const QString m_text;
  qsizetype m_done = 0;
  QTextCursor m_at;
  int m_undoSteps = -1;
  bool m_first = true;
};

class Filter final : public QObject {
 public:
  explicit Filter(QObject* parent) : QObject(parent), m_offers(new ClipboardOffers(this)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress: {
        if (!isField(watched) || !isPaste(static_cast<QKeyEvent*>(event))) return false;
        auto* field = static_cast<QWidget*>(watched);
        if (!takesText(field)) return false;
        paste(field, false);
        return true;
      }
      case QEvent::ContextMenu: {
        QWidget* field = fieldOf(watched);
        // A field with a menu of its own, or none, keeps it; a read-only field's menu never
        // asks the clipboard.
        if (!field || field->contextMenuPolicy() != Qt::DefaultContextMenu || !takesText(field)) return false;
        menu(field, static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
      }
      case QEvent::MouseButtonRelease: {
        QWidget* field = fieldOf(watched);
        if (!field || !takesText(field) || !selectionPaste(field, event)) return false;
        paste(field, true);
        return true;
      }
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop:
        return dragged(watched, static_cast<QDropEvent*>(event));
      case QEvent::DragLeave:
        if (QWidget* field = fieldOf(watched)) {
          if (auto* offers = field->findChild<DropOffers*>(kDrops, Qt::FindDirectChildrenOnly)) offers->left();
          // The field's own leave takes the drop caret away.
          field->setProperty(kDropCaret, false);
        }
        return false;
      default:
        return false;
    }
  }

 private:
  // A drag from another program. Qt reads its text on the GUI thread and waits there on the
  // drag's source (a text box even reads it at each move), so the field never sees it: the
  // drop is read through DropOffers and its text goes in where it was dropped. Drags from
  // within the program stay Qt's.
  static bool dragged(QObject* watched, QDropEvent* drag) {
    QWidget* field = fieldOf(watched);
    if (!field || field->property(kOwnPaste).toBool() || !field->acceptDrops()) return false;
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
    auto* offers = field->findChild<DropOffers*>(kDrops, Qt::FindDirectChildrenOnly);
    if (drag->source()) {
      if (offers) offers->left();
      return false;
    }
    // Only the drop's forms are looked at here, never its data.
    const QMimeData* mime = drag->mimeData();
    const bool text = mime && (mime->hasFormat(QStringLiteral("text/plain;charset=utf-8")) ||
                               mime->hasFormat(QStringLiteral("text/plain")));
    const bool files = mime && (mime->hasFormat(QStringLiteral("text/uri-list")) ||
                                mime->hasFormat(QStringLiteral("x-special/gnome-copied-files")));
    // Files alone go to a view around the field that takes drops (the Memory window keeps
    // them), as they did when Qt's field refused them; with none, their paths go in.
    const bool taking = drag->type() != QEvent::Drop && takesText(field) &&
                        (text || (files && !dropsAround(field)));
    if (!taking) {
      if (offers) offers->left();
      hideDropCaret(field);
      drag->ignore();
      return true;
    }
    if (!offers) {
      offers = new DropOffers(
          field, 0,
          [target = QPointer<QWidget>(field)](const DropOffers::Outcome& outcome) {
            if (target) dropped(target, outcome);
          },
          ClipboardOffers::kLimit);
      offers->setObjectName(kDrops);
    }
    offers->over(*mime, true);
    // Where it goes is found as a click would find it: on a text box's viewport.
    QPoint at = drag->position().toPoint();
    if (auto* box = qobject_cast<QAbstractScrollArea*>(field); box && watched == field) {
      at = box->viewport()->mapFrom(field, at);
    }
    field->setProperty(kDropAt, at);
    showDropCaret(field, at, *drag);
    drag->setDropAction(Qt::CopyAction);
    drag->accept();
    return true;
  }

  static bool dropsAround(const QWidget* field) {
    for (const QWidget* around = field->parentWidget(); around; around = around->parentWidget()) {
      if (around->acceptDrops()) return true;
      if (around->isWindow()) break;
    }
    return false;
  }

  static void dropped(QWidget* field, const DropOffers::Outcome& outcome) {
    using platform::DragFailure;
    if (!outcome) {
      if (outcome.error() == DragFailure::noAnswer || outcome.error() == DragFailure::tooLarge) {
        say(field, DropOffers::sentence(outcome.error()));
      }
      return;
    }
    auto* line = qobject_cast<QLineEdit*>(field);
    const QMimeData& mime = **outcome;
    const QString type = mime.formats().value(0);
    const QByteArray bytes = mime.data(type);
    std::string text;
    if (type.startsWith(QLatin1String("text/plain"))) {
      text = bytes.toStdString();
    } else {
      // A file list: one URI a line; a file manager's list starts with its action.
      platform::ClipboardOffer files;
      const QList<QByteArray> lines = bytes.split('\n');
      for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray uri = lines[i].trimmed();
        if (uri.isEmpty() || uri.startsWith('#')) continue;
        if (i == 0 && type == QLatin1String("x-special/gnome-copied-files") && !uri.contains(':')) continue;
        files.uris.push_back(uri.toStdString());
      }
      text = textOf(files, line != nullptr);
    }
    if (text.empty()) return;
    if (!line && longestLine(text) > size_t(kLongestLine)) {
      say(field, DropOffers::kTooLarge);
      return;
    }
    if (!field->isVisible() || !takesText(field)) return;
    const QString words = QString::fromStdString(text);
    const QPoint at = field->property(kDropAt).toPoint();
    if (line) {
      line->setCursorPosition(line->cursorPositionAt(at));
      insertAsOneStep(line, words);
      return;
    }
    if (auto* edit = qobject_cast<QTextEdit*>(field)) edit->setTextCursor(edit->cursorForPosition(at));
    if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) plain->setTextCursor(plain->cursorForPosition(at));
    new Pieces(field, words);
  }

  void menu(QWidget* field, const QPoint& at) {
    QPointer<QWidget> target(field);
    auto paste = [this, target] {
      if (target) this->paste(target, false);
    };
    if (auto* line = qobject_cast<QLineEdit*>(field)) EditMenu::popup(line, at, paste);
    if (auto* text = qobject_cast<QTextEdit*>(field)) EditMenu::popup(text, at, paste);
    if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) EditMenu::popup(plain, at, paste);
  }

  void paste(QWidget* field, bool selection) {
    auto done = [this, target = QPointer<QWidget>(field), selection](const ClipboardOffers::Outcome& outcome) {
      if (target) arrived(target, outcome, selection);
    };
    if (selection) {
      m_offers->readSelection(done);
    } else {
      m_offers->read(done);
    }
  }

  void arrived(QWidget* field, const ClipboardOffers::Outcome& outcome, bool selection) {
    using platform::ClipboardFailure;
    if (!outcome) {
      if (outcome.error() == ClipboardFailure::noAnswer) say(field, ClipboardOffers::kNoAnswer);
      // No clipboard program: Qt's own clipboard is all there is.
      if (outcome.error() == ClipboardFailure::unavailable && field->hasFocus() && takesText(field)) {
        qtPaste(field, selection);
      }
      return;
    }
    auto* line = qobject_cast<QLineEdit*>(field);
    const std::string text = textOf(*outcome, line != nullptr);
    if (text.empty()) return;
    if (text.size() > ClipboardOffers::kLimit) {
      say(field, ClipboardOffers::kTooMuchText);
      return;
    }
    // A line edit keeps at most its maximum length (32,767 unless set), so only a text box can
    // be given a line it would lay out for seconds.
    if (!line && longestLine(text) > size_t(kLongestLine)) {
      say(field, kLineTooLong);
      return;
    }
    // The user has moved on, or the field no longer takes text.
    if (!field->hasFocus() || !takesText(field)) return;
    const QString pasted = QString::fromStdString(text);
    if (line) {
      insertAsOneStep(line, pasted);
      return;
    }
    new Pieces(field, pasted);
  }

  static void qtPaste(QWidget* field, bool selection) {
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
      if (!selection) line->paste();
      else line->insert(QGuiApplication::clipboard()->text(QClipboard::Selection));
    } else if (auto* text = qobject_cast<QTextEdit*>(field)) {
      if (!selection) text->paste();
      else text->insertPlainText(QGuiApplication::clipboard()->text(QClipboard::Selection));
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) {
      if (!selection) plain->paste();
      else plain->insertPlainText(QGuiApplication::clipboard()->text(QClipboard::Selection));
    }
  }

  // The field has no line of its own for it: a tip at the field, and the words to screen readers.
  static void say(QWidget* field, const char* words) {
    if (!field->isVisible()) return;
    const QString said = QString::fromUtf8(words);
    QToolTip::showText(field->mapToGlobal(QPoint(0, field->height())), said, field, {}, kNoticeMs);
    skinTip(field);
    Announcer::say(field, said);
  }

  ClipboardOffers* m_offers;
};

}  // namespace

void install() {
  static QPointer<Filter> filter;
  if (filter) return;
  filter = new Filter(qApp);
  qApp->installEventFilter(filter);
}

void leave(QWidget* field) { field->setProperty(kOwnPaste, true); }

bool selectionPaste(QWidget* field, QEvent* event) {
  if (event->type() != QEvent::MouseButtonRelease) return false;
  auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::MiddleButton || !editable(field) || !QGuiApplication::clipboard()->supportsSelection()) {
    return false;
  }
  // Where Qt's own paste of the selection goes: the press placed a line's cursor; a text box
  // places it where the button is let go.
  const QPoint at = mouse->position().toPoint();
  if (auto* line = qobject_cast<QLineEdit*>(field)) line->deselect();
  if (auto* text = qobject_cast<QTextEdit*>(field)) text->setTextCursor(text->cursorForPosition(at));
  if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) plain->setTextCursor(plain->cursorForPosition(at));
  return true;
}

void showDropCaret(QWidget* field, QPoint at, const QDropEvent& drag) {
  if (!editable(field)) return;
  if (auto* line = qobject_cast<QLineEdit*>(field)) caretAt<QLineEdit, LineEditDrag>(line, at, drag);
  if (auto* text = qobject_cast<QTextEdit*>(field)) caretAt<QTextEdit, TextEditDrag>(text, at, drag);
  if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) caretAt<QPlainTextEdit, PlainTextEditDrag>(plain, at, drag);
}

void hideDropCaret(QWidget* field) {
  if (!field->property(kDropCaret).toBool()) return;
  field->setProperty(kDropCaret, false);
  QDragLeaveEvent leave;
  if (auto* line = qobject_cast<QLineEdit*>(field)) (line->*&LineEditDrag::dragLeaveEvent)(&leave);
  if (auto* text = qobject_cast<QTextEdit*>(field)) (text->*&TextEditDrag::dragLeaveEvent)(&leave);
  if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) (plain->*&PlainTextEditDrag::dragLeaveEvent)(&leave);
}

}  // namespace tovik::FieldPaste
