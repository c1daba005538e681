#include "TovikKit/voice/VoiceHelper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "AssistantCore/Log.h"
#include "KokoroVoice/KokoroWire.h"

extern char** environ;

namespace tovik {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Pipe reads and writes wake at least this often, so a shutdown is noticed while waiting.
constexpr auto kSlice = 50ms;
// The largest single read from the helper.
constexpr size_t kReadChunk = 1 << 20;

enum class Wait { ready, timedOut, failed };

// `until` is asked again at every slice: a shutdown may bring it forward while we wait.
// What the helper writes to `errors` meanwhile is handed to `drain`, so a helper that says
// much there is never held by a full pipe.
template <typename Until, typename Drain>
Wait waitFor(int fd, short events, int errors, const Drain& drain, const Until& until) {
  while (true) {
    const auto left = until() - std::chrono::steady_clock::now();
    if (left <= 0s) return Wait::timedOut;
    const auto slice = std::min<std::chrono::steady_clock::duration>(left, kSlice);
    pollfd p[2] = {{fd, events, 0}, {errors, POLLIN, 0}};
    const int r = ::poll(p, errors >= 0 ? 2 : 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
    if (r < 0 && errno != EINTR) return Wait::failed;
    if (r <= 0) continue;
    if (errors >= 0 && p[1].revents != 0) drain();
    if (p[0].revents != 0) return Wait::ready;
  }
}

// The last line of what the helper said, trimmed and bounded.
std::string lastLine(std::string_view said) {
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == ' ')) said.remove_suffix(1);
  if (const size_t at = said.rfind('\n'); at != std::string_view::npos) said.remove_prefix(at + 1);
  return std::string(said.substr(0, 300));
}

// Whether a process still does something: the processor time it used so far (user and system,
// in clock ticks) and its state, from /proc. None when it cannot be read.
struct Activity {
  unsigned long long ticks = 0;
  char state = '?';
  friend bool operator==(const Activity&, const Activity&) = default;
};

std::optional<Activity> activityOf(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[1024];
  const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  const std::string_view stat(buffer, static_cast<size_t>(n));
  // The name may hold anything: the fields after it start past its last ')'.
  const size_t close = stat.rfind(')');
  if (close == std::string_view::npos || close + 2 >= stat.size()) return std::nullopt;
  std::string rest(stat.substr(close + 2));
  Activity activity;
  unsigned long long utime = 0, stime = 0;
  // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
  if (std::sscanf(rest.c_str(), "%c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &activity.state, &utime,
                  &stime) != 3)
    return std::nullopt;
  activity.ticks = utime + stime;
  return activity;
}

HelperError broken(std::string text) { return {HelperError::Kind::broken, std::move(text)}; }
HelperError timedOut() { return {HelperError::Kind::timedOut, "The voice took too long to answer."}; }

// When the helper serving a request was last seen doing something. Looked at most a few times
// a second; running, waiting on the disk, using processor time or sending bytes all count.
class Progress {
 public:
  using Clock = std::chrono::steady_clock;
  Progress(pid_t pid, std::chrono::milliseconds limit) : m_pid(pid), m_limit(limit), m_at(Clock::now()) {}

  void made() { m_at = Clock::now(); }

  // The moment the helper counts as hung unless it does something first.
  Clock::time_point stallsAt() {
    const auto now = Clock::now();
    if (now - m_lookedAt >= 250ms) {
      m_lookedAt = now;
      const auto activity = activityOf(m_pid);
      const bool busy = activity && (activity->state == 'R' || activity->state == 'D');
      if (busy || activity != m_last) m_at = now;
      m_last = activity;
    }
    return m_at + m_limit;
  }

 private:
  const pid_t m_pid;
  const std::chrono::milliseconds m_limit;
  Clock::time_point m_at;
  Clock::time_point m_lookedAt{};
  std::optional<Activity> m_last;
};

}  // namespace

std::optional<fs::path> VoiceHelper::bundled() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return bundled(self.parent_path());
}

