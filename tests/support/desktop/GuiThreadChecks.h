#pragma once
// Steps of the widget tests that show a paste or a drop from a program that never answers
// leaves the GUI thread going: a right-click Paste, and a drop counted in beats of the GUI
// thread. Header only; link Qt Widgets, Qt Test and xcb (HostileX.h).

#include <functional>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "support/desktop/HostileX.h"

namespace tovik::test {

// Opens `area`'s context menu as a right click does and triggers its Paste, then closes the
// menu. False when no menu opened or it offered no enabled Paste.
inline bool pasteFromContextMenu(QWidget* area) {
  const QPoint centre = area->rect().center();
  QContextMenuEvent request(QContextMenuEvent::Mouse, centre, area->mapToGlobal(centre));
  QApplication::sendEvent(area, &request);
  if (!QTest::qWaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }, 15000)) {
    return false;
  }
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  QAction* paste = nullptr;
  for (QAction* action : menu->actions()) {
    if (action->text().remove(QLatin1Char('&')).section(QLatin1Char('\t'), 0, 0) == "Paste") paste = action;
  }
  const bool offered = paste && paste->isEnabled();
  if (offered) paste->trigger();
  menu->close();
  return offered;
}

// Drags `source` over `window` at the global point `at`; whether the window took the drag.
inline bool dragOver(DragSource& source, const QWidget& window, QPoint at) {
  source.dragOver(static_cast<uint32_t>(window.winId()), at.x(), at.y());
  return QTest::qWaitFor([&] { return source.accepted.load(); }, 15000);
}

// Drops from `source` and waits until `ended` holds, counting beats of the GUI thread every
// 20 ms meanwhile. Returns the beats, or -1 when `ended` never held. A GUI thread that waits
// on a silent source beats hardly at all.
inline int beatsWhileDropping(DragSource& source, const std::function<bool()>& ended) {
  int beats = 0;
  QTimer beat;
  QObject::connect(&beat, &QTimer::timeout, [&] { ++beats; });
  beat.start(20);
  source.drop();
  if (!QTest::qWaitFor(ended, 15000)) return -1;
  return beats;
}

}  // namespace tovik::test
