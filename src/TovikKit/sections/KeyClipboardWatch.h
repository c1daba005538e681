#pragma once
// KeyClipboardWatch: looks for an API key the user copies while a key field waits for one.
// The clipboard is only read, never written or cleared, and only while watching: from
// start() until a key is taken, stop() is called, or the time limit passes. Only text copied
// after start() counts, and text that does not look like a key is passed over without a sign,
// as is anything but plain text and text longer than any key.
//
// Each change is read off the GUI thread through the clipboard program, bounded to a key's
// size and in time (ClipboardOffers): an owner that never answers holds only that read, and
// is told through onProblem. Changes that come while a read runs are read once it ends.
//
// Main thread only.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <QObject>
#include <QTimer>

#include "TovikKit/looks/ClipboardOffers.h"

class QClipboard;

namespace tovik {

class KeyClipboardWatch : public QObject {
  Q_OBJECT

 public:
  struct Options {
    // How long one watch lasts: long enough to make a key on a vendor's page.
    std::chrono::milliseconds limit{std::chrono::minutes(10)};
    // Copied text longer than this many bytes is no key, and is neither trimmed nor looked at.
    int longestKey = 1024;
    // Reads the clipboard's offer on a worker; the clipboard program when none is given.
    ClipboardOffers::Reader reader;
  };

  // `clipboard` only tells of changes; `looksLikeKey` tells a key from other copied text;
  // `onKey` gets the trimmed key (the watch has ended by then); `onEnd` hears that the time
  // limit ended the watch.
  KeyClipboardWatch(QClipboard* clipboard, std::function<bool(const std::string&)> looksLikeKey,
                    std::function<void(const std::string&)> onKey, std::function<void()> onEnd, Options options,
                    QObject* parent = nullptr);
  KeyClipboardWatch(QClipboard* clipboard, std::function<bool(const std::string&)> looksLikeKey,
                    std::function<void(const std::string&)> onKey, std::function<void()> onEnd,
                    QObject* parent = nullptr);

  // Told, with the words to show, when a copy could not be read because the clipboard's
  // owner did not answer in time; told none once a later copy is read.
  std::function<void(const std::optional<std::string>&)> onProblem;

  // Starts watching, or starts the time limit again when already watching.
  void start();
  // Stops watching; nothing read after this is taken.
  void stop();
  [[nodiscard]] bool watching() const { return m_watching; }

 private:
  void copied();
  void read(const ClipboardOffers::Outcome& outcome);

  QClipboard* const m_clipboard;
  const std::function<bool(const std::string&)> m_looksLikeKey;
  const std::function<void(const std::string&)> m_onKey;
  const std::function<void()> m_onEnd;
  const int m_longestKey;
  ClipboardOffers* m_offers = nullptr;
  QTimer m_limit;
  bool m_watching = false;
  bool m_reading = false;
  bool m_again = false;  // a change came while reading
  bool m_told = false;   // a problem was told and not yet cleared
  int m_watch = 0;       // counts watches, so a read from an ended one is dropped
};

}  // namespace tovik
