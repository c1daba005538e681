#pragma once
// Saves a widget's picture under $TOVIK_SCREENSHOTS (or ./screenshots) for people to look at.

#include <QDir>
#include <QPixmap>
#include <QWidget>
#include <cstdlib>

namespace tovik::testing {

// Where the picture `name` goes; the folder is made.
inline QString screenshotPath(const QString& name) {
  const char* dir = std::getenv("TOVIK_SCREENSHOTS");
  const QString folder = dir ? QString::fromLocal8Bit(dir) : QDir::current().filePath(QStringLiteral("screenshots"));
  QDir().mkpath(folder);
  return QDir(folder).filePath(name + QStringLiteral(".png"));
}

inline QString saveScreenshot(QWidget& widget, const QString& name) {
  const QString path = screenshotPath(name);
  widget.grab().save(path);
  return path;
}

}  // namespace tovik::testing
