/*
 * Serves HTTP over loopback sockets: an accept thread hands each connection to a worker thread,
 * which reads one request, records it, runs the handler and closes the socket. The handler answers
 * through a responder, either in one call or by a start, some writes and a finish, and two flags
 * in it turn away calls that come out of that order. The mutex guards the recorded requests, the
 * worker list, the open descriptors and the stopped flag. Stopping shuts the sockets down to wake
 * blocked reads, then joins the accept thread before the workers.
 */
#include "TestHTTPServer.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tovik::test {

namespace {

// The unsigned char parameter matters: std::tolower is undefined for the negative values a plain
// char above 127 may have.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A status not listed still gets a well-formed line, so 418 goes out as "HTTP/1.1 418 Status".
const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 529: return "Overloaded";
    default: return "Status";
  }
}

// Reads until `until` returns true or the peer closes; false on close or stop.
bool readMore(int fd, std::string& buffer, const std::stop_token& stop) {
  // One call appends one piece of at most 16384 bytes, so callers loop until the buffer holds what
  // they need.
  char chunk[16384];
  while (!stop.stop_requested()) {
    pollfd p{fd, POLLIN, 0};
    // The 100 ms limit lets an idle connection notice a stop request; a timeout or a signal just
    // goes round again.
    int r = ::poll(&p, 1, 100);
    if (r < 0 && errno != EINTR) return false;
    if (r <= 0) continue;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
  }
  return false;
}

}  // namespace

std::string HTTPRequest::header(std::string_view name) const {
  // Finds the name only because serve() stores its keys in lower case too.
  auto it = headers.find(lower(std::string(name)));
  return it == headers.end() ? std::string() : it->second;
}

bool HTTPResponder::sendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // could end the test process.
    ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // send() may take only part of the bytes, so the rest goes round again.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void HTTPResponder::respond(int status, std::string_view body, Headers headers) {
  if (m_started) return;
  m_started = true;
  // Marks the body complete as well, so a later write() returns false and finish() adds nothing.
  m_done = true;
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  for (auto& [k, v] : headers) head += k + ": " + v + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  sendAll(head);
  sendAll(body);
}

void HTTPResponder::start(int status, Headers headers, bool chunked) {
  if (m_started) return;
  m_started = true;
  m_chunked = chunked;
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  for (auto& [k, v] : headers) head += k + ": " + v + "\r\n";
  if (chunked) head += "Transfer-Encoding: chunked\r\n";
  head += "Connection: close\r\n\r\n";
  sendAll(head);
}

bool HTTPResponder::write(std::string_view bytes) {
  if (!m_started || m_done) return false;
  // An empty piece must not go out as a chunk: size 0 is the mark that ends a chunked body.
  if (bytes.empty()) return true;
  if (!m_chunked) return sendAll(bytes);
  char size[32];
  // The chunk size is in hexadecimal: 26 bytes are announced as "1a".
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return sendAll(size) && sendAll(bytes) && sendAll("\r\n");
}

void HTTPResponder::finish() {
  if (!m_started || m_done) return;
  m_done = true;
  if (m_chunked) sendAll("0\r\n\r\n");
}

void HTTPResponder::abort() {
  // With this set, finish() sends no last chunk, so the client sees a chunked body cut short.
  m_done = true;
  ::shutdown(m_fd, SHUT_RDWR);
}

TestHTTPServer::TestHTTPServer(Handler handler) : m_handler(std::move(handler)) {
  m_listenFD = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(m_listenFD, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(m_listenFD, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listenFD, 64) != 0) {
    std::perror("TestHTTPServer");
    std::abort();
  }
  // Port 0 was bound, so the real number has to be read back before url() can give it.
  socklen_t len = sizeof addr;
  ::getsockname(m_listenFD, reinterpret_cast<sockaddr*>(&addr), &len);
  m_port = ntohs(addr.sin_port);
  m_acceptThread = std::thread([this] { acceptLoop(); });
}

TestHTTPServer::~TestHTTPServer() { stop(); }

std::string TestHTTPServer::url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

std::vector<HTTPRequest> TestHTTPServer::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

