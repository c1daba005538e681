/*
 * Looks at and steers the private desktop through environment variables, short-lived gdbus
 * processes and signals to the keyring daemon. spawn forks a program with pipes on its standard
 * streams; run feeds it, gathers its output and reaps it, and the bus questions are run calls
 * whose printed reply is searched for a word. The keyring controls share one process id under a
 * mutex, taken from the environment at first and replaced by startKeyring, so stopping and pausing
 * follow a restarted daemon. Stopping and starting finish by polling for the bus name.
 */
#include "support/desktop/TestDesktop.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tovik::testing {

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset, so isRunning is false when WD_DIR is set but blank.
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

const char* kCollection = "/org/freedesktop/secrets/collection/login";

// The keyring daemon in use: the wrapper's at first, ours after a restart.
std::mutex g_keyringMutex;
pid_t g_keyringPID = 0;

pid_t keyringPID() {
  std::lock_guard lock(g_keyringMutex);
  // Zero means no id is known yet: without the variable it stays zero, and the next call looks
  // again.
  if (g_keyringPID == 0) {
    if (auto pid = env("WD_KEYRING_PID")) g_keyringPID = static_cast<pid_t>(std::atoi(pid->c_str()));
  }
  return g_keyringPID;
}

// Starts argv with pipes on its standard streams; returns the pid or -1.
pid_t spawn(const std::vector<std::string>& argv, int& in, int& out, int& err) {
  // The -1 values mark pipes not made yet, so a failure part way closes just the ends that were
  // opened.
  int pin[2] = {-1, -1}, pout[2] = {-1, -1}, perr[2] = {-1, -1};
  // Close-on-exec keeps the parent's ends out of the new program; if it held the write end of its
  // own input, it would never see that input end. The dup2 copies below don't carry the flag and
  // stay open.
  if (pipe2(pin, O_CLOEXEC) != 0 || pipe2(pout, O_CLOEXEC) != 0 || pipe2(perr, O_CLOEXEC) != 0) {
    for (int fd : {pin[0], pin[1], pout[0], pout[1], perr[0], perr[1]}) {
      if (fd >= 0) close(fd);
    }
    return -1;
  }
  // Built before the fork, because the child of a threaded process can't safely allocate memory.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pin[0], 0);
    dup2(pout[1], 1);
    dup2(perr[1], 2);
    execvp(args[0], args.data());
    // Reached only when exec fails, which run reports as 127. _exit skips the exit handlers and
    // stdio buffers copied from the parent.
    _exit(127);
  }
  // While the parent held the child's write ends, its own reads would never reach the end. These
  // closes also run after a failed fork, which leaves three ends for the branch below.
  close(pin[0]);
  close(pout[1]);
  close(perr[1]);
  if (pid < 0) {
    close(pin[1]);
    close(pout[0]);
    close(perr[0]);
    return -1;
  }
  in = pin[1];
  out = pout[0];
  err = perr[0];
  return pid;
}

}  // namespace

bool TestDesktop::isRunning() { return env("WD_DIR").has_value() && env("DBUS_SESSION_BUS_ADDRESS").has_value(); }

std::string TestDesktop::howToRun() {
  return "This test needs its own desktop: run it through ctest, or as "
         "tests/support/desktop/with-desktop --keyring -- <test program>";
}

std::filesystem::path TestDesktop::folder() { return env("WD_DIR").value_or(""); }

TestDesktop::CommandResult TestDesktop::run(const std::vector<std::string>& argv, std::string_view input) {
  CommandResult result;
  int in = -1, out = -1, err = -1;
  pid_t pid = spawn(argv, in, out, err);
  if (pid < 0) return result;
  // Small inputs only: written whole before reading, then closed so the program sees its end.
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  while (written < input.size()) {
    ssize_t n = write(in, input.data() + written, input.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A program that closed its input early gives an error here, not a deadly signal; the rest of
    // the input is dropped and the output is still collected.
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  close(in);
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  int open = 2;
  char buffer[4096];
  while (open > 0) {
    // Both streams are watched together: reading one to its end first could hang while the program
    // waits on the other, full pipe.
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips negative descriptors, so a finished stream can stay in the array while the
        // other is read.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program ended by SIGTERM, signal 15, gives 143.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

bool TestDesktop::hasName(std::string_view name, Bus bus) {
  auto r = run({"gdbus", "call", bus == Bus::session ? "--session" : "--system", "--dest", "org.freedesktop.DBus",
                "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                std::string(name)});
  // A failed call counts as no owner.
  return r.exitCode == 0 && r.out.find("true") != std::string::npos;
}

bool TestDesktop::waitForName(std::string_view name, bool appeared, Bus bus, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (hasName(name, bus) == appeared) return true;
    // Tested after the name, so even a zero time-out gets one look.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string TestDesktop::keyringPassword() { return env("WD_KEYRING_PASSWORD").value_or("test"); }

bool TestDesktop::lockKeyring() {
  auto r = run({"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                std::string("[objectpath '") + kCollection + "']"});
  // Lock can answer with a prompt instead of locking, so the state is read back.
  return r.exitCode == 0 && isKeyringLocked();
}

bool TestDesktop::isKeyringLocked() {
  auto r = run({"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path", kCollection,
                "--method", "org.freedesktop.DBus.Properties.Get", "org.freedesktop.Secret.Collection", "Locked"});
  return r.exitCode == 0 && r.out.find("true") != std::string::npos;
}

bool TestDesktop::pauseKeyring(bool paused) {
  pid_t pid = keyringPID();
  // The guard matters: kill with 0 would signal the test's own process group.
  return pid > 0 && kill(pid, paused ? SIGSTOP : SIGCONT) == 0;
}

bool TestDesktop::stopKeyring() {
  pid_t pid = keyringPID();
  if (pid <= 0) return false;
  // ESRCH means the daemon has already ended, which still leaves its name to wait for.
  if (kill(pid, SIGTERM) != 0 && errno != ESRCH) return false;
  // Reap it when it is our own child (after a restart); the wrapper reaps its own.
  waitpid(pid, nullptr, WNOHANG);
  return waitForName("org.freedesktop.secrets", false);
}

bool TestDesktop::startKeyring() {
  int in = -1, out = -1, err = -1;
  pid_t pid = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, in, out, err);
  if (pid < 0) return false;
  const std::string password = keyringPassword();
  signal(SIGPIPE, SIG_IGN);
  [[maybe_unused]] auto n = write(in, password.data(), password.size());
  // The daemon reads until end of input.
  close(in);
  // Its output is not needed; a closed pipe must not stop it, so drain in the background.
  std::thread([out, err] {
    char buffer[1024];
    while (read(out, buffer, sizeof buffer) > 0) {
    }
    while (read(err, buffer, sizeof buffer) > 0) {
    }
    close(out);
    close(err);
  }).detach();
  {
    // Stored before the wait, so stopKeyring can reach the new daemon even if its name never
    // appears. The lock ends first, so other threads aren't held up meanwhile.
    std::lock_guard lock(g_keyringMutex);
    g_keyringPID = pid;
  }
  return waitForName("org.freedesktop.secrets", true);
}

std::optional<std::filesystem::path> TestDesktop::notifyLog() {
  // The path is passed on as given, without checking that the file exists.
  auto p = env("WD_NOTIFY_LOG");
  if (!p) return std::nullopt;
  return std::filesystem::path(*p);
}

std::optional<std::filesystem::path> TestDesktop::polkitLog() {
  auto p = env("WD_POLKIT_LOG");
  if (!p) return std::nullopt;
  return std::filesystem::path(*p);
}

}  // namespace tovik::testing
