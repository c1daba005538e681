/*
 * Starts other programs with posix_spawn, either to wait for their result or to leave them
 * running. runProcess drives the child from a single poll loop that feeds its input, gathers its
 * output, and watches for its exit, the stop token and the time limit; a child that must end gets
 * SIGTERM and, after a grace period, SIGKILL. launchDetached watches just long enough to catch an
 * early exit and then leaves the child to a waiting thread. Both prepare signals, descriptors,
 * arguments and environment before the spawn, and both must collect the child with waitpid so that
 * no zombie stays behind.
 */
#include "Platform/Subprocess.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tovik::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Owns one file descriptor.
class FD {
 public:
  FD() = default;
  explicit FD(int fd) : m_fd(fd) {}
  // The source is left at -1, so a descriptor has one owner and is closed once.
  FD(FD&& o) noexcept : m_fd(std::exchange(o.m_fd, -1)) {}
  FD& operator=(FD&& o) noexcept {
    reset();
    m_fd = std::exchange(o.m_fd, -1);
    return *this;
  }
  ~FD() { reset(); }
  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  void reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
};

// Inherited entries named in `add` or `remove` are dropped before the additions go in, so no added
// name appears beside its inherited value. A name in both lists ends up with the added value.
std::vector<std::string> buildEnvironment(const std::vector<std::pair<std::string, std::string>>& add,
                                          const std::vector<std::string>& remove) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    std::string_view name = entry.substr(0, eq);
    bool drop = std::any_of(add.begin(), add.end(), [&](const auto& p) { return p.first == name; }) ||
                std::any_of(remove.begin(), remove.end(), [&](const auto& r) { return r == name; });
    if (!drop) out.emplace_back(entry);
  }
  for (const auto& [name, value] : add) out.push_back(name + "=" + value);
  return out;
}

// The pointers lead into the strings' own buffers: `strings` must stay alive and unchanged until
// the spawn has returned. The closing null marks the end of the list for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Spawn attributes: default signal handling and an empty mask in the child, and either a
// new process group or a new session.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  void configure(bool newSession) {
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The action of these two signals cannot be changed, so they are left out of the set.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (newSession) {
      flags |= POSIX_SPAWN_SETSID;
    } else {
      flags |= POSIX_SPAWN_SETPGROUP;
      // Group 0 means a new group whose id is the child's own pid; signalGroup in runProcess
      // relies on it.
      posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);
  }
};

