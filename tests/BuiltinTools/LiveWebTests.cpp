/*
 * Drives the page fetcher and the web search over real connections to a small HTTP server in the
 * test process, which picks its answer by path or by query. For the fetcher, a made-up resolver
 * and address rule decide which hosts count as public, so refusals can be told from failed reads
 * by the error and by what the server was asked. The rest covers redirects, size and time limits,
 * cancellation and the wording of errors. The two differ at the size limit: the fetcher returns
 * the part it has read, while the search fails.
 */
#include <gtest/gtest.h>

#include "Printers.h"

#include <atomic>
#include <thread>

#include "BuiltinTools/LiveWebPageFetcher.h"
#include "BuiltinTools/LiveWebSearch.h"
#include "support/Flood.h"
#include "support/TestHTTPServer.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::HTTPRequest;
using test::HTTPResponder;
using test::TestHTTPServer;

// Names the test resolver knows. Only 127.0.0.1 counts as allowed, standing in for the
// public internet; "page.test" does not exist in any real resolver, so a read that works
// shows the connection went to the checked address without a second lookup.
class LiveWebPageFetcherTest : public testing::Test {
 protected:
  LiveWebPageFetcherTest() : server([this](const HTTPRequest& r, HTTPResponder& w) { handle(r, w); }) {}

  LiveWebPageFetcher fetcher(LiveWebPageFetcher::Options options = {}) {
    // The test server speaks only plain HTTP, so an upgrade would make every read fail.
    options.upgradeToHTTPS = false;
    // Captures the fixture, so a fetcher must not outlive its test. Counting the calls lets a test
    // show that one read makes one lookup.
    options.hostCheck.resolve = [this](const std::string& host) -> std::vector<WebHosts::Address> {
      ++lookups;
      if (host == "page.test") return {{127, 0, 0, 1}};
      if (host == "private.test") return {{10, 0, 0, 7}};
      // One allowed address next to a private one: the host has to be refused as a whole, since a
      // connection might pick either.
      if (host == "mixed.test") return {{127, 0, 0, 1}, {192, 168, 0, 1}};
      return {};
    };
    options.hostCheck.allowed = [](const WebHosts::Address& a) { return a == WebHosts::Address{127, 0, 0, 1}; };
    return LiveWebPageFetcher(options);
  }

  std::string at(const std::string& host, const std::string& path) {
    return "http://" + host + ":" + std::to_string(server.port()) + path;
  }

