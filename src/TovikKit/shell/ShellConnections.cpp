/*
 * Builds a hub around a factory that chooses a transport for each entry: a local process when the
 * entry has a command, otherwise HTTP to its address. The factory shares ownership of the web
 * sender and the vault, so they last as long as it does.
 */
#include "TovikKit/shell/ShellConnections.h"

#include "Connectors/ConnectionVault.h"
#include "Connectors/HTTPTransport.h"
#include "Connectors/LoopbackReceiver.h"
#include "Connectors/OAuthSignIn.h"
#include "Connectors/StdioTransport.h"
#include "Connectors/WebSender.h"

namespace tovik {

std::shared_ptr<ConnectionHub> makeConnectionHub(std::shared_ptr<SecretStore> secrets) {
  auto web = std::make_shared<WebSender>();
  auto signIn = std::make_shared<OAuthSignIn>(std::make_shared<WebSender>(), std::make_shared<LoopbackReceiver>(47823));
  auto vault = std::make_shared<ConnectionVault>(std::move(secrets), signIn);
  return std::make_shared<ConnectionHub>(
      [web, vault](const ConnectionEntry& entry) -> std::expected<std::unique_ptr<MCPTransport>, MCPError> {
        // An entry with both a command and an address uses the command.
        if (!entry.command.empty()) return std::unique_ptr<MCPTransport>(std::make_unique<StdioTransport>(entry.command));
        // Copied because the authorization callback can outlive the entry reference.
        const std::string id = entry.id;
        return std::unique_ptr<MCPTransport>(std::make_unique<HTTPTransport>(
            entry.address, web,
            [vault, id](std::stop_token stop) -> std::expected<std::optional<std::string>, MCPError> {
              return vault->authorization(id, stop);
            }));
      });
}

}  // namespace tovik
