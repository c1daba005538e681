/*
 * Trims the typed text, parses it and compares scheme and host in lower case, handing back the
 * trimmed original or nothing.
 */
#include "Connectors/ConnectionAddress.h"

#include "AssistantCore/Text.h"
#include "Net/URLParts.h"

namespace tovik::ConnectionAddress {

std::optional<std::string> url(std::string_view text) {
  const std::string trimmed = text::trimWhitespace(text);
  auto parts = net::URLParts::parse(trimmed, net::URLParts::Options::serviceAddress());
  if (!parts) return std::nullopt;
  const std::string scheme = text::lowercased(*parts->scheme);
  const std::string host = text::lowercased(parts->host.value_or(""));
  if (!parts->hasAuthority() || host.empty()) return std::nullopt;
  if (scheme == "https") return trimmed;
  if (scheme == "http" && (host == "127.0.0.1" || host == "localhost" || host == "::1")) return trimmed;
  return std::nullopt;
}

}  // namespace tovik::ConnectionAddress
