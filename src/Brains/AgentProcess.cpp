/*
 * Starts an agent program as a child in its own process group and carries text to and from it.
 * launch gives back a handle while a detached thread runs serveChild, which writes the input, cuts
 * the output into lines and queues them in a LineChannel for nextLine; output instead reads
 * everything in the caller's thread. Both start through startAside, so a folder that hangs cannot
 * hold the caller. ChildState is shared by handle and thread: its mutex guards the end and kill
 * marks, and its event descriptor wakes the thread. A child must be marked as ended before it is
 * reaped, since its id may be reused afterwards.
 */
#include "Brains/AgentProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <mutex>
#include <set>
#include <thread>

#include "AssistantCore/Text.h"
#include "Brains/AgentLocators.h"

extern char** environ;

namespace tovik {

namespace {

using Clock = std::chrono::steady_clock;
// The longest a loop sleeps before it looks again at the child's exit, the deadlines and the stop
// request, none of which shows up as an event on the pipes.
constexpr auto kTick = std::chrono::milliseconds(50);
constexpr auto kDrainAfterExit = std::chrono::seconds(1);
constexpr std::string_view kTooMuch = "The program sent more than can be read.";

// Without this, writing to a child that has closed its input would end the whole app; with it, the
// write fails with EPIPE and serveChild gives the input up. The setting holds for the whole
// process.
void ignoreBrokenPipes() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// Process groups of children that still run, ended when the app exits.
struct LiveGroups {
  std::mutex mutex;
  std::set<pid_t> groups;  // guarded by mutex
};
LiveGroups& live() {
  // Never destroyed: used from atexit, and by readers still running through the exit.
  static auto* groups = new LiveGroups();
  return *groups;
}

void endLiveGroups() {
  std::lock_guard lock(live().mutex);
  // A negative id signals the whole group, so helpers the child started end with it. The ids
  // stored are pids, which spawn also makes the group ids.
  for (pid_t group : live().groups) ::kill(-group, SIGKILL);
}

void addLive(pid_t pid) {
  static std::once_flag once;
  // Registered with the first child, and once only.
  std::call_once(once, [] { std::atexit(endLiveGroups); });
  std::lock_guard lock(live().mutex);
  live().groups.insert(pid);
}

void removeLive(pid_t pid) {
  std::lock_guard lock(live().mutex);
  live().groups.erase(pid);
}

// True when the child has ended; leaves it a zombie, so its id (and group) stay reserved.
bool hasExited(pid_t pid) {
  // Zeroed because waitid also returns 0 when the child still runs; si_pid then stays 0 and the
  // comparison below says no.
  siginfo_t info{};
  // ECHILD means there is no such child left to wait for, which counts as ended; other errors
  // count as still running.
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == pid;
}

// Ends whatever the child left behind in its group, then reaps it.
void reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  // The group is killed before this wait because the pid, and the group id with it, may be given
  // to another process once waitpid has collected the child. The wait blocks, and a signal only
  // restarts it.
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  // Off the list, so that the exit handler does not signal an id that is no longer ours.
  removeLive(pid);
}

struct Pipe {
  int read = -1;
  int write = -1;
};

std::optional<Pipe> makePipe() {
  int fds[2];
  // Close-on-exec keeps these ends out of children started at the same moment by other threads. A
  // stray copy of a write end would keep the reader from ever seeing the end of the output.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  return Pipe{fds[0], fds[1]};
}

// The -1 makes a second call harmless, and the loops below read it as "already closed".
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Starts the child with `stdinFd` (or the null device when negative) as input and
// `stdoutFd` as output, in a group of its own, with no other descriptor open.
// The child's pid, or the errno of the start that failed.
std::expected<pid_t, int> spawn(const std::string& executable, const std::vector<std::string>& arguments,
                           const Environment& environment, const std::filesystem::path& directory, int stdinFd,
                           int stdoutFd) {
  std::vector<std::string> argStore;
  argStore.push_back(executable);
  argStore.insert(argStore.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // Pointers are taken only once argStore is complete: a vector that grows may move its strings
  // and leave earlier pointers dangling. The environment below follows the same order.
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  for (const auto& [name, value] : environment) envStore.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // The child carries these actions out in the order they are added. The copies onto 0 and 1 must
  // come before the closing of everything from 3 up, which would otherwise close the pipe ends
  // first.
  if (stdinFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());

  // The app ignores SIGPIPE; its children get the default dispositions and an empty mask.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Group 0 means a new group whose id is the child's own pid; each kill(-pid) in this code relies
  // on it.
  posix_spawnattr_setpgroup(&attributes, 0);
  // The three settings above take effect only through these flags.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  // Takes the path as it is, without a PATH search, and returns the error instead of setting
  // errno.
  int rc = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return std::unexpected(rc);
  addLive(pid);
  return pid;
}

// A start that failed: "isn't installed" (unreachable) only when there is no program to run;
// anything else says what happened.
BrainError startFailure(const std::string& program, int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return BrainError::unreachable(program);
    case EACCES:
      return BrainError::badResponse(program +
                                     " could not be started: this computer does not allow it to run. Check that its "
                                     "file may be run by you.");
    case ENOEXEC:
      return BrainError::badResponse(program +
                                     " could not be started: its file is not a program this computer can run. "
                                     "Install it again for this computer.");
    case ELOOP:
      return BrainError::badResponse(program +
                                     " could not be started: its path is a loop of links that never reaches the "
                                     "program. Install it again.");
    case E2BIG:
      return BrainError::badResponse(program +
                                     " could not be started: the message and its attachments are longer than the "
                                     "system lets a program be given. Shorten the message or send fewer attachments.");
    default:
      return BrainError::badResponse(program + " could not be started (" + std::strerror(error) + ").");
  }
}

// The state a running child shares between its handle and its reading thread.
struct ChildState {
  ChildState(pid_t pid, int wake, const AgentLaunchOptions& options)
      : pid(pid), wakeFd(wake), grace(options.terminateGrace), options(options),
        channel(options.queuedByteLimit, [wake] { wakeUp(wake); }) {}
  // Handle and thread both hold the state, so the descriptor stays open until neither can use it
  // any more.
  ~ChildState() { ::close(wakeFd); }

