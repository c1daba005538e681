#pragma once
// DeletionLog: the names of memory objects deleted on this device and not yet dealt with by a
// sync pass, kept in "deleted.json" (a sorted JSON array). The memory adds names while it
// holds its own lock; the sync engine reads and removes them. Lock order: the memory's lock,
// then this log's, never the reverse; the log calls nothing else while it holds its lock.

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tovik {

class DeletionLog {
 public:
  // Loads the file; a missing or unreadable one gives an empty log and is left untouched.
  explicit DeletionLog(std::filesystem::path file);

  std::set<std::string> all() const;
  bool contains(const std::string& name) const;
  // Adds the names and saves, on every call.
  void add(const std::vector<std::string>& names);
  // Removes the name; saves only when it was there.
  void remove(const std::string& name);

 private:
  void save();  // requires m_lock

  const std::filesystem::path m_file;
  mutable std::mutex m_lock;
  // Guarded by m_lock:
  std::set<std::string> m_names;
};

}  // namespace tovik
