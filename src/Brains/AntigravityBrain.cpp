/*
 * Adapts the shared host to the stream interface: send() runs the host's blocking reply() inside a
 * brain task, which holds its own copies of the host pointer and the request, and
 * checkConnection() passes straight through.
 */
#include "Brains/AntigravityBrain.h"

#include "Brains/BrainSupport.h"

namespace tovik {

const std::set<std::string>& AntigravityBrain::explanations() {
  static const std::set<std::string> sentences{std::string(AntigravityStreamParser::stoppedEarly),
                                               std::string(AntigravityStreamParser::permissionRefusal)};
  return sentences;
}

AntigravityBrain::AntigravityBrain(std::shared_ptr<AntigravityHost> host) : m_host(std::move(host)) {}

std::shared_ptr<BrainStream> AntigravityBrain::send(const BrainRequest& request, std::stop_token stop) {
  return brains::startBrainTask(std::move(stop), [host = m_host, request](BrainStream& events, std::stop_token token) {
    auto outcome = host->reply(request, [&](const BrainEvent& event) { brains::pushHeld(events, event, token); }, token);
    // After a stop the host returns an error that only reflects the stop, so it is not reported on
    // the stream.
    if (!outcome && !token.stop_requested()) events.fail(outcome.error());
  });
}

std::expected<std::vector<std::string>, BrainError> AntigravityBrain::checkConnection(std::stop_token stop) {
  return m_host->checkConnection(std::move(stop));
}

}  // namespace tovik
