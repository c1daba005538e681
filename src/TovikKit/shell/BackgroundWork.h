#pragma once
// BackgroundWork: the shell's blocking outside calls (a sign-in link, a ticket lookup) on
// threads of their own, so the main thread never waits on them. A thread ends with its work
// and frees its stack then; nothing is kept until quit. Spare threads may be started ahead for
// the next works (see startSpares); each ends with the one work it gets, or at stop. Stopping asks every running work to
// stop and waits for them at most `quitLimit` in all: a work that ignores its stop is left to
// end by itself, so it must own what it uses.
//
// `run` and `stop` are called on one thread (the main thread); the works run anywhere.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace tovik {

class BackgroundWork {
 public:
  struct Options {
    // How long stopping waits for the running works, in all.
    std::chrono::milliseconds quitLimit = std::chrono::seconds(1);
  };

  BackgroundWork() : BackgroundWork(Options{}) {}
  explicit BackgroundWork(Options options);
  // Stops (see stop).
  ~BackgroundWork();
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

  // Starts `work` on a thread of its own (a waiting spare when there is one); it gets the
  // stop asked for by `stop`.
  void run(std::function<void(std::stop_token)> work);
  // Starts `count` spare threads, each waiting for one work of the next runs; one thread is
  // started here and starts the rest. A launch starts its workers while others of them load
  // libraries, and starting a thread waits for the loader's lock meanwhile: spares started
  // before any of that leave the main thread nothing to wait for.
  void startSpares(size_t count);
  // Asks every work to stop and waits for them, at most quitLimit. Later runs are refused.
  // Returns whether all ended in time.
  bool stop();
  // The works started and not yet ended.
  size_t running() const;

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable ended;
    std::condition_variable handedOut;
    // Guarded by mutex.
    size_t running = 0;
    // Spares waiting, and the works handed to them not yet taken.
    size_t idleSpares = 0;
    std::deque<std::function<void(std::stop_token)>> forSpares;
    std::stop_source stop;
  };
  // A spare's life: waits for one work (or the stop), runs it, ends.
  static void spare(const std::shared_ptr<Shared>& shared);
  // Runs `work` and counts it ended: the count is how stopping knows.
  static void runCounted(const std::shared_ptr<Shared>& shared, const std::function<void(std::stop_token)>& work);

  const Options m_options;
  const std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

}  // namespace tovik
