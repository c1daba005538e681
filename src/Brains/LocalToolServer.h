#pragma once
// LocalToolServer: the small HTTP/1.1 server on 127.0.0.1 through which Claude Code calls
// the app's tools over the Model Context Protocol. One request per connection; every request
// must carry the server's bearer token, no Origin header and a Host naming the loopback
// address and the listening port. The head is checked before any body is read, so a stranger
// never makes the server hold more than one head; the connections held at once are limited and
// a request that does not arrive in time is dropped. Each run of the program gets a route (its tools and its
// ToolExchange); a tool call is answered as an event stream that waits, with keep-alives,
// until the app provides the result.
//
// Thread-safe. Network work runs on one thread of the server's own; the route table and the
// start are guarded by locks that are never held across network work. Destroying the server
// stops that thread; calls still waiting then get nothing written.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AssistantCore/Brain.h"
#include "Brains/ToolExchange.h"

namespace tovik {

// The head of one HTTP request.
struct HTTPHead {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names lower-cased, values trimmed of spaces and tabs
  size_t bodyStart = 0;                         // offset of the first body byte
  int64_t contentLength = 0;                    // 0 when missing
  // False when the request line is not three words, a Host or Content-Length header comes
  // twice, or the length is not a plain decimal number.
  bool wellFormed = true;

  // The head at the start of `bytes`; none while it is incomplete.
  static std::optional<HTTPHead> parse(std::string_view bytes);
  bool operator==(const HTTPHead&) const = default;
};

struct LocalToolServerOptions {
  // Pause between keep-alive comments while a tool call waits.
  std::chrono::milliseconds keepAliveInterval{std::chrono::seconds(15)};
  // Time a client has to deliver its whole request, counted from the connection.
  std::chrono::milliseconds requestTimeout{std::chrono::seconds(5)};
  // Connections held at once; more are answered 503 and closed.
  size_t maxConnections = 64;
};

class LocalToolServer {
 public:
  using Options = LocalToolServerOptions;

  // Limits of one connection.
  static constexpr size_t kReadSize = 65536;
  static constexpr size_t kMaxHead = 64 * 1024;          // larger heads are answered 400
  static constexpr size_t kMaxBody = 8 * 1024 * 1024;    // larger declared bodies are answered 413

  explicit LocalToolServer(Options options = {});
  ~LocalToolServer();
  LocalToolServer(const LocalToolServer&) = delete;
  LocalToolServer& operator=(const LocalToolServer&) = delete;

  // Listens, unless it already does, and gives the port. Concurrent callers share one start;
  // after a failure the next call tries again. Errors: transient() when no listener could be
  // made on 127.0.0.1.
  [[nodiscard]] std::expected<uint16_t, BrainError> start();

  // The bearer token of this server: two fresh upper-case UUIDs, 72 characters.
  const std::string& token() const { return m_token; }

  // Adds a route for one run and gives its id (a lower-case UUID).
  std::string registerRoute(std::vector<ToolDefinition> tools, std::shared_ptr<ToolExchange> exchange);
  // Removes a route; calls already waiting keep their exchange. Unknown ids are ignored.
  void unregister(const std::string& route);

  // The MCP configuration the agent program gets for a route: server "tovik" over HTTP
  // with the bearer token. Holds the secret token: keep it out of command lines and logs.
  std::string configuration(uint16_t port, const std::string& route) const;
  static std::string address(uint16_t port, const std::string& route);

  // The route id a request addresses when it passes the token, Origin, Host and path checks.
  static std::optional<std::string> route(const HTTPHead& head, std::string_view token, uint16_t port);
  // A whole plain response that closes the connection.
  static std::string response(int status, std::optional<std::string_view> body);

  class Impl;

 private:
  const std::string m_token;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace tovik
