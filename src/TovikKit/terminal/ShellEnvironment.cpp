/*
 * Runs a shell that prints its variables and turns the output into a map. resolve drives the
 * capture: it keeps this process's environment as a fallback, starts the shell on a pipe, collects
 * bytes until the pipe ends, the shell exits, or time or size runs out, and gives a complete
 * capture to parse. A failure at any of these stages yields the fallback, so callers get a map and
 * no error. forCommands then adjusts such a map for running commands.
 */
#include "TovikKit/terminal/ShellEnvironment.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <set>

#include "AssistantCore/Text.h"
#include "TovikKit/terminal/Spawn.h"

extern char** environ;

namespace tovik::terminal::ShellEnvironment {

namespace {

using detail::FileDescriptor;

constexpr const char* kFallbackShell = "/bin/sh";
// The capture line: the shell's own printf turns \036 into the marker byte 0x1E.
constexpr const char* kCaptureLine = "printf '\\036'; env -0";
// Start-up files may print text before the capture line runs; the marker tells that text from the
// variables.
constexpr char kMarker = 0x1E;

// Goes by the file name alone: "/usr/bin/zsh" is looked up as "zsh" and passes, "/usr/bin/fish"
// does not.
bool isPosixShell(const std::string& path) {
  static const std::set<std::string> kPosix{"sh", "bash", "zsh", "dash", "ksh", "ksh93", "mksh",
                                            "pdksh", "ash", "busybox", "yash", "posh", "lksh", "rbash"};
  return kPosix.contains(std::filesystem::path(path).filename().string());
}

// Spawns the capture shell in a session of its own with its output on a pipe.
// Returns the pid and the pipe's read end, or -1 when it could not start.
std::pair<pid_t, FileDescriptor> spawnCapture(const std::string& shell) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {-1, FileDescriptor()};
  FileDescriptor out(ends[0]);
  FileDescriptor in = detail::highDescriptor(FileDescriptor(ends[1]));
  if (!in.valid()) return {-1, FileDescriptor()};

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return {-1, FileDescriptor()};
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return {-1, FileDescriptor()};
  }
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, in.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // File actions run in the order they were added, so the pipe must become descriptor 1 before
  // everything from 3 up is closed.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Ignored signals and the signal mask survive exec, so both are reset. The new session makes the
  // pid the process group id too, which resolve needs to signal the whole group.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  detail::ExecList arguments({shell, "-ilc", kCaptureLine});
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, shell.c_str(), &actions, &attributes, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return {-1, FileDescriptor()};
  return {pid, std::move(out)};
}

}  // namespace

std::string loginShell() {
  std::array<char, 4096> buffer;
  passwd entry{};
  passwd* found = nullptr;
  std::string shell;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_shell) {
    // pw_shell points into the local buffer, so the text is copied out.
    shell = found->pw_shell;
  }
  if (shell.empty() || shell.front() != '/' || !isPosixShell(shell) || ::access(shell.c_str(), X_OK) != 0) {
    return kFallbackShell;
  }
  return shell;
}

Environment processEnvironment() {
  Environment out;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view item(*entry);
    const size_t equals = item.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    out[std::string(item.substr(0, equals))] = std::string(item.substr(equals + 1));
  }
  return out;
}

Environment resolve(std::chrono::milliseconds timeout, const std::string& shell) {
  Environment fallback = processEnvironment();
  auto [pid, out] = spawnCapture(shell);
  if (pid < 0) return fallback;

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string bytes;
  bool finished = false;  // the pipe reached its end, or the shell ended and was drained
  bool shellEnded = false;
  char buffer[65536];
  while (!finished && bytes.size() <= kCaptureLimit) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd entry{out.get(), POLLIN, 0};
    // Waits at most 50 ms at a time, so the shell's end is noticed even if the pipe stays open and
    // silent; with 20 ms left it waits 20.
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      const ssize_t n = ::read(out.get(), buffer, sizeof buffer);
      if (n > 0) {
        bytes.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) finished = true;
      else if (errno != EINTR && errno != EAGAIN) break;
      continue;
    }
    // A start-up file may leave a daemon holding the pipe: once the shell has ended and
    // nothing more is waiting, what was read is the whole answer.
    if (shellEnded) {
      finished = true;
    } else if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      // Only sets the flag: the next round polls again, so output written just before the exit is
      // still read.
      shellEnded = true;
    }
  }
  // Once waitpid has reaped the shell, its pid may be reused, so it must not be signalled or
  // waited for again. A shell whose pipe has ended gets no SIGTERM here.
  if (!shellEnded) {
    if (!finished) ::kill(-pid, SIGTERM);
    detail::reapInBackground(pid, std::chrono::seconds(2));
  }
  // A partial capture is dropped whole, since it could stop in the middle of a variable.
  if (!finished || bytes.size() > kCaptureLimit) return fallback;
  return parse(bytes).value_or(std::move(fallback));
}

std::optional<Environment> parse(std::string_view bytes) {
  const size_t marker = bytes.find(kMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  Environment out;
  std::string_view rest = bytes.substr(marker + 1);
  while (!rest.empty()) {
    const size_t nul = rest.find('\0');
    // Without a closing NUL, the rest of the bytes is the last piece. After the marker, "A=1",
    // NUL, "B=x=y" gives A as "1" and B as "x=y", because the split is at the first "=".
    const std::string_view piece = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    if (piece.empty()) continue;
    const std::string entry = tovik::text::validUTF8(piece);
    const size_t equals = entry.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    out[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Works on its own copy. A dumb terminal keeps programs from sending cursor control, and cat as
// pager keeps them from waiting for a key.
Environment forCommands(Environment environment) {
  environment["TERM"] = "dumb";
  environment["PAGER"] = "cat";
  environment["GIT_PAGER"] = "cat";
  environment["NO_COLOR"] = "1";
  return environment;
}

}  // namespace tovik::terminal::ShellEnvironment
