#pragma once
// Helpers shared by the terminal tests: a private folder, the processes still alive in a
// process group, and this process's children.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tovik::terminal::testing {

// A fresh folder removed at the end of the test.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovik-terminal-XXXXXX").string();
    m_path = ::mkdtemp(pattern.data());
  }
  ~ScratchFolder() {
    std::error_code error;
    std::filesystem::remove_all(m_path, error);
  }
  [[nodiscard]] std::string path() const { return m_path.string(); }

 private:
  std::filesystem::path m_path;
};

struct ProcessInfo {
  pid_t pid;
  char state;
  pid_t parent;
  pid_t group;
};

inline std::vector<ProcessInfo> processes() {
  std::vector<ProcessInfo> out;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Plain reads: a process may vanish while it is read, and streams throw then.
    std::string stat;
    const int fd = ::open((entry.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n > 0) stat.assign(buffer, static_cast<size_t>(n));
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    ProcessInfo info{static_cast<pid_t>(std::stol(name)), 0, 0, 0};
    if (fields >> info.state >> info.parent >> info.group) out.push_back(info);
  }
  return out;
}

// Processes of the group `group` that can still run (zombies not counted).
inline int liveInGroup(pid_t group) {
  int n = 0;
  for (const ProcessInfo& p : processes()) n += p.group == group && p.state != 'Z' && p.state != 'X';
  return n;
}

// Children of this process, zombies included.
inline int childrenOfThisProcess() {
  int n = 0;
  for (const ProcessInfo& p : processes()) n += p.parent == ::getpid();
  return n;
}

// A live process named `name` in the group of a shell this process started.
inline std::optional<pid_t> runningInATab(const std::string& name) {
  const std::vector<ProcessInfo> all = processes();
  std::set<pid_t> shells;
  for (const ProcessInfo& p : all) {
    if (p.parent == ::getpid()) shells.insert(p.pid);
  }
  for (const ProcessInfo& p : all) {
    if (!shells.contains(p.group) || p.state == 'Z' || p.state == 'X') continue;
    std::ifstream comm("/proc/" + std::to_string(p.pid) + "/comm");
    std::string command;
    if (std::getline(comm, command) && command == name) return p.pid;
  }
  return std::nullopt;
}

// Bytes `pid` has written so far; 0 once it is gone.
inline uint64_t bytesWritten(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return 0;
}

// Polls `done` until it holds or `within` passes; `spin` runs between polls.
inline bool eventually(const std::function<bool()>& done, const std::function<void()>& spin = [] {},
                       std::chrono::seconds within = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    spin();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  spin();
  return done();
}

}  // namespace tovik::terminal::testing
