/*
 * Splits, joins and rewrites URLs through libcurl's URL parser, and decodes query strings by hand.
 * Each URL operation loads the text into a fresh handle with parsed, changes or reads it, and
 * copies the results into strings, so nothing returned depends on curl's memory. A refusal by curl
 * becomes an empty optional.
 */
#include "BuiltinTools/detail/URLParts.h"

#include <memory>

#include <curl/curl.h>

#include "AssistantCore/Text.h"

namespace tovik::detail {
namespace {

struct URLDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using URLHandle = std::unique_ptr<CURLU, URLDeleter>;

// curl allocates the value, so it is copied and then given back with curl_free. A part that is
// absent and one that cannot be read both come out as "".
std::string part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(u, which, &value, flags) != CURLUE_OK || !value) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

URLHandle parsed(std::string_view text) {
  URLHandle u(curl_url());
  if (!u) return nullptr;
  std::string s(text);
  // The flag admits schemes that libcurl cannot transfer itself, so parsing does not depend on the
  // protocols it was built with.
  if (curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return nullptr;
  return u;
}

}  // namespace

std::optional<URLParts> URLParts::parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // A scheme must be written: "name:" with letters, digits, "+", "-" or "." after a letter.
  auto colon = text.find(':');
  // Text without a colon stops here, so curl never gets to guess a scheme for a bare host name.
  // The loop then checks the characters: "3d:x" fails because a digit comes first.
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    char c = text[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
  }
  URLHandle u = parsed(text);
  if (!u) return std::nullopt;
  URLParts out;
  out.scheme = text::lowercased(part(u.get(), CURLUPART_SCHEME));
  out.host = part(u.get(), CURLUPART_HOST);
  // No flag asks for the scheme's default port, so the field stays empty unless the URL names a
  // port.
  out.port = part(u.get(), CURLUPART_PORT);
  out.path = part(u.get(), CURLUPART_PATH);
  out.query = part(u.get(), CURLUPART_QUERY);
  out.text = part(u.get(), CURLUPART_URL);
  return out;
}

std::optional<std::string> URLParts::resolve(std::string_view base, std::string_view reference) {
  URLHandle u = parsed(base);
  if (!u) return std::nullopt;
  std::string ref(reference);
  // Setting a URL on a handle that already holds one makes curl resolve it as a reference: base
  // path /x/y with reference z gives /x/z, while an absolute reference replaces the base.
  if (curl_url_set(u.get(), CURLUPART_URL, ref.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  std::string out = part(u.get(), CURLUPART_URL);
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> URLParts::withScheme(std::string_view text, std::string_view scheme) {
  URLHandle u = parsed(text);
  if (!u) return std::nullopt;
  std::string s(scheme);
  if (curl_url_set(u.get(), CURLUPART_SCHEME, s.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  std::string out = part(u.get(), CURLUPART_URL);
  if (out.empty()) return std::nullopt;
  return out;
}

std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must be present and hexadecimal, or the "%" is kept as plain text: "%41" gives 4
    // * 16 + 1 = 65, "A", while "%4" and "%zz" stay. Decoding is done once, so "%2541" becomes
    // "%41".
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> URLParts::queryItems(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  if (query.empty()) return out;
  size_t start = 0;
  // The bound is inclusive so that an empty last item counts: "a=1&" gives ("a", "1") and ("",
  // ""). The early return above keeps an empty query from yielding such an item.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view item = query.substr(start, end - start);
    auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      out.emplace_back(percentDecode(item), std::string());
    } else {
      // Splitting comes before decoding, so an encoded "&" or "=" stays inside its item. Only the
      // first "=" separates: "a=b=c" gives "a" and "b=c".
      out.emplace_back(percentDecode(item.substr(0, eq)), percentDecode(item.substr(eq + 1)));
    }
    start = end + 1;
  }
  return out;
}

}  // namespace tovik::detail
