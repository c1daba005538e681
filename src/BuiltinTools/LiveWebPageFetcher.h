#pragma once
// LiveWebPageFetcher: reads one public web page as text over HTTPS. It refuses pages that
// are not public, checks the host of every redirect again (following them itself, hop by
// hop, and connecting to exactly the address it checked), bounds the read in time and
// size, accepts only HTML and plain-text responses, and turns HTML into plain text.
// Thread-safe: reads are independent.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "BuiltinTools/EverydayInterfaces.h"
#include "BuiltinTools/WebHosts.h"
#include "Net/HTTPClient.h"

namespace tovik {

// The browser identity both web services send: a common desktop browser's, so that sites
// answer with their ordinary pages.
inline constexpr const char* kBrowserUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";

class LiveWebPageFetcher final : public WebPageFetching {
 public:
  struct Options {
    // The whole read: requests, redirect checks, reading and converting.
    std::chrono::milliseconds overallLimit{std::chrono::seconds(20)};
    // The longest wait for a connection or for the next byte.
    std::chrono::milliseconds requestTimeout{std::chrono::seconds(15)};
    // Reading stops at this many body bytes; the cut is no error.
    uint64_t maxBodyBytes = 2'000'000;
    // Redirects followed before the last one is reported as the page's status.
    int maxRedirects = 10;
    // An "http" address is read over "https" (redirect targets are left as they are).
    bool upgradeToHTTPS = true;
    // How hosts are resolved and judged; the defaults use the system resolver and the
    // public ranges.
    WebHosts::HostCheck hostCheck;
  };

  LiveWebPageFetcher() : LiveWebPageFetcher(Options{}) {}
  explicit LiveWebPageFetcher(Options options);

  // Errors: refused(ToolMessages::notPublic); failed "Couldn't read that page (HTTP <status>).",
  // "(not a text page).", "(timed out).", "(network error)." (cancellation included).
  [[nodiscard]] std::expected<std::string, ToolError> text(const std::string& url, std::stop_token stop) override;

 private:
  const Options m_options;
  const net::HTTPClient m_client{};
};

}  // namespace tovik
