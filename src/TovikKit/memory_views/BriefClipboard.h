#pragma once
// BriefClipboard: puts a secret or a private item's words on the clipboard for a short time
// only. After `hold` the clipboard is cleared, but only when it still holds exactly what was
// put there: something the user copied meanwhile stays. Each copy starts its own clearing.
// Only a clipboard this program still owns is looked at or cleared: another program's is
// never read (it may not answer) nor cleared.
//
// Main thread only (QClipboard).

#include <chrono>
#include <string>

#include <QObject>
#include <QString>

namespace tovik {

class BriefClipboard final : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds defaultHold = std::chrono::seconds(90);

  explicit BriefClipboard(std::chrono::milliseconds hold = defaultHold, QObject* parent = nullptr);

  std::chrono::milliseconds hold() const { return m_hold; }
  // Puts `text` on the clipboard as plain text, marked as a secret for clipboard managers, and
  // schedules its clearing.
  void copy(const std::string& text);
  // Clears the clipboard now when it still holds the last copy (private items closing).
  void clearNow();

 signals:
  // After a clearing ran and found our text still there (for tests and the log).
  void cleared();

 private:
  const std::chrono::milliseconds m_hold;
  unsigned long m_copies = 0;
  QString m_last;
};

}  // namespace tovik
