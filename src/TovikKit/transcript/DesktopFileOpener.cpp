#include "TovikKit/transcript/DesktopFileOpener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "Net/URLParts.h"
#include "TovikKit/transcript/ChatLinks.h"

extern char** environ;

namespace tovik {

namespace {

// Starts the program with its standard streams on /dev/null, in a session of its own when
// `detach`. Gives its pid, or none when it could not be started.
std::optional<pid_t> spawn(const std::vector<std::string>& argv, bool detach) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (detach) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  return pid;
}

// Starts the program detached and reaps it on a thread of its own, which nothing waits for.
void startDetached(const std::vector<std::string>& argv) {
  const auto pid = spawn(argv, true);
  if (!pid) return;
  std::thread([pid = *pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// Runs the program and waits for it at most `limit`, killing it after that. Gives its exit
// status, or -1 when it could not be started, did not exit normally or overran.
int runWithin(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  const auto pid = spawn(argv, false);
  if (!pid) return -1;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(*pid, &status, WNOHANG);
    if (done == *pid) break;
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(*pid, SIGKILL);
      while (::waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<std::string> realPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

std::string parentFolder(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

bool isWebAddress(const std::string& address) {
  auto parts = net::URLParts::parse(address, net::URLParts::Options::chatLink());
  if (!parts || !parts->scheme || !parts->host || parts->host->empty()) return false;
  std::string scheme = *parts->scheme;
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "https" || scheme == "http";
}

}  // namespace

DesktopFileOpener::DesktopFileOpener() : DesktopFileOpener(Options{}) {}

DesktopFileOpener::DesktopFileOpener(Options options) : m_options(std::move(options)) {}

DesktopFileOpener::~DesktopFileOpener() = default;

void DesktopFileOpener::openAddress(const std::string& address) {
  if (!isWebAddress(address)) return;
  startDetached({m_options.opener, address});
}

void DesktopFileOpener::open(const std::string& path) {
  // The item may have changed since the link was judged: look at its real target now.
  auto real = realPath(path);
  if (!real) return;
  auto kind = ChatLinks::kindOnDisk(*real);
  if (!kind) return;
  if (*kind == ChatLinks::FileKind::other) {
    reveal(*real);
    return;
  }
  startDetached({m_options.opener, *real});
}

void DesktopFileOpener::reveal(const std::string& path) {
  if (!path.starts_with("/")) return;
  // Every character outside the unreserved set is escaped, so the list literal below
  // cannot be broken out of by a quote in the path.
  std::string uri = "file://" + net::percentEncode(path, "/");
  std::vector<std::string> call{m_options.dbusCaller, "call", "--session", "--timeout",
                                std::to_string(m_options.dbusTimeoutSeconds), "--dest", "org.freedesktop.FileManager1",
                                "--object-path", "/org/freedesktop/FileManager1", "--method",
                                "org.freedesktop.FileManager1.ShowItems", "['" + uri + "']", ""};
  // The call's own limit, and a little more for the program to start and end.
  const auto limit = std::chrono::seconds(m_options.dbusTimeoutSeconds) + std::chrono::seconds(2);
  std::thread([call = std::move(call), limit, opener = m_options.opener, folder = parentFolder(path)] {
    if (runWithin(call, limit) != 0) startDetached({opener, folder});
  }).detach();
}

}  // namespace tovik
