// The program entry: a tray application with no main window. The shell's collaborators join
// here as their modules land; for now it shows the tray icon with its Quit item.

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "AssistantCore/Log.h"

namespace {

// A plain round badge, drawn so the app needs no image files yet.
QIcon badgeIcon() {
  QPixmap pixmap(64, 64);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(0x4A, 0x7D, 0xFF));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(4, 4, 56, 56);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(34);
  painter.setFont(font);
  painter.drawText(pixmap.rect(), Qt::AlignCenter, "T");
  return QIcon(pixmap);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Tovik");
  QApplication::setQuitOnLastWindowClosed(false);

  QSystemTrayIcon tray(badgeIcon());
  QMenu menu;
  QAction* quit = menu.addAction("Quit Tovik");
  QObject::connect(quit, &QAction::triggered, &app, &QApplication::quit);
  tray.setContextMenu(&menu);
  tray.setToolTip("Tovik");
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    tovik::log().warn("No system tray on this desktop; Tovik runs without its tray icon");
  }
  tray.show();
  tovik::log().info("Tovik started");
  return app.exec();
}
