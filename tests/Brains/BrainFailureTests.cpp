// How each HTTP back end fails: every error status, a server that closes the stream half
// way, one that stops without its final event, one that never answers, and one that is not
// there at all. Run against a real server on 127.0.0.1.

#include <gtest/gtest.h>

#include "BrainTestSupport.h"
#include "Brains/ClaudeBrain.h"
#include "Brains/HTTPClientTransport.h"
#include "Brains/OllamaBrain.h"
#include "Brains/OpenAICompatibleBrain.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;
using testing::collect;
using test::HTTPResponder;
using test::TestHTTPServer;

enum class Backend { claude, openAI, ollama };

std::string name(Backend b) {
  switch (b) {
    case Backend::claude: return "Claude";
    case Backend::openAI: return "OpenAI";
    case Backend::ollama: return "Ollama";
  }
  return "";
}

std::shared_ptr<Brain> makeBrain(Backend backend, const std::string& url) {
  auto transport = std::make_shared<HTTPClientTransport>();
  switch (backend) {
    case Backend::claude:
      return std::make_shared<ClaudeBrain>([] { return std::optional<std::string>("k"); }, transport, url);
    case Backend::openAI:
      return std::make_shared<OpenAICompatibleBrain>(url + "/v1", nullptr, transport);
    case Backend::ollama:
      return std::make_shared<OllamaBrain>(url, transport);
  }
  return nullptr;
}

// The answer's opening (text "A") and its proper ending (text "B" and the final event).
std::pair<std::string, std::string> answer(Backend backend) {
  switch (backend) {
    case Backend::claude:
      return {testing::sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"A"}})", "content_block_delta"),
              testing::sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"B"}})", "content_block_delta") +
                  testing::sse(R"({"type":"message_stop"})", "message_stop")};
    case Backend::openAI:
      return {testing::sse(R"({"choices":[{"index":0,"delta":{"content":"A"}}]})"),
              testing::sse(R"({"choices":[{"index":0,"delta":{"content":"B"}}]})") + "data: [DONE]\n\n"};
    case Backend::ollama:
      return {R"({"message":{"role":"assistant","content":"A"},"done":false})" "\n",
              R"({"message":{"role":"assistant","content":"B"},"done":false})" "\n" R"({"done":true})" "\n"};
  }
  return {};
}

// One event of reply text, in the back end's wire format; `text` goes in as it is, bytes and all.
std::string textEvent(Backend backend, const std::string& text) {
  switch (backend) {
    case Backend::claude:
      return testing::sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" + text +
                              R"("}})",
                          "content_block_delta");
    case Backend::openAI:
      return testing::sse(R"({"choices":[{"index":0,"delta":{"content":")" + text + R"("}}]})");
    case Backend::ollama:
      return R"({"message":{"role":"assistant","content":")" + text + R"("},"done":false})" "\n";
  }
  return {};
}

class BrainFailures : public ::testing::TestWithParam<Backend> {};

