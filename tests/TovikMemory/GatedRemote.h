/*
 * Lets a test stop a thread inside fetch and resume it at a chosen moment. A fetch counts its
 * arrival, wakes whoever sits in waitForAFetch, and then sleeps until the gate is open. A test
 * closes the gate, starts the work on another thread, waits for a fetch to arrive, makes its
 * change and opens the gate again. The wait inside fetch has no time limit, so a gate left closed
 * holds that thread for good.
 */
#pragma once
// A memory service with a gate in front of its object fetches, so a sync pass can be caught
// half way; every other call goes straight through to the service behind it.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "MemorySync/MemoryRemote.h"

namespace tovik::testing {

class GatedRemote final : public MemoryRemote {
 public:
  GatedRemote(std::shared_ptr<MemoryRemote> inner, bool open) : m_inner(std::move(inner)), m_open(open) {}
  RemoteResult<std::string> account() override { return m_inner->account(); }
  RemoteResult<std::optional<RemoteVault>> vault() override { return m_inner->vault(); }
  RemoteResult<void> setVault(const RemoteVault& vault) override { return m_inner->setVault(vault); }
  RemoteResult<RemoteChanges> changes(const std::optional<std::string>& since) override { return m_inner->changes(since); }
  RemoteResult<RemoteFetched> fetch(const std::string& name) override {
    std::unique_lock lock(m_mutex);
    ++m_fetches;
    // One condition variable serves both kinds of waiter, so notify_one could wake a held fetch
    // instead of the test.
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_open; });
    // The service is called without the lock, so a slow fetch does not block close, open or
    // another fetch.
    lock.unlock();
    return m_inner->fetch(name);
  }
  RemoteResult<std::string> save(const std::string& name, const std::string& data, const std::string& sha256,
                                 const std::optional<std::string>& over) override {
    return m_inner->save(name, data, sha256, over);
  }
  RemoteResult<void> remove(const std::string& name) override { return m_inner->remove(name); }
  RemoteResult<std::optional<std::string>> keptKey() override { return m_inner->keptKey(); }
  RemoteResult<void> keepKey(const std::string& key) override { return m_inner->keepKey(key); }
  RemoteResult<void> forgetKey() override { return m_inner->forgetKey(); }
  RemoteResult<void> startNewMemory() override { return m_inner->startNewMemory(); }

  void close() {
    std::lock_guard lock(m_mutex);
    m_open = false;
  }
  bool waitForAFetch() {
    std::unique_lock lock(m_mutex);
    // The count is not reset by close(), so after one fetch has arrived this returns true at once.
    // False means 30 seconds went by without one.
    return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_fetches > 0; });
  }
  void open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }

 private:
  const std::shared_ptr<MemoryRemote> m_inner;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_fetches = 0;  // guarded by m_mutex
  bool m_open;        // guarded by m_mutex
};

}  // namespace tovik::testing
