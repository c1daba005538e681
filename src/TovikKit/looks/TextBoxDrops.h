#pragma once
// Drags over a text box whose view reads other programs' drops itself, through its own
// DropOffers (the chat composer, the capture text). Qt's own drop would read another program's
// text on the GUI thread and wait there on the drag's source; here only the drag's forms are
// looked at while it is over the box. Files and pictures are the view's (its DropOffers reads
// them first); text offered alone goes in where it was dropped, as one undo step, once the
// view's reader has it. While such a drag is over the box, Qt's drop caret shows where its text
// would go. Drags from within the program stay Qt's: words move within the box, or are copied
// with Ctrl held.
// GUI thread only. The box and the reader must outlive this object (it is the box's child).

#include <QObject>
#include <QPoint>

#include <functional>
#include <optional>

class QDropEvent;
class QMimeData;
class QPlainTextEdit;
class QString;
class QWidget;

namespace tovik {

class DropOffers;

class TextBoxDrops final : public QObject {
  Q_OBJECT

 public:
  struct Hooks {
    // Whether the view takes drops now.
    std::function<bool()> accepts;
    // Whether the drag's forms are files or pictures the view takes.
    std::function<bool(const QMimeData&)> files;
    // Off X11, where Qt reads the drop: files or pictures dropped on the box.
    std::function<void(const QMimeData&)> dropFiles;
    // Text too long to lay out in the box; returns whether the view took it otherwise.
    std::function<bool(const QString&)> longText;
  };

  TextBoxDrops(QPlainTextEdit* box, DropOffers* reader, Hooks hooks);

  // What the view's reader brought: when it is text and the drag was last over the box, it goes
  // in where it was dropped. Returns whether it was the box's.
  bool take(const QMimeData& dropped);
  // The drag went elsewhere in the view, or its drop failed.
  void forget() { m_at.reset(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool drag(QDropEvent* drag, bool onViewport);
  void put(const QString& text);

  QPlainTextEdit* m_box;
  // Kept: the box's own call for it is no longer safe while it is being destroyed.
  QWidget* m_viewport;
  DropOffers* m_reader;
  Hooks m_hooks;
  // Where in the box (a point of its viewport) the drag last over it would put its text; none
  // while the drag brings files, or is elsewhere. Kept past the drag's leave: on X11 a drop
  // comes as the drag leaving, before its text is read.
  std::optional<QPoint> m_at;
};

}  // namespace tovik
