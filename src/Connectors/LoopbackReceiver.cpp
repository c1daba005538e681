/*
 * Runs one sign-in's wait as a small HTTP server on the calling thread. It binds the port first,
 * then opens the address in the browser, and an asio loop takes connections, gathers each request
 * and judges it once its headers are complete. A fitting redirect gets its page, and only after
 * that page is written does its query become the outcome. Time limit, stop request and listener
 * failure compete for the same outcome, and the first one set ends the loop. The static functions
 * parse requests and build responses without touching any wait.
 */
#include "Connectors/LoopbackReceiver.h"

#include <asio.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <list>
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
  // Splits on spaces and skips empty words: "GET /callback?code=a HTTP/1.1" gives three, of which
  // the first two are used.
  while (at < line.size()) {
    size_t space = line.find(' ', at);
    if (space == std::string_view::npos) space = line.size();
    if (space > at) words.push_back(line.substr(at, space - at));
    at = space + 1;
  }
  if (words.size() < 2 || words[0] != "GET") return std::nullopt;
  const std::string_view target = words[1];
  // The leading slash keeps the target from running into the host that is put before it on the
  // next line.
  if (!target.starts_with("/")) return std::nullopt;
  auto parts = net::URLParts::parse("http://127.0.0.1" + std::string(target), {.strayDelimiters = true});
  if (!parts) return std::nullopt;
  // Compared after decoding, so "/%63allback" is accepted as the same path.
  auto path = net::percentDecode(parts->path);
  if (!path || *path != kPath) return std::nullopt;
  // A request without a query is still acceptable and gives an empty Query, not none.
  return items(parts->query.value_or(""));
}

