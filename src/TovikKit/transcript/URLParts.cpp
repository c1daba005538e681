/*
 * Splits an address into parts and joins them again, and encodes, decodes and splits text that
 * goes into one. Parsing first checks the characters and escapes of the whole text, then cuts
 * pieces off a shrinking view: scheme from the front, fragment and query from the back, then the
 * authority, which leaves the path. The parts stay encoded, so decoding is a separate step for the
 * caller. Malformed input gives an empty optional, not a partial result. Nothing is shared between
 * calls.
 */
#include "TovikKit/transcript/URLParts.h"

#include <charconv>

namespace tovik::transcript_detail {

namespace {

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// "%" passes here as a plain character; whether two hex digits follow it is left to validEscapes.
// Bytes outside ASCII match nothing and are refused.
bool allowedCharacter(char c) {
  if (isUnreserved(c)) return true;
  return std::string_view(":/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

bool validEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // The bounds test comes first, so the digits are never read past the end: "%4" has size 2, and
    // 0 + 2 >= 2 refuses it.
    if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

// Requires a character that passed isHex; anything else would give a meaningless number. For
// example, 'B' gives 1 + 10 = 11.
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

}  // namespace

std::optional<URLParts> URLParts::parse(std::string_view text) {
  for (char c : text) {
    if (!allowedCharacter(c)) return std::nullopt;
  }
  if (!validEscapes(text)) return std::nullopt;

  URLParts parts;
  std::string_view rest = text;

  // Scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  if (!rest.empty() && isAlpha(rest.front())) {
    size_t i = 1;
    while (i < rest.size() && (isAlpha(rest[i]) || isDigit(rest[i]) || rest[i] == '+' || rest[i] == '-' || rest[i] == '.')) ++i;
    // Without the colon nothing has been removed, so the text is read as a relative address: in
    // "a/b:c" the scan stops at "/" and the whole text becomes the path.
    if (i < rest.size() && rest[i] == ':') {
      parts.scheme = std::string(rest.substr(0, i));
      rest.remove_prefix(i + 1);
    }
  }

  // The fragment must go before the query is looked for, because it may itself hold "?": "a#b?c"
  // has the fragment "b?c" and no query.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
    if (parts.fragment->find('#') != std::string::npos) return std::nullopt;
  }
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    parts.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // Splitting at the last "@" leaves any earlier one in the user or password, where the checks
    // below refuse it: "a@b@c" fails.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view info = authority.substr(0, at);
      authority.remove_prefix(at + 1);
      if (auto colon = info.find(':'); colon != std::string_view::npos) {
        parts.user = std::string(info.substr(0, colon));
        parts.password = std::string(info.substr(colon + 1));
      } else {
        parts.user = std::string(info);
      }
      if (parts.user->find_first_of("[]@") != std::string::npos) return std::nullopt;
      if (parts.password && parts.password->find_first_of("[]@") != std::string::npos) return std::nullopt;
    }
    std::string_view host;
    std::string_view portText;
    bool hasPort = false;
    if (authority.starts_with("[")) {
      auto close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      // The brackets stay part of the host, so text() can write it back unchanged: "[::1]:80"
      // gives the host "[::1]" and the port 80.
      host = authority.substr(0, close + 1);
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') return std::nullopt;
        hasPort = true;
        portText = after.substr(1);
      }
    } else {
      auto colon = authority.find(':');
      host = authority.substr(0, colon);
      if (colon != std::string_view::npos) {
        hasPort = true;
        portText = authority.substr(colon + 1);
      }
      if (host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    }
    parts.host = std::string(host);
    // A colon with nothing after it is accepted and leaves the port unset.
    if (hasPort && !portText.empty()) {
      int port = 0;
      // from_chars stops at the first character it cannot use, so the end must match too: "80a" is
      // refused. It also accepts a minus sign, and "-0" would pass the range test, hence the check
      // for a leading digit.
      auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
      if (ec != std::errc() || end != portText.data() + portText.size() || port < 0 || port > 65535 ||
          !isDigit(portText.front()))
        return std::nullopt;
      parts.port = port;
    }
  }
  if (rest.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  if (parts.query && parts.query->find_first_of("[]") != std::string::npos) return std::nullopt;
  parts.path = std::string(rest);
  return parts;
}

std::string URLParts::text() const {
  std::string out;
  if (scheme) out += *scheme + ":";
  if (host) {
    out += "//";
    if (user) {
      out += *user;
      if (password) out += ":" + *password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string percentEncoded(std::string_view text, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (isUnreserved(c) || keep.find(c) != std::string_view::npos) {
      out += c;
    } else {
      // Unsigned, because a negative char would index outside kHex. The byte 0xE9 becomes "%E9".
      auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, which is "/". A "+" is copied as it stands, not turned into a
    // space.
    out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
    i += 2;
  }
  return out;
}

// Splitting comes before decoding, so an escaped "%26" or "%3D" stays inside its name or value. An
// empty query has no items, but empty stretches between separators count: "a=1&&b" gives "a" with
// "1", an empty name without a value, and "b" without a value.
std::optional<std::vector<std::pair<std::string, std::optional<std::string>>>> queryItems(std::string_view query) {
  std::vector<std::pair<std::string, std::optional<std::string>>> items;
  if (query.empty()) return items;
  size_t start = 0;
  while (true) {
    size_t amp = query.find('&', start);
    std::string_view item = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    auto equals = item.find('=');
    auto name = percentDecoded(item.substr(0, equals));
    if (!name) return std::nullopt;
    std::optional<std::string> value;
    // "a=" has an empty value while "a" has none, and callers can tell the two apart.
    if (equals != std::string_view::npos) {
      value = percentDecoded(item.substr(equals + 1));
      if (!value) return std::nullopt;
    }
    items.emplace_back(std::move(*name), std::move(value));
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return items;
}

}  // namespace tovik::transcript_detail
