#include "TovikKit/looks/PrivateSelections.h"

#include <algorithm>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

namespace tovik::PrivateSelections {

namespace {

// The mark the brief clipboard puts on its copies.
constexpr const char* kBriefHint = "x-kde-passwordManagerHint";

struct Watch {
  std::vector<QPointer<QWidget>> widgets;
  std::function<void(const QString&)> briefCopy;
  bool connected = false;
  bool busy = false;
};

Watch& state() {
  static Watch watch;
  return watch;
}

// What the clipboard makes of a selection: paragraph and line separators become line feeds,
// and no-break spaces plain ones.
QString plain(QString text) {
  text.replace(QChar::ParagraphSeparator, '\n');
  text.replace(QChar::LineSeparator, '\n');
  text.replace(QChar::Nbsp, ' ');
  return text;
}

QString selectedIn(QWidget* widget) {
  if (auto* label = qobject_cast<QLabel*>(widget)) return plain(label->selectedText());
  if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) return plain(edit->textCursor().selectedText());
  if (auto* edit = qobject_cast<QTextEdit*>(widget)) return plain(edit->textCursor().selectedText());
  return {};
}

// Whether `text` is what some watched widget has selected.
bool isPrivateSelection(const QString& text) {
  if (text.isEmpty()) return false;
  auto& widgets = state().widgets;
  std::erase_if(widgets, [](const QPointer<QWidget>& w) { return w.isNull(); });
  const QString wanted = plain(text);
  // The widget with the keyboard makes the selection; its text is not always the clipboard's
  // to the letter, so a selection there counts whatever it reads as.
  QWidget* focused = QApplication::focusWidget();
  return std::ranges::any_of(widgets, [&](const QPointer<QWidget>& w) {
    const QString selected = selectedIn(w);
    return !selected.isEmpty() && (selected == wanted || w == focused);
  });
}

void changed(QClipboard::Mode mode) {
  Watch& watch = state();
  QClipboard* board = QGuiApplication::clipboard();
  if (watch.busy || !board) return;
  watch.busy = true;
  if (mode == QClipboard::Selection && board->ownsSelection() && isPrivateSelection(board->text(mode))) {
    board->clear(QClipboard::Selection);
  } else if (mode == QClipboard::Clipboard && board->ownsClipboard()) {
    const QMimeData* data = board->mimeData(mode);
    const QString text = board->text(mode);
    if (!(data && data->hasFormat(kBriefHint)) && isPrivateSelection(text)) {
      if (watch.briefCopy) {
        watch.briefCopy(text);
      } else {
        board->clear(QClipboard::Clipboard);
      }
    }
  }
  watch.busy = false;
}

}  // namespace

void watch(QWidget* widget) {
  Watch& watch = state();
  if (!widget) return;
  if (!watch.connected) {
    if (QClipboard* board = QGuiApplication::clipboard()) {
      QObject::connect(board, &QClipboard::changed, board, &changed);
      watch.connected = true;
    }
  }
  watch.widgets.emplace_back(widget);
}

void setBriefCopy(std::function<void(const QString&)> copy) { state().briefCopy = std::move(copy); }

void clearOwnedSelection() {
  QClipboard* board = QGuiApplication::clipboard();
  if (board && board->supportsSelection() && board->ownsSelection()) board->clear(QClipboard::Selection);
}

}  // namespace tovik::PrivateSelections
