#pragma once
// LiveWebSearch: one results page of the search engine's HTML interface, read into
// results. The read is bounded in time and size, and follows redirects only within the
// results page's own origin. Thread-safe: searches are independent.

#include <chrono>
#include <cstdint>
#include <string>

#include "BuiltinTools/DuckDuckGo.h"
#include "BuiltinTools/EverydayInterfaces.h"
#include "Net/HTTPClient.h"

namespace tovik {

class LiveWebSearch final : public WebSearching {
 public:
  struct Options {
    // The engine's results page; tests point it at a local server.
    std::string resultsPage = std::string(DuckDuckGo::kResultsPage);
    // The longest wait for a connection or for the next byte.
    std::chrono::milliseconds requestTimeout{std::chrono::seconds(15)};
    // The whole search, redirects included.
    std::chrono::milliseconds overallLimit{std::chrono::seconds(20)};
    // A results page is far smaller; a longer body fails the search.
    uint64_t maxBodyBytes = 2'000'000;
    // Redirects followed, each to the results page's own scheme, host and port.
    int maxRedirects = 3;
  };

  LiveWebSearch() : LiveWebSearch(Options{}) {}
  explicit LiveWebSearch(Options options);

  // The first `limit` results in page order; an empty list when the engine found nothing.
  // Error: failed(ToolMessages::searchNotWorking) when the page can't be had or read.
  [[nodiscard]] std::expected<std::vector<SearchResult>, ToolError> search(const std::string& query, int limit,
                                                                           std::stop_token stop) override;

 private:
  const Options m_options;
  const net::HTTPClient m_client{};
};

}  // namespace tovik