  void handle(const HTTPRequest& r, HTTPResponder& w) {
    if (r.path == "/plain") return w.respond(200, "Just text\n", {{"Content-Type", "text/plain; charset=iso-8859-1"}});
    if (r.path == "/html") return w.respond(200, "<h1>Title</h1><p>Body &amp; more</p>", {{"Content-Type", "text/html"}});
    if (r.path == "/xhtml") return w.respond(200, "<p>X</p>", {{"Content-Type", "application/xhtml+xml"}});
    if (r.path == "/json") return w.respond(200, "{}", {{"Content-Type", "application/json"}});
    // Sent without a Content-Type, which the fetcher has to treat as not being text.
    if (r.path == "/untyped") return w.respond(200, "text");
    if (r.path == "/missing") return w.respond(404, "no", {{"Content-Type", "text/html"}});
    if (r.path == "/agent") return w.respond(200, r.header("user-agent") + "|" + r.header("accept"), {{"Content-Type", "text/plain"}});
    if (r.path.starts_with("/to/")) {
      // Drops the four characters of "/to/", so "/to/private" looks up "private". A name not
      // listed redirects to itself.
      std::string target = r.path.substr(4);
      std::string location = target == "relative" ? "/plain" : target == "public" ? at("page.test", "/html")
                             : target == "private" ? at("private.test", "/plain")
                             : target == "loopback2" ? "http://127.0.0.2:" + std::to_string(server.port()) + "/plain"
                             : target == "localhost" ? at("localhost", "/plain")
                             : target == "mixed" ? at("mixed.test", "/plain") : "/to/" + target;
      return w.respond(302, "", {{"Location", location}});
    }
    if (r.path == "/loop") return w.respond(301, "", {{"Location", "/loop"}});
    if (r.path == "/spaced") return w.respond(302, "", {{"Location", "echo me/a b?q r&s=\xC3\xA9"}});
    // Returns the request target just as it arrived, so the test sees the escaping that was really
    // sent.
    if (r.path.starts_with("/echo")) return w.respond(200, r.target, {{"Content-Type", "text/plain"}});
    if (r.path == "/big") {
      // 2,500,000 bytes of two-byte characters, so the cut at 2,000,000 falls inside none.
      std::string body;
      for (int i = 0; i < 1'250'000; ++i) body += "\xC3\xA9";
      return w.respond(200, body, {{"Content-Type", "text/plain"}});
    }
    if (r.path == "/odd") {
      // The two-byte character starts at byte 2,000,000, so the limit keeps its first byte and
      // cuts off the second.
      std::string body(1'999'999, 'a');
      body += "\xC3\xA9tail";
      return w.respond(200, body, {{"Content-Type", "text/plain"}});
    }
    if (r.path == "/trickle") {
      w.start(200, {{"Content-Type", "text/plain"}}, false);
      // Ends when the server is stopping or the client has hung up; otherwise this handler would
      // run on after the test.
      while (!w.stopToken().stop_requested() && w.write("x")) {
        ++trickled;
        std::this_thread::sleep_for(50ms);
      }
      return;
    }
    if (r.path == "/silent") {
      // Sends the headers and then no body, so the client waits on a connection that stays open.
      w.start(200, {{"Content-Type", "text/plain"}}, false);
      while (!w.stopToken().stop_requested()) std::this_thread::sleep_for(20ms);
      return;
    }
    // A path no test planned for shows up as HTTP 500 and not as a silent success.
    w.respond(500, "unexpected");
  }

  // Atomic because tests read the counters while the server's handlers or a fetch may be changing
  // them.
  std::atomic<int> lookups{0};
  std::atomic<int> trickled{0};  // bytes of /trickle sent
  // Declared last, so the counters its handler uses are built before it and destroyed after it.
  TestHTTPServer server;
};

TEST_F(LiveWebPageFetcherTest, ReadsTextPagesByTheCheckedAddress) {
  auto f = fetcher();
  EXPECT_EQ(f.text(at("page.test", "/plain"), {}), std::string("Just text\n"));
  // One lookup for the whole read: the address that was checked is the one connected to, with no
  // second answer that could differ.
  EXPECT_EQ(lookups, 1);
  // HTML comes back as text, with a blank line between the blocks and entities decoded, while the
  // plain page above keeps even its final newline.
  EXPECT_EQ(f.text(at("page.test", "/html"), {}), std::string("Title\n\nBody & more"));
  EXPECT_EQ(f.text(at("127.0.0.1", "/xhtml"), {}), std::string("X"));
  EXPECT_EQ(lookups, 2);  // a literal address needs no lookup
  auto agent = f.text(at("page.test", "/agent"), {});
  ASSERT_TRUE(agent);
  EXPECT_EQ(*agent, std::string(kBrowserUserAgent) + "|text/html,text/plain;q=0.9");
}

TEST_F(LiveWebPageFetcherTest, WordsEachKindOfFailure) {
  auto f = fetcher();
  const std::pair<std::string, std::string> rows[] = {
      {"/json", "Couldn't read that page (not a text page)."},
      {"/untyped", "Couldn't read that page (not a text page)."},
      {"/missing", "Couldn't read that page (HTTP 404)."},
  };
  for (const auto& [path, sentence] : rows) {
    auto result = f.text(at("page.test", path), {});
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error(), ToolError::failed(sentence)) << path;
  }
}

