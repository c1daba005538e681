#pragma once
// TerminalSession: one terminal tab of the chat panel: its screen text, working folder,
// history of command lines and the command running in it. What the user submits becomes
// input for the running command or a new command; output feeds the screen; the end report
// updates the folder and shows a non-zero status.
//
// Main thread only. A command's output and end reports are posted to the main thread and
// dropped when the session is gone or has moved on to another command (`run`). Output the
// main thread has no time for is dropped from its front, never queued without bound. The
// main thread never touches the file system: commands start, and the last folder is
// checked, on other threads.

#include <QObject>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TovikKit/terminal/ShellCommand.h"
#include "TovikKit/terminal/TerminalText.h"
#include "TovikKit/terminal/UTF8Carry.h"

namespace tovik::terminal {

class TerminalSession : public QObject {
  Q_OBJECT

 public:
  using EnvironmentSource = std::function<Environment()>;
  // Starts a command as ShellCommand::start does (which it is by default). Called on a
  // thread of its own: a folder on a mount that stopped answering holds the spawn, which
  // waits for the child's chdir.
  using Starter = std::function<std::expected<std::shared_ptr<ShellCommand>, ShellCommandError>(
      const std::string& command, const std::string& folder, const Environment& environment,
      ShellCommand::OutputHandler onOutput, ShellCommand::ExitHandler onExit)>;

  // Shown when a command cannot be started.
  static constexpr const char* kCouldNotStart = "The command could not be started.\n";
  // Shown when a start has not come back after kSlowStart; the folder goes before it.
  static constexpr const char* kFolderDidNotAnswer = " did not answer, so the command has not started. "
                                                     "Stop gives up on it; closing the tab does too.\n";
  // Shown when Stop gives up on a start that has not come back.
  static constexpr const char* kNotStarted = "The command was not started.\n";
  static constexpr std::chrono::milliseconds kSlowStart{3000};
  // How long the end of a command waits to learn whether its last folder is still there.
  static constexpr std::chrono::milliseconds kFolderCheckLimit{2000};

  // `home` is the folder of the first command and the one shown as "~". `starter`: none
  // for ShellCommand::start.
  TerminalSession(std::string id, std::string title, std::string home, EnvironmentSource environment,
                  QObject* parent = nullptr, Starter starter = {});
  ~TerminalSession() override;

  [[nodiscard]] const std::string& id() const { return m_id; }
  [[nodiscard]] const std::string& title() const { return m_title; }
  [[nodiscard]] const std::string& folder() const { return m_folder; }
  // "~" for the home folder, "~/..." below it, else the full path.
  [[nodiscard]] std::string folderAsShown() const;
  [[nodiscard]] const TerminalText& screen() const { return m_screen; }
  // True from the submit of a command, while it starts and runs, to its end.
  [[nodiscard]] bool isRunning() const { return m_running; }
  [[nodiscard]] bool hidesTyping() const { return m_hidesTyping; }
  [[nodiscard]] const std::vector<std::string>& history() const { return m_history; }

  // What the built-in command "exit" does; set by Terminals to close the tab.
  void setOnLeave(std::function<void()> onLeave) { m_onLeave = std::move(onLeave); }

  // While a command runs: sends the line and a line feed to it as input. Otherwise: starts
  // the line (trimmed of spaces and tabs) as a new command, or runs the built-in "clear" or
  // "exit". Entered lines go to the history unless equal to the last entry.
  void submit(const std::string& line);
  // Interrupts the running command's process group; asked again, kills it. A stop while
  // the command starts is sent once the start comes back; once the start is late (after
  // kSlowStart) the stop gives up on it instead: the tab is idle at once, and the command
  // is killed if its start ever comes back.
  void stop();
  // Sends end of input (Control-D) to the running command.
  void endInput();
  // Empties the screen.
  void clear();
  // The history entry to recall when stepping back from `index` (none: the newest); none
  // when the history is empty; never below the oldest.
  [[nodiscard]] std::optional<size_t> earlier(std::optional<size_t> than) const;
  // Ends the running command's process group, and that of every earlier command that left
  // processes behind; reports still on their way are dropped. Used when the tab closes.
  void shutDown();

 signals:
  void screenChanged();
  void folderChanged();
  void runningChanged();
  void hidesTypingChanged();
  void historyChanged();

 private:
  struct Link;

  void show(const std::string& text);
  void output(uint64_t run);
  // Output read from the command; `dropped`: older output went before it, never shown.
  void showOutput(const std::string& bytes, bool dropped);
  void started(uint64_t run, bool ok);
  void startIsLate(uint64_t run);
  void giveUpStart();
  void ended(uint64_t run, int32_t status, const std::optional<std::string>& folder);
  void setRunning(bool running);
  void setHidesTyping(bool hides);
  void startLineOnScreen();
  void keepIfLingering(std::shared_ptr<ShellCommand> command);
  void endCommands();

  const std::string m_id;
  const std::string m_title;
  const std::string m_home;
  const EnvironmentSource m_environment;
  const Starter m_starter;
  const std::shared_ptr<Link> m_link;  // how the command threads reach this object

  std::string m_folder;
  TerminalText m_screen;
  bool m_running = false;
  bool m_hidesTyping = false;
  std::vector<std::string> m_history;
  std::function<void()> m_onLeave;
  std::shared_ptr<ShellCommand> m_command;
  // Ended commands whose descendants still run; their groups end with the tab.
  std::vector<std::shared_ptr<ShellCommand>> m_lingering;
  UTF8Carry m_carry;
  uint64_t m_run = 0;
  bool m_askedToStop = false;
  // Between submit and the start's answer: input typed meanwhile, and an end that came
  // before the answer (a quick command's reader may post it first).
  bool m_starting = false;
  bool m_startIsLate = false;
  int m_stopsWhileStarting = 0;
  std::string m_inputWhileStarting;
  std::optional<std::pair<int32_t, std::optional<std::string>>> m_endBeforeStart;
};

}  // namespace tovik::terminal
