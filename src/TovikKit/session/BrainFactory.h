#pragma once
// BrainFactory: turns a settings record into a model client of the kind it chooses. HTTP
// clients are new plain values each time; the two agent-program back ends come from makers
// installed by the app (each keeps its one host for the run). A kind that is not offered,
// or an agent program whose maker is not installed, gets the messages-API client.
//
// make() is called on the main thread; the key functions it hands out may be called from
// any thread (they read only their copy of the settings and the thread-safe secret store).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "AssistantCore/Brain.h"
#include "Brains/HTTPTransport.h"
#include "Storage/AppSettings.h"
#include "Storage/SecretStore.h"
#include "TovikKit/session/Edition.h"

namespace tovik {

class BrainFactory {
 public:
  using AgentProgramMaker = std::function<std::shared_ptr<Brain>()>;

  struct Options {
    // The transport of the HTTP clients; none gives the libcurl transport.
    std::shared_ptr<HTTPTransport> transport;
    // The messages API's address; tests point it at a local server.
    std::string claudeBaseURL = "https://api.anthropic.com";
    // Makers of the Claude Code and Antigravity clients (one shared host each).
    AgentProgramMaker claudeCode;
    AgentProgramMaker antigravity;
    bool personal = Edition::personal;
  };

  // Requires: `secrets` is not null.
  BrainFactory(std::shared_ptr<SecretStore> secrets, Options options);

  // A client for the settings; never fails (unusable addresses fall back to the loopback
  // default of their kind).
  std::shared_ptr<Brain> make(const AppSettings& settings) const;

  // The key the client of `settings` reads: the stored secret of its key account, none when
  // absent, empty or unreadable. Never a key for a plain-http server on another machine.
  static std::optional<std::string> key(const AppSettings& settings, SecretStore& secrets, bool personal);

 private:
  const std::shared_ptr<SecretStore> m_secrets;
  const Options m_options;
};

}  // namespace tovik
