#pragma once
// AntigravityBrain: the Brain of the Antigravity agent program, a thin value over the one
// shared AntigravityHost, with this back end's fixed vocabulary. Thread-safe.

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "AssistantCore/Brain.h"
#include "Brains/AntigravityHost.h"
#include "Brains/AntigravityStreamParser.h"

namespace tovik {

class AntigravityBrain final : public Brain {
 public:
  static constexpr std::string_view programName = "Antigravity";
  static constexpr std::string_view stoppedEarly = AntigravityStreamParser::stoppedEarly;
  // The failure sentences of this back end that the chat shows word for word.
  static const std::set<std::string>& explanations();

  explicit AntigravityBrain(std::shared_ptr<AntigravityHost> host);

  // Text pieces, then one `finished`; or the host's failure. Stopping (or dropping the
  // stream) terminates the program; the stream then ends normally.
  std::shared_ptr<BrainStream> send(const BrainRequest& request, std::stop_token stop = {}) override;
  [[nodiscard]] std::expected<std::vector<std::string>, BrainError> checkConnection(std::stop_token stop = {}) override;

 private:
  const std::shared_ptr<AntigravityHost> m_host;
};

}  // namespace tovik
