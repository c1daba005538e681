/*
 * Finds the account service's address and key, and carries requests to it over HTTP. The settings
 * come from the environment or a JSON file as an object with the two keys that the validation step
 * reads, and that step yields a service only when both values pass. Sending copies a request into
 * the HTTP client's form and reduces a transport failure to one number.
 */
#include "AccountService.h"

#include <algorithm>
#include <cstdlib>

#include "AssistantCore/AtomicFile.h"
#include "Net/HTTPClient.h"

namespace tovik {

std::optional<AccountService> AccountService::bundled(const JSONValue* info) {
  // Null, a non-object and an empty object all mean no service, which covers the empty object
  // configuration returns on failure.
  if (!info || !info->objectValue() || info->objectValue()->empty()) return std::nullopt;
  auto url = info->string("TovikAccountURL");
  if (!url) return std::nullopt;
  // The scheme must be exactly "https", with a host after it.
  if (!url->starts_with("https://") || url->size() <= 8) return std::nullopt;
  auto key = info->string("TovikAccountKey");
  if (!key || key->empty()) return std::nullopt;
  return AccountService{*url, *key};
}

JSONValue AccountService::configuration(const std::filesystem::path& configFile) {
  const char* url = std::getenv("TOVIK_ACCOUNT_URL");
  const char* key = std::getenv("TOVIK_ACCOUNT_KEY");
  // Both variables must be set: with only one, it is ignored and the file decides.
  if (url && key) return JSONValue::object({{"TovikAccountURL", url}, {"TovikAccountKey", key}});
  auto text = readFile(configFile);
  if (!text) return JSONValue::object();
  auto json = JSONValue::parse(*text);
  return json && json->isObject() ? *json : JSONValue::object();
}

std::expected<std::pair<int, std::string>, AccountTransportError> AccountWeb::send(const AccountRequest& request,
                                                                                   std::stop_token stop) {
  net::HTTPRequest r;
  r.method = request.method;
  r.url = request.url;
  r.headers = request.headers;
  if (request.body) r.body = *request.body;
  r.connectTimeout = request.timeout;
  r.idleTimeout = request.timeout;
  r.totalTimeout = request.total;
  // A limit of 0 is raised to 1.
  r.maxBodyBytes = std::max<uint64_t>(request.maxBodyBytes, 1);
  auto response = net::HTTPClient().perform(r, stop);
  if (!response) {
    using C = net::NetError::Code;
    // Each case must return, since leaving the switch would read a response that does not exist.
    switch (response.error().code) {
      case C::cancelled: return std::unexpected(AccountTransportError{-999});
      case C::badURL: return std::unexpected(AccountTransportError{-1000});
      case C::timedOut: return std::unexpected(AccountTransportError{-1001});
      case C::cannotResolveHost: return std::unexpected(AccountTransportError{-1003});
      case C::cannotConnect:
      case C::refusedAddress: return std::unexpected(AccountTransportError{-1004});
      case C::tooLarge: return std::unexpected(AccountTransportError{-1103});
      case C::tls: return std::unexpected(AccountTransportError{-1200});
      case C::other: return std::unexpected(AccountTransportError{-1005});
    }
  }
  // The status is passed on unjudged, so a 503 response is a value here, not an error.
  return std::pair{response->status, std::move(response->body)};
}

}  // namespace tovik
