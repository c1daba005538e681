#pragma once
// CursorBlink: text cursors stop blinking after a while without typing or clicking, and
// start again at the next key or click, as the desktop's own text fields do (its default is
// ten seconds). A panel left open on its message box otherwise repaints the box twice a
// second all day.
//
// Main thread only; one per application.

#include <QObject>
#include <QTimer>
#include <chrono>

namespace tovik {

class CursorBlink final : public QObject {
  Q_OBJECT

 public:
  explicit CursorBlink(std::chrono::milliseconds rest = std::chrono::seconds(10), QObject* parent = nullptr);
  ~CursorBlink() override;

  // Whether the cursors are held still now.
  [[nodiscard]] bool resting() const { return m_resting; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rest();
  void wake();

  QTimer m_timer;
  int m_flashTime = 0;  // the desktop's blink period, kept while resting
  bool m_resting = false;
};

}  // namespace tovik
