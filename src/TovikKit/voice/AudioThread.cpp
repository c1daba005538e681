#include "TovikKit/voice/AudioThread.h"

#include <QMetaObject>

namespace tovik::detail {

AudioThread::AudioThread(const char* name) : m_context(new QObject) {
  m_thread.setObjectName(QString::fromUtf8(name));
  // Work posted to it waits in the thread's queue until the thread runs.
  m_context->moveToThread(&m_thread);
}

AudioThread::~AudioThread() {
  if (!m_started) {
    // Never started: no work was ever queued, so the context has nothing on its thread.
    delete m_context;
    return;
  }
  // The context and its children go on their own thread, before it ends.
  QMetaObject::invokeMethod(m_context, [this] { delete m_context; }, Qt::BlockingQueuedConnection);
  m_thread.quit();
  m_thread.wait();
}

void AudioThread::start() {
  std::call_once(m_once, [this] {
    m_thread.start();
    m_started = true;
  });
}

void AudioThread::run(const std::function<void()>& work) {
  start();
  QMetaObject::invokeMethod(m_context, [&] { work(); }, Qt::BlockingQueuedConnection);
}

void AudioThread::post(std::function<void()> work) {
  start();
  QMetaObject::invokeMethod(m_context, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

}  // namespace tovik::detail