TEST_P(BrainFailures, EveryErrorStatusHasItsFailureAndNoEvent) {
  Backend backend = GetParam();
  // A body that would give text if it were read as a stream.
  std::string streamLike = answer(backend).first;
  struct Row {
    int status;
    std::string body;
    BrainError expected;
  };
  std::vector<Row> rows = {
      {401, streamLike, BrainError::unauthorized()},
      {403, R"({"error":{"type":"permission_error","message":"Your key may not use this model."}})",
       BrainError::accessDenied("Your key may not use this model.")},
      {404, "no such route", backend == Backend::ollama ? BrainError::modelNotInstalled("model-a")
                                                        : BrainError::badResponse("HTTP 404: no such route")},
      {408, streamLike, BrainError::transient(408)},
      {413, "", BrainError::contextTooLong()},
      {429, streamLike, BrainError::transient(429)},
      {500, streamLike, BrainError::transient(500)},
      {503, "", BrainError::transient(503)},
      {529, R"({"type":"error","error":{"type":"overloaded_error"}})", BrainError::transient(529)},
      {400, R"({"error":{"message":"This model's maximum context length is 8192 tokens."}})", BrainError::contextTooLong()},
      {400, "missing field", BrainError::badResponse("HTTP 400: missing field")},
      {422, " \n{\"detail\":\"bad\"}\n", BrainError::badResponse("HTTP 422: {\"detail\":\"bad\"}")},
      {201, "created", BrainError::badResponse("HTTP 201: created")},
  };
  for (const Row& row : rows) {
    TestHTTPServer server([&](const test::HTTPRequest&, HTTPResponder& r) { r.respond(row.status, row.body); });
    auto outcome = collect(*makeBrain(backend, server.url())->send(testing::simpleRequest()));
    EXPECT_TRUE(outcome.events.empty()) << row.status;
    EXPECT_EQ(outcome.error, row.expected) << row.status;
  }
}

TEST_P(BrainFailures, AStreamClosedHalfWayFailsAsTransientAfterItsEvents) {
  Backend backend = GetParam();
  TestHTTPServer server([&](const test::HTTPRequest&, HTTPResponder& r) {
    r.start(200, {});
    r.write(answer(backend).first);
    r.write(answer(backend).second.substr(0, 20));
    std::this_thread::sleep_for(50ms);
    r.abort();
  });
  auto outcome = collect(*makeBrain(backend, server.url())->send(testing::simpleRequest()));
  EXPECT_EQ(outcome.text(), "A");
  EXPECT_FALSE(outcome.finished());
  EXPECT_EQ(outcome.error, BrainError::transient());
}

TEST_P(BrainFailures, AStreamThatStopsWithoutItsFinalEventEndsNormally) {
  Backend backend = GetParam();
  TestHTTPServer server([&](const test::HTTPRequest&, HTTPResponder& r) {
    testing::streamPieces(r, "text/plain", {answer(backend).first});
  });
  auto outcome = collect(*makeBrain(backend, server.url())->send(testing::simpleRequest()));
  EXPECT_EQ(outcome.text(), "A");
  EXPECT_FALSE(outcome.error);
  // Only the chat-completions parser completes its answer at the end of the body.
  EXPECT_EQ(outcome.finished(), backend == Backend::openAI);
}

// A body that ends, the connection closed as a body without a length ends, in the middle of an
// event is a reply cut short, its text kept; a body that only lacks its last event is not.
TEST_P(BrainFailures, ABodyEndingInTheMiddleOfAnEventIsCutOff) {
  Backend backend = GetParam();
  auto [opening, ending] = answer(backend);
  // Cut inside the JSON of the first event of the ending, whatever the server's line breaks.
  const std::string half = ending.substr(0, ending.find("\"B\"") - 1);
  for (const std::string& lineEnd : {std::string("\n"), std::string("\r\n")}) {
    TestHTTPServer server([&](const test::HTTPRequest&, HTTPResponder& r) {
      r.start(200, {}, false);
      r.write(testing::withLineEnds(opening + half, lineEnd));
    });
    auto outcome = collect(*makeBrain(backend, server.url())->send(testing::simpleRequest()));
    EXPECT_EQ(outcome.text(), "A");
    EXPECT_FALSE(outcome.finished());
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->isCutOff()) << outcome.error->description();
  }
}

// A server that cuts a character between two pieces, or sends bytes that are no UTF-8 at all:
// each bad byte reads as U+FFFD and the rest of the piece stays.
TEST_P(BrainFailures, IllFormedUTF8CostsOnlyItsOwnBytes) {
  Backend backend = GetParam();
  const std::string bad = "\xEF\xBF\xBD";
  TestHTTPServer server([&](const test::HTTPRequest&, HTTPResponder& r) {
    testing::streamPieces(r, "text/plain",
                          {textEvent(backend, "5 \xE2\x82"), textEvent(backend, "\xAC and "), textEvent(backend, "\xF0\x9F"),
                           textEvent(backend, "\x98\x80"), textEvent(backend, " \xC0\xFF!"), answer(backend).second});
  });
  auto outcome = collect(*makeBrain(backend, server.url())->send(testing::simpleRequest()));
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.text(), "5 " + bad + bad + " and " + bad + bad + bad + " " + bad + bad + "!B");
}

