#pragma once
// InMemoryRemote: the whole memory remote contract kept in memory, the reference behaviour
// the sync engine runs against without a service. Besides the contract it can sign in and
// out, plant a kept key, expire change tokens, fail after a number of calls, limit the
// account's room, and show or damage what it stores.
// Thread-safe: one lock; every operation runs whole under it.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "MemorySync/MemoryRemote.h"

namespace tovik {

class InMemoryRemote final : public MemoryRemote {
 public:
  explicit InMemoryRemote(std::optional<std::string> account) : m_who(std::move(account)) {}

  RemoteResult<std::string> account() override;
  RemoteResult<std::optional<RemoteVault>> vault() override;
  RemoteResult<void> setVault(const RemoteVault& vault) override;
  RemoteResult<RemoteChanges> changes(const std::optional<std::string>& since) override;
  RemoteResult<RemoteFetched> fetch(const std::string& name) override;
  RemoteResult<std::string> save(const std::string& name, const std::string& data, const std::string& sha256,
                                 const std::optional<std::string>& over) override;
  RemoteResult<void> remove(const std::string& name) override;
  RemoteResult<std::optional<std::string>> keptKey() override;
  RemoteResult<void> keepKey(const std::string& key) override;
  RemoteResult<void> forgetKey() override;
  RemoteResult<void> startNewMemory() override;

  // Control, not counted.
  void signIn(std::optional<std::string> who);
  void keep(std::optional<std::string> key);
  void expireTokens();
  // The next n counted calls go through; every later one fails with `problem` (none ends it).
  void fail(int64_t after, std::optional<RemoteProblem> problem);
  void limit(std::optional<int64_t> room);
  std::set<std::string> names() const;
  std::optional<std::string> data(const std::string& name) const;
  // Appends a zero byte to the stored bytes, keeping digest and version.
  void damage(const std::string& name);
  int64_t calls() const;

 private:
  struct Kept {
    std::string data;
    std::string sha256;
    std::string version;
  };
  // Counts the call; the planned problem once the count has passed it. Requires m_lock.
  std::optional<RemoteProblem> count();

  mutable std::mutex m_lock;
  // Guarded by m_lock:
  std::optional<std::string> m_who;
  std::optional<RemoteVault> m_card;
  std::optional<std::string> m_key;
  std::map<std::string, Kept> m_objects;
  std::map<std::string, int64_t> m_touched;
  int64_t m_clock = 0;
  int64_t m_oldest = 0;
  std::optional<std::pair<int64_t, RemoteProblem>> m_failure;
  std::optional<int64_t> m_room;
  int64_t m_calls = 0;
};

// Reads an optional sign and decimal digits, within 64 bits; none for anything else.
std::optional<int64_t> readDecimal64(std::string_view text);

}  // namespace tovik
