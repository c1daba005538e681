#pragma once
// A thread with a Qt event loop for the audio objects of Qt Multimedia, which must live and
// be used on one thread. Callers on any other thread run work there and wait for it.

#include <QObject>
#include <QThread>

#include <functional>

namespace tovik::detail {

class AudioThread {
 public:
  explicit AudioThread(const char* name);
  // Runs the queued work, then ends the thread.
  ~AudioThread();
  AudioThread(const AudioThread&) = delete;
  AudioThread& operator=(const AudioThread&) = delete;

  // Runs `work` on the audio thread and waits for it. Requires: not called on that thread.
  void run(const std::function<void()>& work);
  // Runs `work` on the audio thread later; returns at once.
  void post(std::function<void()> work);
  // The object that lives on the audio thread: a parent and context for its timers.
  QObject* context() { return m_context; }

 private:
  QThread m_thread;
  QObject* m_context;
};

}  // namespace tovik::detail
