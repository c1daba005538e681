#pragma once
// KeyClipboardWatch: looks for an API key the user copies while a key field waits for one.
// The clipboard is only read, never written or cleared, and only while watching: from
// start() until a key is taken, stop() is called, or the time limit passes. Only text copied
// after start() counts, and text that does not look like a key is passed over without a sign,
// as is anything but plain text and text longer than any key.
//
// Main thread only.

#include <chrono>
#include <functional>
#include <string>

#include <QObject>
#include <QTimer>

class QClipboard;

namespace tovik {

class KeyClipboardWatch : public QObject {
  Q_OBJECT

 public:
  struct Options {
    // How long one watch lasts: long enough to make a key on a vendor's page.
    std::chrono::milliseconds limit{std::chrono::minutes(10)};
    // Copied text longer than this (in UTF-16 units) is no key, and is neither trimmed nor
    // looked at.
    int longestKey = 1024;
  };

  // `looksLikeKey` tells a key from other copied text; `onKey` gets the trimmed key (the
  // watch has ended by then); `onEnd` hears that the time limit ended the watch.
  KeyClipboardWatch(QClipboard* clipboard, std::function<bool(const std::string&)> looksLikeKey,
                    std::function<void(const std::string&)> onKey, std::function<void()> onEnd, Options options,
                    QObject* parent = nullptr);
  KeyClipboardWatch(QClipboard* clipboard, std::function<bool(const std::string&)> looksLikeKey,
                    std::function<void(const std::string&)> onKey, std::function<void()> onEnd,
                    QObject* parent = nullptr);

  // Starts watching, or starts the time limit again when already watching.
  void start();
  // Stops watching; nothing is read after this.
  void stop();
  [[nodiscard]] bool watching() const { return m_watching; }

 private:
  void copied();

  QClipboard* const m_clipboard;
  const std::function<bool(const std::string&)> m_looksLikeKey;
  const std::function<void(const std::string&)> m_onKey;
  const std::function<void()> m_onEnd;
  const int m_longestKey;
  QTimer m_limit;
  bool m_watching = false;
};

}  // namespace tovik
