/*
 * Reads an address from left to right and gives up with no value at the first part it cannot
 * accept. The whole text is checked for forbidden characters first, so the later steps meet only
 * printable ASCII. The scheme is then cut off, and only a "//" right after it leads on to a host
 * and port: "localhost:8080" comes back as the scheme "localhost" alone.
 */
#include "TovikKit/session/WebAddress.h"

#include <cctype>

namespace tovik::session_detail {

namespace {

bool allowedCharacter(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  switch (c) {
    case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}':
      return false;
    default:
      return true;
  }
}

// Sets `rest` to the index after the colon, and only when a scheme is found.
std::optional<std::string> schemeOf(std::string_view text, size_t& rest) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
  for (size_t i = 1; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ':') {
      rest = i + 1;
      return std::string(text.substr(0, i));
    }
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<WebAddress> WebAddress::parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (!allowedCharacter(static_cast<unsigned char>(c))) return std::nullopt;
  }
  WebAddress address;
  size_t position = 0;
  address.scheme = schemeOf(text, position);
  if (!address.scheme) position = 0;
  std::string_view rest = text.substr(position);
  if (!rest.starts_with("//")) return address;

  rest.remove_prefix(2);
  // With none of these marks the search gives npos, and the authority runs to the end.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // The last '@' counts: "a@b@host" leaves "host".
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view portText;
  bool hasPort = false;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    address.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      hasPort = true;
      portText = after.substr(1);
    }
  } else {
    if (authority.find(']') != std::string_view::npos) return std::nullopt;
    const size_t colon = authority.find(':');
    address.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      hasPort = true;
      portText = authority.substr(colon + 1);
    }
  }
  // "host:" is accepted, with no port set.
  if (hasPort && !portText.empty()) {
    int port = 0;
    for (const char c : portText) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      port = port * 10 + (c - '0');
      // Tested after each digit, so `port` never passes 655359 and cannot overflow.
      if (port > 65535) return std::nullopt;
    }
    address.port = port;
  }
  return address;
}

}  // namespace tovik::session_detail
