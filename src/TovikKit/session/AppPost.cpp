#include "TovikKit/session/AppPost.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <condition_variable>
#include <memory>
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

bool appRun(const std::function<void()>& work, std::stop_token stop) {
  {
    std::unique_lock lock(appLock());
    if (!g_app) return false;
    if (QThread::currentThread() == g_app->thread()) {
      lock.unlock();
      work();
      return true;
    }
  }
  enum class State { queued, running, done, dropped };
  struct Handover {
    std::mutex lock;
    std::condition_variable_any changed;
    State state = State::queued;  // guarded by lock
  };
  // Goes with the last copy of the posted step: unrun, that is when the application drops
  // its queued events as it goes.
  struct Ticket {
    std::shared_ptr<Handover> handover;
    const std::function<void()>* work;
    ~Ticket() {
      std::lock_guard lock(handover->lock);
      if (handover->state != State::queued) return;
      handover->state = State::dropped;
      handover->changed.notify_all();
    }
  };
  const auto handover = std::make_shared<Handover>();
  auto ticket = std::make_shared<Ticket>(handover, &work);
  (void)appPost([ticket] {
    Handover& h = *ticket->handover;
    {
      std::lock_guard lock(h.lock);
      if (h.state != State::queued) return;  // the caller gave up
      h.state = State::running;
    }
    (*ticket->work)();
    std::lock_guard lock(h.lock);
    h.state = State::done;
    h.changed.notify_all();
  });
  ticket.reset();

  std::unique_lock lock(handover->lock);
  const auto settled = [&] { return handover->state == State::done || handover->state == State::dropped; };
  handover->changed.wait(lock, stop, settled);
  if (handover->state == State::queued) {
    handover->state = State::dropped;
    return false;
  }
  handover->changed.wait(lock, settled);
  return handover->state == State::done;
}

Q_COREAPP_STARTUP_FUNCTION(takeHold)

}  // namespace tovik
