/*
 * Hands each model step to the shared host on a task of its own and passes what the host yields on
 * to the step's stream. The task captures the host and the caller's turn scope, so it needs
 * nothing from the brain object once it runs.
 */
#include "Brains/ClaudeCodeBrain.h"

#include "AssistantCore/TurnScope.h"
#include "Brains/BrainSupport.h"
#include "Brains/ClaudeCodeStream.h"

namespace tovik {

const std::set<std::string>& ClaudeCodeBrain::explanations() {
  static const std::set<std::string> sentences{std::string(stoppedEarly),
                                               std::string(ClaudeCodeStreamParser::billingSentence)};
  return sentences;
}

ClaudeCodeBrain::ClaudeCodeBrain(std::shared_ptr<ClaudeCodeHost> host) : m_host(std::move(host)) {}

std::shared_ptr<BrainStream> ClaudeCodeBrain::send(const BrainRequest& request, std::stop_token stop) {
  // The step's own token also ends when its stream is dropped; a waiting run outlives that,
  // but not a stop of the turn.
  std::stop_token turnStop = stop;
  return brains::startBrainTask(std::move(stop), [host = m_host, request, scope = TurnScope::current(),
                                                  turnStop](BrainStream& events, std::stop_token token) {
        // The host reads the chat from TurnScope::current() on its calling thread, so the scope
        // must be bound before reply runs.
        TurnScopeBinding binding(scope);
        auto outcome = host->reply(request, [&](const BrainEvent& event) { brains::pushHeld(events, event, token); }, token, turnStop);
        // A stopped step also comes back as an error; it is dropped here, so the stream ends
        // normally.
        if (!outcome && !token.stop_requested()) events.fail(outcome.error());
      });
}

std::expected<std::vector<std::string>, BrainError> ClaudeCodeBrain::checkConnection(std::stop_token stop) {
  return m_host->checkConnection(std::move(stop));
}

}  // namespace tovik
