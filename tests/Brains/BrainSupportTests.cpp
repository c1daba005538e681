/*
 * Pins down the small helpers that the back ends share, feeding fixed inputs and comparing exact
 * results. A status and body become a BrainError, with the server's own words trimmed or cut on
 * the way; other helpers shape URLs and build requests. The last two tests deal with running
 * streams: one drains a line channel to its end or its error, the other drops an event stream and
 * waits for its work to notice. No server is involved.
 */
#include "Brains/BrainSupport.h"

#include <gtest/gtest.h>

#include "AssistantCore/Text.h"
#include "BrainTestSupport.h"

namespace tovik {
namespace {

using brains::statusError;

// One row of the status table. missingModelOn404 decides what a 404 means: true gives
// modelNotInstalled with the model's name, false gives a badResponse quoting the body.
struct StatusCase {
  std::string name;
  int status;
  std::string body;
  bool missingModelOn404;
  BrainError expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// StatusCase; a failing row then prints its name.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class StatusErrorCases : public ::testing::TestWithParam<StatusCase> {};

// The model name is fixed here, so a row that expects a name in its error has to say "the-model".
TEST_P(StatusErrorCases, MapsTheStatus) {
  const StatusCase& c = GetParam();
  EXPECT_EQ(statusError(c.status, c.body, "the-model", c.missingModelOn404), c.expected);
}

// Row names become part of the test names, so they must be unique and free of spaces and
// punctuation. The rows sit on the edges: 599 is still transient, while 600 is a badResponse. A
// 403 quotes the trimmed message from the JSON, but an unrecognised 400 keeps the raw body.
INSTANTIATE_TEST_SUITE_P(
    Statuses, StatusErrorCases,
    ::testing::Values(
        StatusCase{"Unauthorized", 401, "nope", false, BrainError::unauthorized()},
        StatusCase{"ForbiddenWithReason", 403, R"({"error":{"message":"  Not for you.\n"}})", false,
                   BrainError::accessDenied("Not for you.")},
        StatusCase{"NotFoundAsMissingModel", 404, "{}", true, BrainError::modelNotInstalled("the-model")},
        StatusCase{"NotFoundGeneric", 404, " page not found \n", false, BrainError::badResponse("HTTP 404: page not found")},
        StatusCase{"Timeout", 408, "", false, BrainError::transient(408)},
        StatusCase{"RateLimited", 429, "", false, BrainError::transient(429)},
        StatusCase{"ServerError", 500, "x", false, BrainError::transient(500)},
        StatusCase{"Last5xx", 599, "x", false, BrainError::transient(599)},
        StatusCase{"Beyond5xx", 600, "x", false, BrainError::badResponse("HTTP 600: x")},
        StatusCase{"TooLarge", 413, "", false, BrainError::contextTooLong()},
        StatusCase{"OverflowAnyCase", 400, R"({"error":{"message":"Prompt Is Too Long: 210000 tokens"}})", false,
                   BrainError::contextTooLong()},
        StatusCase{"OverflowOtherPhrase", 400, "This model's MAXIMUM CONTEXT LENGTH is 8192", false,
                   BrainError::contextTooLong()},
        StatusCase{"OtherBadRequestUsesRawBody", 400, R"({"error":{"message":"bad"}})", false,
                   BrainError::badResponse(R"(HTTP 400: {"error":{"message":"bad"}})")},
        StatusCase{"Redirect", 302, "", false, BrainError::badResponse("HTTP 302: ")},
        StatusCase{"NotHTTP", 0, "", false, BrainError::badResponse("HTTP 0: ")}),
    [](const auto& info) { return info.param.name; });

// The limit counts characters, not bytes. The body has 250 + 100 = 350 characters in 450 bytes;
// the cut keeps 250 + 50 = 300 characters, which is 350 bytes. Cutting at 300 bytes would leave
// just 25 of the accented letters.
TEST(StatusError, CutsTheBodyToThreeHundredCharacters) {
  std::string body(250, 'a');
  for (int i = 0; i < 100; ++i) body += "é";  // two bytes each, one character
  auto error = statusError(418, body, "", false);
  EXPECT_EQ(error, BrainError::badResponse("HTTP 418: " + std::string(250, 'a') + [] {
                     std::string s;
                     for (int i = 0; i < 50; ++i) s += "é";
                     return s;
                   }()));
}

// The message is looked for under "error", also inside a one-element array, and "error" may itself
// be a string. Without such words the trimmed body is the answer.
TEST(ServerReason, FindsTheServersWords) {
  using brains::serverReason;
  EXPECT_EQ(serverReason(R"({"error":{"message":"  Key revoked.\n","type":"x"}})"), "Key revoked.");
  EXPECT_EQ(serverReason(R"([{"error":{"message":" Quota used up. "}}])"), "Quota used up.");
  EXPECT_EQ(serverReason(R"({"error":"plain words"})"), "plain words");
  EXPECT_EQ(serverReason(R"({"error":{"code":3}})"), R"({"error":{"code":3}})");
  EXPECT_EQ(serverReason(R"({"other":1})"), R"({"other":1})");
  // Trimming comes before the cut: "<html>" takes 6 of the 300 characters, which leaves room for
  // 294 x's.
  EXPECT_EQ(serverReason("\n  <html>" + std::string(400, 'x') + "</html> "), "<html>" + std::string(294, 'x'));
}

// Uppercasing the phrase and wrapping it in other text shows that the match ignores case and
// accepts a phrase anywhere in the message.
TEST(MentionsContextOverflow, KnowsEachPhrase) {
  for (const char* phrase : {"prompt is too long", "context_length_exceeded", "maximum context length", "context window",
                             "context size", "exceeds the maximum number of tokens", "too many tokens"}) {
    EXPECT_TRUE(brains::mentionsContextOverflow(std::string("Error: ") + text::uppercased(phrase) + "!")) << phrase;
  }
  EXPECT_FALSE(brains::mentionsContextOverflow("invalid model"));
}

// User info, path and query are dropped, and a port appears just when the URL spells one out. An
// IPv6 host loses its brackets, and text that isn't a URL comes back unchanged.
TEST(Address, NamesHostAndPort) {
  using brains::address;
  EXPECT_EQ(address("http://127.0.0.1:11434"), "127.0.0.1:11434");
  EXPECT_EQ(address("http://127.0.0.1:11434/api/chat"), "127.0.0.1:11434");
  EXPECT_EQ(address("https://api.example.com/v1/messages"), "api.example.com");
  EXPECT_EQ(address("https://user:pw@example.com:8443/x?y=1"), "example.com:8443");
  EXPECT_EQ(address("http://[::1]:8080/"), "::1:8080");
  EXPECT_EQ(address("not a url"), "not a url");
}

// A slash at the end of the base isn't doubled, and a query stays behind the new path instead of
// swallowing it.
TEST(AppendingPathComponent, AddsOneComponent) {
  using brains::appendingPathComponent;
  EXPECT_EQ(appendingPathComponent("http://h:1", "api/chat"), "http://h:1/api/chat");
  EXPECT_EQ(appendingPathComponent("http://h:1/", "api/chat"), "http://h:1/api/chat");
  EXPECT_EQ(appendingPathComponent("http://h:1/v1", "chat/completions"), "http://h:1/v1/chat/completions");
  EXPECT_EQ(appendingPathComponent("http://h:1/v1?key=k", "models"), "http://h:1/v1/models?key=k");
}

// A body makes the request a POST with sorted keys and unescaped slashes; std::nullopt makes it a
// GET with neither body nor content type.
TEST(JSONRequest, PostsSortedJSONAndLetsHeadersReplaceTheContentType) {
  auto post = brains::jsonRequest("http://h/x", JSONValue::object({{"b", 1}, {"a", "x/y"}}),
                                  {{"x-api-key", "k"}, {"Content-Type", "text/plain"}});
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.body, R"({"a":"x/y","b":1})");
  EXPECT_EQ(post.timeout, std::chrono::seconds(600));
  EXPECT_EQ(post.header("content-type"), "text/plain");
  // Two headers, not three: the caller's Content-Type took the place of the default one instead of
  // joining it.
  EXPECT_EQ(post.headers.size(), 2u);

