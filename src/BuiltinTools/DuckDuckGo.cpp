/*
 * Turns one results page into an Outcome by running patterns over the HTML rather than building a
 * document tree. parse collects the result links and the snippets as two lists, takes the href
 * from each link's attributes, and passes it through realURL, which unwraps the engine's redirect
 * and drops what can't be shown as a result. Links that survive become results in page order; with
 * none left, the outcome says whether the page declared itself empty or wasn't understood.
 */
#include "BuiltinTools/DuckDuckGo.h"

#include <optional>

#include "AssistantCore/Text.h"
#include "BuiltinTools/HTMLText.h"
#include "BuiltinTools/detail/Patterns.h"
#include "Net/URLParts.h"

namespace tovik::DuckDuckGo {
namespace {

// Group 1 is the tag's attributes and group 2 its inner HTML, so the class and the href may stand
// in either order; the closing word boundary keeps a longer name such as result__abc from
// matching.
constexpr const char* kResultLink = "<a\\b([^>]*\\bresult__a\\b[^>]*)>(.*?)</a>";
constexpr const char* kSnippet = "<a\\b[^>]*\\bresult__snippet\\b[^>]*>(.*?)</a>";
constexpr const char* kAddress = "\\bhref=\"([^\"]*)\"";

bool endsWithDomain(const std::string& host) { return text::endsWith(host, kDomain); }

// The address a result link leads to, or none when the link must be dropped.
std::optional<std::string> realURL(std::string href) {
  if (text::startsWith(href, "//")) href = "https:" + href;
  auto parts = net::URLParts::parse(href, net::URLParts::Options::link());
  if (!parts || !parts->hasAuthority()) return std::nullopt;
  if (endsWithDomain(parts->hostText()) && net::removeDotSegments(parts->path) == "/l/") {
    // Read without checking escapes, so there is always a list.
    const auto items = net::queryItems(parts->query.value_or(""), false);
    for (const auto& [name, value] : *items) {
      // The first uddg decides. If it is empty, href stays the engine's own address and the domain
      // check below drops it.
      if (name == "uddg") {
        if (value && !value->empty()) href = *value;
        break;
      }
    }
  }
  // Parsed again because href may now be the redirect's target, which must pass the same checks as
  // a direct link.
  auto target = net::URLParts::parse(href, net::URLParts::Options::link());
  if (!target) return std::nullopt;
  const std::string scheme = text::lowercased(*target->scheme);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  if (target->hostText().empty()) return std::nullopt;
  std::string host = text::lowercased(target->hostText());
  // Drops links that still lead to the engine: "//duckduckgo.com/y.js" is no redirect path, so it
  // arrives here unchanged and gives none.
  if (host == kDomain || text::endsWith(host, "." + std::string(kDomain))) return std::nullopt;
  return href;
}

}  // namespace

std::string searchURL(std::string_view query, std::string_view page) {
  return std::string(page) + "?q=" + net::percentEncode(query);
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
    // Must come before the query is read: in "?a=1&amp;uddg=x" the second item would otherwise be
    // named "amp;uddg" and the target missed.
    if (href.find('&') != std::string::npos) href = HTMLText::decodeEntities(href);
    auto url = realURL(href);
    if (!url) continue;
    // Paired by the link's position on the page, not by the results kept: when link 0 is dropped,
    // link 1 still gets snippet 1.
    std::string snippet = i < snippets.size() && !snippets[i].empty() ? HTMLText::plain(snippets[i][0]) : std::string();
    std::string title = link.size() > 1 ? HTMLText::plain(link[1]) : std::string();
    outcome.results.push_back(SearchResult{title, *url, snippet});
  }
  if (!outcome.results.empty()) {
    outcome.kind = Outcome::Kind::results;
    return outcome;
  }
  // An empty search is reported only when no result link matched at all; a page whose links were
  // all dropped stays unrecognized.
  if (links.empty() && (html.find("no-results") != std::string_view::npos ||
                        html.find("result--no-result") != std::string_view::npos)) {
    outcome.kind = Outcome::Kind::noResults;
  }
  return outcome;
}

}  // namespace tovik::DuckDuckGo
