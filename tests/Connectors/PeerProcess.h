#pragma once
// Test helpers: a peer program run in its own process group with its standard error read
// for "NAME=value" lines, a free loopback port, and a stand-in browser (curl keeping
// cookies, following redirects) started in the background.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tovik::test {

class PeerProcess {
 public:
  // Starts `argv` with `environment` added ("NAME=value" entries).
  PeerProcess(std::vector<std::string> argv, std::vector<std::string> environment = {}) {
    int in[2], err[2];
    (void)!::pipe2(in, O_CLOEXEC);
    (void)!::pipe2(err, O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 makes the child lead a new group whose id is its own pid, so a signal to `-m_pid`
    // also reaches its descendants and spares the test.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default for the
    // peer.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (auto& extra : environment) env.push_back(extra);
    std::vector<char*> envp, args;
    // Pointers are taken once `env` is complete, since a later push_back could move the strings.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // `argv` must hold at least the program name. On failure -1 keeps later code from signalling,
    // and the reader soon meets end of file.
    if (::posix_spawnp(&m_pid, args[0], &actions, &attributes, args.data(), envp.data()) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[0]);
    ::close(err[1]);
    // Held open unwritten, so a peer reading its input doesn't see end of file before destruction.
    m_input = in[1];
    m_reader = std::thread([this, fd = err[0]] {
      std::string pending;
      char chunk[4096];
      ssize_t count;
      while ((count = ::read(fd, chunk, sizeof chunk)) > 0) {
        pending.append(chunk, static_cast<size_t>(count));
        size_t newline;
        // One read may bring several lines or part of one; the unfinished tail stays in `pending`
        // for the next read.
        while ((newline = pending.find('\n')) != std::string::npos) {
          std::string line = pending.substr(0, newline);
          pending.erase(0, newline + 1);
          std::lock_guard guard(m_lock);
          m_log += line + "\n";
          if (auto equals = line.find('='); line.starts_with("TOVIK_") && equals != std::string::npos) {
            // Splits at the first equals sign: "TOVIK_A=b=c" stores "b=c" under "TOVIK_A". A
            // repeated name keeps its latest value.
            m_values[line.substr(0, equals)] = line.substr(equals + 1);
          } else if (line.starts_with("TOVIK_")) {
            m_values[line] = "";
          }
          m_changed.notify_all();
        }
      }
      ::close(fd);
      std::lock_guard guard(m_lock);
      m_ended = true;
      m_changed.notify_all();
    });
  }

  ~PeerProcess() {
    if (m_input >= 0) ::close(m_input);
    if (m_pid > 0) {
      ::kill(-m_pid, SIGTERM);
      // Allows about two seconds (100 waits of 20 ms) before SIGKILL.
      for (int i = 0; i < 100; ++i) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
          m_pid = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (m_pid > 0) {
        ::kill(-m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
      }
    }
    if (m_reader.joinable()) m_reader.join();
  }

  // Ends the peer at once, as a crash would.
  void killNow() {
    // Leaves the process unreaped, so `m_pid` stays valid for the destructor.
    if (m_pid > 0) ::kill(-m_pid, SIGKILL);
  }

  // The value printed as "NAME=value" (or "" for a bare "NAME"), waiting up to `limit`.
  std::optional<std::string> value(const std::string& name,
                                   std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock guard(m_lock);
    // `m_ended` cuts the wait short when the peer exits without printing the name.
    m_changed.wait_for(guard, limit, [&] { return m_values.contains(name) || m_ended; });
    auto it = m_values.find(name);
    if (it == m_values.end()) return std::nullopt;
    return it->second;
  }
  std::string log() {
    std::lock_guard guard(m_lock);
    return m_log;
  }

 private:
  pid_t m_pid = -1;
  int m_input = -1;
  std::thread m_reader;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::map<std::string, std::string> m_values;
  std::string m_log;
  bool m_ended = false;
};

// A loopback port that was free a moment ago.
inline uint16_t freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed port asks the kernel to choose one, which getsockname then reads back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A browser stand-in: each `open` runs curl on the address in the background.
class CurlBrowser {
 public:
  ~CurlBrowser() {
    for (auto& run : m_runs) run.join();
  }
  std::function<void(const std::string&)> opener() {
    // Captures `this`, so the browser must outlive the returned function.
    return [this](const std::string& url) {
      std::lock_guard guard(m_lock);
      m_opened.push_back(url);
      m_runs.emplace_back([url] {
        PeerProcess curl({"curl", "-sS", "-L", "--max-redirs", "10", "--max-time", "30", "-b", "", "-o", "/dev/null", url});
        // Without this wait, `curl` would be destroyed, and so sent SIGTERM, right after starting.
        curl.value("TOVIK_NEVER", std::chrono::seconds(30));  // waits for curl to end
      });
    };
  }
  std::vector<std::string> opened() {
    std::lock_guard guard(m_lock);
    return m_opened;
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_opened;
  std::vector<std::thread> m_runs;
};

}  // namespace tovik::test
