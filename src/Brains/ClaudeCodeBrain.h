#pragma once
// ClaudeCodeBrain: the Brain through which a chat talks to the locally installed Claude Code
// program. A thin value over the one shared ClaudeCodeHost, which does the work; it also
// holds this back end's fixed vocabulary. Thread-safe.

#include <array>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "AssistantCore/Brain.h"
#include "Brains/ClaudeCodeHost.h"

namespace tovik {

class ClaudeCodeBrain final : public Brain {
 public:
  static constexpr std::string_view programName = "Claude Code";
  static constexpr std::array<std::string_view, 3> models = {"sonnet", "opus", "haiku"};
  static constexpr std::string_view defaultModel = "sonnet";
  static constexpr std::string_view stoppedEarly = ClaudeCodeHost::stoppedEarly;
  // The failure sentences of this back end that the chat shows word for word.
  static const std::set<std::string>& explanations();

  explicit ClaudeCodeBrain(std::shared_ptr<ClaudeCodeHost> host);

  // Text deltas and tool calls, then one `finished`; or the host's failure. Stopping (or
  // dropping the stream) while the host reads terminates the program; the stream then
  // ends normally.
  std::shared_ptr<BrainStream> send(const BrainRequest& request, std::stop_token stop = {}) override;
  [[nodiscard]] std::expected<std::vector<std::string>, BrainError> checkConnection(std::stop_token stop = {}) override;

 private:
  const std::shared_ptr<ClaudeCodeHost> m_host;
};

// Whether this build offers the agent-program back ends (the personal edition).
constexpr bool agentProgramsOffered() {
#if defined(TOVIK_PERSONAL_EDITION) && TOVIK_PERSONAL_EDITION
  return true;
#else
  return false;
#endif
}

}  // namespace tovik