TEST_P(BrainFailures, AWholeAnswerEndsNormally) {
  Backend backend = GetParam();
  TestHTTPServer server([&](const test::HTTPRequest&, HTTPResponder& r) {
    auto [opening, ending] = answer(backend);
    testing::streamPieces(r, "text/plain", {opening, ending}, 20ms);
  });
  auto outcome = collect(*makeBrain(backend, server.url())->send(testing::simpleRequest()));
  EXPECT_EQ(outcome.text(), "AB");
  EXPECT_TRUE(outcome.finished());
  EXPECT_FALSE(outcome.error);
}

TEST_P(BrainFailures, StoppingAStepThatNeverAnswersEndsItPromptly) {
  Backend backend = GetParam();
  // One server waits for the head, the other for more of the body.
  for (bool sendOpening : {false, true}) {
    TestHTTPServer server([&](const test::HTTPRequest&, HTTPResponder& r) {
      if (sendOpening) {
        r.start(200, {});
        r.write(answer(backend).first);
      }
      testing::neverAnswer(r);
    });
    std::stop_source stop;
    auto stream = makeBrain(backend, server.url())->send(testing::simpleRequest(), stop.get_token());
    if (sendOpening) {
      auto first = stream->next();
      ASSERT_TRUE(first && *first);
      EXPECT_EQ((*first)->text, "A");
    } else {
      // Stopped once the request waits at the server, never before it went out.
      for (int i = 0; i < 2000 && server.requests().empty(); ++i) std::this_thread::sleep_for(5ms);
      ASSERT_FALSE(server.requests().empty());
    }
    auto stoppedAt = std::chrono::steady_clock::now();
    stop.request_stop();
    auto outcome = collect(*stream, 10s);
    // Without the stop this step would wait for the 600-second limit; how fast it really
    // ends is measured by the BrainStreams benchmark.
    EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, 5s);
    EXPECT_FALSE(outcome.error) << "a stop is not a failure";
  }
}

