#include "TovikKit/voice/AudioThread.h"

#include <QDeadlineTimer>
#include <QMetaObject>

#include <condition_variable>
#include <memory>
#include <vector>

namespace tovik::detail {

AudioThread::AudioThread(const char* name) : m_thread(new QThread), m_context(new QObject) {
  m_thread->setObjectName(QString::fromUtf8(name));
  // Work posted to it waits in the thread's queue until the thread runs.
  m_context->moveToThread(m_thread);
}

AudioThread::~AudioThread() {
  if (m_thread->isRunning() && QThread::currentThread() == m_thread) {
    // Let go by the last work that held its owner: the thread ends once that work returns.
    m_context->deleteLater();
    m_thread->quit();
    keep(m_thread);
    return;
  }
  if (!m_started) {
    // Never started: no work was ever queued, so the context has nothing on its thread.
    delete m_context;
    delete m_thread;
    return;
  }
  // The context and its children go on their own thread, before it ends; the work holds
  // nothing of this object, which may be gone when a held thread comes to it.
  QMetaObject::invokeMethod(m_context, [context = m_context] {
    delete context;
    QThread::currentThread()->quit();
  });
  // A thread already known to be held is not waited for at all.
  if (m_thread->wait(QDeadlineTimer(m_late->load() > 0 ? 0 : kPatience.count()))) {
    delete m_thread;
    return;
  }
  // Held by the sound server: the thread ends whenever it is let go.
  keep(m_thread);
}

void AudioThread::keep(QThread* thread) {
  // Kept where it can still be found, never freed under the running thread.
  static std::mutex mutex;
  static auto* left = new std::vector<QThread*>;
  std::lock_guard lock(mutex);
  left->push_back(thread);
}

void AudioThread::start() {
  std::call_once(m_once, [this] {
    m_thread->start();
    m_started = true;
  });
}

bool AudioThread::run(std::function<void()> work, std::chrono::milliseconds patience) {
  start();
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool gaveUp = false;
  };
  auto done = std::make_shared<Done>();
  QMetaObject::invokeMethod(m_context, [done, late = m_late, work = std::move(work)] {
    work();
    std::lock_guard lock(done->mutex);
    done->done = true;
    if (done->gaveUp) --*late;
    done->changed.notify_all();
  });
  // Behind work that is already late, this work is late too: no wait.
  if (m_late->load() > 0) patience = std::chrono::milliseconds(0);
  std::unique_lock lock(done->mutex);
  if (done->changed.wait_for(lock, patience, [&] { return done->done; })) return true;
  done->gaveUp = true;
  ++*m_late;
  return false;
}

void AudioThread::post(std::function<void()> work) {
  start();
  QMetaObject::invokeMethod(m_context, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

}  // namespace tovik::detail
