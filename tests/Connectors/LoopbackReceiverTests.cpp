#include "Connectors/LoopbackReceiver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <thread>

#include "Connectors/StdioTransport.h"
#include "PeerProcess.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;
using Query = RedirectReceiver::Query;

struct QueryRow {
  const char* name;
  const char* request;
  std::optional<Query> expected;
};

class RedirectQueryTest : public ::testing::TestWithParam<QueryRow> {};

TEST_P(RedirectQueryTest, AcceptsOnlyAGetOfTheCallback) {
  EXPECT_EQ(LoopbackReceiver::query(GetParam().request), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RedirectQueryTest,
    ::testing::Values(
        QueryRow{"code_and_state_decoded_last_wins", "GET /callback?code=a%20b&state=s%2B1&code=c HTTP/1.1\r\nHost: x\r\n\r\n",
                 Query{{"code", "c"}, {"state", "s+1"}}},
        QueryRow{"no_query", "GET /callback HTTP/1.1\r\n\r\n", Query{}},
        QueryRow{"item_without_value", "GET /callback?flag HTTP/1.1", Query{{"flag", ""}}},
        QueryRow{"post", "POST /callback?code=x HTTP/1.1\r\n\r\n", std::nullopt},
        QueryRow{"trailing_slash", "GET /callback/?code=x HTTP/1.1", std::nullopt},
        QueryRow{"site_icon", "GET /favicon.ico HTTP/1.1", std::nullopt},
        QueryRow{"other_case_path", "GET /Callback HTTP/1.1", std::nullopt},
        QueryRow{"lower_case_method", "get /callback HTTP/1.1", std::nullopt},
        QueryRow{"one_word", "GET", std::nullopt},
        QueryRow{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoopbackReceiver, PageLengthCountsBytes) {
  const std::string page = LoopbackReceiver::page("You're signed in");
  const auto head = page.find("\r\n\r\n");
  const std::string body = page.substr(head + 4);
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n"));
  EXPECT_NE(body.find("<h2>You're signed in</h2><p>You can close this tab and go back to Tovik.</p></body>"), std::string::npos);
}

// Sends one raw request to the loopback address and reads the whole answer.
std::string exchange(bool v6, uint16_t port, const std::string& request) {
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool connected = false;
  for (int attempt = 0; attempt < 100 && !connected; ++attempt) {
    if (v6) {
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_port = htons(port);
      address.sin6_addr = in6addr_loopback;
      connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    } else {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    if (!connected) {
      ::close(fd);
      fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      std::this_thread::sleep_for(20ms);
    }
  }
  // A refused or closed connection must not end the test with SIGPIPE.
  (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char chunk[4096];
  ssize_t count;
  while ((count = ::read(fd, chunk, sizeof chunk)) > 0) answer.append(chunk, static_cast<size_t>(count));
  ::close(fd);
  return answer;
}

// Any local program can reach the port. A redirect without the state of the address the
// sign-in opened is refused with a short plain page, and the wait goes on: the forged ones
// never reach the answer, and the sign-in's own redirect after them ends the wait.
TEST(LoopbackReceiver, ARedirectWithAnotherStateIsRefusedAndTheWaitGoesOn) {
  const uint16_t port = test::freePort();
  LoopbackReceiver receiver(port, 20s);
  std::thread browser;
  std::vector<std::string> forged;
  std::string real;
  std::vector<Query> answered;
  auto result = receiver.waitForRedirect(
      "https://as.example/authorize?client_id=c&state=s%2B1&scope=notes",
      [&](const std::string&) {
        browser = std::thread([&] {
          bool v6 = false;
          for (const char* request : {"GET /callback?error=access_denied&state=forged HTTP/1.1\r\n\r\n",
                                      "GET /callback?code=stolen HTTP/1.1\r\n\r\n",
                                      "GET /callback HTTP/1.1\r\nHost: localhost\r\n\r\n",
                                      "GET /callback?code=x&state=s%2B1&state=other HTTP/1.1\r\n\r\n",
                                      "GET /callback?code=x&state=s%2B1x HTTP/1.1\r\n\r\n"}) {
            forged.push_back(exchange(v6 = !v6, port, request));
          }
          real = exchange(false, port, "GET /callback?code=abc&state=s%2B1 HTTP/1.1\r\nHost: localhost\r\n\r\n");
        });
      },
      {},
      [&](const Query& query) {
        answered.push_back(query);
        return std::string(LoopbackReceiver::kSignedIn);
      });
  browser.join();
  ASSERT_TRUE(result.has_value()) << int(result.error().code);
  EXPECT_EQ(*result, (Query{{"code", "abc"}, {"state", "s+1"}}));
  EXPECT_EQ(answered, std::vector<Query>{*result});
  EXPECT_EQ(real, LoopbackReceiver::page(LoopbackReceiver::kSignedIn));
  ASSERT_EQ(forged.size(), 5u);
  for (const std::string& page : forged) EXPECT_EQ(page, LoopbackReceiver::refusal());
  const std::string refusal = LoopbackReceiver::refusal();
  const std::string body = refusal.substr(refusal.find("\r\n\r\n") + 4);
  EXPECT_TRUE(refusal.starts_with("HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n"))
      << refusal;
  EXPECT_EQ(body, std::string(LoopbackReceiver::kNotThisSignIn) + "\n");
}

TEST(LoopbackReceiver, AnswersTheCallbackAndIgnoresOtherRequests) {
  LoopbackReceiver receiver(test::freePort(), 20s);
  // The browser is sent back where the receiver listens: the port and path its address names.
  const std::string redirect = receiver.redirectURI();
  ASSERT_TRUE(redirect.starts_with("http://localhost:") && redirect.ends_with("/callback")) << redirect;
  const auto port = static_cast<uint16_t>(std::stoi(redirect.substr(17, redirect.size() - 17 - 9)));
  std::thread browser;
  std::string icon, post, callback;
  auto result = receiver.waitForRedirect("https://as.example/authorize", [&](const std::string& url) {
    EXPECT_EQ(url, "https://as.example/authorize");
    browser = std::thread([&] {
      icon = exchange(false, port, "GET /favicon.ico HTTP/1.1\r\nHost: localhost\r\n\r\n");
      post = exchange(false, port, "POST /callback?code=x HTTP/1.1\r\n\r\n");
      callback = exchange(true, port, "GET /callback?code=abc&state=xyz HTTP/1.1\r\nHost: localhost\r\n\r\n");
    });
  });
  browser.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, (Query{{"code", "abc"}, {"state", "xyz"}}));
  EXPECT_EQ(icon, "");
  EXPECT_EQ(post, "");
  EXPECT_EQ(callback, LoopbackReceiver::page("You're signed in"));

  // An error redirect is answered with its own page and still returned whole.
  auto denied = receiver.waitForRedirect("u", [&](const std::string&) {
    browser = std::thread([&] { callback = exchange(false, port, "GET /callback?error=access_denied&state=s HTTP/1.1\r\n\r\n"); });
  });
  browser.join();
  EXPECT_EQ(*denied, (Query{{"error", "access_denied"}, {"state", "s"}}));
  EXPECT_EQ(callback, LoopbackReceiver::page("Sign-in was not finished"));

  // With an answer, the browser waits for it and shows what it says, however long it takes;
  // the page's reload (a second redirect) gets nothing and changes nothing.
  std::string reload;
  std::atomic<bool> answering = false;
  auto answered = receiver.waitForRedirect(
      "u",
      [&](const std::string&) {
        browser = std::thread([&] {
          callback = exchange(false, port, "GET /callback?code=refused&state=s HTTP/1.1\r\n\r\n");
          reload = exchange(false, port, "GET /callback?code=again&state=s HTTP/1.1\r\n\r\n");
        });
      },
      {},
      [&](const Query& query) {
        answering = true;
        EXPECT_EQ(query.at("code"), "refused");
        std::this_thread::sleep_for(300ms);  // the token endpoint taking its time
        return std::string("Sign-in failed");
      });
  browser.join();
  EXPECT_TRUE(answering);
  EXPECT_EQ(answered->at("code"), "refused");
  EXPECT_EQ(callback, LoopbackReceiver::page("Sign-in failed"));
  EXPECT_EQ(reload, "");
}

// The descriptors this process has open now.
int openDescriptors() {
  DIR* folder = ::opendir("/proc/self/fd");
  int count = -1;  // the listing's own
  while (::readdir(folder)) ++count;
  ::closedir(folder);
  return count - 2;  // "." and ".."
}

// A connection to the receiver that sends nothing; -1 when it could not be made.
int idleConnection(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the receiver has let go of this end of a connection.
bool letGo(int fd) {
  char byte;
  const ssize_t count = ::recv(fd, &byte, 1, MSG_DONTWAIT);
  return count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Any local program may connect to the redirect port while a sign-in waits. Connections that
// send nothing, send a byte at a time, or send without end are let go of, so the receiver
// holds a few descriptors however many come, and the browser's redirect still gets its page
// while they keep coming.
TEST(LoopbackReceiver, AFloodOfLocalConnectionsHoldsFewDescriptorsAndTheRedirectStillGetsThrough) {
  const uint16_t port = test::freePort();
  LoopbackReceiver receiver(port, 60s);
  std::thread flood, browser;
  std::atomic<bool> flooding = true, underWay = false;
  std::atomic<int> mostHeld = 0;
  std::string page;
  std::vector<int> earliest, slow, endless, stillOpen;
  auto result = receiver.waitForRedirect("u", [&](const std::string&) {
    const int before = openDescriptors();
    flood = std::thread([&, before] {
      std::deque<int> idle;
      auto note = [&] {
        const int mine = static_cast<int>(idle.size() + earliest.size() + slow.size() + endless.size());
        mostHeld = std::max(mostHeld.load(), openDescriptors() - before - mine);
      };
      for (int i = 0; i < 10; ++i) earliest.push_back(idleConnection(port));
      for (int i = 0; i < 10; ++i) slow.push_back(idleConnection(port));
      for (int i = 0; i < 3; ++i) endless.push_back(idleConnection(port));
      const std::string request = "GET /callback?code=slow&state=s HTTP/1.1\r\nHost: localhost\r\n";
      const std::string junk(64 * 1024, 'x');
      for (size_t made = 0; flooding; ++made) {
        if (const int fd = idleConnection(port); fd >= 0) idle.push_back(fd);
        // The flood keeps its own descriptors to a few hundred by letting its oldest go.
        if (idle.size() > 400) {
          ::close(idle.front());
          idle.pop_front();
        }
        if (made % 25 == 0) note();
        // The connections of the flood's start are let go of while it goes on.
        if (made == 600) {
          const auto by = std::chrono::steady_clock::now() + 15s;
          while (!std::ranges::all_of(earliest, letGo) && std::chrono::steady_clock::now() < by) {
            std::this_thread::sleep_for(10ms);
          }
          std::ranges::copy_if(earliest, std::back_inserter(stillOpen), [](int fd) { return !letGo(fd); });
        }
        // Then the slow ones send a redirect's start a byte at a time, and the endless ones junk.
        if (made >= 600) {
          for (int fd : slow) (void)!::send(fd, &request[made % request.size()], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
          for (int fd : endless) (void)!::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        if (made == 700) underWay = true;
      }
      note();
      for (int fd : idle) ::close(fd);
    });
    browser = std::thread([&] {
      while (!underWay) std::this_thread::sleep_for(10ms);
      page = exchange(false, port, "GET /callback?code=real&state=s HTTP/1.1\r\nHost: localhost\r\n\r\n");
      flooding = false;
    });
  });
  browser.join();
  flood.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, (Query{{"code", "real"}, {"state", "s"}}));
  EXPECT_EQ(page, LoopbackReceiver::page(LoopbackReceiver::kSignedIn));
  EXPECT_LE(mostHeld, static_cast<int>(LoopbackReceiver::kHeld) + 4) << "descriptors the receiver held at most";
  EXPECT_TRUE(stillOpen.empty()) << stillOpen.size() << " of the first idle connections were still held";
  for (const auto* group : {&slow, &endless}) {
    for (int fd : *group) EXPECT_TRUE(letGo(fd));
  }
  for (const auto* group : {&earliest, &slow, &endless}) {
    for (int fd : *group) ::close(fd);
  }
}

// A connection that sends nothing is let go of once its time to send a request is up, while
// the wait goes on; the redirect after it is answered.
TEST(LoopbackReceiver, AnIdleConnectionIsLetGoOfAfterItsTimeLimit) {
  const uint16_t port = test::freePort();
  LoopbackReceiver receiver(port, 60s);
  std::thread browser;
  std::string page;
  bool allLetGo = false;
  auto result = receiver.waitForRedirect("u", [&](const std::string&) {
    browser = std::thread([&] {
      std::vector<int> idle;
      for (int i = 0; i < 3; ++i) idle.push_back(idleConnection(port));
      const auto by = std::chrono::steady_clock::now() + 4 * LoopbackReceiver::kRequestTime;
      while (!allLetGo && std::chrono::steady_clock::now() < by) {
        allLetGo = std::ranges::all_of(idle, letGo);
        std::this_thread::sleep_for(50ms);
      }
      for (int fd : idle) ::close(fd);
      page = exchange(false, port, "GET /callback?code=after HTTP/1.1\r\n\r\n");
    });
  });
  browser.join();
  EXPECT_TRUE(allLetGo);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->at("code"), "after");
  EXPECT_EQ(page, LoopbackReceiver::page(LoopbackReceiver::kSignedIn));
}

TEST(LoopbackReceiver, BusyPortTimeLimitAndStop) {
  // Another program holds the port on 127.0.0.1: nothing is opened.
  int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  bool opened = false;
  auto busy = LoopbackReceiver(ntohs(address.sin_port)).waitForRedirect("u", [&](const std::string&) { opened = true; });
  EXPECT_EQ(busy.error(), OAuthError::portBusy());
  EXPECT_FALSE(opened);

  // A port let go of within a moment (a sign-in of ours just stopped) is taken once free.
  std::thread letGo([&] {
    std::this_thread::sleep_for(300ms);
    ::close(holder);
  });
  auto taken = LoopbackReceiver(ntohs(address.sin_port), 300ms).waitForRedirect("u", [&](const std::string&) { opened = true; });
  letGo.join();
  EXPECT_EQ(taken.error(), OAuthError::cancelled());
  EXPECT_TRUE(opened);

  const auto started = std::chrono::steady_clock::now();
  auto late = LoopbackReceiver(test::freePort(), 300ms).waitForRedirect("u", [](const std::string&) {});
  EXPECT_EQ(late.error(), OAuthError::cancelled());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);

  std::stop_source stop;
  std::thread canceller;
  auto stopped = LoopbackReceiver(test::freePort()).waitForRedirect(
      "u", [&](const std::string&) { canceller = std::thread([&] { stop.request_stop(); }); }, stop.get_token());
  canceller.join();
  EXPECT_EQ(stopped.error(), OAuthError::stopped());
}

TEST(LoopbackReceiver, ACommandStartedDuringAWaitDoesNotKeepThePort) {
  const uint16_t port = test::freePort();
  LoopbackReceiver receiver(port, 20s);
  StdioTransport::Options options;
  options.shell = "/bin/sh";
  StdioTransport command("exec sleep 30", options);
  std::thread browser;
  auto first = receiver.waitForRedirect("u", [&](const std::string&) {
    // Launches the command while the listeners are open.
    ASSERT_TRUE(command.send(JSONValue::object({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}), {}).has_value());
    browser = std::thread([&] { exchange(false, port, "GET /callback?code=1 HTTP/1.1\r\n\r\n"); });
  });
  browser.join();
  ASSERT_TRUE(first.has_value());
  // The command still runs; the port must be free for the next sign-in all the same.
  auto second = LoopbackReceiver(port, 200ms).waitForRedirect("u", [](const std::string&) {});
  EXPECT_EQ(second.error(), OAuthError::cancelled());
  command.close();
}

}  // namespace
}  // namespace tovik
