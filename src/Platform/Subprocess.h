#pragma once
// Running external programs without a shell: an argument vector, standard output and
// standard error merged into one pipe, a time limit, and prompt cancellation. Each program
// runs in a process group of its own, so a stop reaches its descendants too: SIGTERM to the
// group first, SIGKILL after a grace period for a program that ignores it. Descendants that
// keep the output pipe open after the program has ended are given a short grace, then the
// run ends without them. Thread-safe: every call is independent.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace tovik::platform {

struct SubprocessError {
  enum class Code {
    cannotStart,  // the program could not be launched (missing, not executable)
    timedOut,     // the time limit passed; the program was stopped
    cancelled,    // the stop token was requested; the program was stopped
  };
  Code code = Code::cannotStart;
  std::string message;  // for logs
};

struct SubprocessOptions {
  // Variables added to (or replacing those of) this process's environment.
  std::vector<std::pair<std::string, std::string>> environment;
  // Variables removed from the inherited environment.
  std::vector<std::string> removeEnvironment;
  // Bytes written to the program's standard input, which is then closed. None: /dev/null.
  std::optional<std::string> input;
  // False sends standard output and standard error to /dev/null.
  bool captureOutput = true;
  // Counted from the launch. Zero for none.
  std::chrono::milliseconds timeLimit{std::chrono::seconds(20)};
  // After SIGTERM, how long the group has before SIGKILL.
  std::chrono::milliseconds killGrace{std::chrono::seconds(2)};
  // After the program has exited, how long descendants may keep the output pipe open.
  std::chrono::milliseconds pipeGrace{std::chrono::seconds(1)};
  // Output beyond this many bytes is read and dropped. Zero for no limit.
  uint64_t maxOutputBytes = 64ull * 1024 * 1024;
  // The working folder; none keeps this process's.
  std::optional<std::string> workingDirectory;
};

struct SubprocessResult {
  // The exit code for a normal exit, the signal number for a program ended by a signal.
  int status = 0;
  bool exitedNormally = true;
  // Everything written to standard output and standard error, in pipe order (raw bytes).
  std::string output;
};

// Runs `executable` (an absolute path) with `arguments` to its end.
[[nodiscard]] std::expected<SubprocessResult, SubprocessError> runProcess(const std::string& executable,
                                                                          const std::vector<std::string>& arguments,
                                                                          const SubprocessOptions& options,
                                                                          std::stop_token stop = {});

struct DetachedOptions {
  std::vector<std::pair<std::string, std::string>> environment;
  std::optional<std::string> workingDirectory;
  // How long to watch the program for an early failure before leaving it running.
  std::chrono::milliseconds watchFor{std::chrono::milliseconds(1500)};
};

struct DetachedOutcome {
  // True when the program was still running at the end of the watch; it is left running
  // (in a session of its own, its standard streams on /dev/null) and reaped when it ends.
  bool stillRunning = false;
  int status = 0;  // the exit status when it ended during the watch
};

// Starts a program that must outlive the call (an application, a browser opener), detached
// from our pipes and terminal. Fails only when it cannot be started or `stop` is requested
// during the watch (the program is then left running).
[[nodiscard]] std::expected<DetachedOutcome, SubprocessError> launchDetached(const std::string& executable,
                                                                             const std::vector<std::string>& arguments,
                                                                             const DetachedOptions& options,
                                                                             std::stop_token stop = {});

// The absolute path of a program found on PATH (or the given absolute path when it is an
// executable file), or none.
std::optional<std::string> findExecutable(const std::string& name);

}  // namespace tovik::platform