TEST_F(LiveWebPageFetcherTest, RefusesHostsThatAreNotPublicBeforeAnyRequest) {
  auto f = fetcher();
  // Covers a private address, a mixed answer, names the resolver does not know (localhost is one
  // here), other schemes, and a loopback address that is not the allowed one.
  for (const std::string& url : {at("private.test", "/plain"), at("mixed.test", "/plain"), at("nowhere.test", "/plain"),
                                 at("localhost", "/plain"), std::string("ftp://page.test/x"),
                                 std::string("file:///etc/passwd"), at("127.0.0.2", "/plain")}) {
    auto result = f.text(url, {});
    ASSERT_FALSE(result) << url;
    // The error is of the refused kind, unlike the failed kind used once a page has been asked
    // for.
    EXPECT_EQ(result.error(), ToolError::refused("Only public http and https pages can be read.")) << url;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(LiveWebPageFetcherTest, ChecksEveryRedirectAgain) {
  auto f = fetcher();
  EXPECT_EQ(f.text(at("page.test", "/to/relative"), {}), std::string("Just text\n"));
  EXPECT_EQ(f.text(at("page.test", "/to/public"), {}), std::string("Title\n\nBody & more"));
  for (const char* target : {"private", "loopback2", "localhost", "mixed"}) {
    size_t before = server.requests().size();
    auto result = f.text(at("page.test", std::string("/to/") + target), {});
    ASSERT_FALSE(result) << target;
    // A redirect that may not be followed is reported as the 302 itself, not as a refusal, because
    // the first address was fine to ask.
    EXPECT_EQ(result.error(), ToolError::failed("Couldn't read that page (HTTP 302).")) << target;
    EXPECT_EQ(server.requests().size(), before + 1) << target;  // the redirect target was never asked
  }
  // A relative Location with spaces and raw bytes is escaped before it is followed.
  EXPECT_EQ(f.text(at("page.test", "/spaced"), {}), std::string("/echo%20me/a%20b?q+r&s=%c3%a9"));
  // The path redirects to itself, so following has to stop at some point; the last redirect's
  // status is what gets reported.
  auto looping = f.text(at("page.test", "/loop"), {});
  ASSERT_FALSE(looping);
  EXPECT_EQ(looping.error(), ToolError::failed("Couldn't read that page (HTTP 301)."));
}

TEST_F(LiveWebPageFetcherTest, StopsReadingAtTheSizeLimit) {
  auto f = fetcher();
  auto big = f.text(at("page.test", "/big"), {});
  ASSERT_TRUE(big);
  // A page over the limit is cut, not refused: 2,000,000 bytes are just 1,000,000 whole characters
  // here.
  EXPECT_EQ(big->size(), 2'000'000u);
  auto odd = f.text(at("page.test", "/odd"), {});
  ASSERT_TRUE(odd);
  // The replacement character takes three bytes, so the last four bytes are one "a" and that
  // character.
  EXPECT_EQ(odd->substr(odd->size() - 4), "a\xEF\xBF\xBD");  // the cut character decodes as one U+FFFD
}

TEST_F(LiveWebPageFetcherTest, TimesOutASlowTrickleAndASilentServer) {
  LiveWebPageFetcher::Options options;
  // The trickle is never quiet for long, so a limit on silence alone would not end it; the overall
  // limit has to. The silent page can run into either, and both are worded the same.
  options.overallLimit = 800ms;
  options.requestTimeout = 400ms;
  auto f = fetcher(options);
  for (const char* path : {"/trickle", "/silent"}) {
    auto start = Clock::now();
    auto result = f.text(at("page.test", path), {});
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error(), ToolError::failed("Couldn't read that page (timed out).")) << path;
    EXPECT_LT(Clock::now() - start, 3s) << path;
  }
}

TEST_F(LiveWebPageFetcherTest, CancellationIsANetworkError) {
  auto f = fetcher();
  std::stop_source source;
  std::atomic<bool> asked = false;
  std::jthread canceller([&] {
    // Stopped while the page is being read, a few of its bytes sent, not before.
    const auto deadline = Clock::now() + 10s;
    while (trickled < 3 && Clock::now() < deadline) std::this_thread::yield();
    // Records whether bytes or the ten-second deadline ended the wait. Without it, a stop before
    // the page was being read would pass unnoticed.
    asked = trickled >= 3;
    source.request_stop();
  });
  auto start = Clock::now();
  auto result = f.text(at("page.test", "/trickle"), source.get_token());
  // Joined before the flag is read, so its value is final.
  canceller.join();
  EXPECT_TRUE(asked) << "the stop came before the page was being read";
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ToolError::failed("Couldn't read that page (network error)."));
  EXPECT_LT(Clock::now() - start, 3s);
}

