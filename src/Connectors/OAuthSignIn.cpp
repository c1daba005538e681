/*
 * Runs the browser sign-in from discovery to tokens, and later renewals, through the sender,
 * receiver and clock it was given. Discovery yields the endpoints; the sign-in then settles on a
 * client and scopes, sends the browser to the authorization address and trades the code from the
 * redirect for tokens. Registration, exchange and renewal share one posting helper, and the last
 * two share one reader of token replies. The state, verifier and redirect address of an attempt
 * are locals of that call, so nothing carries over to the next.
 */
#include "Connectors/OAuthSignIn.h"

#include <algorithm>

#include "AssistantCore/Text.h"
#include "Connectors/ConnectionAddress.h"
#include "Connectors/OAuthDiscovery.h"
#include "Connectors/OAuthRequests.h"
#include "Connectors/PKCE.h"
#include "Net/URLParts.h"

namespace tovik {

namespace {

constexpr const char* kNoAnswer = "The service did not answer the sign-in.";
constexpr const char* kMismatch = "The sign-in reply did not match the request.";
constexpr const char* kNoCode = "The service sent no sign-in code.";
constexpr const char* kNoToken = "The service did not send a sign-in.";
constexpr const char* kCannotRenew = "This sign-in cannot be renewed.";
// Only when libcrypto cannot be opened: no challenge can be made for the verifier.
constexpr const char* kNoCrypto = "The sign-in could not be started: a system library (libcrypto) is missing.";
// Titles of the browser's page once the redirect came back; Tovik's row says the rest.
constexpr const char* kPageSignedIn = "You're signed in";
constexpr const char* kPageNotFinished = "Sign-in was not finished";
constexpr const char* kPageFailed = "Sign-in failed";
constexpr double kLongestLifetime = 3e9;  // seconds, about 95 years

// A missing key and an unacceptable address both give none; a caller that must tell them apart has
// to look at the key again, as discovery does for the authorization endpoint.
std::optional<std::string> acceptableAddress(const JSONValue& document, const char* key) {
  auto text = document.string(key);
  if (!text) return std::nullopt;
  return ConnectionAddress::url(*text);
}

// The quoted value after `key="` in a challenge, or none.
std::optional<std::string> quotedParameter(std::string_view challenge, std::string_view key) {
  // The pattern includes the opening quote, so an unquoted value is not found. With key "scope",
  // the text scope="read write" gives "read write"; a missing closing quote gives none.
  const std::string pattern = std::string(key) + "=\"";
  const size_t at = challenge.find(pattern);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t begin = at + pattern.size();
  const size_t end = challenge.find('"', begin);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(challenge.substr(begin, end - begin));
}

}  // namespace

// Both pointers are used without a null check by the methods, and the clock is called for token
// replies, so all three must be set.
OAuthSignIn::OAuthSignIn(std::shared_ptr<HTTPSender> http, std::shared_ptr<RedirectReceiver> receiver, Now now)
    : m_http(std::move(http)), m_receiver(std::move(receiver)), m_now(std::move(now)) {}

OAuthSignIn::Fetched OAuthSignIn::fetch(const std::string& address, std::stop_token stop) const {
  net::HTTPRequest request;
  request.url = address;
  request.connectTimeout = OAuthRequests::kTimeLimit;
  request.totalTimeout = OAuthRequests::kTimeLimit;
  request.headers = {{"Accept", "application/json"}};
  auto response = m_http->send(request, stop);
  // The one case that counts as no answer. A wrong status or an unreadable body below still proves
  // that something is there, which lets discovery tell an unreachable service from one without a
  // sign-in.
  if (!response) return {};
  if (response->status != 200) return {.answered = true};
  auto document = JSONValue::parse(text::validUTF8(response->body));
  if (!document) return {.answered = true};
  return {std::move(*document), true};
}

std::expected<JSONValue, OAuthError> OAuthSignIn::post(const net::HTTPRequest& request, std::stop_token stop) const {
  auto response = m_http->send(request, stop);
  // A requested stop also makes the send fail, so it is checked first; otherwise the user's own
  // stop would be reported as a refusal.
  if (!response) {
    if (stop.stop_requested()) return std::unexpected(OAuthError::stopped());
    return std::unexpected(OAuthError::refused(kNoAnswer));
  }
  // The status is not looked at: OAuth errors arrive as JSON with a 4xx status, and the callers
  // read the outcome from the body.
  auto reply = JSONValue::parse(text::validUTF8(response->body));
  if (!reply) return std::unexpected(OAuthError::refused(kNoAnswer));
  return std::move(*reply);
}

std::expected<OAuthServer, OAuthError> OAuthSignIn::discover(const std::string& server, const std::string& challenge,
                                                             std::stop_token stop) const {
  std::string issuer = server;
  std::vector<std::string> scopes;
  bool named = false;
  bool answered = false;
  for (const auto& candidate : OAuthDiscovery::resourceCandidates(server, challenge)) {
    auto [document, replied] = fetch(candidate, stop);
    answered = answered || replied;
    if (!document) continue;
    if (const JSONValue* supported = document->get("scopes_supported"); supported && supported->isArray()) {
      for (const auto& scope : *supported->arrayValue()) {
        if (scope.isString()) scopes.push_back(*scope.stringValue());
      }
    }
    if (const JSONValue* servers = document->get("authorization_servers"); servers && servers->isArray()) {
      // Only the first listed server is considered. If its address is not acceptable, the issuer
      // stays unnamed and the fallback below applies.
      if (const JSONValue* first = servers->get(int64_t{0}); first && first->isString()) {
        if (auto address = ConnectionAddress::url(*first->stringValue())) {
          issuer = *address;
          named = true;
        }
      }
    }
    // The first readable document ends the search, even when it names no authorization server.
    break;
  }
  // With no named issuer, the server's own origin stands in, so the path is dropped and the
  // metadata is looked for at the root.
  if (!named) {
    if (std::string root = OAuthDiscovery::origin(server); !root.empty()) issuer = root;
  }
  // A fetch cut short by a stop looks like a missing document, so the stop must be checked before
  // going on, and again after the next loop.
  if (stop.stop_requested()) return std::unexpected(OAuthError::stopped());

  for (const auto& candidate : OAuthDiscovery::serverCandidates(issuer)) {
    auto [document, replied] = fetch(candidate, stop);
    answered = answered || replied;
    if (!document) continue;
    auto authorization = acceptableAddress(*document, "authorization_endpoint");
    auto token = acceptableAddress(*document, "token_endpoint");
    // A sign-in page that is named but not secure is told apart from having none.
    if (!authorization && document->string("authorization_endpoint")) return std::unexpected(OAuthError::unsafePage());
    // The first readable metadata document decides: if it lacks a usable endpoint, later
    // candidates are not tried.
    if (!authorization || !token) return std::unexpected(OAuthError::noSignIn());
    // An unacceptable registration endpoint becomes none, so a sign-in without a client id then
    // ends in needsClientID.
    return OAuthServer{*authorization, *token, acceptableAddress(*document, "registration_endpoint"), scopes};
  }
  if (stop.stop_requested()) return std::unexpected(OAuthError::stopped());
  // Nothing answered at all: the service is down or the address is wrong, which is not the
  // same as a service without a browser sign-in.
  if (!answered) return std::unexpected(OAuthError::unreachable());
  return std::unexpected(OAuthError::noSignIn());
}

std::expected<OAuthSignIn::Client, OAuthError> OAuthSignIn::registerClient(const std::string& endpoint,
                                                                           std::stop_token stop) const {
  net::HTTPRequest request;
  request.method = "POST";
  request.url = endpoint;
  request.connectTimeout = OAuthRequests::kTimeLimit;
  request.totalTimeout = OAuthRequests::kTimeLimit;
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  // The redirect address registered here comes from the same receiver that later listens, so the
  // two agree. The client asks to have no secret, but one that the service sends anyway is kept
  // and used.
  request.body = JSONValue::object({{"client_name", "Tovik"},
                                    {"grant_types", JSONValue::array({"authorization_code", "refresh_token"})},
                                    {"redirect_uris", JSONValue::array({m_receiver->redirectURI()})},
                                    {"response_types", JSONValue::array({"code"})},
                                    {"token_endpoint_auth_method", "none"}})
                     .serialized();
  auto reply = post(request, stop);
  if (!reply) return std::unexpected(reply.error());
  auto id = reply->string("client_id");
  // A JSON error reply to the registration also ends here, since it carries no client id.
  if (!id || id->empty()) return std::unexpected(OAuthError::needsClientID());
  return Client{*id, reply->string("client_secret")};
}

std::expected<OAuthSignIn::TokenReply, OAuthError> OAuthSignIn::readTokenReply(const JSONValue& reply) const {
  const auto now = m_now();
  // An error is looked for before any token, and the service's description is preferred to its
  // bare error code.
  if (auto error = reply.string("error")) {
    return std::unexpected(OAuthError::refused(reply.string("error_description").value_or(*error)));
  }
  const JSONValue* object = &reply;
  // Some replies nest the user's token under "authed_user". The refresh token and lifetime are
  // then read from that same object, so the parts belong together.
  if (!reply.string("access_token")) {
    if (const JSONValue* user = reply.get("authed_user")) object = user;
  }
  auto access = object->string("access_token");
  if (!access || access->empty()) return std::unexpected(OAuthError::refused(kNoToken));
  TokenReply result{*access, object->string("refresh_token"), std::nullopt};
  // A lifetime of 3600 gives an expiry one hour after the time read above. Without a number the
  // expiry stays unset, meaning unknown.
  if (const JSONValue* expiresIn = object->get("expires_in")) {
    if (auto seconds = expiresIn->doubleValue()) {
      // The clock counts nanoseconds in 64 bits (about 292 years): keep far lifetimes within it.
      const double bounded = std::clamp(*seconds, -kLongestLifetime, kLongestLifetime);
      result.expiresAt = now + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                   std::chrono::duration<double>(bounded));
    }
  }
  return result;
}