// The descriptor turns readable when the process ends, which lets poll wait for the exit along
// with the pipes. On -1 runProcess looks at short intervals instead.
int pidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// The read and write loops in runProcess go on until EAGAIN; on a blocking pipe they would hang
// there, deaf to the stop token and the time limit.
void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Writes to a pipe whose reader may be gone without letting SIGPIPE end this process: the
// signal is blocked for this thread during the write and a pending one is taken back.
ssize_t writeWithoutSigpipe(int fd, const char* data, size_t size) {
  sigset_t pipeOnly, previous;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
  ssize_t n = ::write(fd, data, size);
  // The calls below may change errno, and the caller needs the value from the write to tell a full
  // pipe from a closed one.
  int saved = errno;
  if (n < 0 && saved == EPIPE) {
    timespec zero{};
    while (sigtimedwait(&pipeOnly, nullptr, &zero) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = saved;
  return n;
}

}  // namespace

// A name with a slash must be an absolute path. Otherwise PATH is searched in order, passing over
// empty and relative entries, so the current folder is not searched through them: with
// "bin::/usr/bin" only /usr/bin is tried.
std::optional<std::string> findExecutable(const std::string& name) {
  auto runnable = [](const std::string& path) {
    // Folders can pass the X_OK test too, hence the check for a regular file.
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (name.front() == '/' && runnable(name)) return name;
    return std::nullopt;
  }
  const char* path = ::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = dir + "/" + name;
      if (runnable(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::expected<SubprocessResult, SubprocessError> runProcess(const std::string& executable,
                                                            const std::vector<std::string>& arguments,
                                                            const SubprocessOptions& options, std::stop_token stop) {
  if (stop.stop_requested()) return std::unexpected(SubprocessError{SubprocessError::Code::cancelled, "stopped"});

  int outPipe[2] = {-1, -1};
  int inPipe[2] = {-1, -1};
  // Close-on-exec keeps these ends out of the child and of programs other threads start; the
  // copies made by dup2 below lose the flag and stay open in the child.
  if (options.captureOutput && ::pipe2(outPipe, O_CLOEXEC) != 0) {
    return std::unexpected(SubprocessError{SubprocessError::Code::cannotStart, std::strerror(errno)});
  }
  FD outRead(outPipe[0]), outWrite(outPipe[1]);
  if (options.input && ::pipe2(inPipe, O_CLOEXEC) != 0) {
    return std::unexpected(SubprocessError{SubprocessError::Code::cannotStart, std::strerror(errno)});
  }
  FD inRead(inPipe[0]), inWrite(inPipe[1]);

  SpawnSetup setup;
  setup.configure(false);
  if (options.input) {
    posix_spawn_file_actions_adddup2(&setup.actions, inRead.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (options.captureOutput) {
    posix_spawn_file_actions_adddup2(&setup.actions, outWrite.get(), 1);
    // Standard error shares the pipe, so messages and results arrive mixed in the one output.
    posix_spawn_file_actions_adddup2(&setup.actions, outWrite.get(), 2);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
  }
  if (options.workingDirectory) {
    // Closed first: a child stuck in the chdir on a dead mount would hold the program's
    // connections and lock open after it quits.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingDirectory->c_str());
  }

  std::vector<std::string> argStrings;
  argStrings.push_back(executable);
  argStrings.insert(argStrings.end(), arguments.begin(), arguments.end());
  auto argv = pointers(argStrings);
  auto envStrings = buildEnvironment(options.environment, options.removeEnvironment);
  auto envp = pointers(envStrings);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, executable.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) {
    // posix_spawn returns the error number itself, so errno is not consulted.
    return std::unexpected(SubprocessError{SubprocessError::Code::cannotStart, std::strerror(rc)});
  }
  const auto launched = Clock::now();
  // While this process held a write end, the output pipe would never report its end. Dropping the
  // read end likewise lets a write fail once the child's side has closed its input.
  outWrite.reset();
  inRead.reset();

  // Wakes the poll below when the stop token is requested.
  FD wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // May run on the thread that requests the stop. It is declared after `wake` and so destroyed
  // first, and its destructor waits for a running callback, so the descriptor is not closed under
  // it.
  std::stop_callback onStop(stop, [&wake] {
    uint64_t one = 1;
    if (wake.valid()) (void)!::write(wake.get(), &one, sizeof one);
  });
  FD pidfd(pidfdOpen(pid));

  if (outRead.valid()) setNonBlocking(outRead.get());
  if (inWrite.valid()) setNonBlocking(inWrite.get());

  std::string output;
  size_t inputOffset = 0;
  bool childDone = false;
  int waitStatus = 0;
  Clock::time_point exitedAt{};
  // The first cause is kept: a stop that comes after the time limit does not change the error.
  std::optional<SubprocessError::Code> reason;
  std::optional<Clock::time_point> termSentAt;
  bool killSent = false;
  // A limit of zero or less means none.
  const std::optional<Clock::time_point> deadline =
      options.timeLimit.count() > 0 ? std::optional(launched + options.timeLimit) : std::nullopt;

  auto signalGroup = [pid](int sig) { ::kill(-pid, sig); };

  while (true) {
    auto now = Clock::now();
    if (!childDone) {
      int st = 0;
      pid_t r = ::waitpid(pid, &st, WNOHANG);
      if (r == pid) {
        childDone = true;
        waitStatus = st;
        exitedAt = now;
        // It stays readable after the exit and would make each later poll return at once.
        pidfd.reset();
      }
    }
    if (!reason && stop.stop_requested()) reason = SubprocessError::Code::cancelled;
    // A child that has already ended is not reported as timed out, even if its output pipe is
    // still open at the deadline.
    if (!reason && deadline && now >= *deadline && !childDone) reason = SubprocessError::Code::timedOut;
    // With a limit of 5 s and a grace of 2 s, SIGTERM goes to the group at about 5 s and SIGKILL
    // at about 7 s, unless the loop has ended by then.
    if (reason && !termSentAt) {
      signalGroup(SIGTERM);
      termSentAt = now;
    }
    if (termSentAt && !killSent && now >= *termSentAt + options.killGrace) {
      signalGroup(SIGKILL);
      killSent = true;
    }
    // A descendant that inherited the pipe can hold it open after the child has gone; the grace
    // period bounds the wait for its output.
    if (childDone && (!outRead.valid() || now >= exitedAt + options.pipeGrace)) break;

    // How long to sleep: until the next thing that can happen on the clock.
    auto wait = std::chrono::milliseconds(250);
    auto until = [&](Clock::time_point t) {
      // The cast cuts off fractions: with 3.7 ms left it gives 3, and the added 1 makes poll wake
      // after the moment instead of just before it.
      auto d = std::chrono::duration_cast<std::chrono::milliseconds>(t - now) + std::chrono::milliseconds(1);
      wait = std::max(std::chrono::milliseconds(0), std::min(wait, d));
    };
    // Without a pidfd nothing wakes poll at the exit, so the waitpid above is tried every 10 ms or
    // so.
    if (!childDone && !pidfd.valid()) wait = std::min(wait, std::chrono::milliseconds(10));
    if (deadline && !reason) until(*deadline);
    if (termSentAt && !killSent) until(*termSentAt + options.killGrace);
    if (childDone) until(exitedAt + options.pipeGrace);

    pollfd fds[4];
    int count = 0;
    int outIndex = -1, inIndex = -1;
    if (outRead.valid()) {
      outIndex = count;
      fds[count++] = {outRead.get(), POLLIN, 0};
    }
    if (inWrite.valid()) {
      inIndex = count;
      fds[count++] = {inWrite.get(), POLLOUT, 0};
    }
    if (pidfd.valid()) fds[count++] = {pidfd.get(), POLLIN, 0};
    if (wake.valid()) fds[count++] = {wake.get(), POLLIN, 0};
    int ready = ::poll(fds, static_cast<nfds_t>(count), static_cast<int>(wait.count()));
    if (ready < 0 && errno != EINTR) break;
    // A timeout or an interrupting signal leaves no events to handle; the top of the loop looks at
    // the clock and the child again.
    if (ready <= 0) continue;

    if (outIndex >= 0 && (fds[outIndex].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buffer[65536];
      while (true) {
        ssize_t n = ::read(outRead.get(), buffer, sizeof buffer);
        if (n > 0) {
          size_t keep = static_cast<size_t>(n);
          if (options.maxOutputBytes > 0) {
            // Past the cap the bytes are still read but dropped, because a child facing a full
            // pipe would block. With a cap of 100 and 90 held, a read of 30 keeps 10.
            uint64_t room = options.maxOutputBytes > output.size() ? options.maxOutputBytes - output.size() : 0;
            keep = static_cast<size_t>(std::min<uint64_t>(room, keep));
          }
          output.append(buffer, keep);
          continue;
        }
        // End of output: the last holder of a write end has closed it. Clearing the descriptor
        // also meets half of the loop's exit condition.
        if (n == 0) outRead.reset();
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) outRead.reset();
        break;
      }
    }
    if (inIndex >= 0 && (fds[inIndex].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const std::string& input = *options.input;
      while (inputOffset < input.size()) {
        ssize_t n = writeWithoutSigpipe(inWrite.get(), input.data() + inputOffset, input.size() - inputOffset);
        if (n > 0) {
          inputOffset += static_cast<size_t>(n);
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // Counts the input as finished, so that the pipe is closed below; a child that stops
        // reading early is not an error.
        inputOffset = input.size();  // the reader has gone
      }
      // Closing the pipe is what tells the child that its input has ended. Empty input gets here
      // at the first round in which the pipe is writable.
      if (inputOffset >= input.size()) inWrite.reset();
    }
    // Emptied so that poll can sleep again through the grace period; the request itself is not
    // lost, since the token stays requested.
    if (wake.valid()) {
      uint64_t drained;
      while (::read(wake.get(), &drained, sizeof drained) > 0) {
      }
    }
  }

  if (!childDone) {
    // Only reached when poll failed: make sure the child does not outlive us unseen.
    signalGroup(SIGKILL);
    ::waitpid(pid, &waitStatus, 0);
  }
  if (reason) {
    // Descendants stopped with the group may still be going down; make sure of it.
    if (!killSent) signalGroup(SIGKILL);
    // Output gathered before the stop or the time limit is dropped, even if the child ended by
    // itself in the meantime.
    return std::unexpected(SubprocessError{
        *reason, *reason == SubprocessError::Code::timedOut ? "time limit reached" : "stopped"});
  }
  SubprocessResult result;
  if (WIFEXITED(waitStatus)) {
    result.status = WEXITSTATUS(waitStatus);
  } else if (WIFSIGNALED(waitStatus)) {
    // The same field carries a signal number here: 9 with `exitedNormally` false means SIGKILL,
    // while 9 otherwise is an exit code.
    result.status = WTERMSIG(waitStatus);
    result.exitedNormally = false;
  }
  result.output = std::move(output);
  return result;
}

std::expected<DetachedOutcome, SubprocessError> launchDetached(const std::string& executable,
                                                               const std::vector<std::string>& arguments,
                                                               const DetachedOptions& options, std::stop_token stop) {
  if (stop.stop_requested()) return std::unexpected(SubprocessError{SubprocessError::Code::cancelled, "stopped"});
  SpawnSetup setup;
  // A new session has no controlling terminal, so the program is not tied to the one this process
  // may run in.
  setup.configure(true);
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
  if (options.workingDirectory) {
    // Closed first: a child stuck in the chdir on a dead mount would hold the program's
    // connections and lock open after it quits.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingDirectory->c_str());
  }
  std::vector<std::string> argStrings;
  argStrings.push_back(executable);
  argStrings.insert(argStrings.end(), arguments.begin(), arguments.end());
  auto argv = pointers(argStrings);
  auto envStrings = buildEnvironment(options.environment, {});
  auto envp = pointers(envStrings);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, executable.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(SubprocessError{SubprocessError::Code::cannotStart, std::strerror(rc)});

  // Long enough to notice a program that fails right after its start; the child is checked at
  // least once, even when `watchFor` is zero.
  const auto until = Clock::now() + options.watchFor;
  while (true) {
    int st = 0;
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      DetachedOutcome outcome;
      // Death by a signal is folded into the status as shells do: signal 11 gives 128 + 11 = 139.
      outcome.status = WIFEXITED(st) ? WEXITSTATUS(st) : (WIFSIGNALED(st) ? 128 + WTERMSIG(st) : 0);
      return outcome;
    }
    // A stop ends the watching but not the program: it goes on running, and the caller gets
    // `cancelled`.
    if (stop.stop_requested() || Clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Still running: it stays up; a reaper collects it when it ends.
  std::thread([pid] {
    int st = 0;
    // An interrupted wait is tried again, or the child would stay a zombie after it ends.
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  if (stop.stop_requested()) return std::unexpected(SubprocessError{SubprocessError::Code::cancelled, "stopped"});
  // The 0 is no exit code: the program had not ended when the watching stopped.
  return DetachedOutcome{true, 0};
}

}  // namespace tovik::platform