std::optional<RedirectReceiver::Query> LoopbackReceiver::items(std::string_view rest) {
  Query items;
  // Without this, an empty query would go through the loop once as an item without a name.
  if (rest.empty()) return items;
  while (true) {
    const size_t amp = rest.find('&');
    const std::string_view item = rest.substr(0, amp);
    const size_t equals = item.find('=');
    // When there is no "=", npos makes the whole item the name and the value is empty: "a=1&b"
    // gives a as "1" and b as "".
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
  // Content-Length counts bytes, which is what size() gives; it has to match the body for the
  // browser to know where the page ends.
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string LoopbackReceiver::refusal() {
  const std::string body = std::string(kNotThisSignIn) + "\n";
  return "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

namespace {

// The state the opened address gives the service to send back, if it gives one.
std::optional<std::string> stateOf(const std::string& url) {
  const auto parts = net::URLParts::parse(url, {.strayDelimiters = true});
  if (!parts || !parts->query) return std::nullopt;
  const auto items = LoopbackReceiver::items(*parts->query);
  if (!items) return std::nullopt;
  const auto state = items->find("state");
  if (state == items->end()) return std::nullopt;
  return state->second;
}

// Sockets are made close-on-exec, so a command started meanwhile (a local server) never
// inherits the listener and keeps the port taken.
bool listen(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
  std::error_code ec;
  // The flag is set as the socket is made. Setting it afterwards would leave a moment in which
  // another thread could start a command that inherits the descriptor.
  const int fd = ::socket(endpoint.address().is_v6() ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // From here the acceptor owns the descriptor and closes it; only when assigning fails must it be
  // closed by hand.
  acceptor.assign(endpoint.protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return false;
  }
  // Lets the port be bound again while connections of an earlier wait are still in TIME_WAIT.
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  // Keeps the IPv6 socket off IPv4 traffic, so that both listeners can hold the same port number.
  if (endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
  acceptor.bind(endpoint, ec);
  if (ec) return false;
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return false;
  // A connection can vanish between the ready signal and the accept; a blocking listener would
  // then stall the whole loop.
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
  // Tries at least once, then about every 50 ms until the deadline. The acceptor is closed after
  // each failure because it cannot be assigned a new socket while it is open.
  while (!listen(v4, tcp::endpoint(asio::ip::make_address("127.0.0.1"), m_port))) {
    std::error_code ignored;
    v4.close(ignored);
    if (stop.stop_requested()) return std::unexpected(OAuthError::stopped());
    if (std::chrono::steady_clock::now() >= bindBy) return std::unexpected(OAuthError::portBusy());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // May fail, for example on a machine without IPv6; the wait then goes on with IPv4 alone.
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
  const std::optional<std::string> state = stateOf(url);
  // Writes `response` whole, then lets the connection go.
  auto reply = [](std::shared_ptr<tcp::socket> socket, std::shared_ptr<std::string> response, auto then) {
    // The handler holds both the socket and the string, as the buffer only points into the string.
    // `then` runs even if the write failed, so a browser that left early does not undo the
    // redirect.
    asio::async_write(*socket, asio::buffer(*response),
                      [socket, response, then = std::move(then)](std::error_code, size_t) mutable {
                        std::error_code ignored;
                        socket->shutdown(tcp::socket::shutdown_both, ignored);
                        socket->close(ignored);
                        then();
                      });
  };
  // Judges a whole request (or the first kRequestLimit bytes of one) and answers it or lets
  // its connection go.
  auto judge = [&](std::shared_ptr<tcp::socket> socket, std::string_view request) {
    const std::string text = text::validUTF8(request);
    auto items = query(text);
    // One redirect per sign-in: a later one (a reload of the page) gets nothing.
    if (!items || accepted || outcome) {
      std::error_code ignored;
      socket->close(ignored);
      return;
    }
    // Another program's redirect, or an old page's: refused, and this sign-in's own still counts.
    if (state && (!items->contains("state") || items->at("state") != *state)) {
      reply(socket, std::make_shared<std::string>(refusal()), [] {});
      return;
    }
    // Set before the page is written, since the outcome comes only afterwards and another redirect
    // may arrive in between.
    accepted = true;
    timer.cancel();
    std::string title;
    if (answer) {
      // Runs inside the loop: other connections, and a stop posted meanwhile, are handled only
      // after it returns.
      title = answer(*items);
    } else {
      // A redirect with an "error" item only changes the title; its query is still returned as the
      // result for the caller to judge.
      const bool unfinished = !items->empty() && items->contains("error");
      title = unfinished ? kNotFinished : kSignedIn;
    }
    // Finishing stops the loop, so it waits for the write to end; sooner, the browser could lose
    // its page.
    reply(socket, std::make_shared<std::string>(page(title)),
          [&, result = std::move(*items)]() mutable { finish(std::move(result)); });
  };

  // Connections still sending their request, oldest first.
  struct Waiting {
    explicit Waiting(asio::io_context& io) : socket(std::make_shared<tcp::socket>(io)), deadline(io) {}
    std::shared_ptr<tcp::socket> socket;
    asio::steady_timer deadline;
    std::string received;
  };
  std::list<std::shared_ptr<Waiting>> waiting;
  auto letGo = [&](std::shared_ptr<Waiting> peer) {  // a copy: it may be the list's own
    // Deadline, read failure and lack of room can all lead here for one peer; whoever comes after
    // the first finds it gone and does nothing.
    if (std::erase(waiting, peer) == 0) return;
    std::error_code ignored;
    peer->deadline.cancel();
    peer->socket->close(ignored);
  };
  // One buffer serves all connections, because every read happens on this thread and is copied out
  // at once.
  std::string chunk(kRequestLimit, '\0');
  // Reads what has come without waiting; whether the connection is still worth waiting for.
  auto take = [&](int fd, std::string& received) {
    // Asks only for what is left of the limit: with 65000 bytes held, at most 536 more are read.
    const ssize_t count = ::recv(fd, chunk.data(), kRequestLimit - received.size(), MSG_DONTWAIT);
    if (count > 0) received.append(chunk.data(), static_cast<size_t>(count));
    // A count of 0 means the other side has closed. The listed errors only mean that nothing is
    // there yet.
    return count > 0 || (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
  };
  auto complete = [](const std::string& received) {
    return received.find("\r\n\r\n") != std::string::npos || received.size() >= kRequestLimit;
  };
  std::function<void(std::shared_ptr<Waiting>)> await = [&](std::shared_ptr<Waiting> peer) {
    peer->socket->async_wait(tcp::socket::wait_read, [&, peer](std::error_code ec) {
      // Closing a socket does not call back a handler that is already queued as a success, so the
      // list is asked whether this peer still counts.
      if (ec == asio::error::operation_aborted || std::ranges::find(waiting, peer) == waiting.end()) return;
      if (ec || !take(peer->socket->native_handle(), peer->received)) {
        letGo(peer);
        return;
      }
      if (!complete(peer->received)) {
        await(peer);
        return;
      }
      // Taken off the list before judging, so its deadline no longer closes the socket while the
      // answer is being written.
      std::erase(waiting, peer);
      peer->deadline.cancel();
      judge(peer->socket, peer->received);
    });
  };
  // A new connection: a browser has usually sent its whole request by the time it is taken.
  auto serve = [&](tcp::acceptor& acceptor, int fd) {
    auto peer = std::make_shared<Waiting>(io);
    std::error_code assigned;
    // The listener tells whether the descriptor is IPv4 or IPv6. As above, a failed assign leaves
    // it to be closed here.
    peer->socket->assign(acceptor.local_endpoint(assigned).protocol(), fd, assigned);
    if (assigned) {
      ::close(fd);
      return;
    }
    if (!take(fd, peer->received)) {
      std::error_code ignored;
      peer->socket->close(ignored);
      return;
    }
    if (complete(peer->received)) {
      judge(peer->socket, peer->received);
      return;
    }
    // With 16 already waiting, the seventeenth pushes out the first.
    if (waiting.size() >= kHeld) letGo(waiting.front());
    waiting.push_back(peer);
    // Set once and not renewed by later reads, so sending slowly does not buy more time.
    peer->deadline.expires_after(kRequestTime);
    peer->deadline.async_wait([&, peer](std::error_code ec) {
      if (!ec) letGo(peer);
    });
    await(peer);
  };

  std::function<void(tcp::acceptor&, bool, asio::steady_timer&)> accept = [&](tcp::acceptor& acceptor, bool watched,
                                                                              asio::steady_timer& pause) {
    // `watched` is copied because the parameter is gone when the handler runs; the acceptor and
    // the pause are references to the locals of the wait, which outlive the loop.
    acceptor.async_wait(tcp::acceptor::wait_read, [&, watched](std::error_code ec) {
      if (ec == asio::error::operation_aborted) return;
      if (ec) {
        // The IPv4 listener is the one that must work; the IPv6 one is a courtesy.
        if (watched) finish(std::unexpected(OAuthError::portBusy()));
        return;
      }
      const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        serve(acceptor, fd);
      } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors: the connection stays queued and the listener stays ready, so
        // listening again at once would spin. Make room and look again in a moment.
        if (!waiting.empty()) letGo(waiting.front());
        pause.expires_after(std::chrono::milliseconds(100));
        pause.async_wait([&, watched](std::error_code paused) {
          if (!paused) accept(acceptor, watched, pause);
        });
        return;
      }
      // Also reached after other accept errors, such as a connection that was dropped before it
      // could be taken.
      accept(acceptor, watched, pause);
    });
  };

  // Each listener needs its own pause: setting a timer anew cancels the wait pending on it, and
  // the other listener would never resume.
  asio::steady_timer v4Pause(io);
  asio::steady_timer v6Pause(io);
  accept(v4, true, v4Pause);
  if (haveV6) accept(v6, false, v6Pause);

  timer.async_wait([&](std::error_code ec) {
    if (!ec) finish(std::unexpected(OAuthError::cancelled()));
  });
  // The callback may run on the thread that requests the stop, so it posts to the loop and leaves
  // the outcome to this thread. Declared after `io`, it is destroyed first and cannot post to a
  // loop that is gone.
  std::stop_callback onStop(stop, [&] { asio::post(io, [&] { finish(std::unexpected(OAuthError::stopped())); }); });

  // Opened only now that the listeners are up; a redirect that comes before run() waits in their
  // queue.
  open(url);
  while (!outcome) {
    io.run();
    // After run() has returned, the context must be restarted before it can run again.
    if (!outcome) io.restart();
  }
  return std::move(*outcome);
}

}  // namespace tovik
