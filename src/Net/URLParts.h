#pragma once
// The one reader of addresses (RFC 3986 URI references): the text split into scheme, user,
// password, host, port, path, query and fragment, path, query and fragment kept in their
// percent-encoded form; plus percent encoding and decoding, query items and reference
// resolution. By default the reading is strict; `URLParts::Options` relaxes single rules for
// callers that must keep taking what they always took. Pure functions; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovik::net {

struct URLParts {
  // Rules a reading may relax or add. The defaults follow RFC 3986: its characters, well
  // formed escapes, "[" and "]" only around a host, "@" only after user information, one
  // "#". What stands between the brackets is checked only with `checkIPLiteral`.
  struct Options {
    // Refuse a reference without a scheme (only absolute addresses).
    bool requireScheme = false;
    // Every "%" starts an escape of two hex digits.
    bool checkEscapes = true;
    // Take every byte above space except DEL (non-ASCII, quotes, braces, "\"), as links
    // found in pages and typed by people carry them.
    bool anyVisibleByte = false;
    // Read "[", "]", "@" and "#" as data where the grammar has no place for them: in user
    // information, path, query and fragment, and "[" inside a host without brackets.
    bool strayDelimiters = false;
    // With `strayDelimiters`: "]" inside a host without brackets, too.
    bool closingBracketInHost = false;
    // "[" and "]" in the fragment.
    bool bracketsInFragment = false;
    // The most digits a port may have; 0 for any number (its value stays at most 65535).
    int maxPortDigits = 0;
    // A host in brackets must be an IPv6 address, with an optional zone after "%25" or "%".
    bool checkIPLiteral = false;
    // A host without brackets is a plain name: its well-formed escapes are decoded into
    // `host`, which may then hold no control character, no reserved character (the gen-
    // and sub-delimiters) and none of " \"<>\\^`{}"; the first "@" ends the user information.
    bool nameHost = false;
    // After a scheme, one to three slashes start the authority, as browsers read
    // "http:/host" and "https:///host"; more are refused.
    bool looseSlashes = false;

    // Links as browsers and libcurl take them from pages and people: absolute, any visible
    // byte, escapes unchecked, stray delimiters as data, a name or an IPv6 address for a host,
    // one to three slashes before it.
    static constexpr Options link() {
      Options options;
      options.requireScheme = true;
      options.checkEscapes = false;
      options.anyVisibleByte = true;
      options.strayDelimiters = true;
      options.checkIPLiteral = true;
      options.nameHost = true;
      options.looseSlashes = true;
      return options;
    }
    // A service's or sign-in server's address: absolute; a stray "[", "]", "@" or "#" is
    // read as data; a port of up to five digits.
    static constexpr Options serviceAddress() {
      return Options{.requireScheme = true, .strayDelimiters = true, .closingBracketInHost = true, .maxPortDigits = 5};
    }
    // A server address typed into the back-end fields: escapes unchecked; a stray "[", "@"
    // or "#" is read as data, a "]" in a host without brackets is not.
    static constexpr Options typedServer() { return Options{.checkEscapes = false, .strayDelimiters = true}; }
    // A link in a chat's text: strict, but "[" and "]" may stand in the fragment.
    static constexpr Options chatLink() { return Options{.bracketsInFragment = true}; }
  };

  std::optional<std::string> scheme;    // as written
  std::optional<std::string> user;      // user information before the first ":", without "@"
  std::optional<std::string> password;  // user information after the first ":"
  // Present when the address has an authority ("//"); may be empty. An IPv6 literal comes
  // without its brackets and with `bracketed` set.
  std::optional<std::string> host;
  bool bracketed = false;
  std::optional<std::string> portText;  // the port's digits as written, when any were written
  std::optional<int> port;              // the same as a number
  std::string path;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  // Reads `text`. None for characters an address may not hold, a malformed escape, a
  // missing scheme where one is required, a bad port (not digits, above 65535), an unclosed
  // or misplaced bracket, or a misplaced "@" or "#" (as `options` allow).
  [[nodiscard]] static std::optional<URLParts> parse(std::string_view text, const Options& options);
  [[nodiscard]] static std::optional<URLParts> parse(std::string_view text) { return parse(text, Options()); }

  // Whether the address has an authority ("//").
  bool hasAuthority() const { return host.has_value(); }
  // The host as an address writes it: an IPv6 literal in brackets. "" without an authority.
  std::string hostText() const;
  // scheme "://" host [":" port], the port as written.
  std::string origin() const;
  // The address text of the parts.
  std::string text() const;
  // `reference` resolved against these parts as base (RFC 3986 section 5.2, dot segments
  // removed). None when the reference does not read under `options`.
  // Requires: the base has a scheme.
  [[nodiscard]] std::optional<URLParts> resolved(std::string_view reference, const Options& options) const;
};

// Percent-encodes every byte except the unreserved characters (A-Z a-z 0-9 - . _ ~) and
// those in `keep`, upper-case hex digits.
std::string percentEncode(std::string_view text, std::string_view keep = "");
// Decodes "%XX" escapes; "+" stays "+". None for a malformed escape.
[[nodiscard]] std::optional<std::string> percentDecode(std::string_view text);
// Decodes the well-formed "%XX" escapes and keeps every other byte as it is.
std::string percentDecodeLeniently(std::string_view text);

// `path` without its "." and ".." segments (RFC 3986 section 5.2.4).
std::string removeDotSegments(std::string_view path);

// One item of a query: the name, and the value after the first "=" (none without "=").
struct QueryItem {
  std::string name;
  std::optional<std::string> value;
};
// The query split at "&" into items, both parts decoded; none when an escape is malformed
// and `checkEscapes` is set (without it, malformed escapes stay as written). An empty query
// has no items.
[[nodiscard]] std::optional<std::vector<QueryItem>> queryItems(std::string_view query, bool checkEscapes = true);

}  // namespace tovik::net
