/*
 * Serves tool calls over HTTP on the loopback address. The accept loop makes a Connection per
 * socket, which reads the head, looks up its Route, gathers the body and passes it to
 * MCPResponder; the reply is sent at once or, for a tool call, when the exchange gives a result.
 * Pending asio handlers own the connection, so it dies with the last of them. Connection state
 * belongs to the network thread and has no lock; other threads reach it through Poster, while the
 * route table has its own mutex.
 */
#include "Brains/LocalToolServer.h"

#include <fcntl.h>

#include <asio.hpp>

#include <charconv>
#include <deque>
#include <thread>

#include "AssistantCore/CryptoLibrary.h"
#include "AssistantCore/Text.h"
#include "AssistantCore/UUID.h"
#include "Brains/MCPResponder.h"

namespace tovik {

using asio::ip::tcp;

namespace {

// What a route id leads to. Connections work on a copy, so the shared exchange outlives the
// route's removal.
struct Route {
  std::vector<ToolDefinition> tools;
  std::shared_ptr<ToolExchange> exchange;
};

// The lengths must match first, because the byte comparison is given one length for both sides.
bool sameSecret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && sameSecretBytes(a.data(), b.data(), a.size());
}

// Changes only A to Z, so the result does not depend on the locale.
std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A Content-Length value: plain decimal digits that fit, nothing else.
std::optional<int64_t> readLength(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  // from_chars would accept a leading minus, so `-5` has to be refused here; a parsed length is
  // never negative.
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Catches overflow: `9223372036854775807` is read, one more is out of range and gives none.
  // Leading zeros pass, so `007` is 7.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Lets threads outside the server hand work to its network thread for as long as it runs.
struct Poster {
  std::mutex mutex;
  asio::io_context* io = nullptr;  // guarded by mutex; cleared before the context goes

  template <class F>
  void post(F work) {
    // Held while posting, so ~Impl cannot clear `io` and destroy the context between the test and
    // the post. asio::post never runs the work inline, so the work does not run under this lock.
    // Once `io` is null the work is dropped.
    std::lock_guard lock(mutex);
    if (io) asio::post(*io, std::move(work));
  }
};

}  // namespace

class LocalToolServer::Impl {
 public:
  explicit Impl(Options options) : options(options), poster(std::make_shared<Poster>()) { poster->io = &io; }

  ~Impl() {
    {
      // Other threads are cut off before the context stops: a result that arrives from here on is
      // dropped.
      std::lock_guard lock(poster->mutex);
      poster->io = nullptr;
    }
    // run() returns after the handler in progress. Handlers still pending are destroyed with `io`
    // without being run, and release their connections then.
    io.stop();
    if (thread.joinable()) thread.join();
  }

  void accept();
  // Gives a copy made under the lock, so unregister() on another thread cannot take the route away
  // from a request being served.
  std::optional<Route> findRoute(const std::string& id) {
    std::lock_guard lock(routesMutex);
    auto it = routes.find(id);
    if (it == routes.end()) return std::nullopt;
    return it->second;
  }

  const Options options;
  std::string token;
  size_t connections = 0;  // network thread only; outlives the context that ends them
  asio::io_context io;
  std::optional<tcp::acceptor> acceptor;
  std::thread thread;
  // Shared with the callbacks handed to an exchange, which may run after this object is gone.
  const std::shared_ptr<Poster> poster;

  std::mutex startMutex;
  // Guarded by startMutex:
  std::optional<uint16_t> port;

  std::mutex routesMutex;
  // Guarded by routesMutex:
  std::map<std::string, Route> routes;
};

namespace {

// One connection, one request. Owned by the handlers of its pending operations; counted in
// the server's `connections` for as long as it lives.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // start() and refuse() use shared_from_this(), so they may be called only once a shared_ptr owns
  // the connection.
  Connection(LocalToolServer::Impl& server, tcp::socket socket, uint16_t port)
      : m_server(server), m_socket(std::move(socket)), m_timer(server.io), m_port(port) {
    ++m_server.connections;
  }
  ~Connection() { --m_server.connections; }

  // Reads the request within the server's time limit and answers it.
  void start() {
    auto self = shared_from_this();
    m_timer.expires_after(m_server.options.requestTimeout);
    m_timer.async_wait([self](std::error_code error) {
      // Cancelling the timer cannot recall a handler that is already queued, so m_answered is
      // tested as well.
      if (error || self->m_answered) return;
      self->refuse(408);
    });
    receive();
  }

  // Answers at once with `status` and closes.
  void refuse(int status) {
    // Set first, so that a read or time-out handler still to come returns without acting.
    m_answered = true;
    m_timer.cancel();
    send(LocalToolServer::response(status, std::nullopt), true);
  }

