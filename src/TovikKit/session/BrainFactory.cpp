/*
 * Turns a settings record into a model client, with the choice of kind left to Backends::inUse.
 * The constructor settles the transport once, and make() hands that same transport to the HTTP
 * clients it builds. No key is read while a client is built: the client receives a function that
 * goes to the secret store when it is called. An empty or unusable server address is replaced
 * before the client sees it.
 */
#include "TovikKit/session/BrainFactory.h"

#include "AssistantCore/Text.h"
#include "Brains/ClaudeBrain.h"
#include "Brains/HTTPClientTransport.h"
#include "Brains/OllamaBrain.h"
#include "Brains/OpenAICompatibleBrain.h"
#include "Net/URLParts.h"
#include "TovikKit/session/BackendKind.h"
#include "TovikKit/session/KeySafety.h"

namespace tovik {

namespace {

constexpr const char* kOllamaDefault = "http://127.0.0.1:11434";
constexpr const char* kOpenAIDefault = "http://127.0.0.1:1234/v1";

// Returns the typed text without its outer spaces, not a form rebuilt from the parsed parts. Blank
// text is ruled out before the parse, and text that does not parse gives `fallback`.
std::string usableAddress(const std::string& typed, const char* fallback) {
  std::string trimmed = text::trimWhitespace(typed);
  return !trimmed.empty() && net::URLParts::parse(trimmed, net::URLParts::Options::typedServer()) ? trimmed : fallback;
}

BrainFactory::Options withTransport(BrainFactory::Options options) {
  if (!options.transport) options.transport = std::make_shared<HTTPClientTransport>();
  return options;
}

}  // namespace

BrainFactory::BrainFactory(std::shared_ptr<SecretStore> secrets, Options options)
    : m_secrets(std::move(secrets)), m_options(withTransport(std::move(options))) {}

std::optional<std::string> BrainFactory::key(const AppSettings& settings, SecretStore& secrets, bool personal) {
  const auto account = KeyAccount::name(settings, personal);
  if (!account) return std::nullopt;
  // Comes before the store is asked, so a key that would be exposed is never even read.
  if (KeySafety::exposesKey(settings, personal)) return std::nullopt;
  const auto stored = secrets.secret(*account);
  // Three separate cases end as none: the read failed, nothing is stored, or the stored text is
  // empty. The first test must come first, since the later ones look inside it.
  if (!stored || !*stored || (*stored)->empty()) return std::nullopt;
  return **stored;
}

std::shared_ptr<Brain> BrainFactory::make(const AppSettings& settings) const {
  const bool personal = m_options.personal;
  // Holds copies of the settings and of the store's pointer, not `this`, because the client may
  // call it after make() has returned and the factory is gone.
  auto keyFunction = [settings, secrets = m_secrets, personal]() { return key(settings, *secrets, personal); };
  // Capturing by reference is fine here since this runs only inside make(). The key function
  // within it outlives the call, so it takes its own copy of the store pointer.
  auto messagesAPI = [&] {
    // Also the stand-in for an agent program that is not installed: it reads the messages
    // API's key, whatever back end the settings name.
    auto claudeKey = [secrets = m_secrets]() -> std::optional<std::string> {
      const auto stored = secrets->secret("claude");
      if (!stored || !*stored || (*stored)->empty()) return std::nullopt;
      return **stored;
    };
    return std::make_shared<ClaudeBrain>(claudeKey, m_options.transport, m_options.claudeBaseURL);
  };
  switch (Backends::inUse(settings, personal)) {
    case BackendKind::claude:
      return messagesAPI();
    case BackendKind::claudeCode:
      return m_options.claudeCode ? m_options.claudeCode() : messagesAPI();
    case BackendKind::antigravity:
      return m_options.antigravity ? m_options.antigravity() : messagesAPI();
    case BackendKind::ollama:
      return std::make_shared<OllamaBrain>(usableAddress(settings.ollamaBaseURL, kOllamaDefault), m_options.transport);
    case BackendKind::openai:
      return std::make_shared<OpenAICompatibleBrain>(usableAddress(settings.openAIBaseURL, kOpenAIDefault),
                                                     keyFunction, m_options.transport);
  }
  // Reached only for a value outside the cases above, each of which returns.
  return messagesAPI();
}

}  // namespace tovik
