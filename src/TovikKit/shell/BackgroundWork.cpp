#include "TovikKit/shell/BackgroundWork.h"

#include <thread>

#include "AssistantCore/Log.h"

namespace tovik {

BackgroundWork::BackgroundWork(Options options) : m_options(options) {}

BackgroundWork::~BackgroundWork() { stop(); }

void BackgroundWork::run(std::function<void(std::stop_token)> work) {
  if (m_shared->stop.stop_requested()) return;
  {
    std::lock_guard lock(m_shared->mutex);
    ++m_shared->running;
    if (m_shared->idleSpares > 0) {
      --m_shared->idleSpares;
      m_shared->forSpares.push_back(std::move(work));
      m_shared->handedOut.notify_one();
      return;
    }
  }
  // Detached: the thread's end frees it; the shared count is how stopping knows it ended.
  std::thread([shared = m_shared, work = std::move(work)] { runCounted(shared, work); }).detach();
}

void BackgroundWork::startSpares(size_t count) {
  if (count == 0 || m_shared->stop.stop_requested()) return;
  {
    // Counted now: works run from here on wait for a spare even before its thread is up.
    std::lock_guard lock(m_shared->mutex);
    m_shared->idleSpares += count;
  }
  // One thread starts the others: a thread start costs the caller hundreds of microseconds on
  // some machines. Every spare is started even after a stop, so no work handed out is left.
  std::thread([shared = m_shared, count] {
    for (size_t i = 1; i < count; ++i) std::thread([shared] { spare(shared); }).detach();
    spare(shared);
  }).detach();
}

void BackgroundWork::spare(const std::shared_ptr<Shared>& shared) {
  std::function<void(std::stop_token)> work;
  {
    std::unique_lock lock(shared->mutex);
    shared->handedOut.wait(lock, [&] { return !shared->forSpares.empty() || shared->stop.stop_requested(); });
    // Stopped with nothing for it: the spare ends unused.
    if (shared->forSpares.empty()) return;
    work = std::move(shared->forSpares.front());
    shared->forSpares.pop_front();
  }
  runCounted(shared, work);
}

void BackgroundWork::runCounted(const std::shared_ptr<Shared>& shared,
                                const std::function<void(std::stop_token)>& work) {
  work(shared->stop.get_token());
  std::lock_guard lock(shared->mutex);
  --shared->running;
  shared->ended.notify_all();
}

bool BackgroundWork::stop() {
  m_shared->stop.request_stop();
  {
    // Idle spares end now; works already handed to one are run, as any running work.
    std::lock_guard lock(m_shared->mutex);
    m_shared->handedOut.notify_all();
  }
  std::unique_lock lock(m_shared->mutex);
  const bool ended =
      m_shared->ended.wait_for(lock, m_options.quitLimit, [this] { return m_shared->running == 0; });
  if (!ended) log().warn("{} background calls did not stop in time; not waiting for them", m_shared->running);
  return ended;
}

size_t BackgroundWork::running() const {
  std::lock_guard lock(m_shared->mutex);
  return m_shared->running;
}

}  // namespace tovik
