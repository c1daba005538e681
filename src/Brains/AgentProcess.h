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
#include <cstdint>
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
  // Why the output ended early when the app ended it (a line or a reply too long to read);
  // none otherwise. Meaningful once nextLine() has given none.
  virtual std::optional<BrainError> failure() const { return std::nullopt; }
};

class ClaudeCodeLauncher {
 public:
  virtual ~ClaudeCodeLauncher() = default;
  // Starts the program with `arguments`, writes `input` and a line feed to it, closes its
  // input, and returns at once. Errors: unreachable(program name) when the program is not
  // installed or cannot be started; transient() when `stop` was requested before it started.
  [[nodiscard]] virtual std::expected<std::shared_ptr<ClaudeCodeProcess>, BrainError> launch(
      const std::vector<std::string>& arguments, const std::string& input, std::stop_token stop = {}) = 0;
  // Runs the program to completion with no input and gives what it printed, whatever its
  // exit status. Errors: unreachable(program name) as above; timedOut() when it did not
  // end within the launcher's time limit, transient() when `stop` was requested, badResponse when it
  // printed more than the launcher reads (it is killed then).
  [[nodiscard]] virtual std::expected<std::string, BrainError> output(const std::vector<std::string>& arguments,
                                                                     std::stop_token stop = {}) = 0;
};

struct AgentLaunchOptions {
  // Longest wait for a start: its folder or program on a mount that no longer answers.
  std::chrono::milliseconds startTimeLimit{std::chrono::seconds(15)};
  // Longest run of output(): a program that hangs must not hang a connection check.
  std::chrono::milliseconds outputTimeLimit{std::chrono::seconds(30)};
  // How long a terminated child may take before its process group is killed.
  std::chrono::milliseconds terminateGrace{std::chrono::seconds(3)};
  // The most output() reads: far beyond a status or a list of models.
  size_t outputByteLimit = 4u << 20;
  // A longer line ends the run: as a streamed line of the HTTP back ends.
  size_t lineByteLimit = 16u << 20;
  // The most bytes of one run's output; as a streamed reply of the HTTP back ends.
  uint64_t replyByteLimit = 64u << 20;
  // Lines read ahead of the reader; while this many bytes wait, the child's output is not
  // read, so a child that writes without end waits for the app.
  size_t queuedByteLimit = 1u << 20;
};

class InstalledClaudeCode final : public ClaudeCodeLauncher {
 public:
  using FindFunction = std::function<std::optional<std::string>()>;
  using EnvironmentFunction = std::function<Environment(const Environment&)>;

  using Options = AgentLaunchOptions;

  // Each start (finding the program, making its folder, starting it) runs on a thread of its
  // own: when it does not come within startTimeLimit, launch() and output() give
  // badResponse("<program> could not be started: its folder ... did not answer. ...") and leave
  // the thread behind; a start they gave up on that comes after all is ended.
  // `directory`: the child's working folder (created on each start when missing).
  // `programName`: the display name used in failures. `find` and `environment` are called
  // at every start; the defaults (null functions) are the Claude Code locator's.
  InstalledClaudeCode(std::filesystem::path directory, std::string programName, FindFunction find = {},
                      EnvironmentFunction environment = {}, Options options = {});

  [[nodiscard]] std::expected<std::shared_ptr<ClaudeCodeProcess>, BrainError> launch(
      const std::vector<std::string>& arguments, const std::string& input, std::stop_token stop = {}) override;
  [[nodiscard]] std::expected<std::string, BrainError> output(const std::vector<std::string>& arguments,
                                                             std::stop_token stop = {}) override;

  const std::string& programName() const { return m_programName; }

  // The app's own environment, as a map.
  static Environment currentEnvironment();

 private:
  std::expected<std::shared_ptr<ClaudeCodeProcess>, BrainError> launchHere(const std::vector<std::string>& arguments,
                                                                          const std::string& input) const;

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
  // `maxLine`: the longest line taken; past it the splitter overflows.
  explicit LineSplitter(size_t maxLine = SIZE_MAX) : m_maxLine(maxLine) {}
  // The lines that `bytes` completes, in order.
  std::vector<std::string> add(std::string_view bytes);
  // The unterminated remainder, if any; empties the splitter.
  std::optional<std::string> rest();
  // A line longer than the limit was met: nothing more is taken.
  bool overflowed() const { return m_overflowed; }

 private:
  const size_t m_maxLine;
  std::string m_pending;
  size_t m_scanned = 0;  // bytes of m_pending known to hold no line feed
  bool m_overflowed = false;
};

// Lines from the output reader to one consumer. Open until finish(); lines pushed before the
// end are all handed out before the first none. Thread-safe.
class LineChannel {
 public:
  // `onRoom` is called (without the lock) when a taken line leaves the channel no longer full.
  explicit LineChannel(size_t byteLimit = SIZE_MAX, std::function<void()> onRoom = {})
      : m_byteLimit(byteLimit), m_onRoom(std::move(onRoom)) {}
  // Dropped after finish() or close().
  void push(std::string line);
  void finish();
  // Ends the channel and drops the lines not yet taken.
  void close();
  // The lines waiting add up to the byte limit: the producer should stop reading.
  bool full() const;
  // Blocks for the next line; none after the end, or once `stop` is requested (even with
  // lines waiting).
  std::optional<std::string> next(std::stop_token stop = {});

 private:
  const size_t m_byteLimit;
  const std::function<void()> m_onRoom;
  mutable std::mutex m_mutex;
  std::condition_variable_any m_ready;
  // Guarded by m_mutex:
  std::deque<std::string> m_lines;
  size_t m_bytes = 0;
  bool m_finished = false;
};

}  // namespace agents

}  // namespace tovik
