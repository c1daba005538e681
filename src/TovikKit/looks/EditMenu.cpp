/*
 * Builds and shows a field's context menu in two stages. The `popup` overloads read the field's
 * state once, as the menu opens, into an `Entries`: which commands apply and what each one runs.
 * `open` turns that into actions, skins the menu and shows it without waiting for a choice. The
 * chosen command runs later from the event loop, so the handlers hold the field's pointer by value
 * and the paste callback is moved into its action.
 */
#include "TovikKit/looks/EditMenu.h"

#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextEdit>

#include "TovikKit/looks/Skinned.h"

namespace tovik::EditMenu {

namespace {

// What a menu's entries need to know of its field.
struct Entries {
  bool editable = false;
  bool undo = false;
  bool redo = false;
  bool cut = false;
  bool copy = false;
  bool remove = false;
  bool selectAll = false;
  std::function<void()> onUndo, onRedo, onCut, onCopy, onRemove, onSelectAll;
};

QMenu* open(QWidget* field, const QPoint& globalPos, const Entries& entries, std::function<void()> paste) {
  auto* menu = new QMenu(field);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  auto add = [&](const QString& title, QKeySequence::StandardKey key, bool enabled, std::function<void()> run) {
    // With `field` as the context object the connection ends when the field is destroyed, so its
    // handler is not run on a field that is gone.
    QAction* action = menu->addAction(title, field, std::move(run));
    action->setShortcut(key);
    // Qt may leave shortcuts out of context menus, depending on the platform; this asks for them
    // explicitly.
    action->setShortcutVisibleInContextMenu(true);
    action->setEnabled(enabled);
  };
  add(QStringLiteral("Undo"), QKeySequence::Undo, entries.undo, entries.onUndo);
  add(QStringLiteral("Redo"), QKeySequence::Redo, entries.redo, entries.onRedo);
  menu->addSeparator();
  add(QStringLiteral("Cut"), QKeySequence::Cut, entries.cut, entries.onCut);
  add(QStringLiteral("Copy"), QKeySequence::Copy, entries.copy, entries.onCopy);
  // Enabled by editability alone, without a look at the clipboard. An empty `paste` leaves the
  // entry enabled but doing nothing.
  add(QStringLiteral("Paste"), QKeySequence::Paste, entries.editable, [paste = std::move(paste)] {
    if (paste) paste();
  });
  add(QStringLiteral("Delete"), QKeySequence::Delete, entries.remove, entries.onRemove);
  menu->addSeparator();
  add(QStringLiteral("Select All"), QKeySequence::SelectAll, entries.selectAll, entries.onSelectAll);
  // A menu is a window of its own: it takes the field's skin, not the platform's colours.
  Skinned::apply(menu, Skinned::of(field));
  menu->popup(globalPos);
  return menu;
}

// A template because the two multi-line edits offer the same calls without a common base class
// that declares them.
template <typename Edit>
QMenu* openFor(Edit* field, const QPoint& globalPos, std::function<void()> paste) {
  const bool editable = !field->isReadOnly();
  const bool selected = field->textCursor().hasSelection();
  Entries entries;
  entries.editable = editable;
  // A field made read-only after edits can still hold undo steps, so both conditions are needed.
  entries.undo = editable && field->document()->isUndoAvailable();
  entries.redo = editable && field->document()->isRedoAvailable();
  entries.cut = editable && selected;
  entries.copy = selected;
  entries.remove = editable && selected;
  entries.selectAll = !field->document()->isEmpty();
  entries.onUndo = [field] { field->undo(); };
  entries.onRedo = [field] { field->redo(); };
  entries.onCut = [field] { field->cut(); };
  entries.onCopy = [field] { field->copy(); };
  // `textCursor` returns a copy, but removing through it edits the field's own document, so the
  // field shows the change.
  entries.onRemove = [field] { field->textCursor().removeSelectedText(); };
  entries.onSelectAll = [field] { field->selectAll(); };
  return open(field, globalPos, entries, std::move(paste));
}

}  // namespace

QMenu* popup(QPlainTextEdit* field, const QPoint& globalPos, std::function<void()> paste) {
  return openFor(field, globalPos, std::move(paste));
}

QMenu* popup(QTextEdit* field, const QPoint& globalPos, std::function<void()> paste) {
  return openFor(field, globalPos, std::move(paste));
}

QMenu* popup(QLineEdit* field, const QPoint& globalPos, std::function<void()> paste) {
  const bool editable = !field->isReadOnly();
  const bool selected = field->hasSelectedText();
  // A hidden text (a key, a password) is never copied out, as in Qt's own menu.
  const bool shown = field->echoMode() == QLineEdit::Normal;
  Entries entries;
  entries.editable = editable;
  entries.undo = editable && field->isUndoAvailable();
  entries.redo = editable && field->isRedoAvailable();
  // In an editable password field with text selected, Cut and Copy are off while Delete stays on,
  // since deleting puts nothing on the clipboard.
  entries.cut = editable && selected && shown;
  entries.copy = selected && shown;
  entries.remove = editable && selected;
  entries.selectAll = !field->text().isEmpty();
  entries.onUndo = [field] { field->undo(); };
  entries.onRedo = [field] { field->redo(); };
  entries.onCut = [field] { field->cut(); };
  entries.onCopy = [field] { field->copy(); };
  // With no selection `del` would remove the character right of the cursor; the entry is enabled
  // only when text was selected as the menu opened.
  entries.onRemove = [field] { field->del(); };
  entries.onSelectAll = [field] { field->selectAll(); };
  return open(field, globalPos, entries, std::move(paste));
}

}  // namespace tovik::EditMenu