TEST_P(BrainFailures, DroppingTheStreamLetsGoOfTheServer) {
  Backend backend = GetParam();
  auto clientGone = std::make_shared<std::atomic<bool>>(false);
  TestHTTPServer server([&, clientGone](const test::HTTPRequest&, HTTPResponder& r) {
    r.start(200, {});
    for (int i = 0; i < 1000 && !r.stopToken().stop_requested(); ++i) {
      if (!r.write(answer(backend).first)) {
        *clientGone = true;
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  });
  auto stream = makeBrain(backend, server.url())->send(testing::simpleRequest());
  ASSERT_TRUE(stream->next().value());
  stream.reset();
  for (int i = 0; i < 1000 && !*clientGone; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(*clientGone);
}

TEST_P(BrainFailures, AServerThatIsNotThereIsUnreachable) {
  Backend backend = GetParam();
  uint16_t port = testing::closedPort();
  auto brain = makeBrain(backend, "http://127.0.0.1:" + std::to_string(port));
  auto expected = BrainError::unreachable("127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(collect(*brain->send(testing::simpleRequest())).error, expected);
  EXPECT_EQ(brain->checkConnection().error(), expected);
}

TEST_P(BrainFailures, ConnectionCheckJudgesTheStatusWithoutAModel) {
  Backend backend = GetParam();
  std::vector<std::pair<int, BrainError>> rows = {
      {401, BrainError::unauthorized()},
      {404, BrainError::badResponse("HTTP 404: not here")},
      {500, BrainError::transient(500)},
  };
  for (const auto& [status, expected] : rows) {
    TestHTTPServer server([&](const test::HTTPRequest&, HTTPResponder& r) { r.respond(status, "not here"); });
    EXPECT_EQ(makeBrain(backend, server.url())->checkConnection().error(), expected) << status;
  }
}

// A server that keeps sending as fast as the socket takes it, up to kFlood bytes, and
// counts what it got rid of. Far more than the client may ever hold.
constexpr size_t kFlood = 128u << 20;
constexpr size_t kHeldAtMost = 48u << 20;  // socket buffers and the client's own, with room

struct Flood {
  std::atomic<size_t> sent = 0;
  std::atomic<bool> over = false;

  // `opening` once, then `piece` again and again.
  void send(HTTPResponder& r, int status, const std::string& opening, const std::string& piece) {
    r.start(status, {});
    bool more = r.write(opening);
    while (more && sent < kFlood && !r.stopToken().stop_requested()) {
      more = r.write(piece);
      if (more) sent += piece.size();
    }
    if (more) r.finish();
    over = true;
  }
  // Once the client has let go (or taken everything), what it let the server send.
  size_t sentOnceOver() {
    for (int i = 0; i < 6000 && !over; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(over) << "the server still sends";
    return sent;
  }
};

std::string repeated(const std::string& unit, size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += unit;
  return out;
}

// Only the start of an error body is read, in lines or in one line that never ends: the
// answer is the status's failure, never a line too long to read.
TEST_P(BrainFailures, AnEndlessErrorBodyIsCutAndLetGo) {
  const struct {
    const char* name;
    std::string piece;
  } rows[] = {
      {"lines", repeated(std::string(999, 'x') + "\n", 64 << 10)},
      {"one endless line", std::string(64 << 10, 'x')},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Flood flood;
    TestHTTPServer server([&](const test::HTTPRequest&, HTTPResponder& r) {
      flood.send(r, 500, R"({"error":{"message":"overloaded"}})" "\n", row.piece);
    });
    auto outcome = collect(*makeBrain(GetParam(), server.url())->send(testing::simpleRequest()), 120s);
    EXPECT_TRUE(outcome.events.empty());
    EXPECT_EQ(outcome.error, BrainError::transient(500));
    EXPECT_LT(flood.sentOnceOver(), kHeldAtMost);
  }
}

// Stop ends the step at once however much the server has sent, and while the reader is
// behind the socket is not read, so what the client holds stays bounded.
TEST_P(BrainFailures, AFastStreamIsHeldBackAndEndsAtStop) {
  Backend backend = GetParam();
  Flood flood;
  const std::string piece = repeated(answer(backend).first, 64 << 10);
  TestHTTPServer server([&](const test::HTTPRequest&, HTTPResponder& r) { flood.send(r, 200, "", piece); });
  std::stop_source stop;
  auto stream = makeBrain(backend, server.url())->send(testing::simpleRequest(), stop.get_token());
  auto first = stream->next();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->text, "A");
  // The reader falls behind: thousands of one-letter events wait for it when Stop comes, and
  // every buffer between is full, so the server is no longer read.
  size_t seen = 0;
  for (int still = 0, i = 0; i < 600 && still < 3; ++i) {
    std::this_thread::sleep_for(100ms);
    const size_t now = flood.sent;
    still = now == seen && now > 0 ? still + 1 : 0;
    seen = now;
  }
  ASSERT_GE(flood.sent, 1u << 20) << "the server was not read";
  stop.request_stop();
  // A reader that holds the stop, as the agent loop does, is handed none of them.
  size_t delivered = 0;
  while (true) {
    auto next = stream->next(stop.get_token());
    ASSERT_TRUE(next) << "a stop is not a failure";
    if (!*next) break;
    ++delivered;
  }
  EXPECT_EQ(delivered, 0u) << "events still delivered after the stop";
  EXPECT_LT(flood.sentOnceOver(), kHeldAtMost);
}

TEST_P(BrainFailures, AnEndlessModelListIsCutAndTooManyNamesAreDropped) {
  Backend backend = GetParam();
  const std::string key = backend == Backend::ollama ? "models" : "data";
  const std::string entry = backend == Backend::ollama ? R"({"name":"m"},)" : R"({"id":"m"},)";
  Flood flood;
  TestHTTPServer endless([&](const test::HTTPRequest&, HTTPResponder& r) {
    flood.send(r, 200, "{\"" + key + "\":[", repeated(entry, 64 << 10));
  });
  auto check = makeBrain(backend, endless.url())->checkConnection();
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error(), BrainError::badResponse("The server sent more than can be read."));
  EXPECT_LT(flood.sentOnceOver(), kHeldAtMost);

  std::string many = "{\"" + key + "\":[";
  for (int i = 0; i < 5000; ++i) many += entry;
  many.back() = ']';
  many += "}";
  TestHTTPServer crowded([&](const test::HTTPRequest&, HTTPResponder& r) { r.respondJSON(200, many); });
  auto names = makeBrain(backend, crowded.url())->checkConnection();
  ASSERT_TRUE(names);
  EXPECT_EQ(names->size(), 1000u);
}

// An address that answers with a web page (a web server's welcome page, a router's login) is
// no model server: the check says so rather than "connected" to a server listing no models.
// A JSON answer without the list, or text that is not JSON, still lists none.
TEST_P(BrainFailures, AWebPageIsNoModelListButJSONWithoutOneListsNone) {
  const std::string welcome =
      "<!DOCTYPE html>\n<html>\n<head>\n<title>Welcome to nginx!</title>\n</head>\n<body>\n<h1>Welcome to "
      "nginx!</h1>\n</body>\n</html>\n";
  const BrainError webPage =
      BrainError::badResponse("The address answered with a web page, not a model server. Check the base URL.");
  struct Row {
    const char* name;
    std::string body;
    HTTPResponder::Headers headers;
    std::optional<BrainError> failure;
  } rows[] = {
      {"a web page", welcome, {{"Content-Type", "text/html"}}, webPage},
      {"a web page in another charset", "<p>hi</p>", {{"Content-Type", "Text/HTML; charset=ISO-8859-1"}}, webPage},
      {"markup sent as plain text", "\xEF\xBB\xBF \r\n" + welcome, {{"Content-Type", "text/plain"}}, webPage},
      {"markup with no type", "<html><body>router login</body></html>", {}, webPage},
      {"JSON without the list", R"({"object":"list"})", {{"Content-Type", "application/json"}}, std::nullopt},
      {"text that is not JSON", "not json", {{"Content-Type", "text/plain"}}, std::nullopt},
  };
  for (const Row& row : rows) {
    TestHTTPServer server([&](const test::HTTPRequest&, HTTPResponder& r) { r.respond(200, row.body, row.headers); });
    auto check = makeBrain(GetParam(), server.url())->checkConnection();
    if (row.failure) {
      ASSERT_FALSE(check) << row.name << ": taken for a list of " << check->size() << " models";
      EXPECT_EQ(check.error(), *row.failure) << row.name;
      // A chat sent to a server the user names says the same when the page says what it is,
      // not "an empty reply".
      if (GetParam() == Backend::claude || row.headers.empty() ||
          row.headers[0].second.find("plain") != std::string::npos)
        continue;
      auto outcome = collect(*makeBrain(GetParam(), server.url())->send(testing::simpleRequest()));
      EXPECT_EQ(outcome.error, *row.failure) << row.name;
    } else {
      ASSERT_TRUE(check) << row.name << ": " << check.error().description();
      EXPECT_TRUE(check->empty()) << row.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, BrainFailures,
                         ::testing::Values(Backend::claude, Backend::openAI, Backend::ollama),
                         [](const auto& info) { return name(info.param); });

}  // namespace
}  // namespace tovik