TEST_F(LiveWebPageFetcherTest, ReadsPlainHTTPAddressesOverHTTPS) {
  LiveWebPageFetcher::Options options;
  options.requestTimeout = 500ms;
  options.hostCheck.resolve = [](const std::string&) { return std::vector<WebHosts::Address>{{127, 0, 0, 1}}; };
  // Allows every address, so the host check cannot be the reason this read fails.
  options.hostCheck.allowed = [](const WebHosts::Address&) { return true; };
  LiveWebPageFetcher f(options);  // upgrades: the local server speaks only plain HTTP
  auto result = f.text(at("page.test", "/plain"), {});
  ASSERT_FALSE(result);
  // Either wording will do, as it depends on how the connection ends when a plain HTTP server is
  // sent a TLS handshake.
  EXPECT_TRUE(result.error() == ToolError::failed("Couldn't read that page (network error).") ||
              result.error() == ToolError::failed("Couldn't read that page (timed out)."))
      << result.error().message;
  // A quiet fall back to plain HTTP would show up here as a request for /plain.
  for (const auto& r : server.requests()) EXPECT_NE(r.path, "/plain");
}

TEST(LiveWebPageFetcher, RefusesLocalAddressesWithTheDefaultCheck) {
  std::atomic<int> hits{0};
  TestHTTPServer server([&](const HTTPRequest&, HTTPResponder& w) {
    ++hits;
    w.respond(200, "secret", {{"Content-Type", "text/plain"}});
  });
  LiveWebPageFetcher f;
  for (const std::string& url : {server.url() + "/", "http://localhost:" + std::to_string(server.port()) + "/",
                                 "http://2130706433:" + std::to_string(server.port()) + "/",
                                 "http://[::ffff:127.0.0.1]:" + std::to_string(server.port()) + "/"}) {
    auto result = f.text(url, {});
    ASSERT_FALSE(result) << url;
    // The kind is what counts, since a connection that merely failed would also leave the server
    // without a hit.
    EXPECT_EQ(result.error().kind, ToolError::Kind::refused) << url;
  }
  EXPECT_EQ(hits, 0);
}

class LiveWebSearchTest : public testing::Test {
 protected:
  LiveWebSearchTest()
      : server([this](const HTTPRequest& r, HTTPResponder& w) {
          queries.push_back(r.query);
          if (r.query == "q=down") return w.respond(503, "busy");
          if (r.query == "q=odd") return w.respond(200, "<html>Something else</html>");
          if (r.query == "q=none") return w.respond(200, "<div class=\"no-results\">No results.</div>");
          // A relative redirect on the same server; "q=fish" matches no special case below and
          // gets the ordinary page of ten results.
          if (r.query == "q=moved") return w.respond(302, "", {{"Location", "/html/?q=fish"}});
          if (r.query == "q=away") return w.respond(302, "", {{"Location", elsewhere.url() + "/html/?q=fish"}});
          if (r.query == "q=flood") return flood.serve(w, 200, {{"Content-Type", "text/html"}});
          if (r.query == "q=trickle") {
            w.start(200, {{"Content-Type", "text/html"}}, false);
            // Paces a trickle that would outlast any test unless the client hangs up first.
            for (int i = 0; i < 1200 && !w.stopToken().stop_requested() && w.write("x"); ++i)
              std::this_thread::sleep_for(25ms);
            // True only if the loop ran its full 1200 rounds, about 30 seconds, and the client is
            // still there to take one more byte.
            trickleRanOut = !w.stopToken().stop_requested() && w.write("x");
            return;
          }
          std::string page;
          for (int i = 1; i <= 10; ++i) {
            page += "<a class=\"result__a\" href=\"https://site" + std::to_string(i) + ".example/\">Result " +
                    std::to_string(i) + "</a><a class=\"result__snippet\">About " + std::to_string(i) + "</a>\n";
          }
          w.respond(200, page, {{"Content-Type", "text/html"}});
        }) {}

