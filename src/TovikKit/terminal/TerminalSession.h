#pragma once
// TerminalSession: one terminal tab of the chat panel: its screen text, working folder,
// history of command lines and the command running in it. What the user submits becomes
// input for the running command or a new command; output feeds the screen; the end report
// updates the folder and shows a non-zero status.
//
// Main thread only. A command's output and end reports are posted to the main thread and
// dropped when the session is gone or has moved on to another command (`run`). Output the
// main thread has no time for is dropped from its front, never queued without bound.

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TovikKit/terminal/ShellCommand.h"
#include "TovikKit/terminal/TerminalText.h"
#include "TovikKit/terminal/UTF8Carry.h"

namespace tovik::terminal {

class TerminalSession : public QObject {
  Q_OBJECT

 public:
  using EnvironmentSource = std::function<Environment()>;

  // Shown when a command cannot be started.
  static constexpr const char* kCouldNotStart = "The command could not be started.\n";

  // `home` is the folder of the first command and the one shown as "~".
  TerminalSession(std::string id, std::string title, std::string home, EnvironmentSource environment,
                  QObject* parent = nullptr);
  ~TerminalSession() override;

  [[nodiscard]] const std::string& id() const { return m_id; }
  [[nodiscard]] const std::string& title() const { return m_title; }
  [[nodiscard]] const std::string& folder() const { return m_folder; }
  // "~" for the home folder, "~/..." below it, else the full path.
  [[nodiscard]] std::string folderAsShown() const;
  [[nodiscard]] const TerminalText& screen() const { return m_screen; }
  [[nodiscard]] bool isRunning() const { return m_running; }
  [[nodiscard]] bool hidesTyping() const { return m_hidesTyping; }
  [[nodiscard]] const std::vector<std::string>& history() const { return m_history; }

  // What the built-in command "exit" does; set by Terminals to close the tab.
  void setOnLeave(std::function<void()> onLeave) { m_onLeave = std::move(onLeave); }

  // While a command runs: sends the line and a line feed to it as input. Otherwise: starts
  // the line (trimmed of spaces and tabs) as a new command, or runs the built-in "clear" or
  // "exit". Entered lines go to the history unless equal to the last entry.
  void submit(const std::string& line);
  // Interrupts the running command's process group; asked again, kills it.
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
};

}  // namespace tovik::terminal