  auto get = brains::jsonRequest("http://h/x", std::nullopt, {{"a", "b"}});
  EXPECT_EQ(get.method, "GET");
  EXPECT_TRUE(get.body.empty());
  EXPECT_FALSE(get.header("content-type"));
}

// The channels are filled and closed before reading starts, so this works on one thread; without
// finish() or fail() the reader would have no end to reach. A failure after "one" yields the
// error, and the line already read is not returned.
TEST(CollectLines, EndsEveryLineWithALineFeed) {
  auto channel = std::make_shared<LineChannel>();
  channel->push("one");
  channel->push("two");
  channel->finish();
  LineStream lines(channel, nullptr);
  EXPECT_EQ(brains::collectLines(lines).value(), "one\ntwo\n");

  auto empty = std::make_shared<LineChannel>();
  empty->finish();
  LineStream none(empty, nullptr);
  EXPECT_EQ(brains::collectLines(none).value(), "");

  auto failing = std::make_shared<LineChannel>();
  failing->push("one");
  failing->fail(TransportError::failure(BrainError::transient()));
  LineStream broken(failing, nullptr);
  EXPECT_EQ(brains::collectLines(broken).error(), TransportError::failure(BrainError::transient()));
}

TEST(StartBrainTask, DroppingTheStreamStopsTheWork) {
  // Shared with the lambda by value, so the flag stays valid even if the work outlives this test.
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  auto stream = brains::startBrainTask({}, [stopped](BrainStream&, std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate is never true, so a stop request is the one thing that ends this wait.
    cv.wait(lock, stop, [] { return false; });
    *stopped = stop.stop_requested();
  });
  stream.reset();
  // Polls for up to 1000 × 10 ms, about ten seconds, and leaves as soon as the flag is set.
  for (int i = 0; i < 1000 && !*stopped; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(*stopped);
}

}  // namespace
}  // namespace tovik
