#include "TovikKit/voice/WhisperDownloadTask.h"

#include <QMetaObject>

namespace tovik {

WhisperDownloadTask::WhisperDownloadTask(QObject* context, Work work, Progress onProgress, Finished onFinished) {
  // The context outlives the thread: its owner destroys this task, which joins, first.
  m_thread = std::jthread([context, alive = m_alive, work = std::move(work),
                           onProgress = std::move(onProgress),
                           onFinished = std::move(onFinished)](std::stop_token stop) {
    double posted = -1;
    auto progress = [&](double fraction) {
      if (fraction < 1.0 && fraction - posted < 0.005) return;
      posted = fraction;
      QMetaObject::invokeMethod(
          context, [alive, onProgress, fraction] {
            if (*alive) onProgress(fraction);
          },
          Qt::QueuedConnection);
    };
    auto outcome = work(progress, stop);
    QMetaObject::invokeMethod(
        context, [alive, onFinished, outcome] {
          if (*alive) onFinished(outcome);
        },
        Qt::QueuedConnection);
  });
}

WhisperDownloadTask::~WhisperDownloadTask() {
  *m_alive = false;
  m_thread.request_stop();
  // The last queued call may be running this destructor; the thread has posted it and is
  // ending, so the join is short.
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

}  // namespace tovik
