#pragma once
// AntigravityHost: runs the Antigravity program once per model step and streams its reply
// text, remembering (in memory, at most 40) which program conversation belongs to which chat
// history so that the next step resumes it. Lends the program no tools. Thread-safe: one
// lock guards the remembered conversations and is never held while a program runs, so two
// chats can each run their own program at once.

#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "AssistantCore/Brain.h"
#include "Brains/AgentProcess.h"
#include "Brains/ClaudeCodePrompt.h"

namespace tovik {

class AntigravityHost {
 public:
  using Yield = std::function<void(const BrainEvent&)>;
  static constexpr size_t kMaxSessions = 40;

  explicit AntigravityHost(std::shared_ptr<ClaudeCodeLauncher> launcher);

  // Runs one step, calling `yield` for every text piece and then one `finished`. Blocks.
  // Errors: the launcher's, the parser's, the stopped-early sentence when the output ends
  // without a result, or AntigravityPrompt::tooLong when even the newest message is too long
  // to pass (earlier messages are left out as need be). When `stop` is requested the program is terminated and the call fails
  // at once; the caller, knowing it stopped, ignores that failure.
  [[nodiscard]] std::expected<void, BrainError> reply(const BrainRequest& request, const Yield& yield,
                                                      std::stop_token stop = {});

  // The model names the program lists. Errors: the launcher's; unauthorized when it lists none.
  [[nodiscard]] std::expected<std::vector<std::string>, BrainError> checkConnection(std::stop_token stop = {});

 private:
  void remember(const std::string& conversation, const std::optional<std::string>& key);

  const std::shared_ptr<ClaudeCodeLauncher> m_launcher;
  std::mutex m_mutex;
  // Guarded by m_mutex:
  SessionMap m_sessions;
  std::deque<std::string> m_sessionOrder;
};

}  // namespace tovik
