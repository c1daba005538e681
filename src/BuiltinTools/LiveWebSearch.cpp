#include "BuiltinTools/LiveWebSearch.h"

#include "AssistantCore/Text.h"
#include "BuiltinTools/LiveWebPageFetcher.h"
#include "BuiltinTools/PermissionMessages.h"

namespace tovik {

LiveWebSearch::LiveWebSearch(Options options) : m_options(std::move(options)) {}

std::expected<std::vector<SearchResult>, ToolError> LiveWebSearch::search(const std::string& query, int limit,
                                                                          std::stop_token stop) {
  net::HTTPRequest request;
  request.url = DuckDuckGo::searchURL(query, m_options.resultsPage);
  request.headers = {{"User-Agent", kBrowserUserAgent}};
  request.connectTimeout = m_options.requestTimeout;
  request.idleTimeout = m_options.requestTimeout;
  request.followRedirects = true;
  auto response = m_client.perform(request, stop);
  if (!response || response->status != 200) return std::unexpected(ToolError::failed(ToolMessages::searchNotWorking));
  auto outcome = DuckDuckGo::parse(text::validUTF8(response->body));
  switch (outcome.kind) {
    case DuckDuckGo::Outcome::Kind::results:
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
