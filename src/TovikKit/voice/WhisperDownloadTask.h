#pragma once
// One download run on a thread of its own for a main-thread model: the Whisper downloads and
// the natural voice download. Progress reports and the outcome are handed to the model's
// thread as queued calls, progress thinned to steps of half a percent. Destroying the task
// cancels the download and waits for its thread; calls still queued then do nothing. Used
// from the context object's thread only.

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

#include <QObject>

#include "VoiceCore/VoiceTypes.h"

namespace tovik {

class WhisperDownloadTask {
 public:
  using Progress = std::function<void(double)>;
  using Work = std::function<std::expected<void, VoiceFailure>(const Progress& progress, std::stop_token stop)>;
  using Finished = std::function<void(const std::expected<void, VoiceFailure>& outcome)>;

  // Starts `work` at once. `onProgress` and `onFinished` run on `context`'s thread while the
  // context and this task both exist; `onFinished` runs once, and may destroy the task.
  WhisperDownloadTask(QObject* context, Work work, Progress onProgress, Finished onFinished);
  ~WhisperDownloadTask();
  WhisperDownloadTask(const WhisperDownloadTask&) = delete;
  WhisperDownloadTask& operator=(const WhisperDownloadTask&) = delete;

  // Asks the download to stop; it then finishes with a cancellation.
  void cancel() { m_thread.request_stop(); }

 private:
  // False once the task is gone: queued calls check it first.
  const std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
  std::jthread m_thread;
};

}  // namespace tovik
