#pragma once
// OllamaBrain: the back end for a local Ollama server through its native chat interface.
// One model step is one streamed POST to "api/chat" whose JSON lines go through
// OllamaStreamParser; the connection check lists the installed models ("api/tags"). No key,
// no extra header. Stateless: every step sends the whole history again. Thread-safe.

#include <memory>
#include <string>

#include "AssistantCore/Brain.h"
#include "Brains/HTTPTransport.h"

namespace tovik {

class OllamaBrain final : public Brain {
 public:
  // `baseURL` is used as given.
  OllamaBrain(std::string baseURL, std::shared_ptr<HTTPTransport> transport);

  // Builds the body (reading attached pictures) on the calling thread. The stream fails
  // with modelNotInstalled for a 404, statusError's failure for any other non-200 answer, or
  // with the server's words for an error line.
  std::shared_ptr<BrainStream> send(const BrainRequest& request, std::stop_token stop = {}) override;

  // The installed model names, in the server's order.
  [[nodiscard]] std::expected<std::vector<std::string>, BrainError> checkConnection(std::stop_token stop = {}) override;

  // The request body of one step.
  static JSONValue body(const BrainRequest& request);

 private:
  const std::string m_baseURL;
  const std::shared_ptr<HTTPTransport> m_transport;
};

}  // namespace tovik
