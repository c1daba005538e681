/*
 * Takes an address apart, puts it together again, resolves one address against another, and
 * handles percent escapes and query items. parse() first checks the characters of the whole text
 * and, if asked, its escapes. It then cuts the scheme off the front, the fragment and query off
 * the end, and the authority out of what remains, so each step can rely on the earlier cuts.
 * resolved() runs parse() on the reference and fills its gaps from the base, while text() and
 * origin() turn the parts back into a string. No state outlives a call, and bad input gives an
 * empty optional instead of an exception.
 */
#include "Net/URLParts.h"

#include <arpa/inet.h>

namespace tovik::net {

namespace {

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSchemeCharacter(char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; }

// Unreserved, reserved (gen-delims and sub-delims) and "%".
bool isAddressCharacter(char c) {
  return isUnreserved(c) || std::string_view(":/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

// Requires a character that isHex accepts: whatever is neither a digit nor a lower-case letter is
// taken for "A" to "F". escapeAt makes that check before the decoder calls this.
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Looks only at the two characters after position i; the caller has already seen the "%" there.
// The bound comes first, so a cut-off escape such as "%4" at the end is refused without reading
// past the view.
bool escapeAt(std::string_view s, size_t i) { return i + 2 < s.size() && isHex(s[i + 1]) && isHex(s[i + 2]); }

bool validEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (!escapeAt(s, i)) return false;
    // Together with the loop's own step this passes the whole escape, so its digits are not looked
    // at again.
    i += 2;
  }
  return true;
}

bool holdsAny(std::string_view s, std::string_view set) { return s.find_first_of(set) != std::string_view::npos; }

// An IPv6 address, then optionally a zone of unreserved characters after "%25" or "%".
bool validIPv6Literal(std::string_view literal) {
  std::string_view address = literal;
  if (const size_t percent = literal.find('%'); percent != std::string_view::npos) {
    address = literal.substr(0, percent);
    std::string_view zone = literal.substr(percent + 1);
    // "fe80::1%25eth0" and "fe80::1%eth0" both leave the zone "eth0". A "%25" with nothing after
    // it leaves an empty zone, which is refused.
    if (zone.starts_with("25")) zone.remove_prefix(2);
    if (zone.empty()) return false;
    for (char c : zone) {
      if (!isUnreserved(c)) return false;
    }
  }
  for (char c : address) {
    if (!isHex(c) && c != ':' && c != '.') return false;
  }
  // inet_pton needs a terminated string, which a view does not promise, hence the copy. The
  // character check above also rules out a NUL byte, at which inet_pton would stop reading and
  // accept just the front part.
  const std::string text(address);
  unsigned char bytes[16];
  return inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

// A host name with its well-formed escapes decoded; none when it holds a control character
// or a character no name may hold.
std::optional<std::string> plainName(std::string_view host) {
  // Decoding comes before the checks so that an escaped delimiter is caught too: "a%2Fb" becomes
  // "a/b" and is refused, while "%61b" becomes "ab" and passes.
  const std::string name = percentDecodeLeniently(host);
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
  }
  if (holdsAny(name, " /:#?!@{}[]\\$'\"^`*<>=;,+&()")) return std::nullopt;
  return name;
}

}  // namespace

// Moves the path from input to output one segment at a time, and every branch shortens the input,
// so the loop ends. For "/a/b/../c" the output grows to "/a/b", the ".." cuts it back to "/a", and
// "/c" then gives "/a/c".
std::string removeDotSegments(std::string_view input) {
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      // The slash after the dots stays in the input to start the next segment; a closing "/.."
      // leaves "/", so the result still ends in a slash. With no segment left to drop, the output
      // just stays empty: "/../x" gives "/x".
      input = input.size() == 3 ? std::string_view("/") : input.substr(3);
      const size_t slash = output.rfind('/');
      output.erase(slash == std::string::npos ? 0 : slash);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      // The search starts at 1 so that a leading slash belongs to the segment it opens. The
      // segment is therefore never empty, and the input always gets shorter.
      const size_t next = input.find('/', 1);
      const std::string_view segment = input.substr(0, next);
      output += segment;
      input.remove_prefix(segment.size());
    }
  }
  return output;
}

