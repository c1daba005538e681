/*
 * Builds null-terminated lists for exec, moves descriptors out of the low numbers, and waits for a
 * child on a detached thread.
 */
#include "TovikKit/terminal/Spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

namespace tovik::terminal::detail {

ExecList::ExecList(std::vector<std::string> items) : m_items(std::move(items)) {
  // Pointers are taken once the strings sit in m_items; growing that vector later could leave them
  // dangling.
  for (std::string& item : m_items) m_pointers.push_back(item.data());
  m_pointers.push_back(nullptr);
}

ExecList::ExecList(const Environment& environment)
    : ExecList([&] {
        std::vector<std::string> items;
        for (const auto& [name, value] : environment) items.push_back(name + "=" + value);
        return items;
      }()) {}

FileDescriptor highDescriptor(FileDescriptor fd) {
  if (!fd.valid() || fd.get() >= 10) return fd;
  // Descriptor 3, say, becomes 10 or higher, and the old one closes with `fd`; if fcntl fails, the
  // result is invalid.
  FileDescriptor moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 10));
  return moved;
}

void reapInBackground(pid_t pid, std::chrono::milliseconds grace) {
  std::thread([pid, grace] {
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline) {
      pid_t r = ::waitpid(pid, nullptr, WNOHANG);
      // Once the child is reaped its pid may be reused, so the kills below must not run.
      if (r == pid || (r < 0 && errno != EINTR)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace tovik::terminal::detail
