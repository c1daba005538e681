#pragma once
// A paste's reading of the desktop clipboard, away from the GUI thread. Qt's own clipboard
// waits on the clipboard's owner on the GUI thread, so an owner that never answers would
// freeze the program; here a worker asks through the clipboard program, bounded in size and
// with one time limit for the whole paste, and the outcome comes back on the GUI thread.
// GUI thread only. Destroying it stops a read still running and waits only for that stop.

#include <QObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "Platform/SystemClipboard.h"

namespace tovik {

class ClipboardOffers final : public QObject {
  Q_OBJECT

 public:
  using Outcome = std::expected<platform::ClipboardOffer, platform::ClipboardFailure>;
  // Reads the offer; runs on a worker, so it must honour the stop.
  using Reader = std::function<Outcome(std::stop_token)>;
  // Reads a picture in MIME form `type`, at most `limit` bytes and one more; runs on a worker.
  using PictureReader = std::function<std::optional<std::string>(const std::string& type, int64_t limit,
                                                                 std::stop_token)>;

  // The most bytes of text or file list a paste reads, and its time limit.
  static constexpr uint64_t kLimit = 4ull * 1024 * 1024;
  static constexpr std::chrono::seconds kTimeLimit{5};
  // Said when the clipboard's owner did not answer in time.
  static constexpr const char* kNoAnswer = "The clipboard did not answer. Copy it again, then paste.";
  // Said when the text is over kLimit.
  static constexpr const char* kTooMuchText = "That text is over 4 MB, too long to paste here. Copy a shorter part.";
  // Pasted text longer than this many bytes is taken as a text file of this name: a text field
  // lays a pasted line out whole on the GUI thread, and again at each key.
  static constexpr size_t kLongPaste = 64 * 1024;
  static constexpr const char* kPastedText = "Pasted text.txt";

  // Readers through the desktop's clipboard program unless others are given (tests).
  explicit ClipboardOffers(QObject* parent = nullptr, Reader reader = {}, PictureReader pictures = {});
  ~ClipboardOffers() override;

  // Starts reading the clipboard's offer; `done` runs later on the GUI thread with it, unless
  // this object is gone by then.
  void read(std::function<void(Outcome)> done);
  // The same for the primary selection, which a middle click pastes.
  void readSelection(std::function<void(Outcome)> done);
  // Starts reading the picture the offer names; `done` runs later on the GUI thread with its
  // bytes (none when the owner gave none in time).
  void readPicture(std::string type, int64_t limit, std::function<void(std::optional<std::string>)> done);

 private:
  void start(std::function<std::function<void()>(std::stop_token)> work);
  void read(Reader reader, std::function<void(Outcome)> done);

  Reader m_reader;
  Reader m_selection;
  PictureReader m_pictures;
  struct Worker {
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread;
  };
  std::list<Worker> m_workers;
};

}  // namespace tovik
