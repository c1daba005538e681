#include "TovikKit/session/BackgroundSaves.h"

#include <algorithm>

namespace tovik {

namespace {

constexpr const char* kSettingsName = "\x01settings";

}  // namespace

BackgroundSaves::BackgroundSaves(std::shared_ptr<ConversationStore> conversations,
                                 std::shared_ptr<SettingsStore> settings)
    : m_conversations(std::move(conversations)),
      m_settings(std::move(settings)),
      m_thread([this](std::stop_token stop) { run(stop); }) {}

BackgroundSaves::~BackgroundSaves() {
  {
    std::lock_guard lock(m_mutex);
    m_ending = true;
  }
  m_changed.notify_all();
  m_thread.join();
}

void BackgroundSaves::saveHistory(const std::string& id, std::vector<Message> history) {
  Job job;
  job.write = [store = m_conversations, id](const Job& self) { (void)store->saveHistory(*self.history, id); };
  job.history = std::move(history);
  queue(id, std::move(job));
}

void BackgroundSaves::saveCount(const std::string& id, int64_t count) {
  queue(id, Job{std::nullopt, [store = m_conversations, id, count](const Job&) { (void)store->saveCount(count, id); }});
}

void BackgroundSaves::writeSettings() {
  queue(kSettingsName, Job{std::nullopt, [settings = m_settings](const Job&) { settings->writeHeld(); }});
}

void BackgroundSaves::queue(const std::string& name, Job job) {
  {
    std::lock_guard lock(m_mutex);
    const auto [slot, added] = m_queued.insert_or_assign(name, std::move(job));
    if (added) m_order.push_back(name);
  }
  m_changed.notify_all();
}

std::optional<std::vector<Message>> BackgroundSaves::queuedHistory(const std::string& id) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_queued.find(id);
  if (found != m_queued.end()) return found->second.history;
  // Taken by the writer but not on disk yet.
  if (m_writing == id && m_inFlight) return m_inFlight->history;
  return std::nullopt;
}

void BackgroundSaves::forget(const std::string& id) {
  std::unique_lock lock(m_mutex);
  if (m_queued.erase(id) > 0) std::erase(m_order, id);
  m_changed.wait(lock, [&] { return m_writing != id; });
}

void BackgroundSaves::settle() {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [&] { return m_queued.empty() && !m_writing; });
}

void BackgroundSaves::run(std::stop_token) {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [&] { return m_ending || !m_order.empty(); });
    if (m_order.empty()) return;  // ending, with nothing left to write
    std::string name = std::move(m_order.front());
    m_order.pop_front();
    auto job = std::make_shared<const Job>(std::move(m_queued.extract(name).mapped()));
    m_writing = name;
    m_inFlight = job;
    lock.unlock();
    job->write(*job);
    lock.lock();
    m_writing.reset();
    m_inFlight.reset();
    m_changed.notify_all();
  }
}

}  // namespace tovik
