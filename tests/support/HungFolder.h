#pragma once
// A folder on a FUSE file system that answers its INIT and nothing after it, as a network mount
// whose server went away: every call under it waits, and no signal ends the wait. Needs root
// and /dev/fuse (available()).
//
// The mount is made in a mount namespace of the calling thread's own (made private, so nothing
// reaches the host's); threads and children started from that thread see it. The server is a
// child process: once it ends (the destructor, its time limit, or the death of the thread that
// made it) the kernel aborts the connection and every waiter gets an error. Not thread-safe.

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

namespace tovik::test {

class HungFolder {
 public:
  // Whether this process may mount one.
  static bool available() { return ::geteuid() == 0 && ::access("/dev/fuse", R_OK | W_OK) == 0; }

  // Mounts it on `path` (made when missing); the server ends by itself after `lifetime`, so a
  // test of code that waits for ever still ends. ok() tells whether it worked.
  explicit HungFolder(std::filesystem::path path, std::chrono::seconds lifetime = std::chrono::seconds(60))
      : m_path(std::move(path)) {
    std::error_code ignored;
    std::filesystem::create_directories(m_path, ignored);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device < 0) return;
    const std::string options = "fd=" + std::to_string(device) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
    if (::mount("hungfolder", m_path.c_str(), "fuse.hungfolder", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      ::close(device);
      return;
    }
    m_mounted = true;
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
      ::close(device);
      return;
    }
    const pid_t parent = ::getpid();
    m_server = ::fork();
    if (m_server == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(0);
      ::alarm(static_cast<unsigned>(lifetime.count()));
      serve(device, ready[1]);
    }
    // Only the server holds the connection now: its end aborts it.
    ::close(device);
    ::close(ready[1]);
    pollfd answered{ready[0], POLLIN, 0};
    char byte = 0;
    m_ready = m_server > 0 && ::poll(&answered, 1, 5000) == 1 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }

  ~HungFolder() {
    end();
    if (m_mounted) ::umount2(m_path.c_str(), MNT_DETACH);
  }

  HungFolder(const HungFolder&) = delete;
  HungFolder& operator=(const HungFolder&) = delete;

  bool ok() const { return m_ready; }
  const std::filesystem::path& path() const { return m_path; }

  // The server goes: every call waiting under the folder gets an error.
  void end() {
    if (m_server <= 0) return;
    ::kill(m_server, SIGKILL);
    while (::waitpid(m_server, nullptr, 0) < 0 && errno == EINTR) {
    }
    m_server = -1;
  }

 private:
  // Runs in the forked child: system calls only.
  [[noreturn]] static void serve(int device, int ready) {
    static char request[1 << 20];
    while (true) {
      const ssize_t n = ::read(device, request, sizeof request);
      if (n < 0 && errno == EINTR) continue;
      if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) ::_exit(0);
      fuse_in_header header;
      std::memcpy(&header, request, sizeof header);
      if (header.opcode != FUSE_INIT) continue;  // never answered
      fuse_init_in asked;
      std::memcpy(&asked, request + sizeof header, sizeof asked);
      struct {
        fuse_out_header header;
        fuse_init_out init;
      } reply{};
      reply.header.len = sizeof reply;
      reply.header.unique = header.unique;
      reply.init.major = FUSE_KERNEL_VERSION;
      reply.init.minor = std::min<uint32_t>(asked.minor, FUSE_KERNEL_MINOR_VERSION);
      reply.init.max_background = 1;
      reply.init.congestion_threshold = 1;
      reply.init.max_write = 4096;
      reply.init.time_gran = 1;
      if (::write(device, &reply, sizeof reply) != static_cast<ssize_t>(sizeof reply)) ::_exit(1);
      [[maybe_unused]] auto told = ::write(ready, "r", 1);
    }
  }

  std::filesystem::path m_path;
  bool m_mounted = false;
  bool m_ready = false;
  pid_t m_server = -1;
};

}  // namespace tovik::test
