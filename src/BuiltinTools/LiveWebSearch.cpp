/*
 * Fetches one page of search results and turns it into a list. The search builds the address,
 * repeats the request for as long as it is redirected within the same origin, then hands the body
 * to DuckDuckGo::parse and maps the outcome to results, an empty list or an error. One deadline,
 * fixed before the first request, is shared by every pass of the loop.
 */
#include "BuiltinTools/LiveWebSearch.h"

#include <algorithm>
#include <optional>

#include "AssistantCore/Text.h"
#include "BuiltinTools/LiveWebPageFetcher.h"
#include "BuiltinTools/PermissionMessages.h"
#include "Net/URLParts.h"

namespace tovik {

namespace {

// scheme://host:port in lower case, the port filled in; none for an address without a host.
std::optional<std::string> originOf(std::string_view url) {
  auto parts = net::URLParts::parse(url, net::URLParts::Options::link());
  if (!parts || !parts->scheme || !parts->hasAuthority()) return std::nullopt;
  std::string scheme = text::lowercased(*parts->scheme);
  int port = parts->port.value_or(scheme == "https" ? 443 : scheme == "http" ? 80 : -1);
  return scheme + "://" + text::lowercased(parts->hostText()) + ":" + std::to_string(port);
}

}  // namespace

LiveWebSearch::LiveWebSearch(Options options) : m_options(std::move(options)) {}

std::expected<std::vector<SearchResult>, ToolError> LiveWebSearch::search(const std::string& query, int limit,
                                                                          std::stop_token stop) {
  const auto failed = [] { return std::unexpected(ToolError::failed(ToolMessages::searchNotWorking)); };
  std::string url = DuckDuckGo::searchURL(query, m_options.resultsPage);
  const auto origin = originOf(url);
  const auto deadline = std::chrono::steady_clock::now() + m_options.overallLimit;
  std::optional<net::HTTPResponse> response;
  // Redirects are followed here, hop by hop, so that the deadline covers them all.
  for (int hop = 0;; ++hop) {
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The cast drops fractions of a millisecond, so the search ends here rather than start a
    // request with a zero time limit.
    if (remaining.count() <= 0) return failed();
    net::HTTPRequest request;
    request.url = url;
    request.headers = {{"User-Agent", kBrowserUserAgent}};
    request.connectTimeout = std::min(m_options.requestTimeout, remaining);
    request.idleTimeout = m_options.requestTimeout;
    request.totalTimeout = remaining;
    request.maxBodyBytes = m_options.maxBodyBytes;
    auto got = m_client.perform(request, stop);
    if (!got) return failed();
    const int status = got->status;
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    // With maxRedirects at 3, hops 0 to 2 may be followed; a fourth redirect falls through to the
    // status test and fails there, as does one whose target is turned down below.
    if (redirect && hop < m_options.maxRedirects) {
      // The engine may move its page within itself; a hop anywhere else is not followed.
      auto base = net::URLParts::parse(url, net::URLParts::Options::link());
      auto location = got->header("Location");
      net::URLParts::Options reference = net::URLParts::Options::link();
      reference.requireScheme = false;  // a Location may be relative
      auto next = base && location ? base->resolved(*location, reference) : std::nullopt;
      // The test of `origin` itself matters: two empty optionals compare equal, so without it two
      // addresses lacking a host would pass as the same origin.
      if (next && origin && originOf(next->text()) == origin) {
        url = next->text();
        continue;
      }
    }
    if (status != 200) return failed();
    response = std::move(*got);
    break;
  }
  auto outcome = DuckDuckGo::parse(text::validUTF8(response->body));
  switch (outcome.kind) {
    case DuckDuckGo::Outcome::Kind::results:
      // A negative limit keeps the whole list; zero empties it.
      if (limit >= 0 && outcome.results.size() > static_cast<size_t>(limit)) outcome.results.resize(limit);
      return outcome.results;
    case DuckDuckGo::Outcome::Kind::noResults:
      return std::vector<SearchResult>{};
    case DuckDuckGo::Outcome::Kind::unrecognized:
      break;
  }
  return std::unexpected(ToolError::failed(ToolMessages::searchNotWorking));
}

}  // namespace tovik
