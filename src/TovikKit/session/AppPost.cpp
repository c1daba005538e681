#include "TovikKit/session/AppPost.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <mutex>

namespace tovik {

namespace {

// Never destroyed: threads may still post while the program's statics are torn down.
std::mutex& appLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
QCoreApplication* g_app = nullptr;

void letGo() {
  std::lock_guard lock(appLock());
  g_app = nullptr;
}

// Runs as each application is made; its post routines run first thing in its destructor.
void takeHold() {
  {
    std::lock_guard lock(appLock());
    g_app = QCoreApplication::instance();
  }
  qAddPostRoutine(letGo);
}

}  // namespace

bool appPost(std::function<void()> work) {
  std::lock_guard lock(appLock());
  if (!g_app) return false;
  QMetaObject::invokeMethod(g_app, std::move(work), Qt::QueuedConnection);
  return true;
}

bool appPostAfter(std::chrono::milliseconds delay, std::function<void()> work) {
  return appPost([delay, work = std::move(work)]() mutable {
    QTimer::singleShot(delay, QCoreApplication::instance(), std::move(work));
  });
}

Q_COREAPP_STARTUP_FUNCTION(takeHold)

}  // namespace tovik
