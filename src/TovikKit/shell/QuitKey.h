#pragma once
// QuitKey: Ctrl+Q, the desktop's Quit, asks to quit from every window of the program: the
// panel, the settings, the memory, the set-up and review windows, the capture bar. Dialogs
// and open menus keep their keys, as a desktop's dialogs do. While it lives, an application
// event filter watches the key presses; `quit` runs once the key's event is over (it may open
// a question in a loop of its own), once for a held key.
//
// Main thread only.

#include <functional>

#include <QObject>

namespace tovik {

class QuitKey final : public QObject {
 public:
  // Requires: a QApplication exists.
  explicit QuitKey(std::function<void()> quit, QObject* parent = nullptr);
  ~QuitKey() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> m_quit;
};

}  // namespace tovik