std::optional<URLParts> URLParts::parse(std::string_view text, const Options& options) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool allowed = options.anyVisibleByte ? byte > 0x20 && byte != 0x7F : isAddressCharacter(c);
    if (!allowed) return std::nullopt;
  }
  if (options.checkEscapes && !validEscapes(text)) return std::nullopt;

  URLParts parts;
  std::string_view rest = text;

  // A letter, then letters, digits, "+", "-" or ".", then ":".
  if (!rest.empty() && isAlpha(rest.front())) {
    // Nothing is consumed unless a ":" ends the run, so "a/b" stays a path. An address typed
    // without a scheme can still seem to have one: "localhost:8080/x" reads as scheme "localhost"
    // and path "8080/x".
    size_t i = 1;
    while (i < rest.size() && isSchemeCharacter(rest[i])) ++i;
    if (i < rest.size() && rest[i] == ':') {
      parts.scheme = std::string(rest.substr(0, i));
      rest.remove_prefix(i + 1);
    }
  }
  if (!parts.scheme && options.requireScheme) return std::nullopt;

  const bool stray = options.strayDelimiters;
  // The fragment must go before the query is looked for, since a "?" after the "#" belongs to the
  // fragment: "p#a?b" has no query.
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    const std::string_view fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
    if (!stray && fragment.find('#') != std::string_view::npos) return std::nullopt;
    if (!stray && !options.bracketsInFragment && holdsAny(fragment, "[]")) return std::nullopt;
    parts.fragment = std::string(fragment);
  }
  if (const size_t question = rest.find('?'); question != std::string_view::npos) {
    const std::string_view query = rest.substr(question + 1);
    rest = rest.substr(0, question);
    if (!stray && holdsAny(query, "[]")) return std::nullopt;
    parts.query = std::string(query);
  }

  size_t slashes = 0;
  while (slashes < rest.size() && rest[slashes] == '/') ++slashes;
  bool authorityFollows = slashes >= 2;
  if (options.looseSlashes && parts.scheme && slashes > 0) {
    if (slashes > 3) return std::nullopt;
    authorityFollows = true;
  } else {
    slashes = 2;
  }
  if (authorityFollows) {
    rest.remove_prefix(slashes);
    const size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);

    // A plain name cannot hold "@", so for one the first "@" ends the user information.
    const size_t at = options.nameHost ? authority.find('@') : authority.rfind('@');
    if (at != std::string_view::npos) {
      const std::string_view info = authority.substr(0, at);
      authority.remove_prefix(at + 1);
      // When the last "@" was the split, "u@v@h" arrives here as "u@v" and is refused, unless
      // stray delimiters are allowed; then the user is "u@v" and the host "h".
      if (!stray && holdsAny(info, "[]@")) return std::nullopt;
      const size_t colon = info.find(':');
      parts.user = std::string(info.substr(0, colon));
      if (colon != std::string_view::npos) parts.password = std::string(info.substr(colon + 1));
    }

    std::string_view portText;
    bool hasPort = false;
    // An IPv6 literal has colons of its own, so the port is looked for only behind the closing
    // bracket. Anything else directly behind the bracket refuses the address.
    if (authority.starts_with('[')) {
      const size_t close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      const std::string_view literal = authority.substr(1, close - 1);
      if (options.checkIPLiteral && !validIPv6Literal(literal)) return std::nullopt;
      parts.host = std::string(literal);
      parts.bracketed = true;
      const std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') return std::nullopt;
        hasPort = true;
        portText = after.substr(1);
      }
    } else {
      const size_t colon = authority.find(':');
      const std::string_view host = authority.substr(0, colon);
      if (colon != std::string_view::npos) {
        hasPort = true;
        portText = authority.substr(colon + 1);
      }
      if (!stray && host.find('[') != std::string_view::npos) return std::nullopt;
      if (!(stray && options.closingBracketInHost) && host.find(']') != std::string_view::npos) return std::nullopt;
      if (options.nameHost) {
        auto name = plainName(host);
        if (!name) return std::nullopt;
        parts.host = std::move(*name);
      } else {
        parts.host = std::string(host);
      }
    }

    // A colon without digits, as in "host:", is accepted and leaves both portText and port unset.
    if (hasPort && !portText.empty()) {
      if (options.maxPortDigits > 0 && portText.size() > static_cast<size_t>(options.maxPortDigits)) return std::nullopt;
      int port = 0;
      for (char c : portText) {
        if (!isDigit(c)) return std::nullopt;
        port = port * 10 + (c - '0');
        // Testing after each digit keeps the number small: it is at most 65535 before the next
        // step, so even a very long run of digits cannot overflow the int. Leading zeros pass and
        // survive in portText.
        if (port > 65535) return std::nullopt;
      }
      parts.portText = std::string(portText);
      parts.port = port;
    }
  }

  if (!stray && holdsAny(rest, "[]")) return std::nullopt;
  parts.path = std::string(rest);
  return parts;
}

