#pragma once
// SecretsDue: the connections whose keyring items must still be deleted, kept in a small
// file beside the settings so that a keyring that does not answer today is cleaned up once
// it answers, in this run or a later one. A connection's items go in here before any keyring
// call that may leave them behind (a removal, an addition that may be given up) and leave it
// once the keyring has deleted them or they belong to a connection that exists.
//
// Thread-safe. The file is read and written only by the members that say so; call those off
// the main thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "AssistantCore/KeptRecord.h"

namespace tovik {

class SecretsDue {
 public:
  // The record's largest file, and the most connections it keeps.
  static constexpr size_t kLargestFile = 64 * 1024;
  static constexpr size_t kMostEntries = 500;

  // `file` empty: kept in memory only.
  explicit SecretsDue(std::filesystem::path file);

  // The connections that exist now, whose items are never deleted. Memory only.
  void setLive(std::set<std::string> ids);

  // Writes the file: `id` is due, but not before `release` (its keyring write is under way).
  void hold(const std::string& id);
  // Writes the file: `id` is due now and no longer exists.
  void owe(const std::string& id);
  // Writes the file: nothing is due for `id` (the keyring deleted its items, or they are a
  // connection's that was added after all).
  void drop(const std::string& id);
  // `id` is left for a later run (the keyring is locked and asking again would prompt again).
  void park(const std::string& id);

  // One keyring write or deletion of a connection's items at a time: a deletion asked before
  // the same id's items are kept again never lands after them.
  [[nodiscard]] std::unique_lock<std::mutex> turn() { return std::unique_lock(m_turn); }
  // Under the turn: `id`'s items were just kept for a connection being added, which counts as
  // existing from now on. Memory only.
  void kept(const std::string& id);
  // How often `id`'s items were kept in this run: a deletion asked at an older count is stale.
  uint64_t keeps(const std::string& id) const;
  // Under the turn, before a deletion: `id` is still due now.
  bool stillReady(const std::string& id) const;

  // Reads the file the first time. The connections due now: not held, parked or live.
  std::vector<std::string> ready();
  // Everything recorded, held and parked ones too (reads the file the first time).
  std::vector<std::string> recorded();

  // One deleter at a time: `claim` answers whether the caller became it; `release` lets go
  // unless more became ready meanwhile, in which case the caller stays the deleter.
  bool claim();
  bool release();
  // Waits until `wait` passes, something becomes ready, or the stop.
  void pause(std::chrono::milliseconds wait, std::stop_token stop);

 private:
  void loadLocked();
  void saveLocked();
  bool anyReadyLocked() const;

  // None: kept in memory only.
  const std::unique_ptr<KeptRecord> m_file;
  mutable std::mutex m_lock;
  std::condition_variable_any m_changed;
  // Guarded by m_lock:
  bool m_loaded = false;
  std::set<std::string> m_due;
  std::set<std::string> m_held;
  std::set<std::string> m_parked;
  std::map<std::string, uint64_t> m_keeps;
  bool m_claimed = false;
  int m_wakes = 0;
  // The main thread sets it, so it never waits behind a write of the file. Taken after m_lock.
  mutable std::mutex m_liveLock;
  std::set<std::string> m_live;
  std::mutex m_turn;
};

}  // namespace tovik
