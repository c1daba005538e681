#pragma once
// HostWindow: a window of the shell around a view made elsewhere. Closing hides it, so the
// same window (and its view state) comes back next time. Until a view lands, a short text
// says what the window will hold. With `closesByKeys`, Ctrl+W closes it, and so does an Escape
// no control inside took, unless the keyboard is in a line the user has typed into (such a
// window may forget what was typed as it closes). Main thread only.

#include <QString>
#include <QWidget>

namespace tovik {

class HostWindow final : public QWidget {
  Q_OBJECT

 public:
  // `content` may be null: the window then shows `placeholder`.
  HostWindow(const QString& title, QWidget* content, const QString& placeholder, QSize size,
             QWidget* parent = nullptr);
  // Centres the window on the screen under the pointer.
  void centre();
  // Shows, raises and activates it.
  void bringToFront();
  void setClosesByKeys(bool on) { m_closesByKeys = on; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool m_closesByKeys = false;
};

}  // namespace tovik
