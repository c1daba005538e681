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
#include <vector>

#include "AssistantCore/Text.h"

extern char** environ;

namespace tovik {

namespace {

struct Waiter {
  std::optional<std::expected<JSONValue, MCPError>> result;
};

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
  bool skipping = false;   // dropping the rest of a line that outgrew the bound
  std::map<std::string, std::shared_ptr<Waiter>> waiting;
  std::deque<std::string> abandoned;  // recent keys of calls that timed out or were cancelled
  bool ended = false;      // the command's output has reached its end
  bool closed = false;     // close() has run

  // Serialises launches and writes; taken without `lock`.
  std::mutex launchLock;
  std::mutex writeLock;
  std::atomic<bool> closing{false};

  std::thread reader;
  int wakeWrite = -1;      // written by close() to stop the reader

  // Looks at each byte once: only the new bytes are searched for a line's end.
  void receive(std::string_view bytes) {
    {
      std::lock_guard guard(lock);
      while (!bytes.empty()) {
        const size_t newline = bytes.find('\n');
        if (skipping) {
          if (newline == std::string_view::npos) break;
          bytes.remove_prefix(newline + 1);
          skipping = false;
          continue;
        }
        const size_t take = newline == std::string_view::npos ? bytes.size() : newline;
        if (buffer.size() + take > kMaxLineBytes) {
          std::string().swap(buffer);
          skipping = true;
          failAll(MCPError{MCPError::Code::badReply, "The service sent a reply larger than 64 MB.", {}});
          continue;
        }
        buffer.append(bytes.substr(0, take));
        if (newline == std::string_view::npos) break;
        bytes.remove_prefix(newline + 1);
        readLine(text::validUTF8(buffer));
        if (buffer.capacity() > 1024 * 1024)
          std::string().swap(buffer);
        else
          buffer.clear();
      }
    }
    answered.notify_all();
  }

  // One whole line of output. Requires: lock held.
  void readLine(const std::string& line) {
    auto message = JSONValue::parse(line);
    if (!message) {
      // Plain text (a banner, a log line) is dropped; broken JSON is a reply gone wrong.
      const size_t first = line.find_first_not_of(" \t\r");
      if (first != std::string::npos && (line[first] == '{' || line[first] == '[')) failAll(MCPError::badReply());
      return;
    }
    const JSONValue* id = message->get("id");
    if (!id || (!message->get("result") && !message->get("error"))) return;
    const std::string key = id->serialized();
    if (auto it = waiting.find(key); it != waiting.end()) {
      it->second->result = std::move(*message);
      waiting.erase(it);
      return;
    }
    if (auto late = std::find(abandoned.begin(), abandoned.end(), key); late != abandoned.end()) {
      abandoned.erase(late);
      return;
    }
    // A reply to no call: the call whose id it spells in another type has a bad reply; when
    // none does, the replies can no longer be matched and every waiting call has one.
    const std::string spelled = id->isString() ? *id->stringValue() : key;
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
      if (it->first == spelled || it->first == "\"" + spelled + "\"") {
        it->second->result = std::unexpected(MCPError::badReply());
        waiting.erase(it);
        return;
      }
    }
    failAll(MCPError::badReply());
  }

  // Requires: lock held.
  void failAll(const MCPError& error) {
    for (auto& [key, waiter] : waiting) waiter->result = std::unexpected(error);
    waiting.clear();
  }

  void finish() {
    {
      std::lock_guard guard(lock);
      ended = true;
      failAll(MCPError::unreachable());
    }
    answered.notify_all();
  }

  void fail(const std::string& key, MCPError error) {
    {
      std::lock_guard guard(lock);
      auto it = waiting.find(key);
      if (it == waiting.end()) return;
      it->second->result = std::unexpected(std::move(error));
      waiting.erase(it);
      // Its reply may still come; it is dropped then, not taken for a stray.
      abandoned.push_back(key);
      if (abandoned.size() > 256) abandoned.pop_front();
    }
    answered.notify_all();
  }