std::optional<fs::path> VoiceHelper::bundled(const fs::path& folder) {
  const fs::path file = folder / "TovikVoice";
  std::error_code error;
  if (!fs::is_regular_file(file, error) || ::access(file.c_str(), X_OK) != 0) return std::nullopt;
  return file;
}

VoiceHelper::VoiceHelper(std::optional<fs::path> executable, fs::path folder)
    : VoiceHelper(std::move(executable), std::move(folder), Options()) {}

VoiceHelper::VoiceHelper(std::optional<fs::path> executable, fs::path folder, Options options)
    : m_executable(std::move(executable)), m_folder(std::move(folder)), m_options(options) {}

VoiceHelper::~VoiceHelper() {
  shutDown();
  std::thread worker;
  {
    std::lock_guard lock(m_mutex);
    m_quit = true;
    worker = std::move(m_thread);
  }
  m_changed.notify_all();
  if (worker.joinable()) worker.join();
}

void VoiceHelper::queue(Job job) {
  m_jobs.push_back(std::move(job));
  if (!m_thread.joinable() && !m_quit) m_thread = std::thread([this] { run(); });
}

std::future<SynthesisResult> VoiceHelper::samples(std::string text) {
  Job job{Job::Kind::ask, std::move(text), {}};
  auto future = job.done.get_future();
  {
    std::lock_guard lock(m_mutex);
    queue(std::move(job));
  }
  m_changed.notify_all();
  return future;
}

void VoiceHelper::warmUp() {
  {
    std::lock_guard lock(m_mutex);
    queue(Job{Job::Kind::warm, {}, {}});
  }
  m_changed.notify_all();
}

void VoiceHelper::shutDown() { shutDown(m_options.shutdownGrace); }

void VoiceHelper::shutDown(std::chrono::milliseconds grace) {
  std::lock_guard shutdownLock(m_shutdownMutex);
  std::future<SynthesisResult> closed;
  {
    std::lock_guard lock(m_mutex);
    // Never asked: no helper was started, and no thread is started to stop none.
    if (!m_thread.joinable()) return;
    // What has not been served yet is dropped; only the request in progress may finish.
    for (auto& job : m_jobs)
      if (job.kind == Job::Kind::ask)
        job.done.set_value(std::unexpected(HelperError{HelperError::Kind::closed, "The voice was shut down."}));
    m_jobs.clear();
    Job close{Job::Kind::close, {}, {}};
    closed = close.done.get_future();
    queue(std::move(close));
    m_shutdownBy = (Clock::now() + grace).time_since_epoch().count();
  }
  m_changed.notify_all();
  closed.wait();
  m_shutdownBy = Clock::time_point::max().time_since_epoch().count();
}

std::optional<std::string> VoiceHelper::damage() const {
  std::lock_guard lock(m_mutex);
  if (!m_damage) return std::nullopt;
  return m_damage->text;
}

void VoiceHelper::run() {
  while (true) {
    Job job;
    {
      std::unique_lock lock(m_mutex);
      m_changed.wait(lock, [&] { return m_quit || !m_jobs.empty(); });
      if (m_jobs.empty()) break;
      job = std::move(m_jobs.front());
      m_jobs.pop_front();
    }
    switch (job.kind) {
      case Job::Kind::ask:
        job.done.set_value(ask(job.text));
        break;
      case Job::Kind::warm:
        (void)startIfNeeded();
        break;
      case Job::Kind::close:
        close(false);
        {
          // The files may have changed: a refusal is not held against the next helper.
          std::lock_guard lock(m_mutex);
          m_damage.reset();
        }
        job.done.set_value(std::vector<float>{});
        break;
    }
  }
  close(true);
  reap(true);
}

VoiceHelper::Clock::time_point VoiceHelper::cutoff(Clock::time_point deadline) const {
  const Clock::time_point shutdown{Clock::duration(m_shutdownBy.load())};
  return std::min(deadline, shutdown);
}

