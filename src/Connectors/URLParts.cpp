/*
 * Splits an absolute URL into its written parts, and converts text to and from percent-encoding.
 * parseURL first checks every character and escape in the text, then cuts pieces off in a fixed
 * order: scheme, fragment, query, authority, and whatever remains is the path. Parts stay as
 * written, so a caller that needs a decoded value passes it through percentDecode itself.
 */
#include "Connectors/URLParts.h"

#include <cctype>

namespace tovik::detail {

namespace {

bool allowedInURL(unsigned char c) {
  // Non-ASCII bytes are refused too, so such text must arrive percent-encoded.
  if (c <= 0x20 || c >= 0x7F) return false;
  switch (c) {
    case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}':
      return false;
    default:
      return true;
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string URLParts::origin() const {
  // Nothing is normalised: letter case stays, and a written default port such as ":443" is kept.
  std::string text = scheme + "://" + (bracketed ? "[" + host + "]" : host);
  if (port) text += ":" + *port;
  return text;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Two more characters must follow: "%4" fails, "%41" gives "A".
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hexValue(text[i + 1]);
    int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    // Skips both digits, so decoding happens once: "%2541" becomes "%41", not "A".
    i += 2;
  }
  return out;
}

std::string percentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that a byte above 0x7F gives a valid index into kHex: 0xC3 becomes "%C3".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::optional<URLParts> parseURL(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!allowedInURL(c)) return std::nullopt;
    if (c == '%' && (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0)) {
      return std::nullopt;
    }
  }
  URLParts parts;
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
  }
  parts.scheme = std::string(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);

  // The fragment goes before the query, since a "?" after "#" belongs to the fragment.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (size_t question = rest.find('?'); question != std::string_view::npos) {
    parts.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    parts.hasAuthority = true;
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    // "?" and "#" are already cut off, so only "/" or the end can close the authority.
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // The last "@" divides, so "a@b@host" has user "a@b" and host "host".
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      parts.user = std::string(authority.substr(0, at));
      authority = authority.substr(at + 1);
    }
    std::string_view portText;
    bool hasPort = false;
    if (authority.starts_with("[")) {
      const size_t close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      parts.host = std::string(authority.substr(1, close - 1));
      parts.bracketed = true;
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return std::nullopt;
        hasPort = true;
        portText = after.substr(1);
      }
    } else {
      const size_t portColon = authority.find(':');
      parts.host = std::string(authority.substr(0, portColon));
      if (portColon != std::string_view::npos) {
        hasPort = true;
        portText = authority.substr(portColon + 1);
      }
    }
    // A bare colon, as in "host:", is accepted and leaves the port unset.
    if (hasPort && !portText.empty()) {
      // At most five digits keeps stoi within range before the 65535 check.
      if (portText.size() > 5) return std::nullopt;
      for (char c : portText) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      }
      if (std::stoi(std::string(portText)) > 65535) return std::nullopt;
      parts.port = std::string(portText);
    }
  }
  parts.path = std::string(rest);
  return parts;
}

}  // namespace tovik::detail
