/*
 * Matches tool results with those waiting for them, whichever side comes first. An id is never in
 * both maps: a result is stored only when nobody waits, and a waiter only when no result is
 * stored. Callbacks run after the lock is released, so one may call the exchange again without
 * deadlock.
 */
#include "Brains/ToolExchange.h"

#include <condition_variable>
#include <memory>

namespace tovik {

void ToolExchange::provide(ToolResult result) {
  std::vector<Waiter> woken;
  {
    std::lock_guard lock(m_mutex);
    if (auto it = m_waiters.find(result.callID); it != m_waiters.end()) {
      woken = std::move(it->second);
      m_waiters.erase(it);
    } else {
      m_results[result.callID] = result;
      return;
    }
  }
  for (auto& waiter : woken) waiter(result);
}

void ToolExchange::whenResult(const std::string& id, Waiter waiter) {
  std::optional<ToolResult> answer;
  {
    std::lock_guard lock(m_mutex);
    // Checked before m_closed, so a stored result is still handed out after closing.
    if (auto it = m_results.find(id); it != m_results.end()) {
      answer = std::move(it->second);
      m_results.erase(it);
    } else if (!m_closed) {
      m_waiters[id].push_back(std::move(waiter));
      return;
    }
  }
  waiter(std::move(answer));
}

std::optional<ToolResult> ToolExchange::result(const std::string& id, std::stop_token stop) {
  struct Slot {
    std::mutex mutex;
    std::condition_variable_any ready;
    bool done = false;
    std::optional<ToolResult> value;
  };
  // Shared with the callback, which can stay registered after a stop request has ended this call.
  auto slot = std::make_shared<Slot>();
  whenResult(id, [slot](std::optional<ToolResult> value) {
    {
      std::lock_guard lock(slot->mutex);
      slot->done = true;
      slot->value = std::move(value);
    }
    slot->ready.notify_all();
  });
  std::unique_lock lock(slot->mutex);
  // The predicate also covers an answer that arrived before the wait began.
  slot->ready.wait(lock, stop, [&] { return slot->done; });
  return slot->done ? std::move(slot->value) : std::nullopt;
}

void ToolExchange::close() {
  std::map<std::string, std::vector<Waiter>> woken;
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    woken.swap(m_waiters);
  }
  for (auto& [id, waiters] : woken)
    for (auto& waiter : waiters) waiter(std::nullopt);
}

}  // namespace tovik
