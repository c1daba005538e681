/*
 * Puts either a given view or a centred text label inside one always-on-top window. The
 * constructor settles the contents and starting size; centre then works from the current size, so
 * a later resize needs another call to it. Key presses arrive here once the focused child has
 * passed them on.
 */
#include "TovikKit/shell/HostWindow.h"

#include "TovikKit/looks/PlainText.h"
#include "TovikKit/looks/ScreenFit.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace tovik {

HostWindow::HostWindow(const QString& title, QWidget* content, const QString& placeholder, QSize size,
                       QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint) {
  setWindowTitle(title);
  setAccessibleName(title);
  auto* layout = new QVBoxLayout(this);
  // A given view fills the window edge to edge; the placeholder gets a margin of 24.
  layout->setContentsMargins(content ? 0 : 24, content ? 0 : 24, content ? 0 : 24, content ? 0 : 24);
  if (content) {
    layout->addWidget(content);
  } else {
    auto* note = PlainText::label(placeholder, this);
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignCenter);
    note->setAccessibleName(placeholder);
    note->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    note->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(note);
  }
  resize(size);
}

void HostWindow::centre() {
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // On a short screen the window is no taller than the screen's free area, and lies within it.
  const int room = area.height() - ScreenFit::kTitleBar;
  if (height() > room) resize(width(), std::max(minimumHeight(), room));
  QPoint at = area.center() - QPoint(width() / 2, height() / 2);
  // QRect's bottom is top + height - 1, hence the + 1. The inner max keeps clamp's upper bound
  // from dropping below its lower one, which is undefined; a window too tall for the area then
  // starts at its top.
  at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - height() - ScreenFit::kTitleBar)));
  move(at);
}

void HostWindow::bringToFront() {
  show();
  raise();
  activateWindow();
}

void HostWindow::keyPressEvent(QKeyEvent* event) {
  if (m_closesByKeys && event->matches(QKeySequence::Close)) {
    close();
    return;
  }
  if (m_closesByKeys && event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    const auto* line = qobject_cast<const QLineEdit*>(focusWidget());
    // setText clears isModified, so a line filled by code does not hold Escape back, nor does one
    // the user has emptied.
    if (!line || !line->isModified() || line->text().isEmpty()) {
      close();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

}  // namespace tovik
