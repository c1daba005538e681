#pragma once
// The process layer of the agent-program back ends (Claude Code and Antigravity): start a
// locally installed program as a child, write one input line, read its output line by line,
// stop it. The hosts program against ClaudeCodeLauncher and ClaudeCodeProcess only;
// InstalledClaudeCode starts real processes.
//
// Children run with every other descriptor closed, in a process group of their own, with
// their error output discarded. A terminated child that does not end within a grace period
// is killed; every child is reaped by the thread that reads it; children still running when
// the app exits are ended with it. Making an InstalledClaudeCode ignores SIGPIPE app-wide.

#include <chrono>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "AssistantCore/Brain.h"

namespace tovik {

using Environment = std::map<std::string, std::string>;

// One running agent program. Thread-safe: terminate() may be called from any thread while
// one reader calls nextLine().
class ClaudeCodeProcess {
 public:
  virtual ~ClaudeCodeProcess() = default;
  // Blocks for the next line of the child's standard output; none once the output has
  // ended and every line has been handed out, or when `stop` is requested meanwhile (the
  // caller tells the two apart by its token). One reader at a time.
  virtual std::optional<std::string> nextLine(std::stop_token stop = {}) = 0;
  // Asks the child to stop (SIGTERM to its process group) when it still runs; else nothing.
  virtual void terminate() = 0;
};

class ClaudeCodeLauncher {
 public:
  virtual ~ClaudeCodeLauncher() = default;
  // Starts the program with `arguments`, writes `input` and a line feed to it, closes its
  // input, and returns at once. Errors: unreachable(program name) when the program is not
  // installed or cannot be started.
  [[nodiscard]] virtual std::expected<std::shared_ptr<ClaudeCodeProcess>, BrainError> launch(
      const std::vector<std::string>& arguments, const std::string& input) = 0;
  // Runs the program to completion with no input and gives what it printed, whatever its
  // exit status. Errors: unreachable(program name) as above; transient() when it did not
  // end within the launcher's time limit or `stop` was requested (it is killed then).
  [[nodiscard]] virtual std::expected<std::string, BrainError> output(const std::vector<std::string>& arguments,
                                                                     std::stop_token stop = {}) = 0;
};

struct AgentLaunchOptions {
  // Longest run of output(): a program that hangs must not hang a connection check.
  std::chrono::milliseconds outputTimeLimit{std::chrono::seconds(30)};
  // How long a terminated child may take before its process group is killed.
  std::chrono::milliseconds terminateGrace{std::chrono::seconds(3)};
};

class InstalledClaudeCode final : public ClaudeCodeLauncher {
 public:
  using FindFunction = std::function<std::optional<std::string>()>;
  using EnvironmentFunction = std::function<Environment(const Environment&)>;

  using Options = AgentLaunchOptions;

  // `directory`: the child's working folder (created on each start when missing).
  // `programName`: the display name used in failures. `find` and `environment` are called
  // at every start; the defaults (null functions) are the Claude Code locator's.
  InstalledClaudeCode(std::filesystem::path directory, std::string programName, FindFunction find = {},
                      EnvironmentFunction environment = {}, Options options = {});

  [[nodiscard]] std::expected<std::shared_ptr<ClaudeCodeProcess>, BrainError> launch(
      const std::vector<std::string>& arguments, const std::string& input) override;
  [[nodiscard]] std::expected<std::string, BrainError> output(const std::vector<std::string>& arguments,
                                                             std::stop_token stop = {}) override;

  const std::string& programName() const { return m_programName; }

  // The app's own environment, as a map.
  static Environment currentEnvironment();

 private:
  const std::filesystem::path m_directory;
  const std::string m_programName;
  const FindFunction m_find;
  const EnvironmentFunction m_environment;
  const Options m_options;
};

namespace agents {

// Cuts a byte stream into lines at line feeds. Empty lines are dropped; a carriage return
// before the line feed stays; bytes that are not UTF-8 become U+FFFD. Not thread-safe.
class LineSplitter {
 public:
  // The lines that `bytes` completes, in order.
  std::vector<std::string> add(std::string_view bytes);
  // The unterminated remainder, if any; empties the splitter.
  std::optional<std::string> rest();

 private:
  std::string m_pending;
};

// Lines from the output reader to one consumer. Open until finish(); lines pushed before the
// end are all handed out before the first none. Thread-safe.
class LineChannel {
 public:
  // Dropped after finish().
  void push(std::string line);
  void finish();
  // Blocks for the next line; none after the end, or when `stop` is requested meanwhile.
  std::optional<std::string> next(std::stop_token stop = {});

 private:
  std::mutex m_mutex;
  std::condition_variable_any m_ready;
  // Guarded by m_mutex:
  std::deque<std::string> m_lines;
  bool m_finished = false;
};

}  // namespace agents

}  // namespace tovik
