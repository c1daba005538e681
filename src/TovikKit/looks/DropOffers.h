#pragma once
// Drops from other programs, read away from the GUI thread. Qt reads a drop's data on the GUI
// thread and waits there on the drag's source, so a source that never answers (or one that
// never stops sending) would freeze the program. Here the widget that takes drops tells this
// object, from its drag enter, move and leave, whether it takes the drag now over it and which
// forms the drag offers (known without asking the source). When the drop lands, its X11
// message is caught before Qt handles it (Qt sees the drag leave instead); a worker reads the
// data, bounded in size and with one time limit, and tells the source the drop is done. The
// outcome comes back on the GUI thread as MIME data holding the one form read: a file list
// ("text/uri-list", else a file manager's list), else a PNG or TIFF picture; a widget that
// takes text is given it first (a text field) or when nothing else is offered (the chat
// panel and the capture bar, whose text boxes take text but whose drops are files first).
// Drops from within the program, and on platforms other than X11, still reach the widget's
// own dropEvent.
// GUI thread only. Destroying it stops a read still running and waits only for that stop.

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <thread>

#include "Platform/DragData.h"

class QMimeData;
class QWidget;

namespace tovik {

class DropOffers final : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT

 public:
  using Outcome = std::expected<std::shared_ptr<QMimeData>, platform::DragFailure>;

  // The time limit of one drop's read, and the most bytes of a file list.
  static constexpr std::chrono::seconds kTimeLimit{5};
  static constexpr uint64_t kListLimit = 4ull * 1024 * 1024;
  // Said when the source did not hand the drop over in time, and when it was too large.
  static constexpr const char* kNoAnswer = "The dragged item did not arrive. Drag it again.";
  static constexpr const char* kTooLarge = "That is too large to drop here.";

  // Where text stands among the forms a drop is read in.
  enum class Text { first, last };

  // `target` is the widget that takes drops (and this object's parent); `dropped` runs on the
  // GUI thread with each drop's outcome, unless this object is gone by then. Pictures are read
  // up to `pictureLimit` bytes; text ("text/plain", UTF-8 first) up to `textLimit`, before
  // any other form or after them all, as `text` says, or not at all when it is 0.
  // Requires: target is not null.
  DropOffers(QWidget* target, uint64_t pictureLimit, std::function<void(const Outcome&)> dropped,
             uint64_t textLimit = 0, Text text = Text::first);
  ~DropOffers() override;

  // From the widget's drag enter and drag move: whether it takes the drag now over it.
  // Reads only the forms the drag offers, never its data.
  void over(const QMimeData& offered, bool taking);
  // From the widget's drag leave.
  void left();

  // The sentence for a read that failed for `failure`, other than `refused` (which each
  // widget says its own way).
  static const char* sentence(platform::DragFailure failure);

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  void start(platform::XdndDrop drop, std::vector<std::string> offered);

  QPointer<QWidget> m_target;
  const uint64_t m_pictureLimit;
  const uint64_t m_textLimit;
  const Text m_text;
  std::function<void(const Outcome&)> m_dropped;
  bool m_taking = false;
  std::vector<std::string> m_offered;
  // The drop and leave message types, learnt on the first drag.
  uint32_t m_dropAtom = 0;
  uint32_t m_leaveAtom = 0;
  struct Worker {
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread;
  };
  std::list<Worker> m_workers;
};

}  // namespace tovik