 private:
  void receive() {
    auto self = shared_from_this();
    m_chunk.resize(LocalToolServer::kReadSize);
    m_socket.async_read_some(asio::buffer(m_chunk), [self](std::error_code error, size_t count) {
      if (self->m_answered || self->m_closed) return;
      self->m_buffer.append(self->m_chunk.data(), count);
      // Until m_route is set the buffer holds the head. When readHead() succeeds, control falls
      // through in the same call, so a body that came along with the head, or a length of 0, is
      // answered without waiting for another read.
      if (!self->m_route && !self->readHead()) {
        if (self->m_answered) return;
        if (error) return self->cancel();
        return self->receive();
      }
      if (self->m_answered) return;
      if (self->m_buffer.size() >= self->m_length) {
        self->m_answered = true;
        self->m_timer.cancel();
        // Bytes past the declared length are left out: with 120 buffered and m_length 100, the
        // first 100 are passed on.
        return self->answer(std::string_view(self->m_buffer).substr(0, self->m_length));
      }
      if (error) return self->cancel();
      self->receive();
    });
  }

  // Checks the head once it is complete, before any body is kept; false while it is not
  // complete or when it has been refused.
  bool readHead() {
    auto head = HTTPHead::parse(m_buffer);
    if (!head) {
      // Bounds a head that never ends: the buffer passes the limit by one read at most.
      if (m_buffer.size() > LocalToolServer::kMaxHead) refuse(400);
      return false;
    }
    // bodyStart includes the four bytes of the closing CR LF CR LF, hence the + 4.
    if (!head->wellFormed || head->bodyStart > LocalToolServer::kMaxHead + 4) return refuse(400), false;
    auto id = LocalToolServer::route(*head, m_server.token, m_port);
    std::optional<Route> route = id ? m_server.findRoute(*id) : std::nullopt;
    // A failed token, Host or path check and an unknown id all give the same 404, before method
    // and size are looked at.
    if (!route) return refuse(404), false;
    if (head->method != "POST") return refuse(405), false;
    if (static_cast<uint64_t>(head->contentLength) > LocalToolServer::kMaxBody) return refuse(413), false;
    m_route = std::move(route);
    m_length = static_cast<size_t>(head->contentLength);
    // Leaves only body bytes, so receive() can compare the buffer's size with m_length.
    m_buffer.erase(0, head->bodyStart);
    return true;
  }

  void answer(std::string_view body) {
    MCPReply reply = MCPResponder::reply(body, m_route->tools);
    switch (reply.kind) {
      case MCPReply::Kind::json:
        return send(LocalToolServer::response(200, reply.text), true);
      case MCPReply::Kind::rejected:
        return send(LocalToolServer::response(reply.status, std::nullopt), true);
      case MCPReply::Kind::accepted:
        return send(LocalToolServer::response(202, std::nullopt), true);
      case MCPReply::Kind::call:
        return waitForResult(std::move(reply.id), reply.toolUseID, m_route->exchange);
    }
  }

  void waitForResult(JSONValue id, const std::string& toolUseID, const std::shared_ptr<ToolExchange>& exchange) {
    // Frees the request for the length of the wait. The `body` view in answer() points into this
    // buffer and must not be read afterwards.
    m_buffer = std::string();
    // There is no Content-Length; the close after the result marks the end of the stream.
    send(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n",
        false);
    keepAlive();
    watchHangUp();
    // Weak, so a waiting exchange does not keep a hung-up client's connection, and its place in
    // `connections`, until a result comes. The pending read and timer keep it alive meanwhile.
    std::weak_ptr<Connection> weak = shared_from_this();
    auto poster = m_server.poster;
    exchange->whenResult(toolUseID, [weak, poster, id = std::move(id)](std::optional<ToolResult> result) {
      // May run on a thread other than the network thread, so it uses only its captures and leaves
      // the connection to the posted work.
      std::string text = "event: message\ndata: " + MCPResponder::callResult(id, result) + "\n\n";
      poster->post([weak, text = std::move(text)]() mutable {
        if (auto self = weak.lock()) {
          if (self->m_closed) return;
          self->m_timer.cancel();
          // Holds back a keep-alive whose handler was already queued when the timer was cancelled.
          self->m_finished = true;
          self->send(std::move(text), true);
        }
      });
    });
  }

  // A client that hangs up while its call waits frees the connection at once; anything it
  // sends meanwhile is dropped.
  void watchHangUp() {
    auto self = shared_from_this();
    // receive() has no read pending any more, so its chunk can be reused.
    m_chunk.resize(4096);
    m_socket.async_read_some(asio::buffer(m_chunk), [self](std::error_code error, size_t) {
      if (self->m_closed) return;
      if (error) return self->cancel();
      self->watchHangUp();
    });
  }