SynthesisResult VoiceHelper::ask(const std::string& text) {
  const auto deadline = Clock::now() + m_options.requestLimit;
  auto first = exchange(text, deadline);
  if (first || first.error().kind != HelperError::Kind::broken) return first;
  // The helper went away or could not start: one fresh helper, one more try.
  if (Clock::now() >= cutoff(deadline)) return std::unexpected(timedOut());
  return exchange(text, deadline);
}

SynthesisResult VoiceHelper::exchange(const std::string& text, Clock::time_point deadline) {
  if (auto started = startIfNeeded(); !started) return std::unexpected(started.error());
  if (m_toHelper < 0 || m_fromHelper < 0) return std::unexpected(HelperError{HelperError::Kind::missing, {}});

  Progress progress(m_process, m_options.stallLimit);
  bool stalled = false;
  // The request's own limit, or sooner when the helper stops doing anything.
  const auto until = [&] {
    const auto limit = cutoff(deadline);
    const auto stall = progress.stallsAt();
    stalled = stall < limit;
    return std::min(limit, stall);
  };
  const auto hung = [&] {
    if (stalled) log().warn("The voice helper did nothing for {} ms while making speech; it was ended.",
                            m_options.stallLimit.count());
    close(true);
    return std::unexpected(timedOut());
  };
  const std::string frame = KokoroWire::request(text);
  size_t written = 0;
  while (written < frame.size()) {
    const Wait wait = waitFor(m_toHelper, POLLOUT, m_errors, [this] { drainErrors(); }, until);
    if (wait == Wait::timedOut) return hung();
    const ssize_t n = wait == Wait::failed ? -1 : ::write(m_toHelper, frame.data() + written, frame.size() - written);
    if (n < 0) {
      if (wait != Wait::failed && (errno == EINTR || errno == EAGAIN)) continue;
      // A helper that refused its files at the start has gone before our request.
      auto refused = refusal(false);
      close(false);
      if (refused) return std::unexpected(*refused);
      return std::unexpected(broken("The voice helper could not be reached."));
    }
    written += static_cast<size_t>(n);
  }

  bool late = false;
  bool anyReply = false;
  auto reply = KokoroWire::readReply([&](size_t n) -> std::expected<std::string, KokoroWire::WireError> {
    const Wait wait = waitFor(m_fromHelper, POLLIN, m_errors, [this] { drainErrors(); }, until);
    if (wait != Wait::ready) {
      late = wait == Wait::timedOut;
      return std::unexpected(KokoroWire::WireError::readFailed);
    }
    std::string bytes(std::min(n, kReadChunk), '\0');
    ssize_t got;
    do {
      got = ::read(m_fromHelper, bytes.data(), bytes.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) return std::unexpected(KokoroWire::WireError::readFailed);
    if (got > 0) {
      anyReply = true;
      progress.made();
    }
    bytes.resize(static_cast<size_t>(got));
    return bytes;
  });
  if (late) return hung();
  if (!reply) {
    auto refused = refusal(anyReply);
    // The stream is out of step or gone: this helper serves nothing more.
    close(false);
    if (refused) return std::unexpected(*refused);
    return std::unexpected(broken(reply.error() == KokoroWire::WireError::malformed
                                      ? "The voice helper sent a malformed reply."
                                      : "The voice helper went away."));
  }
  if (reply->kind == KokoroWire::Reply::Kind::failure)
    return std::unexpected(HelperError{HelperError::Kind::failed, std::move(reply->failure)});
  return std::move(reply->samples);
}

bool VoiceHelper::running() {
  if (m_process < 0) return false;
  int status = 0;
  const pid_t r = ::waitpid(m_process, &status, WNOHANG);
  if (r == 0) return true;
  m_process = -1;  // reaped, or not ours any more
  return false;
}

std::expected<void, HelperError> VoiceHelper::startIfNeeded() {
  if (running()) return {};
  close(false);
  reap(false);
  if (!m_executable) return std::unexpected(HelperError{HelperError::Kind::missing, {}});
  {
    // Refused files do not heal: no helper is started for them again until a shutdown.
    std::lock_guard lock(m_mutex);
    if (m_damage) return std::unexpected(*m_damage);
  }
  // A write to a helper that has gone away must fail, not end the app.
  ::signal(SIGPIPE, SIG_IGN);

  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(broken("No pipe to the voice helper."));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return std::unexpected(broken("No pipe to the voice helper."));
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    for (const int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    return std::unexpected(broken("No pipe to the voice helper."));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::string program = m_executable->string();
  std::string folder = m_folder.string();
  std::string idle = std::to_string(m_options.idleSeconds);
  char* argv[] = {program.data(), folder.data(), idle.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    return std::unexpected(broken("The voice helper could not be started."));
  }
  ::fcntl(in[1], F_SETFL, ::fcntl(in[1], F_GETFL) | O_NONBLOCK);
  ::fcntl(err[0], F_SETFL, ::fcntl(err[0], F_GETFL) | O_NONBLOCK);
  m_process = pid;
  m_toHelper = in[1];
  m_fromHelper = out[0];
  m_errors = err[0];
  m_errorTail.clear();
  return {};
}

void VoiceHelper::drainErrors() {
  if (m_errors < 0) return;
  char buffer[4096];
  while (true) {
    const ssize_t got = ::read(m_errors, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    m_errorTail.append(buffer, static_cast<size_t>(got));
    if (m_errorTail.size() > kErrorTail) m_errorTail.erase(0, m_errorTail.size() - kErrorTail);
  }
}

std::optional<HelperError> VoiceHelper::refusal(bool anyReply) {
  if (m_process < 0) return std::nullopt;
  drainErrors();
  // It answered something: not a refusal of its files, and it may well be running still.
  if (anyReply) return std::nullopt;
  // Its output ended before a word, so it is ending: its status and last words come within
  // moments.
  int status = 0;
  pid_t ended = 0;
  const auto give = Clock::now() + 1s;
  while ((ended = ::waitpid(m_process, &status, WNOHANG)) == 0 && Clock::now() < give) {
    drainErrors();
    std::this_thread::sleep_for(5ms);
  }
  drainErrors();
  if (ended != m_process) {
    if (!m_errorTail.empty()) log().warn("The voice helper stopped answering; it said: {}", m_errorTail);
    return std::nullopt;
  }
  m_process = -1;  // reaped here
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  log().warn("The voice helper ended ({}{}); it said: {}", WIFEXITED(status) ? "exit status " : "signal ",
             WIFEXITED(status) ? code : WTERMSIG(status), m_errorTail.empty() ? "nothing" : m_errorTail);
  if (code != 1) return std::nullopt;
  std::string reason = lastLine(m_errorTail);
  if (reason.empty()) reason = "The voice helper could not start.";
  HelperError damage{HelperError::Kind::damaged, reason};
  {
    std::lock_guard lock(m_mutex);
    m_damage = damage;
  }
  if (m_options.damaged) m_options.damaged(reason);
  return damage;
}

void VoiceHelper::close(bool kill) {
  // Closing its input lets the helper end by itself.
  if (m_toHelper >= 0) ::close(m_toHelper);
  if (m_fromHelper >= 0) ::close(m_fromHelper);
  m_toHelper = m_fromHelper = -1;
  drainErrors();
  if (m_errors >= 0) ::close(m_errors);
  m_errors = -1;
  if (running()) {
    ::kill(m_process, kill ? SIGKILL : SIGTERM);
    m_stopped.push_back(m_process);
  }
  m_process = -1;
}

void VoiceHelper::reap(bool wait) {
  const auto give = Clock::now() + 500ms;
  while (true) {
    std::erase_if(m_stopped, [](pid_t pid) {
      int status = 0;
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      return r != 0;  // reaped, or no such child
    });
    if (!wait || m_stopped.empty()) return;
    if (Clock::now() >= give) break;
    std::this_thread::sleep_for(10ms);
  }
  for (const pid_t pid : m_stopped) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  m_stopped.clear();
}

}  // namespace tovik
