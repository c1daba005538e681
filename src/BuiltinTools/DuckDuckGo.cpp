#include "BuiltinTools/DuckDuckGo.h"

#include <optional>

#include "AssistantCore/Text.h"
#include "BuiltinTools/HTMLText.h"
#include "BuiltinTools/detail/Patterns.h"
#include "BuiltinTools/detail/URLParts.h"

namespace tovik::DuckDuckGo {
namespace {

constexpr const char* kResultLink = "<a\\b([^>]*\\bresult__a\\b[^>]*)>(.*?)</a>";
constexpr const char* kSnippet = "<a\\b[^>]*\\bresult__snippet\\b[^>]*>(.*?)</a>";
constexpr const char* kAddress = "\\bhref=\"([^\"]*)\"";

bool endsWithDomain(const std::string& host) { return text::endsWith(host, kDomain); }

// The address a result link leads to, or none when the link must be dropped.
std::optional<std::string> realURL(std::string href) {
  if (text::startsWith(href, "//")) href = "https:" + href;
  auto parts = detail::URLParts::parse(href);
  if (!parts) return std::nullopt;
  if (endsWithDomain(parts->host) && parts->path == "/l/") {
    for (const auto& [name, value] : detail::URLParts::queryItems(parts->query)) {
      if (name == "uddg") {
        if (!value.empty()) href = value;
        break;
      }
    }
  }
  auto target = detail::URLParts::parse(href);
  if (!target) return std::nullopt;
  if (target->scheme != "http" && target->scheme != "https") return std::nullopt;
  if (target->host.empty()) return std::nullopt;
  std::string host = text::lowercased(target->host);
  if (host == kDomain || text::endsWith(host, "." + std::string(kDomain))) return std::nullopt;
  return href;
}

}  // namespace

std::string searchURL(std::string_view query, std::string_view page) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : query) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (plain) {
      encoded.push_back(static_cast<char>(c));
    } else {
      encoded.push_back('%');
      encoded.push_back(kHex[c >> 4]);
      encoded.push_back(kHex[c & 15]);
    }
  }
  return std::string(page) + "?q=" + encoded;
}

Outcome parse(std::string_view html) {
  auto links = detail::allMatches(kResultLink, html);
  auto snippets = detail::allMatches(kSnippet, html);
  Outcome outcome;
  for (size_t i = 0; i < links.size(); ++i) {
    const auto& link = links[i];
    auto address = detail::allMatches(kAddress, link.size() > 0 ? link[0] : std::string());
    if (address.empty() || address[0].empty()) continue;
    std::string href = address[0][0];
    if (href.find('&') != std::string::npos) href = HTMLText::decodeEntities(href);
    auto url = realURL(href);
    if (!url) continue;
    std::string snippet = i < snippets.size() && !snippets[i].empty() ? HTMLText::plain(snippets[i][0]) : std::string();
    std::string title = link.size() > 1 ? HTMLText::plain(link[1]) : std::string();
    outcome.results.push_back(SearchResult{title, *url, snippet});
  }
  if (!outcome.results.empty()) {
    outcome.kind = Outcome::Kind::results;
    return outcome;
  }
  if (links.empty() && (html.find("no-results") != std::string_view::npos ||
                        html.find("result--no-result") != std::string_view::npos)) {
    outcome.kind = Outcome::Kind::noResults;
  }
  return outcome;
}

}  // namespace tovik::DuckDuckGo