std::expected<OAuthTokens, OAuthError> OAuthSignIn::signIn(const Request& request,
                                                           const RedirectReceiver::Opener& open,
                                                           std::stop_token stop) const {
  auto server = discover(request.server, request.challenge, stop);
  if (!server) return std::unexpected(server.error());

  // An id of only blanks counts as none. Registration then replaces the whole client, so a secret
  // given without an id is not used.
  Client client{text::trimWhitespace(request.clientID.value_or("")), request.clientSecret};
  if (client.id.empty()) {
    if (!server->registration) return std::unexpected(OAuthError::needsClientID());
    auto registered = registerClient(*server->registration, stop);
    if (!registered) return std::unexpected(registered.error());
    client = *registered;
  }

  // Scopes come from the first source that has some: the request, then the challenge, then the
  // list found by discovery.
  std::vector<std::string> scopes = request.scopes;
  if (scopes.empty()) {
    if (auto listed = quotedParameter(request.challenge, "scope")) {
      for (auto& piece : text::split(*listed, ' ')) {
        if (!piece.empty()) scopes.push_back(piece);
      }
    }
  }
  // A longer list is not requested wholesale: with seven advertised scopes none is taken, and the
  // authorization address carries no scope parameter.
  if (scopes.empty() && server->scopes.size() <= 6) scopes = server->scopes;

  // The verifier stays in this call until the token exchange; the browser's address carries only
  // its challenge. The state needs a value of its own because it does travel in that address,
  // where it would give the verifier away.
  const std::string verifier = PKCE::verifier();
  const std::string state = PKCE::verifier();
  const std::string challenge = PKCE::challenge(verifier);
  if (challenge.empty()) return std::unexpected(OAuthError::refused(kNoCrypto));
  // The token request must repeat the redirect address of the authorization request exactly, so
  // one copy serves both.
  const std::string redirect = m_receiver->redirectURI();
  const std::string address = OAuthRequests::authorizeURL(*server, client.id, redirect, challenge, state,
                                                          scopes, request.server, request.extra);

  // The code is exchanged while the browser waits for its page, so the page can say whether
  // the sign-in worked.
  std::optional<std::expected<OAuthTokens, OAuthError>> outcome;
  // Captures this call's locals by reference, so it must not outlive the call. It should run once
  // per redirect, as an authorization code is good for a single use.
  auto exchange = [&](const RedirectReceiver::Query& query) -> std::expected<OAuthTokens, OAuthError> {
    auto returnedState = query.find("state");
    // The state is compared before anything else in the query is believed, errors included,
    // because a redirect without it does not belong to this attempt.
    if (returnedState == query.end() || returnedState->second != state) {
      return std::unexpected(OAuthError::refused(kMismatch));
    }
    if (auto error = query.find("error"); error != query.end()) {
      // The user's own refusal becomes cancelled rather than refused, which also selects the
      // milder page title below.
      if (error->second == "access_denied") return std::unexpected(OAuthError::cancelled());
      auto description = query.find("error_description");
      return std::unexpected(OAuthError::refused(description != query.end() ? description->second : error->second));
    }
    auto code = query.find("code");
    if (code == query.end() || code->second.empty()) return std::unexpected(OAuthError::refused(kNoCode));

    std::vector<std::pair<std::string, std::string>> fields = {
        {"grant_type", "authorization_code"}, {"code", code->second}, {"redirect_uri", redirect},
        {"client_id", client.id},             {"code_verifier", verifier}, {"resource", request.server}};
    if (client.secret && !client.secret->empty()) fields.emplace_back("client_secret", *client.secret);
    auto reply = post(OAuthRequests::form(server->token, fields), stop);
    if (!reply) return std::unexpected(reply.error());
    auto tokens = readTokenReply(*reply);
    if (!tokens) return std::unexpected(tokens.error());
    return OAuthTokens{tokens->accessToken, tokens->refreshToken, tokens->expiresAt, client.id,
                       client.secret,       server->token,        request.server};
  };
  // The handler does the exchange and returns the title for the browser's page, leaving the result
  // in the outcome for the code after the wait.
  auto query = m_receiver->waitForRedirect(address, open, stop, [&](const RedirectReceiver::Query& query) {
    outcome = exchange(query);
    if (*outcome) return std::string(kPageSignedIn);
    if (outcome->error().code == OAuthError::Code::cancelled) return std::string(kPageNotFinished);
    return std::string(kPageFailed);
  });
  // An error from the receiver takes precedence over any outcome already stored.
  if (!query) return std::unexpected(query.error());
  // Covers a receiver that returns the query without having called the handler. The check keeps
  // the code from being exchanged twice.
  if (!outcome) outcome = exchange(*query);
  return std::move(*outcome);
}

