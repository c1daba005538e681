#pragma once
// OpenAICompatibleBrain: the back end for any server that speaks the OpenAI chat-completions
// protocol, local or hosted, at a base address the user typed. One model step is one
// streamed POST to "chat/completions" whose server-sent events go through
// OpenAIStreamParser; the connection check lists the server's models. Stateless: every step
// sends the whole history again, with the "extra_content" of earlier tool calls handed back.
// Thread-safe; one instance may serve many steps at once.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "AssistantCore/Brain.h"
#include "Brains/HTTPTransport.h"

namespace tovik {

class OpenAICompatibleBrain final : public Brain {
 public:
  // Gives the server's key, or none. Read at each request; none or empty sends no key.
  using KeyFunction = std::function<std::optional<std::string>()>;

  // Trailing "/" of `baseURL` are dropped.
  OpenAICompatibleBrain(std::string baseURL, KeyFunction apiKey, std::shared_ptr<HTTPTransport> transport);

  // Builds the body (reading attached pictures) and reads the key on the calling thread.
  // The stream fails with statusError's failure for a non-200 answer (a 404 never means a
  // missing model here), or as the parser decides. Never fails for a missing key.
  std::shared_ptr<BrainStream> send(const BrainRequest& request, std::stop_token stop = {}) override;

  // The server's model ids, in its order.
  [[nodiscard]] std::expected<std::vector<std::string>, BrainError> checkConnection(std::stop_token stop = {}) override;

  // The request body of one step.
  static JSONValue body(const BrainRequest& request);

 private:
  std::vector<std::pair<std::string, std::string>> headers() const;

  const std::string m_baseURL;
  const KeyFunction m_apiKey;
  const std::shared_ptr<HTTPTransport> m_transport;
};

}  // namespace tovik