  void keepAlive() {
    auto self = shared_from_this();
    // The same timer held the request's time limit, which was cancelled before answer() was
    // called.
    m_timer.expires_after(m_server.options.keepAliveInterval);
    m_timer.async_wait([self](std::error_code error) {
      if (error || self->m_finished || self->m_closed) return;
      // A line that begins with a colon is a comment in an event stream, so clients skip it.
      self->send(": keep-alive\n\n", false);
      self->keepAlive();
    });
  }

  // Writes in order; with `close`, ends the connection once these bytes are handed over.
  void send(std::string text, bool close) {
    if (m_closed) return;
    m_outbox.push_back({std::move(text), close});
    // One write at a time: overlapping async_write calls on a socket could mix their bytes.
    if (!m_writing) writeNext();
  }

  void writeNext() {
    if (m_outbox.empty() || m_closed) return;
    m_writing = true;
    auto self = shared_from_this();
    // The buffer refers to the string inside the deque. push_back leaves references to elements
    // valid, so send() may queue more during the write.
    asio::async_write(m_socket, asio::buffer(m_outbox.front().first), [self](std::error_code error, size_t) {
      const bool close = self->m_outbox.front().second;
      self->m_outbox.pop_front();
      self->m_writing = false;
      // Entries queued behind a closing one are never written.
      if (close || error) return self->cancel();
      self->writeNext();
    });
  }

  void cancel() {
    if (m_closed) return;
    // Closing completes the pending operations with an error. Their handlers see this flag, return
    // and drop their references, which ends the connection and lowers the count.
    m_closed = true;
    std::error_code ignored;
    m_timer.cancel();
    m_socket.shutdown(tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
  }

  LocalToolServer::Impl& m_server;
  tcp::socket m_socket;
  asio::steady_timer m_timer;
  const uint16_t m_port;
  std::string m_chunk;
  std::string m_buffer;                // the head while it arrives, then the body
  std::optional<Route> m_route;        // set once the head has passed every check
  size_t m_length = 0;                 // the declared body length
  std::deque<std::pair<std::string, bool>> m_outbox;
  bool m_writing = false;
  bool m_answered = false;             // the request is complete or refused
  bool m_finished = false;             // the tool call's result is on its way
  bool m_closed = false;
};

}  // namespace

void LocalToolServer::Impl::accept() {
  acceptor->async_accept([this](std::error_code error, tcp::socket socket) {
    if (error == asio::error::operation_aborted || !acceptor->is_open()) return;
    if (error) {
      // Out of descriptors or the like: try again a little later rather than spin.
      auto pause = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(100));
      pause->async_wait([this, pause](std::error_code) { accept(); });
      return;
    }
    if (port) {
      ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
      // Read before the Connection exists, as its constructor raises the count: with a limit of
      // 64, the 64th is served and the 65th gets 503.
      const bool full = connections >= options.maxConnections;
      auto connection = std::make_shared<Connection>(*this, std::move(socket), *port);
      if (full)
        connection->refuse(503);
      else
        connection->start();
    }
    accept();
  });
}

std::optional<HTTPHead> HTTPHead::parse(std::string_view bytes) {
  const size_t end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  const std::string text = text::validUTF8(bytes.substr(0, end));
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (true) {
    size_t cut = rest.find("\r\n");
    // On the last line `cut` is npos, and substr gives all that is left.
    lines.push_back(rest.substr(0, cut));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 2);
  }
  std::vector<std::string_view> words;
  std::string_view first = lines.front();
  size_t at = 0;
  while (at < first.size()) {
    size_t space = first.find(' ', at);
    if (space == std::string_view::npos) space = first.size();
    // Runs of spaces make no empty words, so `POST  /mcp/x HTTP/1.1` still has three.
    if (space > at) words.push_back(first.substr(at, space - at));
    at = space + 1;
  }

  HTTPHead head;
  head.wellFormed = words.size() == 3;
  if (head.wellFormed) {
    head.method = std::string(words[0]);
    head.path = std::string(words[1]);
  }
  for (size_t i = 1; i < lines.size(); ++i) {
    size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = asciiLower(lines[i].substr(0, colon));
    const bool single = name == "host" || name == "content-length";
    // Two of these would leave open which one counts, so the head is spoiled; for other names the
    // last value wins.
    if (single && head.headers.contains(name)) head.wellFormed = false;
    head.headers[std::move(name)] = text::trimSpacesAndTabs(lines[i].substr(colon + 1));
  }
  // Counted in the raw bytes, not in `text`, a converted copy whose length need not match.
  head.bodyStart = end + 4;
  if (auto it = head.headers.find("content-length"); it != head.headers.end()) {
    if (auto length = readLength(it->second))
      head.contentLength = *length;
    else
      head.wellFormed = false;
  }
  return head;
}

LocalToolServer::LocalToolServer(Options options)
    : m_token(newUUID() + newUUID()), m_impl(std::make_unique<Impl>(options)) {
  m_impl->token = m_token;
}

