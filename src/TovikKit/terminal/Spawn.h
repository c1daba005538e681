#pragma once
// Small helpers shared by the shell command and the login-environment capture: a descriptor
// that closes itself, the environment as an exec list, and reaping a child in the background.
// Not part of the module's surface.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "TovikKit/terminal/ShellEnvironment.h"

namespace tovik::terminal::detail {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      m_fd = other.release();
    }
    return *this;
  }
  [[nodiscard]] int get() const { return m_fd; }
  [[nodiscard]] bool valid() const { return m_fd >= 0; }
  int release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  void reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
};

// "name=value" strings and the null-terminated pointer list execve wants; the pointers
// stay valid as long as the object.
class ExecList {
 public:
  explicit ExecList(std::vector<std::string> items);
  explicit ExecList(const Environment& environment);
  [[nodiscard]] char* const* data() { return m_pointers.data(); }

 private:
  std::vector<std::string> m_items;
  std::vector<char*> m_pointers;
};

// Moves a descriptor to a number of at least 10, close-on-exec, so a spawn's file actions
// never duplicate a descriptor onto itself.
[[nodiscard]] FileDescriptor highDescriptor(FileDescriptor fd);

// Reaps `pid` on a detached thread. After `grace` its process group gets SIGKILL.
void reapInBackground(pid_t pid, std::chrono::milliseconds grace);

}  // namespace tovik::terminal::detail