std::expected<OAuthTokens, OAuthError> OAuthSignIn::refresh(const OAuthTokens& tokens, std::stop_token stop) const {
  // The stored endpoint is checked again before use, so the refresh token is not posted to an
  // address that is no longer acceptable.
  auto endpoint = ConnectionAddress::url(tokens.tokenEndpoint);
  if (!tokens.refreshToken || !endpoint) return std::unexpected(OAuthError::refused(kCannotRenew));
  std::vector<std::pair<std::string, std::string>> fields = {
      {"grant_type", "refresh_token"}, {"refresh_token", *tokens.refreshToken}, {"client_id", tokens.clientID}};
  if (tokens.resource) fields.emplace_back("resource", *tokens.resource);
  if (tokens.clientSecret && !tokens.clientSecret->empty()) fields.emplace_back("client_secret", *tokens.clientSecret);
  auto reply = post(OAuthRequests::form(*endpoint, fields), stop);
  if (!reply) return std::unexpected(reply.error());
  auto renewed = readTokenReply(*reply);
  if (!renewed) return std::unexpected(renewed.error());
  std::optional<std::string> resource;
  // The resource is carried into the new tokens only while it still parses; otherwise the next
  // renewal goes out without one.
  if (tokens.resource && net::URLParts::parse(*tokens.resource, net::URLParts::Options::serviceAddress())) {
    resource = tokens.resource;
  }
  // A service may leave out the refresh token when the old one stays valid, so the old one is
  // kept; dropping it would make the next renewal impossible. The expiry is not inherited, since
  // it belonged to the replaced access token.
  return OAuthTokens{renewed->accessToken, renewed->refreshToken ? renewed->refreshToken : tokens.refreshToken,
                     renewed->expiresAt,   tokens.clientID,
                     tokens.clientSecret,  *endpoint,
                     resource};
}

}  // namespace tovik