// Defaulted here because unique_ptr needs the complete Impl to delete it.
LocalToolServer::~LocalToolServer() = default;

std::expected<uint16_t, BrainError> LocalToolServer::start() {
  std::lock_guard lock(m_impl->startMutex);
  if (m_impl->port) return *m_impl->port;
  std::error_code error;
  tcp::acceptor acceptor(m_impl->io);
  // Port 0 lets the system choose a free port, which local_endpoint() reads back below.
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  acceptor.open(endpoint.protocol(), error);
  // Children started elsewhere in the app must not inherit the listener.
  if (!error) ::fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return std::unexpected(BrainError::transient());
  const uint16_t port = acceptor.local_endpoint(error).port();
  if (error || port == 0) return std::unexpected(BrainError::transient());
  try {
    // The acceptor is handed to the network thread before it runs; from then on only that
    // thread touches it.
    m_impl->acceptor.emplace(std::move(acceptor));
    // Set before the thread exists and not changed while it runs, so the accept handler can read
    // it without startMutex.
    m_impl->port = port;
    m_impl->accept();
    m_impl->thread = std::thread([impl = m_impl.get()] {
      auto guard = asio::make_work_guard(impl->io);
      impl->io.run();
    });
  } catch (const std::system_error&) {
    // Undoes the half-made start, so that the next call does not take the stored port for a
    // running server.
    m_impl->acceptor.reset();
    m_impl->port.reset();
    return std::unexpected(BrainError::transient());
  }
  return port;
}

std::string LocalToolServer::registerRoute(std::vector<ToolDefinition> tools, std::shared_ptr<ToolExchange> exchange) {
  std::string id = newLowercaseUUID();
  std::lock_guard lock(m_impl->routesMutex);
  m_impl->routes[id] = Route{std::move(tools), std::move(exchange)};
  return id;
}

void LocalToolServer::unregister(const std::string& route) {
  std::lock_guard lock(m_impl->routesMutex);
  m_impl->routes.erase(route);
}

std::string LocalToolServer::address(uint16_t port, const std::string& route) {
  return "http://127.0.0.1:" + std::to_string(port) + "/mcp/" + route;
}

std::string LocalToolServer::configuration(uint16_t port, const std::string& route) const {
  JSONValue server = JSONValue::object(
      {{"type", "http"},
       {"url", address(port, route)},
       {"headers", JSONValue::object({{"Authorization", "Bearer " + m_token}})}});
  return JSONValue::object({{"mcpServers", JSONValue::object({{"tovik", std::move(server)}})}}).serialized();
}

// Names in `headers` are lower-case, so they are looked up that way. Any Origin header refuses the
// request, even an empty one.
std::optional<std::string> LocalToolServer::route(const HTTPHead& head, std::string_view token, uint16_t port) {
  auto header = [&](const char* name) -> const std::string* {
    auto it = head.headers.find(name);
    return it == head.headers.end() ? nullptr : &it->second;
  };
  const std::string* authorization = header("authorization");
  if (!authorization || !sameSecret(*authorization, "Bearer " + std::string(token))) return std::nullopt;
  if (header("origin")) return std::nullopt;
  const std::string* host = header("host");
  const std::string hostText = host ? *host : std::string();
  const std::string portText = std::to_string(port);
  // The match is exact and needs the port: for port 5000, `localhost:5000` passes, while
  // `localhost` or a missing Host does not.
  if (hostText != "127.0.0.1:" + portText && hostText != "localhost:" + portText) return std::nullopt;
  constexpr std::string_view prefix = "/mcp/";
  if (!head.path.starts_with(prefix)) return std::nullopt;
  std::string id = head.path.substr(prefix.size());
  // The id is a single path segment: `/mcp/abc` gives `abc`, while `/mcp/` and `/mcp/a/b` give
  // none.
  if (id.empty() || id.find('/') != std::string::npos) return std::nullopt;
  return id;
}

// Without a body there is no Content-Type and the length is 0; an empty but present body still
// gets its Content-Type. Content-Length counts bytes.
std::string LocalToolServer::response(int status, std::optional<std::string_view> body) {
  std::string reason;
  switch (status) {
    case 200: reason = "OK"; break;
    case 202: reason = "Accepted"; break;
    case 400: reason = "Bad Request"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 408: reason = "Request Timeout"; break;
    case 413: reason = "Payload Too Large"; break;
    case 503: reason = "Service Unavailable"; break;
    default: reason = "Error"; break;
  }
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nConnection: close\r\n";
  if (body) out += "Content-Type: application/json\r\n";
  out += "Content-Length: " + std::to_string(body ? body->size() : 0) + "\r\n\r\n";
  if (body) out += *body;
  return out;
}

}  // namespace tovik