  void readLoop(int output, int wakeRead) {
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
      receive(std::string_view(chunk, static_cast<size_t>(count)));
    }
    ::close(output);
    ::close(wakeRead);
    finish();
  }

  // Writes all of `line`, giving up when the command has gone, the transport closes,
  // `stop` is requested or `deadline` passes.
  bool writeLine(int fd, std::string_view line, std::stop_token stop, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock guard(writeLock, std::defer_lock);
    while (!guard.try_lock()) {
      if (closing.load() || stop.stop_requested() || std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    while (!line.empty()) {
      if (closing.load() || stop.stop_requested() || std::chrono::steady_clock::now() >= deadline) return false;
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
      return false;
    }
    return true;
  }
};

StdioTransport::StdioTransport(std::string command) : StdioTransport(std::move(command), Options()) {}

StdioTransport::StdioTransport(std::string command, Options options)
    : m_command(std::move(command)), m_options(std::move(options)), m_state(std::make_shared<State>()) {
  ::signal(SIGPIPE, SIG_IGN);
}

StdioTransport::~StdioTransport() {
  close();
  if (m_state->reader.joinable()) m_state->reader.join();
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
      launched = state.pid > 0 || state.closed;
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
      {
        std::lock_guard guard(state.lock);
        state.pid = pid;
        state.input = in[1];
        state.wakeWrite = wake[1];
      }
      state.reader = std::thread([shared = m_state, output = out[0], wakeRead = wake[0]] {
        shared->readLoop(output, wakeRead);
      });
    }
  }

  // The time limit covers the write: a command that stops reading cannot hold a call.
  const auto deadline = std::chrono::steady_clock::now() + m_options.replyTimeout;
  const std::string line = message.serialized() + "\n";
  const JSONValue* id = message.get("id");
  if (!id) {
    int input;
    {
      std::lock_guard guard(state.lock);
      input = state.input;
    }
    if (input >= 0) (void)state.writeLine(input, line, stop, deadline);
    return std::optional<JSONValue>();
  }

  const std::string key = id->serialized();
  auto waiter = std::make_shared<Waiter>();
  int input;
  {
    std::lock_guard guard(state.lock);
    if (state.ended || state.closed) return std::unexpected(MCPError::unreachable());
    state.waiting[key] = waiter;
    input = state.input;
  }
  if (input < 0 || !state.writeLine(input, line, stop, deadline)) {
    state.fail(key, stop.stop_requested() ? MCPError::cancelled() : MCPError::unreachable());
  }
  {
    std::unique_lock guard(state.lock);
    state.answered.wait_until(guard, stop, deadline, [&] { return waiter->result.has_value(); });
  }
  if (stop.stop_requested()) {
    state.fail(key, MCPError::cancelled());
  } else {
    state.fail(key, MCPError::unreachable());  // the time limit; nothing when already answered
  }
  std::lock_guard guard(state.lock);
  auto result = std::move(*waiter->result);
  if (!result) return std::unexpected(result.error());
  return std::optional<JSONValue>(std::move(*result));
}

void StdioTransport::close() {
  State& state = *m_state;
  std::lock_guard launchGuard(state.launchLock);
  pid_t pid;
  int wakeWrite;
  {
    std::lock_guard guard(state.lock);
    if (state.closed) return;
    state.closed = true;
    pid = state.pid;
    wakeWrite = state.wakeWrite;
  }
  state.closing = true;
  {
    std::lock_guard writeGuard(state.writeLock);
    std::lock_guard guard(state.lock);
    closeFD(state.input);
  }
  if (pid <= 0) return;

  // The group is signalled while its leader is not yet reaped, so its id cannot have been reused.
  ::kill(-pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + m_options.terminateGrace;
  bool exited = false;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno == ECHILD)) {
      exited = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!exited) {
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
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