  // Adds one to the event counter. Several wake-ups before the thread looks merge into one, which
  // a single read clears.
  static void wakeUp(int fd) {
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
  }

  const pid_t pid;
  const int wakeFd;
  const std::chrono::milliseconds grace;
  const AgentLaunchOptions options;
  agents::LineChannel channel;

  std::mutex mutex;
  // Guarded by mutex:
  bool ended = false;
  // When to follow SIGTERM with SIGKILL; empty until terminate is first called.
  std::optional<Clock::time_point> killAt;
  std::optional<BrainError> failure;

  void terminate() {
    {
      std::lock_guard lock(mutex);
      // serveChild sets `ended` under this lock before it reaps, so no signal goes out to a pid
      // that may have been reused.
      if (ended) return;
      ::kill(-pid, SIGTERM);
      // Only the first call sets the deadline. With a grace of 2 seconds, a second call after 1
      // second sends SIGTERM again but does not put off the kill.
      if (!killAt) killAt = Clock::now() + grace;
    }
    // Nobody reads what is still queued.
    channel.close();
    wakeUp(wakeFd);
  }
};

// Writes the input, reads the output into the channel, enforces the kill deadline and reaps
// the child. Runs until the child is reaped and its output has ended.
void serveChild(std::shared_ptr<ChildState> state, int inFd, int outFd, std::string input) {
  agents::LineSplitter splitter(state->options.lineByteLimit);
  uint64_t received = 0;
  size_t written = 0;
  bool reaped = false;
  std::optional<Clock::time_point> giveUpAt;
  char buffer[65536];

  auto endOutput = [&] {
    // A last line without a line feed still counts. It must be pushed before finish, since the
    // channel drops whatever comes later.
    if (auto rest = splitter.rest()) state->channel.push(std::move(*rest));
    state->channel.finish();
    closeFd(outFd);
  };
  // More than the app reads: the child is stopped and the reader told why.
  auto tooMuch = [&] {
    {
      std::lock_guard lock(state->mutex);
      // Set before the channel finishes, so a reader that wakes to no line already finds the
      // reason in failure(). The lock is released before terminate, which takes the same mutex.
      state->failure = BrainError::badResponse(std::string(kTooMuch));
    }
    state->channel.finish();
    closeFd(outFd);
    state->terminate();
  };

  // Both ends are awaited: the child may close its output and run on, or exit while output still
  // sits in the pipe.
  while (outFd >= 0 || !reaped) {
    pollfd fds[3];
    nfds_t count = 0;
    // -1 marks a descriptor left out of this round, so its stale result is never looked at.
    int outSlot = -1, inSlot = -1;
    // While the reader is behind, the output is left in the pipe, so the child waits.
    if (outFd >= 0 && !state->channel.full()) {
      outSlot = static_cast<int>(count);
      fds[count++] = {outFd, POLLIN, 0};
    }
    if (inFd >= 0) {
      inSlot = static_cast<int>(count);
      fds[count++] = {inFd, POLLOUT, 0};
    }
    // Added last in each round, so it is found at count - 1 whatever else is polled.
    fds[count++] = {state->wakeFd, POLLIN, 0};
    ::poll(fds, count, static_cast<int>(kTick.count()));

    if (fds[count - 1].revents & POLLIN) {
      // Reading sets the counter back to zero; otherwise poll would return at once in each later
      // round.
      uint64_t value;
      [[maybe_unused]] auto n = ::read(state->wakeFd, &value, sizeof value);
    }
    // Any event leads here, errors included, so that the write itself fails and ends the input
    // when the child has closed its side.
    if (inSlot >= 0 && fds[inSlot].revents) {
      while (written < input.size()) {
        ssize_t n = ::write(inFd, input.data() + written, input.size() - written);
        if (n > 0) {
          written += static_cast<size_t>(n);
        } else {
          if (n < 0 && errno == EINTR) continue;
          // The pipe is full. `written` keeps the place, and the next round goes on from there
          // while the output is still served, so neither side blocks the other.
          if (n < 0 && errno == EAGAIN) break;
          written = input.size();  // the child will not take it: give up quietly
        }
      }
      // Closing the pipe is what tells the child that its input is complete.
      if (written >= input.size()) closeFd(inFd);
    }
    if (outSlot >= 0 && fds[outSlot].revents) {
      // Asked again before each read, so the queue can pass its limit only by the lines that one
      // read completes.
      while (!state->channel.full()) {
        ssize_t n = ::read(outFd, buffer, sizeof buffer);
        if (n > 0) {
          // Counts raw bytes over the whole run, line feeds and skipped empty lines included,
          // apart from the limit for a single line.
          received += static_cast<uint64_t>(n);
          for (auto& line : splitter.add(std::string_view(buffer, static_cast<size_t>(n))))
            state->channel.push(std::move(line));
          if (splitter.overflowed() || received > state->options.replyByteLimit) {
            tooMuch();
            break;
          }
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        // Reached at the end of the output and on read errors other than the two above.
        endOutput();
        break;
      }
    }

    if (!reaped) {
      bool exited = hasExited(state->pid);
      std::optional<Clock::time_point> killAt;
      {
        std::lock_guard lock(state->mutex);
        // Must happen under the lock and before reap: from here on terminate sends no signal.
        if (exited) state->ended = true;
        killAt = state->killAt;
      }
      if (exited) {
        reap(state->pid);
        reaped = true;
        closeFd(inFd);
        // What the child wrote before it exited may still be in the pipe, and a process outside
        // its group may hold the pipe open, so reading goes on for a limited time.
        giveUpAt = Clock::now() + kDrainAfterExit;
      } else if (killAt && Clock::now() >= *killAt) {
        ::kill(-state->pid, SIGKILL);
      }
    } else if (outFd >= 0 && giveUpAt && state->channel.full()) {
      giveUpAt = Clock::now() + kDrainAfterExit;  // the reader is behind, not the pipe
    } else if (outFd >= 0 && giveUpAt && Clock::now() >= *giveUpAt) {
      // Something outside the group still holds the output open.
      endOutput();
    }
  }
  closeFd(inFd);
}

// The caller's handle on the child. Dropping it asks the child to end but does not wait; the
// detached thread still kills it after the grace time and reaps it.
class Running final : public ClaudeCodeProcess {
 public:
  explicit Running(std::shared_ptr<ChildState> state) : m_state(std::move(state)) {}
  // Nobody can read the child any more.
  ~Running() override { m_state->terminate(); }

  // No line can mean a stop request, the end of the output or a reply over the limits; failure()
  // tells the last from the others.
  std::optional<std::string> nextLine(std::stop_token stop) override { return m_state->channel.next(stop); }
  void terminate() override { m_state->terminate(); }
  std::optional<BrainError> failure() const override {
    std::lock_guard lock(m_state->mutex);
    return m_state->failure;
  }

 private:
  const std::shared_ptr<ChildState> m_state;
};

// A started output() run: the child and the read end of its output.
struct Started {
  pid_t pid;
  int output;
};

// Finding the program, making its folder and the chdir into it touch the disk: a folder on a
// mount that no longer answers would hold the caller and its stop. The start runs on a thread
// of its own, waited for until `stop` or `limit`, and left behind (never joined) when given up
// on; what it starts late is ended by `endLate`.
template <typename T>
std::expected<T, BrainError> startAside(std::function<std::expected<T, BrainError>()> work,
                                        std::function<void(T&)> endLate, std::stop_token stop,
                                        std::chrono::milliseconds limit, const std::string& program,
                                        const std::filesystem::path& folder) {
  struct Start {
    std::mutex mutex;
    // The _any variant is needed because only it can wait with a stop token.
    std::condition_variable_any settled;
    // Guarded by mutex:
    std::optional<std::expected<T, BrainError>> outcome;
    bool givenUp = false;
  };
  // Shared, so a thread left behind still has valid state after the caller has returned.
  auto start = std::make_shared<Start>();
  try {
    std::thread([start, work = std::move(work), endLate = std::move(endLate)] {
      // Runs without the lock, so the caller's wait can time out while the work hangs.
      auto outcome = work();
      std::lock_guard lock(start->mutex);
      // Decided under the lock: either the caller takes the outcome or this thread sees that it
      // has gone and ends what was started. A child is therefore neither lost nor ended twice.
      if (start->givenUp) {
        if (outcome) endLate(*outcome);
        return;
      }
      start->outcome = std::move(outcome);
      start->settled.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::unexpected(BrainError::transient());
  }
  std::unique_lock lock(start->mutex);
  start->settled.wait_for(lock, stop, limit, [&] { return start->outcome.has_value(); });
  // Checked before the stop request: an outcome already stored must be handed over, or nobody
  // would end the child it holds.
  if (start->outcome) return std::move(*start->outcome);
  start->givenUp = true;
  if (stop.stop_requested()) return std::unexpected(BrainError::transient());
  return std::unexpected(BrainError::badResponse(
      program + " could not be started: its folder " + folder.string() +
      " did not answer. Check that the drive or network share it is on can be reached, then try again."));
}

}  // namespace

InstalledClaudeCode::InstalledClaudeCode(std::filesystem::path directory, std::string programName, FindFunction find,
                                         EnvironmentFunction environment, Options options)
    : m_directory(std::move(directory)),
      m_programName(std::move(programName)),
      m_find(find ? std::move(find) : FindFunction([] { return ClaudeCodeLocator::find(homeFolder()); })),
      m_environment(environment ? std::move(environment) : EnvironmentFunction([](const Environment& inherited) {
        return ClaudeCodeLocator::environment(inherited, homeFolder());
      })),
      m_options(options) {
  ignoreBrokenPipes();
}

Environment InstalledClaudeCode::currentEnvironment() {
  Environment out;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view item(*entry);
    size_t equals = item.find('=');
    // Entries without a name are skipped. Only the first "=" separates, so "A=b=c" gives A the
    // value "b=c"; when a name occurs twice, the first entry is kept.
    if (equals == std::string_view::npos || equals == 0) continue;
    out.emplace(std::string(item.substr(0, equals)), std::string(item.substr(equals + 1)));
  }
  return out;
}

std::expected<std::shared_ptr<ClaudeCodeProcess>, BrainError> InstalledClaudeCode::launch(
    const std::vector<std::string>& arguments, const std::string& input, std::stop_token stop) {
  return startAside<std::shared_ptr<ClaudeCodeProcess>>(
      [self = *this, arguments, input] { return self.launchHere(arguments, input); },
      [](std::shared_ptr<ClaudeCodeProcess>& late) { late->terminate(); }, stop, m_options.startTimeLimit,
      m_programName, m_directory);
}

std::expected<std::shared_ptr<ClaudeCodeProcess>, BrainError> InstalledClaudeCode::launchHere(
    const std::vector<std::string>& arguments, const std::string& input) const {
  auto executable = m_find();
  if (!executable) return std::unexpected(BrainError::unreachable(m_programName));
  std::error_code ec;
  std::filesystem::create_directories(m_directory, ec);
  const Environment environment = m_environment(currentEnvironment());

  auto in = makePipe();
  auto out = makePipe();
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (!in || !out || wake < 0) {
    // Saved first, because the closes below may change errno.
    const int error = errno;
    if (in) closeFd(in->read), closeFd(in->write);
    if (out) closeFd(out->read), closeFd(out->write);
    if (wake >= 0) ::close(wake);
    return std::unexpected(startFailure(m_programName, error));
  }
  auto pid = spawn(*executable, arguments, environment, m_directory, in->read, out->write);
  // The child has its own copies. Keeping out->write open here would hide the end of the output,
  // and keeping in->read would let writes go on after the child has closed its input.
  closeFd(in->read);
  closeFd(out->write);
  if (!pid) {
    closeFd(in->write);
    closeFd(out->read);
    ::close(wake);
    return std::unexpected(startFailure(m_programName, pid.error()));
  }
  // One thread serves both pipes, so neither a read nor a write may block it. The child's ends
  // stay blocking.
  setNonBlocking(in->write);
  setNonBlocking(out->read);
  // From here the state owns `wake` and closes it, which is why the failure path below closes only
  // the pipe ends.
  auto state = std::make_shared<ChildState>(*pid, wake, m_options);
  try {
    std::thread(serveChild, state, in->write, out->read, input + "\n").detach();
  } catch (const std::system_error&) {
    ::kill(-*pid, SIGKILL);
    reap(*pid);
    closeFd(in->write);
    closeFd(out->read);
    return std::unexpected(BrainError::transient());
  }
  return std::make_shared<Running>(std::move(state));
}

std::expected<std::string, BrainError> InstalledClaudeCode::output(const std::vector<std::string>& arguments,
                                                                   std::stop_token stop) {
  auto started = startAside<Started>(
      [self = *this, arguments]() -> std::expected<Started, BrainError> {
        auto executable = self.m_find();
        if (!executable) return std::unexpected(BrainError::unreachable(self.m_programName));
        std::error_code ec;
        std::filesystem::create_directories(self.m_directory, ec);
        const Environment environment = self.m_environment(currentEnvironment());
        auto out = makePipe();
        if (!out) return std::unexpected(startFailure(self.m_programName, errno));
        // No input: -1 gives the child the null device.
        auto pid = spawn(*executable, arguments, environment, self.m_directory, -1, out->write);
        closeFd(out->write);
        if (!pid) {
          closeFd(out->read);
          return std::unexpected(startFailure(self.m_programName, pid.error()));
        }
        return Started{*pid, out->read};
      },
      [](Started& late) {
        // The child came too late for its caller; reap kills its group before waiting for it.
        reap(late.pid);
        closeFd(late.output);
      },
      stop, m_options.startTimeLimit, m_programName, m_directory);
  if (!started) return std::unexpected(started.error());
  const pid_t pid = started->pid;
  int output = started->output;

  // Counted from the finished start, which has its own limit, so the whole call may take as long
  // as both together.
  const auto deadline = Clock::now() + m_options.outputTimeLimit;
  std::string bytes;
  char buffer[65536];
  bool timedOut = false;
  bool stopped = false;
  bool overflowed = false;
  while (output >= 0) {
    if (stop.stop_requested() || Clock::now() >= deadline) {
      stopped = stop.stop_requested();
      // Set for a stop as well, so that the wait for the exit below is skipped; `stopped` then
      // picks the error.
      timedOut = true;
      break;
    }
    // Exactly the limit is allowed. The check comes before the next read, so `bytes` can grow past
    // it by at most one buffer.
    if (bytes.size() > m_options.outputByteLimit) {
      overflowed = true;
      break;
    }
    pollfd fd{output, POLLIN, 0};
    // The descriptor is a blocking one; reading only after poll reports something keeps the stop
    // request and the deadline in view.
    if (::poll(&fd, 1, static_cast<int>(kTick.count())) <= 0) continue;
    ssize_t n = ::read(output, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      closeFd(output);
    }
  }
  closeFd(output);
  // The output has ended; the child should follow at once.
  while (!timedOut && !overflowed && !hasExited(pid)) {
    // A child may close its output and still run, so this wait has the same two ways out as the
    // reading.
    if (stop.stop_requested() || Clock::now() >= deadline) {
      stopped = stop.stop_requested();
      timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Needed on all paths: it ends a child that was given up on, and its leftovers, and collects one
  // that has exited.
  reap(pid);
  if (stopped) return std::unexpected(BrainError::transient());
  if (timedOut) return std::unexpected(BrainError::timedOut());
  if (overflowed) return std::unexpected(BrainError::badResponse(std::string(kTooMuch)));
  // Checked as a whole, so a character split between two reads comes out intact.
  return text::validUTF8(bytes);
}

namespace agents {

// With "ab\ncd" and then "e\n", the first call returns "ab" and keeps "cd"; the second searches
// from offset 2 and returns "cde". Empty lines are skipped. After an overflow it returns nothing
// more, though lines completed before the overlong one are still handed out by the call that met
// it.
std::vector<std::string> LineSplitter::add(std::string_view bytes) {
  std::vector<std::string> lines;
  if (m_overflowed) return lines;
  m_pending.append(bytes);
  size_t start = 0;
  // Only the new bytes are looked at: one endless line costs its length once.
  size_t from = m_scanned;
  while (true) {
    size_t feed = m_pending.find('\n', from);
    if (feed == std::string::npos) break;
    // A line of exactly m_maxLine bytes passes; the line feed is not counted.
    if (feed - start > m_maxLine) {
      m_overflowed = true;
      break;
    }
    if (feed > start) lines.push_back(text::validUTF8(std::string_view(m_pending).substr(start, feed - start)));
    start = feed + 1;
    from = start;
  }
  // Erased once after the loop, so the rest is not moved again for each line.
  m_pending.erase(0, start);
  m_scanned = m_pending.size();
  // Also catches a line that has no end yet, so memory stays bounded while a child sends no line
  // feed.
  if (m_overflowed || m_pending.size() > m_maxLine) {
    m_overflowed = true;
    m_pending.clear();
    m_pending.shrink_to_fit();
    m_scanned = 0;
  }
  return lines;
}

std::optional<std::string> LineSplitter::rest() {
  if (m_pending.empty()) return std::nullopt;
  std::string out = text::validUTF8(m_pending);
  m_pending.clear();
  m_scanned = 0;
  return out;
}

void LineChannel::push(std::string line) {
  {
    std::lock_guard lock(m_mutex);
    // Lines that arrive after finish or close are dropped. The limit is not enforced here: the
    // writer asks full() before it reads more.
    if (m_finished) return;
    m_bytes += line.size();
    m_lines.push_back(std::move(line));
  }
  m_ready.notify_all();
}

// Unlike finish, this also throws away what is queued. The byte count returns to 0, so full() no
// longer holds the writer back and a child being ended can empty its pipe.
void LineChannel::close() {
  {
    std::lock_guard lock(m_mutex);
    m_finished = true;
    m_lines.clear();
    m_bytes = 0;
  }
  m_ready.notify_all();
}

bool LineChannel::full() const {
  std::lock_guard lock(m_mutex);
  return m_bytes >= m_byteLimit;
}

void LineChannel::finish() {
  {
    std::lock_guard lock(m_mutex);
    // Queued lines stay, and next hands them out before it reports the end.
    m_finished = true;
  }
  m_ready.notify_all();
}

std::optional<std::string> LineChannel::next(std::stop_token stop) {
  std::unique_lock lock(m_mutex);
  m_ready.wait(lock, stop, [&] { return !m_lines.empty() || m_finished; });
  // A stop request wins even when a line is waiting; that line stays in the queue.
  if (stop.stop_requested() || m_lines.empty()) return std::nullopt;
  const bool wasFull = m_bytes >= m_byteLimit;
  std::string line = std::move(m_lines.front());
  m_lines.pop_front();
  m_bytes -= line.size();
  // True only on the step from full to not full. With a limit of 100 and lines of 60 and 70 bytes,
  // taking the first goes from 130 to 70 and reports room.
  const bool room = wasFull && m_bytes < m_byteLimit;
  lock.unlock();
  // Called without the lock, so the callback may use the channel. It wakes serveChild, which would
  // otherwise read on only at its next tick.
  if (room && m_onRoom) m_onRoom();
  return line;
}

}  // namespace agents

}  // namespace tovik
