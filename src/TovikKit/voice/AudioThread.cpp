#include "TovikKit/voice/AudioThread.h"

#include <QMetaObject>

namespace tovik::detail {

AudioThread::AudioThread(const char* name) : m_context(new QObject) {
  m_thread.setObjectName(QString::fromUtf8(name));
  m_context->moveToThread(&m_thread);
  m_thread.start();
}

AudioThread::~AudioThread() {
  // The context and its children go on their own thread, before it ends.
  QMetaObject::invokeMethod(m_context, [this] { delete m_context; }, Qt::BlockingQueuedConnection);
  m_thread.quit();
  m_thread.wait();
}

void AudioThread::run(const std::function<void()>& work) {
  QMetaObject::invokeMethod(m_context, [&] { work(); }, Qt::BlockingQueuedConnection);
}

void AudioThread::post(std::function<void()> work) {
  QMetaObject::invokeMethod(m_context, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

}  // namespace tovik::detail
