#pragma once
// A thread with a Qt event loop for the audio objects of Qt Multimedia, which must live and
// be used on one thread. Callers on any other thread run work there and wait for it. The
// thread starts with the first work, not when it is made: the voice stack is built at
// launch, long before the first sound.

#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>
#include <mutex>

namespace tovik::detail {

class AudioThread {
 public:
  // Starts no thread yet.
  explicit AudioThread(const char* name);
  // Runs the queued work, then ends the thread (when it was ever started).
  ~AudioThread();
  AudioThread(const AudioThread&) = delete;
  AudioThread& operator=(const AudioThread&) = delete;

  // Runs `work` on the audio thread and waits for it. Requires: not called on that thread.
  void run(const std::function<void()>& work);
  // Runs `work` on the audio thread later; returns at once.
  void post(std::function<void()> work);
  // Whether the thread was started (by a first `run` or `post`). Before that, nothing has
  // been made on it, so there is nothing to close there.
  bool started() const { return m_started.load(); }
  // The object that lives on the audio thread: a parent and context for its timers.
  QObject* context() { return m_context; }

 private:
  void start();

  QThread m_thread;
  QObject* m_context;
  std::once_flag m_once;
  std::atomic<bool> m_started = false;
};

}  // namespace tovik::detail
