#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests. Each connection is served on its own
// thread and closed after one response ("Connection: close"), so handlers may block,
// trickle a body, stream events, or never answer. Thread-safe.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tovik::test {

struct HTTPRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // target without the query
  std::string query;   // after "?", without it
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  // The header's value, or "" when absent. `name` in any case.
  std::string header(std::string_view name) const;
};

class HTTPResponder {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  // A whole response with Content-Length.
  void respond(int status, std::string_view body, Headers headers = {});
  void respondJSON(int status, std::string_view json) { respond(status, json, {{"Content-Type", "application/json"}}); }

  // Streaming: headers first, then body pieces as they come. With `chunked` false the body
  // ends when the connection closes.
  void start(int status, Headers headers, bool chunked = true);
  // Sends a piece at once; false when the client has gone.
  bool write(std::string_view bytes);
  // Ends a chunked body properly.
  void finish();
  // Drops the connection at once, mid-body if need be.
  void abort();

  // Requested when the server shuts down: handlers that wait must watch it.
  std::stop_token stopToken() const { return m_stop; }

 private:
  friend class TestHTTPServer;
  HTTPResponder(int fd, std::stop_token stop) : m_fd(fd), m_stop(std::move(stop)) {}
  bool sendAll(std::string_view bytes);
  int m_fd;
  std::stop_token m_stop;
  bool m_started = false;
  bool m_chunked = false;
  bool m_done = false;
};

class TestHTTPServer {
 public:
  using Handler = std::function<void(const HTTPRequest&, HTTPResponder&)>;

  // Starts listening on 127.0.0.1 at a port the system picks.
  explicit TestHTTPServer(Handler handler);
  ~TestHTTPServer();
  TestHTTPServer(const TestHTTPServer&) = delete;
  TestHTTPServer& operator=(const TestHTTPServer&) = delete;

  uint16_t port() const { return m_port; }
  // "http://127.0.0.1:<port>"
  std::string url() const;
  // Every request received so far, in arrival order.
  std::vector<HTTPRequest> requests() const;
  // Stops accepting, asks waiting handlers to stop, closes every connection and joins.
  void stop();

 private:
  void acceptLoop();
  void serve(int fd);

  Handler m_handler;
  int m_listenFD = -1;
  uint16_t m_port = 0;
  std::stop_source m_stopSource;
  std::thread m_acceptThread;

  mutable std::mutex m_mutex;
  // Guarded by m_mutex:
  std::vector<HTTPRequest> m_requests;
  std::vector<std::thread> m_workers;
  std::vector<int> m_openFDs;
  bool m_stopped = false;
};

}  // namespace tovik::test
