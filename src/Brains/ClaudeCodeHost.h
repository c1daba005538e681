#pragma once
// ClaudeCodeHost: drives the Claude Code program for every chat of the app. It turns each
// model step into a new run of `claude` or the continuation of the chat's run that waits at
// a tool call, lends the step's tools to the run through a route on the loopback tool
// server, hands the agent loop's tool results to the waiting program through the run's
// ToolExchange, and remembers up to 40 program sessions (in memory only) so that the next
// turn of a conversation resumes instead of replaying the history.
//
// The system text and the tool server's configuration (it holds the bearer token) go to the
// program in files only the user can read, named on the command line and removed when the
// run ends.
//
// Thread-safe: one lock guards the live runs and the sessions and is never held while
// waiting; runs of different chats proceed side by side, each chat has at most one run.

#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "AssistantCore/Brain.h"
#include "Brains/AgentProcess.h"
#include "Brains/ClaudeCodePrompt.h"
#include "Brains/ClaudeCodeStream.h"
#include "Brains/LocalToolServer.h"
#include "Brains/ToolExchange.h"

namespace tovik {

struct ClaudeCodeHostOptions {
  // Where the private configuration files go. Empty: a folder "tovik-agents" (mode 0700)
  // in $XDG_RUNTIME_DIR, else a fresh private folder in the temporary folder.
  std::filesystem::path configFolder;
};

class ClaudeCodeHost {
 public:
  using Yield = std::function<void(const BrainEvent&)>;

  static constexpr size_t kMaxSessions = 40;
  static constexpr std::string_view stoppedEarly = "Claude Code stopped before it finished the reply.";
  static constexpr std::string_view notWritten =
      "Claude Code could not be started: its files could not be written to the disk. Free some space on the disk, "
      "then try again.";

  using Options = ClaudeCodeHostOptions;

  ClaudeCodeHost(std::shared_ptr<ClaudeCodeLauncher> launcher, std::shared_ptr<LocalToolServer> server,
                 Options options = {});
  // Finishes every live run.
  ~ClaudeCodeHost();
  ClaudeCodeHost(const ClaudeCodeHost&) = delete;
  ClaudeCodeHost& operator=(const ClaudeCodeHost&) = delete;

  // Serves one model step of the chat bound to the calling thread (TurnScope), calling
  // `yield` for every event in order, the last being `finished`. Blocks until the step ends.
  // Errors: the run's failure (unreachable, the stopped-early sentence, the parser's
  // failures, the tool server's). When `stop` is requested the program is terminated and
  // the call fails at once; the caller, knowing it stopped, ignores that failure.
  // `turnStop` is the stop of the whole turn (not only of this step): when the run waits at a
  // tool call after the step, a stop of the turn ends the run's program at once, since the
  // chat that would continue it has gone or been stopped.
  [[nodiscard]] std::expected<void, BrainError> reply(const BrainRequest& request, const Yield& yield,
                                                      std::stop_token stop = {}, std::stop_token turnStop = {});

  // "sonnet", "opus", "haiku" when the program reports a signed-in user. Errors:
  // unreachable when it is missing, unauthorized when not signed in or its answer is not
  // the expected JSON, timedOut() when it does not answer in time.
  [[nodiscard]] std::expected<std::vector<std::string>, BrainError> checkConnection(std::stop_token stop = {});

  // Finishes every live run.
  void stop();

  // Finishes the live run of `chat`, if any: the chat has gone, so no step will continue it.
  void endRun(const std::string& chat);

  // The tool results of the last message when it is a user message made only of them.
  static std::optional<std::vector<ToolResult>> trailingResults(const std::vector<Message>& messages);

 private:
  struct Run;
  [[nodiscard]] std::expected<std::shared_ptr<Run>, BrainError> start(const BrainRequest& request, std::stop_token stop);
  [[nodiscard]] std::expected<void, BrainError> read(const std::shared_ptr<Run>& run, const Yield& yield,
                                                     std::stop_token stop, std::stop_token turnStop);
  void finish(const std::shared_ptr<Run>& run);
  // Ends the program and lets go of what the run holds; harmless when repeated.
  static void release(Run& run, LocalToolServer& server);
  void remember(const std::string& sessionID, const std::optional<std::string>& key);
  std::filesystem::path configFolder();

  const std::shared_ptr<ClaudeCodeLauncher> m_launcher;
  const std::shared_ptr<LocalToolServer> m_server;
  const Options m_options;

  std::mutex m_mutex;
  // Guarded by m_mutex:
  std::map<std::string, std::shared_ptr<Run>> m_live;
  SessionMap m_sessions;
  std::deque<std::string> m_sessionOrder;
  std::filesystem::path m_configFolder;
};

}  // namespace tovik