  LiveWebSearch search() { return LiveWebSearch(LiveWebSearch::Options{server.url() + "/html/", 2s}); }

  std::vector<std::string> queries;
  test::Flood flood{64u << 20};
  std::atomic<bool> trickleRanOut{false};
  std::atomic<int> elsewhereHits{0};
  // Answers with a page the search would accept as empty, so a redirect followed to here would
  // give a result and not an error. Declared before server, whose handler asks for its address.
  TestHTTPServer elsewhere{[this](const HTTPRequest&, HTTPResponder& w) {
    ++elsewhereHits;
    w.respond(200, "<div class=\"no-results\">No results.</div>", {{"Content-Type", "text/html"}});
  }};
  TestHTTPServer server;
};

TEST_F(LiveWebSearchTest, KeepsTheFirstResultsInPageOrder) {
  auto results = search().search("fish & chips", 3, {});
  ASSERT_TRUE(results);
  // The page holds ten results, so the cut to three is the search's own doing.
  ASSERT_EQ(results->size(), 3u);
  EXPECT_EQ((*results)[0], (SearchResult{"Result 1", "https://site1.example/", "About 1"}));
  EXPECT_EQ((*results)[2].title, "Result 3");
  // The "&" has to be escaped, or it would end the q parameter after "fish ".
  EXPECT_EQ(server.requests().front().target, "/html/?q=fish%20%26%20chips");
  EXPECT_EQ(server.requests().front().header("user-agent"), kBrowserUserAgent);
}

TEST_F(LiveWebSearchTest, AnEmptyPageIsNoErrorButABrokenOneIs) {
  // A page that says there are no results gives an empty list. The "odd" page is also a 200 but
  // shows neither results nor that notice, so it counts as broken.
  EXPECT_EQ(search().search("none", 5, {}), std::vector<SearchResult>{});
  for (const char* query : {"down", "odd"}) {
    auto results = search().search(query, 5, {});
    ASSERT_FALSE(results) << query;
    EXPECT_EQ(results.error(), ToolError::failed("Web search isn't working right now.")) << query;
  }
}

TEST_F(LiveWebSearchTest, RedirectsAreFollowedOnlyWithinTheEngine) {
  auto moved = search().search("moved", 2, {});
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->size(), 2u);
  auto away = search().search("away", 2, {});
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error(), ToolError::failed("Web search isn't working right now."));
  // The error alone could have other causes; no hit on the second server shows that the redirect
  // was not followed.
  EXPECT_EQ(elsewhereHits, 0);
}

// An endless page fails at the size bound; a page that trickles forever fails at the overall
// deadline while the server is still sending.
TEST_F(LiveWebSearchTest, AnEndlessOrEverlastingPageFailsAtItsBound) {
  auto flooded = search().search("flood", 5, {});
  ASSERT_FALSE(flooded);
  EXPECT_EQ(flooded.error(), ToolError::failed("Web search isn't working right now."));
  // Waits for the server's side to finish, so the figures read next no longer change.
  ASSERT_TRUE(flood.waitUntilOver(60s));
  EXPECT_TRUE(flood.clientLeft());
  // The extra 16 MiB allow for bytes the server had already handed to the network when the client
  // hung up.
  EXPECT_LT(flood.sent(), LiveWebSearch::Options().maxBodyBytes + (16u << 20));

  LiveWebSearch::Options options{server.url() + "/html/", 5s};
  // Far below the 5 seconds set above, so the overall limit is the one that ends this search; a
  // byte every 25 ms keeps the connection busy until then.
  options.overallLimit = 500ms;
  auto trickled = LiveWebSearch(options).search("trickle", 5, {});
  ASSERT_FALSE(trickled);
  EXPECT_EQ(trickled.error(), ToolError::failed("Web search isn't working right now."));
  // Had the search waited for the page to end, the server would have run through its rounds and
  // set this.
  EXPECT_FALSE(trickleRanOut);
}

}  // namespace
}  // namespace tovik
