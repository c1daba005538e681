#pragma once
// ShellCommand: runs one command line through the user's shell on a pseudo-terminal of its
// own. Every chunk of output goes to a callback as it arrives; at the end one callback gets
// the exit status and the folder the shell finished in, so a `cd` carries over to the next
// command.
//
// Thread-safe. Each command has two detached threads: the waiter learns the shell's status,
// the reader drains the terminal and reports the end. Both keep the object alive until they
// finish. The shell leads a new session, so its pid is also its process group id; the
// shell's zombie is kept until the object goes away, so that id cannot be reused while
// the group may be signalled. The object reaps the shell when the last owner drops it.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TovikKit/terminal/ShellEnvironment.h"

namespace tovik::terminal {

enum class ShellCommandError { couldNotStart };

class ShellCommand {
 public:
  // Called on the reader thread once per chunk (1 to kReadBuffer bytes), in order.
  using OutputHandler = std::function<void(std::string_view bytes)>;
  // Called once on the reader thread after the last output. `status` is the exit code,
  // 128 plus the signal number for a shell ended by a signal, or -1 when the status could
  // not be learnt. `folder` is the shell's working folder at its end, if it reported one.
  using ExitHandler = std::function<void(int32_t status, std::optional<std::string> folder)>;

  static constexpr unsigned short kRows = 40;
  static constexpr unsigned short kColumns = 100;
  static constexpr size_t kReadBuffer = 32768;
  static constexpr int kPollMilliseconds = 50;
  static constexpr int kIdlePauseMilliseconds = 20;
  static constexpr size_t kFolderReportLimit = 4096;

  // Starts `command` in `folder` with exactly `environment` (nothing else is inherited)
  // through `shell` (ShellEnvironment::loginShell() by default). On return the shell runs
  // and both threads have started.
  // Errors: couldNotStart when the terminal, the pipe or the spawn fails (a folder that
  // cannot be entered fails the spawn); nothing is left open and no thread runs.
  [[nodiscard]] static std::expected<std::shared_ptr<ShellCommand>, ShellCommandError> start(
      const std::string& command, const std::string& folder, const Environment& environment,
      OutputHandler onOutput, ExitHandler onExit, const std::string& shell = ShellEnvironment::loginShell());

  ~ShellCommand();
  ShellCommand(const ShellCommand&) = delete;
  ShellCommand& operator=(const ShellCommand&) = delete;

  // True until the shell has ended.
  [[nodiscard]] bool isRunning() const;

  // Writes `bytes` to the terminal as input. Returns false (and drops the bytes) once the
  // terminal is closed. A command that reads nothing blocks input for at most a second;
  // what does not fit by then is dropped.
  bool write(std::string_view bytes);

  // Sends `signal` to the shell's whole process group. Safe after the shell has ended:
  // descendants still in the group get it. Returns false when no process is left in it.
  bool signalGroup(int signal) const;

  // True while some process of the group lives (the shell or a descendant it left).
  [[nodiscard]] bool groupAlive() const;

  // True when the terminal is open and its echo is off (a password prompt).
  [[nodiscard]] bool hidesTyping() const;

  [[nodiscard]] pid_t pid() const { return m_pid; }

 private:
  ShellCommand(pid_t pid, int terminal, int folderPipe);
  void waitForShell();
  void readTerminal(OutputHandler onOutput, ExitHandler onExit);
  std::optional<int32_t> status() const;

  const pid_t m_pid;
  const int m_folderPipe;  // read end; only the reader thread uses and closes it

  mutable std::mutex m_lock;
  // Guarded by m_lock (and every write to or close of the terminal):
  int m_terminal;                 // master side of the pseudo-terminal
  std::optional<int32_t> m_status;
  bool m_closed = false;          // the reader has closed m_terminal
  bool m_zombie = false;          // the shell has ended and is not yet reaped
};

}  // namespace tovik::terminal
