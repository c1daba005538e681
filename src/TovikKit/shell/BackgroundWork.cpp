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
  }
  // Detached: the thread's end frees it; the shared count is how stopping knows it ended.
  std::thread([shared = m_shared, work = std::move(work)] {
    work(shared->stop.get_token());
    std::lock_guard lock(shared->mutex);
    --shared->running;
    shared->ended.notify_all();
  }).detach();
}

bool BackgroundWork::stop() {
  m_shared->stop.request_stop();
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