std::string URLParts::hostText() const {
  if (!host) return {};
  return bracketed ? "[" + *host + "]" : *host;
}

std::string URLParts::origin() const {
  std::string out = scheme.value_or("") + "://" + hostText();
  // The port's spelling wins here, whereas text() prefers the number: port "0080" comes out as
  // ":0080" from origin() and as ":80" from text().
  if (portText) {
    out += ":" + *portText;
  } else if (port) {
    out += ":" + std::to_string(*port);
  }
  return out;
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
    out += hostText();
    if (port) {
      out += ":" + std::to_string(*port);
    } else if (portText) {
      out += ":" + *portText;
    }
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<URLParts> URLParts::resolved(std::string_view reference, const Options& options) const {
  // The options apply to the reference itself, so with requireScheme a relative one such as "../x"
  // gives none.
  auto given = parse(reference, options);
  if (!given) return std::nullopt;
  if (given->scheme) {
    given->path = removeDotSegments(given->path);
    return given;
  }
  URLParts target = std::move(*given);
  target.scheme = scheme;
  // A reference with its own authority takes nothing but the scheme from the base; the base's user
  // information and port must not carry over to another host.
  if (target.host) {
    target.path = removeDotSegments(target.path);
    return target;
  }
  target.user = user;
  target.password = password;
  target.host = host;
  target.bracketed = bracketed;
  target.portText = portText;
  target.port = port;
  // An empty path means the same document: "#top" keeps the base's path and query, "?q" keeps the
  // path alone. The fragment is always the reference's own.
  if (target.path.empty()) {
    target.path = path;
    if (!target.query) target.query = query;
  } else if (target.path.starts_with('/')) {
    target.path = removeDotSegments(target.path);
  } else {
    // Merge: the base path up to its last "/", or "/" under an authority with an empty path.
    std::string merged;
    if (host && path.empty()) {
      merged = "/" + target.path;
    } else {
      // With the base path "/b/c", the reference "../d" merges to "/b/../d" and ends as "/d".
      const size_t slash = path.rfind('/');
      merged = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + target.path;
    }
    target.path = removeDotSegments(merged);
  }
  return target;
}

std::string percentEncode(std::string_view text, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (isUnreserved(c) || keep.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      // A plain char may be negative, and shifting that would index outside kHex. "%" is encoded
      // as well unless `keep` holds it, so text that is already encoded gets a second layer: "%20"
      // becomes "%2520".
      const auto byte = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
  if (!validEscapes(text)) return std::nullopt;
  return percentDecodeLeniently(text);
}

std::string percentDecodeLeniently(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && escapeAt(text, i)) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      // Skipping the digits makes this a single pass: "%2541" gives "%41", not "A". A lone "%", as
      // in "100%", is copied.
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::optional<std::vector<QueryItem>> queryItems(std::string_view query, bool checkEscapes) {
  std::vector<QueryItem> items;
  if (query.empty()) return items;
  auto decoded = [checkEscapes](std::string_view part) -> std::optional<std::string> {
    if (checkEscapes) return percentDecode(part);
    return percentDecodeLeniently(part);
  };
  // Splitting comes before decoding, so an escaped "&" or "=" stays part of its item. "a=&&b"
  // yields "a" with an empty value, an item with an empty name and no value, and "b" without a
  // value.
  while (true) {
    const size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    const size_t equals = item.find('=');
    auto name = decoded(item.substr(0, equals));
    if (!name) return std::nullopt;
    std::optional<std::string> value;
    if (equals != std::string_view::npos) {
      value = decoded(item.substr(equals + 1));
      if (!value) return std::nullopt;
    }
    items.push_back({std::move(*name), std::move(value)});
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return items;
}

}  // namespace tovik::net
