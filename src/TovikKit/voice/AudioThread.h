#pragma once
// A thread with a Qt event loop for the audio objects of Qt Multimedia, which must live and
// be used on one thread. Callers on any other thread run work there and wait for it, for a
// bounded time: a sound server that accepts and never answers holds the thread inside Qt
// Multimedia for half a minute, and neither a talk nor a quit may wait that out. The
// thread starts with the first work, not when it is made: the voice stack is built at
// launch, long before the first sound.

#include <QObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace tovik::detail {

class AudioThread {
 public:
  // Starts no thread yet.
  explicit AudioThread(const char* name);
  // Runs the queued work, then ends the thread (when it was ever started). A thread still
  // held after `kPatience`, or already known to be held, is left to end on its own. May be
  // called on the thread itself (its last work let go of the owner).
  ~AudioThread();
  AudioThread(const AudioThread&) = delete;
  AudioThread& operator=(const AudioThread&) = delete;

  static constexpr std::chrono::milliseconds kPatience{2'000};

  // Runs `work` on the audio thread and waits for it, at most `patience`. True when it ran in
  // time; otherwise it still runs later, so it must own (or share) whatever it uses.
  // Requires: not called on that thread.
  bool run(std::function<void()> work, std::chrono::milliseconds patience = kPatience);
  // Runs `work` on the audio thread later; returns at once.
  void post(std::function<void()> work);
  // Whether the thread was started (by a first `run` or `post`). Before that, nothing has
  // been made on it, so there is nothing to close there.
  bool started() const { return m_started.load(); }
  // The object that lives on the audio thread: a parent and context for its timers.
  QObject* context() { return m_context; }

 private:
  void start();
  static void keep(QThread* thread);

  // Heap objects: a thread that does not end in time is left running, and so are they.
  QThread* m_thread;
  QObject* m_context;
  std::once_flag m_once;
  std::atomic<bool> m_started = false;
  // How many works ran past their caller's patience and have not ended yet.
  std::shared_ptr<std::atomic<int>> m_late = std::make_shared<std::atomic<int>>(0);
};

}  // namespace tovik::detail
