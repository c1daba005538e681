#pragma once
// OAuthSignIn: the browser sign-in to a service's MCP server (OAuth 2.1 authorization code
// with PKCE S256 and a loopback redirect) and the refresh of its tokens. Discovery of the
// authorization server and dynamic client registration come first; nothing is cached.
// Every request names the MCP server as the resource (RFC 8707).
//
// An immutable value holding its collaborators: safe to share between threads; each call
// runs on the calling thread and returns promptly once its stop token is requested.

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "AssistantCore/JSONValue.h"
#include "Connectors/HTTPSender.h"
#include "Connectors/OAuthError.h"
#include "Connectors/OAuthServer.h"
#include "Connectors/OAuthTokens.h"
#include "Connectors/RedirectReceiver.h"

namespace tovik {

class OAuthSignIn {
 public:
  using Now = std::function<std::chrono::system_clock::time_point()>;

  OAuthSignIn(std::shared_ptr<HTTPSender> http, std::shared_ptr<RedirectReceiver> receiver,
              Now now = [] { return std::chrono::system_clock::now(); });

  std::string redirectURI() const { return m_receiver->redirectURI(); }

  // Finds the authorization server of the MCP server at `server` from its protected-resource
  // metadata (named by `challenge`, the "WWW-Authenticate" value, or well known) and the
  // authorization server's metadata. Errors: noSignIn; unreachable when no candidate answered.
  [[nodiscard]] std::expected<OAuthServer, OAuthError> discover(const std::string& server, const std::string& challenge,
                                                                std::stop_token stop = {}) const;

  struct Request {
    std::string server;                        // the MCP server's address; also the resource
    std::string challenge;                     // the 401's "WWW-Authenticate", or ""
    std::optional<std::string> clientID;       // blank asks for a dynamic registration
    std::optional<std::string> clientSecret;   // used only with a given client id
    std::vector<std::string> scopes;           // may be empty
    std::map<std::string, std::string> extra;  // further authorization parameters
  };
  // The whole sign-in; `open` shows the authorization address (it must return promptly).
  // Errors: those of discovery and registration, the receiver's (portBusy, cancelled,
  // stopped), and refused / cancelled for the redirect and the token reply.
  [[nodiscard]] std::expected<OAuthTokens, OAuthError> signIn(const Request& request,
                                                              const RedirectReceiver::Opener& open,
                                                              std::stop_token stop = {}) const;

  // Trades the stored refresh token for new tokens. Errors: refused ("This sign-in cannot be
  // renewed." without a refresh token or a usable token endpoint; nothing is sent then).
  [[nodiscard]] std::expected<OAuthTokens, OAuthError> refresh(const OAuthTokens& tokens,
                                                               std::stop_token stop = {}) const;

 private:
  struct Client {
    std::string id;
    std::optional<std::string> secret;
  };
  struct TokenReply {
    std::string accessToken;
    std::optional<std::string> refreshToken;
    std::optional<OAuthTokens::Date> expiresAt;
  };

  std::expected<Client, OAuthError> registerClient(const std::string& endpoint, std::stop_token stop) const;
  // A metadata document; `answered` says whether the service replied at all.
  struct Fetched {
    std::optional<JSONValue> document;
    bool answered = false;
  };
  Fetched fetch(const std::string& address, std::stop_token stop) const;
  std::expected<JSONValue, OAuthError> post(const net::HTTPRequest& request, std::stop_token stop) const;
  std::expected<TokenReply, OAuthError> readTokenReply(const JSONValue& reply) const;

  const std::shared_ptr<HTTPSender> m_http;
  const std::shared_ptr<RedirectReceiver> m_receiver;
  const Now m_now;
};

}  // namespace tovik
