#pragma once
// The threads of this process as /proc lists them: tests of what starts a thread only on
// first use.

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace tovik::test {

// The ids of this process's threads now.
inline std::set<std::string> threadIDs() {
  std::set<std::string> ids;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    ids.insert(entry.path().filename().string());
  }
  return ids;
}

// The threads now running that were not among `before`, by name ("name (id)"), joined by
// ", "; empty when there are none.
inline std::string threadsStartedSince(const std::set<std::string>& before) {
  std::string started;
  for (const std::string& id : threadIDs()) {
    if (before.contains(id)) continue;
    std::ifstream comm("/proc/self/task/" + id + "/comm");
    std::string name;
    std::getline(comm, name);
    started += (started.empty() ? "" : ", ") + name + " (" + id + ")";
  }
  return started;
}

}  // namespace tovik::test
