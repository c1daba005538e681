#include "Connectors/StdioTransport.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "AssistantCore/Text.h"

extern char** environ;

namespace tovik {

namespace {

struct Waiter {
  uint64_t order = 0;  // when the call began, to find the oldest
  std::optional<std::expected<JSONValue, MCPError>> result;
};

// How a write ended.
enum class Written { whole, none, cut };

// The id a line of output opens with, as the key of its call: the top-level members before
// the first nested value are looked at, within the first few kilobytes. For a line that is
// broken or too long to read whole.
std::optional<std::string> leadingID(std::string_view line) {
  line = line.substr(0, 4096);
  size_t at = 0;
  auto skipSpace = [&] {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r' || line[at] == '\n')) ++at;
  };
  // The end of the string token starting at `at` (just past its closing quote), or npos.
  auto stringEnd = [&](size_t from) {
    for (size_t i = from + 1; i < line.size(); ++i) {
      if (line[i] == '\\') ++i;
      else if (line[i] == '"') return i + 1;
    }
    return std::string_view::npos;
  };
  skipSpace();
  if (at >= line.size() || line[at] != '{') return std::nullopt;
  ++at;
  while (true) {
    skipSpace();
    if (at >= line.size() || line[at] != '"') return std::nullopt;
    const size_t keyEnd = stringEnd(at);
    if (keyEnd == std::string_view::npos) return std::nullopt;
    const bool isID = line.substr(at, keyEnd - at) == "\"id\"";
    at = keyEnd;
    skipSpace();
    if (at >= line.size() || line[at] != ':') return std::nullopt;
    ++at;
    skipSpace();
    if (at >= line.size() || line[at] == '{' || line[at] == '[') return std::nullopt;
    size_t valueEnd = at;
    if (line[at] == '"') {
      valueEnd = stringEnd(at);
      if (valueEnd == std::string_view::npos) return std::nullopt;
    } else {
      while (valueEnd < line.size() && line[valueEnd] != ',' && line[valueEnd] != '}' && line[valueEnd] != ' ' &&
             line[valueEnd] != '\t')
        ++valueEnd;
    }
    const std::string_view value = line.substr(at, valueEnd - at);
    at = valueEnd;
    if (isID) {
      auto id = JSONValue::parse(value);
      if (!id || !(id->isString() || id->intValue() || id->doubleValue())) return std::nullopt;
      return id->serialized();
    }
    skipSpace();
    if (at >= line.size() || line[at] != ',') return std::nullopt;
    ++at;
  }
}

void closeFD(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

struct StdioTransport::State {
  std::mutex lock;
  std::condition_variable_any answered;
  // Guarded by lock:
  pid_t pid = -1;          // the command (leader of its process group); -1 before launch
  int input = -1;          // writing end of the command's standard input
  std::string buffer;      // output not yet ending in a newline, never over kMaxLineBytes
  // Bytes of output that answered no call the reader may still take; refilled with time.
  double allowance = static_cast<double>(kMaxUnansweredBytes);
  std::chrono::steady_clock::time_point refilled = std::chrono::steady_clock::now();
  std::optional<MCPError> cutOff;  // the output broke a bound: the reader stops, the launch ends
  std::map<std::string, std::shared_ptr<Waiter>> waiting;
  uint64_t calls = 0;      // calls begun, for Waiter::order
  std::deque<std::string> abandoned;  // recent keys of calls that ended without their reply
  bool ended = false;      // the command's output has reached its end
  bool closed = false;     // close() has run
  // The launch ended by itself (not by close), with the error calls get; told to onEnd once.
  std::optional<MCPError> endedAlone;
  std::function<void(const MCPError&)> onEnd;
  bool told = false;
  // Counts launches: a reader only speaks for the launch it was started for, and a write
  // only goes to the input of the launch it was meant for.
  uint64_t generation = 0;

  // Serialises launches and writes; taken without `lock`.
  std::mutex launchLock;
  std::mutex writeLock;
  std::atomic<bool> closing{false};

  std::thread reader;
  int wakeWrite = -1;      // written by close() to stop the reader
  std::chrono::milliseconds terminateGrace{0};

  // Ends the process group led by `pid` and reaps the leader: SIGTERM, then SIGKILL after the
  // grace, or as soon as the transport closes when `hurry`. The leader is not reaped before
  // the group is signalled, so its id cannot have been reused.
  void terminate(pid_t pid, bool hurry) {
    ::kill(-pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + terminateGrace;
    while (true) {
      pid_t done = ::waitpid(pid, nullptr, WNOHANG);
      if (done == pid || (done < 0 && errno == ECHILD)) return;
      if (std::chrono::steady_clock::now() >= deadline || (hurry && closing.load())) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

  // Looks at each byte once: only the new bytes are searched for a line's end. Returns false
  // once the output broke a bound and is no longer read.
  bool receive(uint64_t launch, std::string_view bytes) {
    bool reading = true;
    {
      std::lock_guard guard(lock);
      if (launch != generation) return true;
      const auto now = std::chrono::steady_clock::now();
      allowance = std::min(static_cast<double>(kMaxUnansweredBytes),
                           allowance + std::chrono::duration<double>(now - refilled).count() * kUnansweredBytesPerSecond);
      refilled = now;
      while (!bytes.empty()) {
        const size_t newline = bytes.find('\n');
        const size_t take = newline == std::string_view::npos ? bytes.size() : newline;
        if (buffer.size() + take > kMaxLineBytes) {
          buffer.append(bytes.substr(0, std::min<size_t>(take, 4096)));
          // The reply of the call the line names, or else of the one waiting longest.
          auto it = waiting.end();
          if (auto key = leadingID(buffer)) it = waiting.find(*key);
          if (it == waiting.end()) {
            it = std::min_element(waiting.begin(), waiting.end(),
                                  [](const auto& a, const auto& b) { return a.second->order < b.second->order; });
          }
          // Reading on would only drain a command gone wrong: the launch ends here.
          if (it != waiting.end()) {
            abandon(it, MCPError{MCPError::Code::badReply, std::string(kTooMuch), {}});
          }
          std::string().swap(buffer);
          cutOff = MCPError::badReply();
          reading = false;
          break;
        }
        buffer.append(bytes.substr(0, take));
        if (newline == std::string_view::npos) break;
        bytes.remove_prefix(newline + 1);
        if (!readLine(text::validUTF8(buffer))) {
          allowance -= static_cast<double>(buffer.size() + 1);
          if (allowance < 0) {
            // A flood of notifications, logs or strays, faster than any service needs.
            cutOff = MCPError::badReply();
            reading = false;
            break;
          }
        }
        if (buffer.capacity() > 1024 * 1024)
          std::string().swap(buffer);
        else
          buffer.clear();
      }
    }
    answered.notify_all();
    return reading;
  }

  // One whole line of output; whether it answered a call. Requires: lock held.
  bool readLine(const std::string& line) {
    auto message = JSONValue::parse(line);
    if (!message) {
      // Plain text (a banner, a log line) is dropped; broken JSON is a reply gone wrong, of
      // the call it names. One that names none cannot be tied to a call and fails nothing.
      if (auto key = leadingID(line)) {
        if (auto it = waiting.find(*key); it != waiting.end()) {
          abandon(it, MCPError::badReply());
          return true;
        }
      }
      return false;
    }
    const JSONValue* id = message->get("id");
    if (!id || (!message->get("result") && !message->get("error"))) return false;
    const std::string key = id->serialized();
    if (auto it = waiting.find(key); it != waiting.end()) {
      it->second->result = std::move(*message);
      waiting.erase(it);
      return true;
    }
    if (auto late = std::find(abandoned.begin(), abandoned.end(), key); late != abandoned.end()) {
      abandoned.erase(late);
      return true;
    }
    // A reply to no call: the call whose id it spells in another type has a bad reply; when
    // none does, the replies can no longer be matched and every waiting call has one.
    const std::string spelled = id->isString() ? *id->stringValue() : key;
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
      if (it->first == spelled || it->first == "\"" + spelled + "\"") {
        abandon(it, MCPError::badReply());
        return true;
      }
    }
    const bool any = !waiting.empty();
    failAll(MCPError::badReply());
    return any;
  }

  // Ends a waiting call without its reply; a reply that comes later is dropped, not taken
  // for a stray. Requires: lock held.
  void abandon(std::map<std::string, std::shared_ptr<Waiter>>::iterator it, MCPError error) {
    it->second->result = std::unexpected(std::move(error));
    abandoned.push_back(it->first);
    if (abandoned.size() > 256) abandoned.pop_front();
    waiting.erase(it);
  }

  // Requires: lock held.
  void failAll(const MCPError& error) {
    while (!waiting.empty()) abandon(waiting.begin(), error);
  }

  // The output ended or broke a bound: waiting calls fail, the command's process group is
  // ended and its leader reaped, and onEnd is told unless the transport was closed.
  void finish(uint64_t launch) {
    pid_t leader;
    MCPError error = MCPError::unreachable();
    {
      std::lock_guard guard(lock);
      if (launch != generation) return;
      ended = true;
      failAll(MCPError::unreachable());
      leader = std::exchange(pid, -1);
      if (cutOff) error = *cutOff;
    }
    answered.notify_all();
    if (leader > 0) terminate(leader, true);
    std::function<void(const MCPError&)> tell;
    {
      std::lock_guard guard(lock);
      if (launch != generation || closed) return;
      endedAlone = error;
      if (onEnd && !told) {
        told = true;
        tell = onEnd;
      }
    }
    if (tell) tell(error);
  }

  void fail(const std::string& key, MCPError error) {
    {
      std::lock_guard guard(lock);
      auto it = waiting.find(key);
      if (it == waiting.end()) return;
      abandon(it, std::move(error));
    }
    answered.notify_all();
  }

  void readLoop(uint64_t launch, int output, int wakeRead) {
    char chunk[65536];
    while (true) {
      pollfd fds[2] = {{output, POLLIN, 0}, {wakeRead, POLLIN, 0}};
      int ready = ::poll(fds, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0) break;
      if (fds[0].revents == 0) continue;
      ssize_t count = ::read(output, chunk, sizeof chunk);
      if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (count <= 0) break;
      if (!receive(launch, std::string_view(chunk, static_cast<size_t>(count)))) break;
    }
    ::close(output);
    ::close(wakeRead);
    finish(launch);
  }

  // After a write cut off midway the command's input holds half a line, and whatever is
  // written next would be glued onto it: the launch is ended, its calls fail, and the next
  // send starts the command again. Requires: writeLock held (so no other write is under way).
  void retire(uint64_t launch) {
    pid_t oldPid;
    int oldInput, oldWake;
    std::thread oldReader;
    {
      std::lock_guard guard(lock);
      if (launch != generation || closed) return;
      ++generation;
      oldPid = std::exchange(pid, -1);
      oldInput = std::exchange(input, -1);
      oldWake = std::exchange(wakeWrite, -1);
      oldReader = std::move(reader);
      std::string().swap(buffer);
      cutOff.reset();
      allowance = static_cast<double>(kMaxUnansweredBytes);
      ended = false;
      failAll(MCPError::unreachable());
    }
    answered.notify_all();
    closeFD(oldInput);
    if (oldPid > 0) {
      // Not signalled politely: the command is stuck on a half-written line.
      ::kill(-oldPid, SIGKILL);
      while (::waitpid(oldPid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    if (oldWake >= 0) {
      char byte = 1;
      (void)!::write(oldWake, &byte, 1);
      ::close(oldWake);
    }
    if (oldReader.joinable()) oldReader.join();
  }

  // Writes all of `line` to the input of `launch`, giving up when the command has gone, the
  // transport closes, `stop` is requested or `deadline` passes. A line given up midway ends
  // the launch (see retire).
  Written writeLine(uint64_t launch, std::string_view line, std::stop_token stop,
                    std::chrono::steady_clock::time_point deadline) {
    std::unique_lock guard(writeLock, std::defer_lock);
    while (!guard.try_lock()) {
      if (closing.load() || stop.stop_requested() || std::chrono::steady_clock::now() >= deadline) return Written::none;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    int fd;
    {
      std::lock_guard stateGuard(lock);
      if (launch != generation) return Written::none;
      fd = input;
    }
    if (fd < 0) return Written::none;
    const size_t size = line.size();
    auto gaveUp = [&] {
      if (line.size() == size) return Written::none;
      retire(launch);
      return Written::cut;
    };
    while (!line.empty()) {
      if (closing.load() || stop.stop_requested() || std::chrono::steady_clock::now() >= deadline) return gaveUp();
      ssize_t count = ::write(fd, line.data(), line.size());
      if (count > 0) {
        line.remove_prefix(static_cast<size_t>(count));
        continue;
      }
      if (count < 0 && errno == EINTR) continue;
      if (count < 0 && errno == EAGAIN) {
        pollfd pfd{fd, POLLOUT, 0};
        ::poll(&pfd, 1, 50);
        continue;
      }
      return gaveUp();
    }
    return Written::whole;
  }
};

StdioTransport::StdioTransport(std::string command) : StdioTransport(std::move(command), Options()) {}

StdioTransport::StdioTransport(std::string command, Options options)
    : m_command(std::move(command)), m_options(std::move(options)), m_state(std::make_shared<State>()) {
  m_state->terminateGrace = m_options.terminateGrace;
  ::signal(SIGPIPE, SIG_IGN);
}

StdioTransport::~StdioTransport() {
  close();
  if (!m_state->reader.joinable()) return;
  // The last owner may let go from onEnd, on the reader itself, which keeps the state alive.
  if (m_state->reader.get_id() == std::this_thread::get_id()) {
    m_state->reader.detach();
  } else {
    m_state->reader.join();
  }
}

void StdioTransport::setOnEnd(std::function<void(const MCPError&)> onEnd) {
  std::optional<MCPError> already;
  {
    std::lock_guard guard(m_state->lock);
    m_state->onEnd = onEnd;
    if (m_state->endedAlone && !m_state->told && onEnd) {
      m_state->told = true;
      already = m_state->endedAlone;
    }
  }
  if (already) onEnd(*already);
}

std::string StdioTransport::shellPath() const {
  if (!m_options.shell.empty()) return m_options.shell;
  std::vector<char> storage(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, storage.data(), storage.size(), &found) == 0 && found && found->pw_shell &&
      found->pw_shell[0] != '\0') {
    return found->pw_shell;
  }
  return "/bin/sh";
}

std::expected<std::optional<JSONValue>, MCPError> StdioTransport::send(const JSONValue& message,
                                                                       std::stop_token stop) {
  State& state = *m_state;
  {
    std::lock_guard launchGuard(state.launchLock);
    bool launched;
    {
      std::lock_guard guard(state.lock);
      launched = state.pid > 0 || state.closed || state.ended;
    }
    if (!launched) {
      int in[2] = {-1, -1}, out[2] = {-1, -1}, wake[2] = {-1, -1};
      if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(wake, O_CLOEXEC) != 0) {
        for (int* p : {in, out, wake}) {
          closeFD(p[0]);
          closeFD(p[1]);
        }
        return std::unexpected(MCPError::unreachable());
      }
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_adddup2(&actions, in[0], 0);
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      posix_spawnattr_t attributes;
      posix_spawnattr_init(&attributes);
      sigset_t defaults, empty;
      sigemptyset(&defaults);
      sigaddset(&defaults, SIGPIPE);
      sigemptyset(&empty);
      posix_spawnattr_setsigdefault(&attributes, &defaults);
      posix_spawnattr_setsigmask(&attributes, &empty);
      posix_spawnattr_setpgroup(&attributes, 0);
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

      const std::string shell = shellPath();
      std::string loginFlag = "-lc";
      std::vector<char*> argv = {const_cast<char*>(shell.c_str()), loginFlag.data(),
                                 const_cast<char*>(m_command.c_str()), nullptr};
      pid_t pid = -1;
      int spawned = ::posix_spawn(&pid, shell.c_str(), &actions, &attributes, argv.data(), environ);
      posix_spawn_file_actions_destroy(&actions);
      posix_spawnattr_destroy(&attributes);
      closeFD(in[0]);
      closeFD(out[1]);
      if (spawned != 0) {
        closeFD(in[1]);
        closeFD(out[0]);
        closeFD(wake[0]);
        closeFD(wake[1]);
        return std::unexpected(MCPError::unreachable());
      }
      ::fcntl(in[1], F_SETFL, ::fcntl(in[1], F_GETFL) | O_NONBLOCK);
      std::lock_guard guard(state.lock);
      state.pid = pid;
      state.input = in[1];
      state.wakeWrite = wake[1];
      state.reader = std::thread([shared = m_state, launch = state.generation, output = out[0], wakeRead = wake[0]] {
        shared->readLoop(launch, output, wakeRead);
      });
    }
  }

  // The time limit covers the write: a command that stops reading cannot hold a call.
  const auto deadline = std::chrono::steady_clock::now() + m_options.replyTimeout;
  const std::string line = message.serialized() + "\n";
  const JSONValue* id = message.get("id");
  if (!id) {
    uint64_t launch;
    {
      std::lock_guard guard(state.lock);
      launch = state.generation;
    }
    (void)state.writeLine(launch, line, stop, deadline);
    return std::optional<JSONValue>();
  }

  const std::string key = id->serialized();
  auto waiter = std::make_shared<Waiter>();
  uint64_t launch;
  {
    std::lock_guard guard(state.lock);
    if (state.ended || state.closed || state.pid <= 0) return std::unexpected(MCPError::unreachable());
    waiter->order = ++state.calls;
    state.waiting[key] = waiter;
    launch = state.generation;
  }
  if (state.writeLine(launch, line, stop, deadline) != Written::whole) {
    state.fail(key, stop.stop_requested() ? MCPError::cancelled() : MCPError::unreachable());
  }
  {
    std::unique_lock guard(state.lock);
    state.answered.wait_until(guard, stop, deadline, [&] { return waiter->result.has_value(); });
  }
  bool unanswered, midLine;
  {
    std::lock_guard guard(state.lock);
    unanswered = !waiter->result.has_value();
    midLine = launch == state.generation && !state.buffer.empty();
  }
  // Stopped, or the time limit; nothing when already answered.
  state.fail(key, stop.stop_requested() ? MCPError::cancelled() : MCPError::unreachable());
  // Given up with a line still coming in: every later reply would wait behind it, so the next
  // call starts the command afresh.
  if (unanswered && midLine && !state.closing.load()) {
    std::lock_guard writeGuard(state.writeLock);
    state.retire(launch);
  }
  std::lock_guard guard(state.lock);
  auto result = std::move(*waiter->result);
  if (!result) return std::unexpected(result.error());
  return std::optional<JSONValue>(std::move(*result));
}

void StdioTransport::close(std::stop_token) {
  State& state = *m_state;
  std::lock_guard launchGuard(state.launchLock);
  pid_t pid;
  int wakeWrite;
  {
    std::lock_guard guard(state.lock);
    if (state.closed) return;
    state.closed = true;
    pid = std::exchange(state.pid, -1);
    wakeWrite = state.wakeWrite;
  }
  state.closing = true;
  {
    std::lock_guard writeGuard(state.writeLock);
    std::lock_guard guard(state.lock);
    closeFD(state.input);
  }
  // Taken by the reader instead when the output has ended; it reaps the command then.
  if (pid > 0) state.terminate(pid, false);
  // Stops the reader even when something outside the group still holds the output open.
  if (wakeWrite >= 0) {
    char byte = 1;
    (void)!::write(wakeWrite, &byte, 1);
    ::close(wakeWrite);
  }
  {
    std::lock_guard guard(state.lock);
    state.wakeWrite = -1;
  }
}

}  // namespace tovik
