#include "Connectors/LoopbackReceiver.h"

#include <asio.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <thread>

#include "AssistantCore/Text.h"
#include "Net/URLParts.h"

namespace tovik {

using asio::ip::tcp;

LoopbackReceiver::LoopbackReceiver(uint16_t port, std::chrono::milliseconds timeout) : m_port(port), m_timeout(timeout) {}

std::string LoopbackReceiver::redirectURI() const {
  return "http://localhost:" + std::to_string(m_port) + kPath;
}

std::optional<RedirectReceiver::Query> LoopbackReceiver::query(std::string_view request) {
  const std::string_view line = request.substr(0, request.find("\r\n"));
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < line.size()) {
    size_t space = line.find(' ', at);
    if (space == std::string_view::npos) space = line.size();
    if (space > at) words.push_back(line.substr(at, space - at));
    at = space + 1;
  }
  if (words.size() < 2 || words[0] != "GET") return std::nullopt;
  const std::string_view target = words[1];
  if (!target.starts_with("/")) return std::nullopt;
  auto parts = net::URLParts::parse("http://127.0.0.1" + std::string(target), {.strayDelimiters = true});
  if (!parts) return std::nullopt;
  auto path = net::percentDecode(parts->path);
  if (!path || *path != kPath) return std::nullopt;

  Query items;
  if (!parts->query) return items;
  std::string_view rest = *parts->query;
  while (true) {
    const size_t amp = rest.find('&');
    const std::string_view item = rest.substr(0, amp);
    const size_t equals = item.find('=');
    auto name = net::percentDecode(item.substr(0, equals));
    auto value = equals == std::string_view::npos ? std::optional<std::string>("")
                                                  : net::percentDecode(item.substr(equals + 1));
    if (!name || !value) return std::nullopt;
    items[*name] = *value;
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return items;
}

std::string LoopbackReceiver::page(std::string_view title) {
  const std::string body =
      "<!doctype html><meta charset=\"utf-8\"><title>Tovik</title><body style=\"font: 16px -apple-system, "
      "sans-serif; margin: 15% auto; max-width: 28em; text-align: center\"><h2>" +
      std::string(title) + "</h2><p>You can close this tab and go back to Tovik.</p></body>";
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

namespace {

// Sockets are made close-on-exec, so a command started meanwhile (a local server) never
// inherits the listener and keeps the port taken.
bool listen(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
  std::error_code ec;
  const int fd = ::socket(endpoint.address().is_v6() ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  acceptor.assign(endpoint.protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return false;
  }
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
  acceptor.bind(endpoint, ec);
  if (ec) return false;
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return false;
  acceptor.non_blocking(true, ec);
  return !ec;
}

}  // namespace

std::expected<RedirectReceiver::Query, OAuthError> LoopbackReceiver::waitForRedirect(const std::string& url,
                                                                                     const Opener& open,
                                                                                     std::stop_token stop,
                                                                                     const Answer& answer) {
  asio::io_context io;
  tcp::acceptor v4(io);
  tcp::acceptor v6(io);
  const auto bindBy = std::chrono::steady_clock::now() + kBindWait;
  while (!listen(v4, tcp::endpoint(asio::ip::make_address("127.0.0.1"), m_port))) {
    std::error_code ignored;
    v4.close(ignored);
    if (stop.stop_requested()) return std::unexpected(OAuthError::stopped());
    if (std::chrono::steady_clock::now() >= bindBy) return std::unexpected(OAuthError::portBusy());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const bool haveV6 = listen(v6, tcp::endpoint(asio::ip::make_address("::1"), m_port));

  // Everything below runs on this thread inside io.run(), so the first finish wins without a lock.
  std::optional<std::expected<Query, OAuthError>> outcome;
  auto finish = [&](std::expected<Query, OAuthError> result) {
    if (outcome) return;
    outcome = std::move(result);
    io.stop();
  };

  asio::steady_timer timer(io, m_timeout);
  bool accepted = false;
  auto serve = [&](std::shared_ptr<tcp::socket> socket) {
    auto buffer = std::make_shared<std::array<char, 16384>>();
    socket->async_read_some(asio::buffer(*buffer), [&, socket, buffer](std::error_code, size_t count) {
      const std::string text = text::validUTF8(std::string_view(buffer->data(), count));
      auto items = query(text);
      // One redirect per sign-in: a later one (a reload of the page) gets nothing.
      if (!items || accepted || outcome) {
        std::error_code ignored;
        socket->close(ignored);
        return;
      }
      accepted = true;
      timer.cancel();
      std::string title;
      if (answer) {
        title = answer(*items);
      } else {
        const bool unfinished = !items->empty() && items->contains("error");
        title = unfinished ? kNotFinished : kSignedIn;
      }
      auto response = std::make_shared<std::string>(page(title));
      asio::async_write(*socket, asio::buffer(*response),
                        [&, socket, response, result = std::move(*items)](std::error_code, size_t) mutable {
                          std::error_code ignored;
                          socket->shutdown(tcp::socket::shutdown_both, ignored);
                          socket->close(ignored);
                          finish(std::move(result));
                        });
    });
  };

  std::function<void(tcp::acceptor&, bool)> accept = [&](tcp::acceptor& acceptor, bool watched) {
    acceptor.async_wait(tcp::acceptor::wait_read, [&, watched](std::error_code ec) {
      if (ec == asio::error::operation_aborted) return;
      if (ec) {
        // The IPv4 listener is the one that must work; the IPv6 one is a courtesy.
        if (watched) finish(std::unexpected(OAuthError::portBusy()));
        return;
      }
      const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        auto socket = std::make_shared<tcp::socket>(io);
        std::error_code assigned;
        socket->assign(acceptor.local_endpoint(assigned).protocol(), fd, assigned);
        if (assigned) {
          ::close(fd);
        } else {
          serve(socket);
        }
      }
      accept(acceptor, watched);
    });
  };

  accept(v4, true);
  if (haveV6) accept(v6, false);

  timer.async_wait([&](std::error_code ec) {
    if (!ec) finish(std::unexpected(OAuthError::cancelled()));
  });
  std::stop_callback onStop(stop, [&] { asio::post(io, [&] { finish(std::unexpected(OAuthError::stopped())); }); });

  open(url);
  while (!outcome) {
    io.run();
    if (!outcome) io.restart();
  }
  return std::move(*outcome);
}

}  // namespace tovik
