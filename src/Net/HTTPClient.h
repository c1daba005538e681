#pragma once
// HTTPClient: the project's one HTTP client, on libcurl's easy interface (one transfer per
// calling thread). Blocking calls that return promptly once the stop token is requested.
// Bodies can be streamed piece by piece through a callback as they arrive. Thread-safe:
// one client may serve many threads at once; it holds no per-request state.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Net/URLParts.h"

namespace tovik::net {

class CurlLibrary;

struct NetError {
  enum class Code {
    cannotResolveHost,  // the host name could not be resolved
    cannotConnect,      // connection refused or no route
    timedOut,           // a time limit passed (connect, idle or total)
    cancelled,          // the stop token was requested, or the body callback asked to stop
    tooLarge,           // the body passed maxBodyBytes
    badURL,             // the address could not be used (bad syntax, unsupported scheme)
    tls,                // TLS handshake or certificate failure
    refusedAddress,     // allowAddress refused the address to connect to
    other,              // anything else (connection lost mid-body and the like)
  };
  Code code = Code::other;
  std::string message;  // for logs; never holds header values or bodies
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HTTPResponse;

struct HTTPRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Longest wait for a connection.
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
  // Longest time without any byte arriving (an idle limit: a long body that keeps
  // streaming is never cut off). Zero for none.
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(60)};
  // Longest time for the whole transfer. Zero for none.
  std::chrono::milliseconds totalTimeout{0};
  // Follow redirects (each hop's address is reported to `redirectCheck` first).
  bool followRedirects = false;
  int maxRedirects = 5;
  // Called before each redirect is followed with the new address; false refuses it and the
  // transfer ends with the redirect response itself.
  std::function<bool(const std::string& url)> redirectCheck;
  // The most body bytes to accept; larger bodies end with `tooLarge`. Zero for no limit.
  uint64_t maxBodyBytes = 0;
  // For a whole request: called with the final head and each body piece as it arrives; true
  // ends the transfer there, with what arrived as the body (for a server that keeps the
  // stream open after what the caller waits for).
  std::function<bool(const HTTPResponse& head, std::string_view piece)> complete;
  // When set, curl connects to this numeric address for the first URL's host and port
  // instead of resolving it again (so an address that was checked is the one connected to).
  std::optional<std::string> connectToAddress;
  // When set, called with the numeric address of every connection about to be opened (each
  // redirect hop included); false refuses it and the transfer fails with `refusedAddress`.
  std::function<bool(const std::string& numericAddress)> allowAddress;
};

struct HTTPResponse {
  int status = 0;         // 0 when no HTTP status arrived
  Headers headers;        // of the final response; names as sent
  std::string body;       // empty when streamed
  std::string finalURL;   // after redirects
  std::string primaryIP;  // the address actually connected to

  // The first header of that name (case-insensitive), or none.
  std::optional<std::string> header(std::string_view name) const;
};

struct StreamCallbacks {
  // Once, when the final response head has arrived (after redirects). Return false to stop.
  std::function<bool(const HTTPResponse& head)> onHead;
  // Each body piece as it arrives. Return false to stop (the call then ends with `cancelled`).
  std::function<bool(std::string_view bytes)> onBody;
};

class HTTPClient {
 public:
  HTTPClient() = default;
  // Over another libcurl than the system's one (which is opened at the first request).
  explicit HTTPClient(CurlLibrary& curl) : m_curl(&curl) {}

  // Whole request: the body is gathered in the response.
  [[nodiscard]] std::expected<HTTPResponse, NetError> perform(const HTTPRequest& request,
                                                              std::stop_token stop = {}) const;
  // Streamed request: head and body pieces go to the callbacks on the calling thread;
  // the returned response has an empty body.
  [[nodiscard]] std::expected<HTTPResponse, NetError> stream(const HTTPRequest& request,
                                                             const StreamCallbacks& callbacks,
                                                             std::stop_token stop = {}) const;

 private:
  CurlLibrary* m_curl = nullptr;  // null for the system's
};

// Splits a byte stream into lines at LF, CR or CR LF, across pieces. Lines come without
// their break. Not thread-safe.
class LineSplitter {
 public:
  // Feeds bytes; calls `line` for each complete line (empty lines included).
  void feed(std::string_view bytes, const std::function<void(std::string_view)>& line);
  // Flushes a last line that had no break.
  void finish(const std::function<void(std::string_view)>& line);
  // The bytes of the line not yet ended, so a reader can bound it.
  size_t pendingSize() const { return m_pending.size(); }

 private:
  std::string m_pending;
  bool m_lastWasCR = false;
};

// "application/x-www-form-urlencoded" body from pairs.
std::string formEncode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace tovik::net
