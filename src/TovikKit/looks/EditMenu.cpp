#include "TovikKit/looks/EditMenu.h"

#include <QMenu>
#include <QPlainTextEdit>
#include <QTextCursor>

#include "TovikKit/looks/Skinned.h"

namespace tovik::EditMenu {

QMenu* popup(QPlainTextEdit* field, const QPoint& globalPos, std::function<void()> paste) {
  auto* menu = new QMenu(field);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const bool editable = !field->isReadOnly();
  const bool selected = field->textCursor().hasSelection();
  auto add = [&](const QString& title, QKeySequence::StandardKey key, bool enabled, auto&& run) {
    QAction* action = menu->addAction(title, field, std::forward<decltype(run)>(run));
    action->setShortcut(key);
    action->setShortcutVisibleInContextMenu(true);
    action->setEnabled(enabled);
  };
  add(QStringLiteral("Undo"), QKeySequence::Undo, editable && field->document()->isUndoAvailable(),
      [field] { field->undo(); });
  add(QStringLiteral("Redo"), QKeySequence::Redo, editable && field->document()->isRedoAvailable(),
      [field] { field->redo(); });
  menu->addSeparator();
  add(QStringLiteral("Cut"), QKeySequence::Cut, editable && selected, [field] { field->cut(); });
  add(QStringLiteral("Copy"), QKeySequence::Copy, selected, [field] { field->copy(); });
  add(QStringLiteral("Paste"), QKeySequence::Paste, editable, [paste = std::move(paste)] {
    if (paste) paste();
  });
  add(QStringLiteral("Delete"), QKeySequence::Delete, editable && selected,
      [field] { field->textCursor().removeSelectedText(); });
  menu->addSeparator();
  add(QStringLiteral("Select All"), QKeySequence::SelectAll, !field->document()->isEmpty(),
      [field] { field->selectAll(); });
  // A menu is a window of its own: it takes the field's skin, not the platform's colours.
  Skinned::apply(menu, Skinned::of(field));
  menu->popup(globalPos);
  return menu;
}

}  // namespace tovik::EditMenu
