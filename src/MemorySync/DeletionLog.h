#pragma once
// DeletionLog: the names of memory objects deleted on this device and not yet dealt with by a
// sync pass, kept in "deleted.json" (a sorted JSON array). The memory adds names while it
// holds its own lock; the sync engine reads and removes them. Lock order: the memory's lock,
// then this log's, never the reverse; the log calls nothing else while it holds its lock.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tovik {

class DeletionLog {
 public:
  // Touches no file: it is read at the first use, on the thread of that use (the log is made on
  // the main thread as the sync starts). A missing, unreadable or oversized one gives an empty
  // log and is left untouched until the next save.
  explicit DeletionLog(std::filesystem::path file);

  // The most bytes of the file read: far more names than a memory holds.
  static constexpr uintmax_t kLimit = 64ull * 1024 * 1024;

  std::set<std::string> all() const;
  bool contains(const std::string& name) const;
  // Adds the names and saves, on every call.
  void add(const std::vector<std::string>& names);
  // Removes the name; saves only when it was there.
  void remove(const std::string& name);

 private:
  void save();  // requires m_lock
  void load() const;  // requires m_lock

  const std::filesystem::path m_file;
  mutable std::mutex m_lock;
  // Guarded by m_lock:
  mutable std::set<std::string> m_names;
  mutable bool m_loaded = false;
};

}  // namespace tovik