void TestHTTPServer::stop() {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopped) return;
    // Set under the lock before the accept thread is joined, so a connection accepted late is
    // closed there and gets no worker. A handler must not call stop(), which would wait for the
    // handler's own thread.
    m_stopped = true;
    for (int fd : m_openFDs) ::shutdown(fd, SHUT_RDWR);
  }
  m_stopSource.request_stop();
  ::shutdown(m_listenFD, SHUT_RDWR);
  if (m_acceptThread.joinable()) m_acceptThread.join();
  ::close(m_listenFD);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(m_mutex);
    workers.swap(m_workers);
  }
  // Joined without the lock, because each worker takes it to remove its descriptor before it ends.
  for (auto& t : workers) t.join();
}

void TestHTTPServer::acceptLoop() {
  auto stop = m_stopSource.get_token();
  while (!stop.stop_requested()) {
    pollfd p{m_listenFD, POLLIN, 0};
    int r = ::poll(&p, 1, 100);
    if (r <= 0) continue;
    int fd = ::accept4(m_listenFD, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(m_mutex);
    if (m_stopped) {
      ::close(fd);
      break;
    }
    m_openFDs.push_back(fd);
    m_workers.emplace_back([this, fd] { serve(fd); });
  }
}

void TestHTTPServer::serve(int fd) {
  auto stop = m_stopSource.get_token();
  std::string buffer;
  size_t headerEnd;
  bool ok = true;
  while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (!readMore(fd, buffer, stop)) {
      ok = false;
      break;
    }
  }
  HTTPRequest request;
  if (ok) {
    std::string head = buffer.substr(0, headerEnd);
    buffer.erase(0, headerEnd + 4);
    size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, giving target "/a?b=1", path "/a" and
    // query "b=1".
    size_t sp1 = requestLine.find(' ');
    size_t sp2 = requestLine.rfind(' ');
    request.method = requestLine.substr(0, sp1);
    request.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t q = request.target.find('?');
    request.path = request.target.substr(0, q);
    if (q != std::string::npos) request.query = request.target.substr(q + 1);
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      // The head was cut before its blank line, so the last header has no line end of its own.
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        // A repeated header keeps only its last value.
        request.headers[lower(line.substr(0, colon))] = value;
      }
      pos = e + 2;
    }
    if (lower(request.header("transfer-encoding")) == "chunked") {
      // Decode a chunked request body.
      std::string body;
      while (ok) {
        size_t e;
        while ((e = buffer.find("\r\n")) == std::string::npos)
          if (!readMore(fd, buffer, stop)) ok = false, e = 0;
        if (!ok) break;
        size_t size = std::stoul(buffer.substr(0, e), nullptr, 16);
        buffer.erase(0, e + 2);
        // The 2 is the line end after the data: for "5", "hello" the loop waits for 7 bytes. The
        // last chunk, of size 0, waits for its 2 as well.
        while (buffer.size() < size + 2)
          if (!readMore(fd, buffer, stop)) {
            ok = false;
            break;
          }
        if (!ok) break;
        body += buffer.substr(0, size);
        buffer.erase(0, size + 2);
        if (size == 0) break;
      }
      request.body = body;
    } else {
      size_t length = 0;
      if (auto cl = request.header("content-length"); !cl.empty()) length = std::stoul(cl);
      while (buffer.size() < length)
        if (!readMore(fd, buffer, stop)) {
          ok = false;
          break;
        }
      request.body = buffer.substr(0, length);
    }
  }
  if (ok) {
    {
      std::lock_guard lock(m_mutex);
      // Recorded before the handler runs, so a test can see a request whose handler is still
      // blocked.
      m_requests.push_back(request);
    }
    HTTPResponder responder(fd, stop);
    m_handler(request, responder);
    if (!responder.m_started) responder.respond(500, "no response");
    responder.finish();
  }
  std::lock_guard lock(m_mutex);
  // Removed and closed under one lock, so stop() cannot shut down a descriptor number that the
  // system has since given to something else.
  m_openFDs.erase(std::remove(m_openFDs.begin(), m_openFDs.end(), fd), m_openFDs.end());
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace tovik::test
