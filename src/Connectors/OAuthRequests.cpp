/*
 * Builds the requests of the sign-in as plain values; sending them is the caller's work. Form
 * bodies and the browser's address share one percent-encoding, so a value holding "&" or "="
 * cannot split into further parameters.
 */
#include "Connectors/OAuthRequests.h"

#include "AssistantCore/Text.h"
#include "Net/URLParts.h"

namespace tovik::OAuthRequests {

std::string encode(std::string_view value) { return net::percentEncode(value); }

net::HTTPRequest form(const std::string& address, const std::vector<std::pair<std::string, std::string>>& fields) {
  net::HTTPRequest request;
  request.method = "POST";
  request.url = address;
  request.connectTimeout = kTimeLimit;
  request.totalTimeout = kTimeLimit;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  std::vector<std::string> pairs;
  // Only the value is encoded, so a field name must need no encoding itself.
  for (const auto& [name, value] : fields) pairs.push_back(name + "=" + encode(value));
  request.body = text::join(pairs, "&");
  return request;
}

std::string authorizeURL(const OAuthServer& server, const std::string& clientID, const std::string& redirect,
                         const std::string& challenge, const std::string& state, const std::vector<std::string>& scopes,
                         const std::string& resource, const std::map<std::string, std::string>& extra) {
  auto parts = net::URLParts::parse(server.authorization, net::URLParts::Options::serviceAddress());
  // An endpoint that does not parse comes back unchanged, without any parameters.
  if (!parts) return server.authorization;
  std::vector<std::pair<std::string, std::string>> items = {
      {"response_type", "code"}, {"client_id", clientID},           {"redirect_uri", redirect},
      {"code_challenge", challenge}, {"code_challenge_method", "S256"}, {"state", state},
      {"resource", resource}};
  if (!scopes.empty()) items.emplace_back("scope", text::join(scopes, " "));
  for (const auto& [name, value] : extra) items.emplace_back(name, value);  // a std::map is sorted by name

  // The endpoint's own query is already encoded and is kept as it stands: "a=1" becomes
  // "a=1&response_type=code" and so on.
  std::string query = parts->query.value_or("");
  for (const auto& [name, value] : items) {
    if (!query.empty()) query += "&";
    query += encode(name) + "=" + encode(value);
  }
  // Cuts off the query and fragment; with neither, the whole address is kept. The fragment goes
  // back last, because a query placed after "#" would not reach the server.
  std::string address = server.authorization.substr(0, server.authorization.find_first_of("?#"));
  address += "?" + query;
  if (parts->fragment) address += "#" + *parts->fragment;
  return address;
}

}  // namespace tovik::OAuthRequests
