/*
 * Runs ClaudeBrain over real HTTP against a server on this machine that plays the Messages API.
 * Every test starts its own server with a scripted handler, calls send() or checkConnection(), and
 * compares both the result and the requests the server recorded. collect() drains the stream
 * first, so the recorded requests are complete by the time they are read. Together the tests cover
 * how a conversation is written out, how a streamed answer is read back, when a refused request is
 * repeated, and how failures surface.
 */
#include "Brains/ClaudeBrain.h"

#include <gtest/gtest.h>

#include "BrainTestSupport.h"
#include "Brains/HTTPClientTransport.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;
using testing::collect;
using testing::json;
using test::HTTPResponder;
using test::TestHTTPServer;

// The shortest useful answer: one text delta, "ok", between a start and a stop. A blank line ends
// an event, so the one before the closing parenthesis matters: it completes message_stop.
const std::string kTextStream = R"(event: message_start
data: {"type":"message_start","message":{"usage":{"input_tokens":3,"output_tokens":1}}}

event: content_block_delta
data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"ok"}}

event: message_stop
data: {"type":"message_stop"}

)";

// The key reaches the brain through a callback, which holds its own copy; std::nullopt stands for
// no key at all. Just the server's URL is taken from it, so the server has to stay alive while the
// brain is in use.
std::shared_ptr<ClaudeBrain> makeBrain(const TestHTTPServer& server, std::optional<std::string> key = "sk-test") {
  return std::make_shared<ClaudeBrain>([key] { return key; }, std::make_shared<HTTPClientTransport>(), server.url());
}

// The whole body is compared, so an extra field such as an empty "system" or "tools" would fail
// the test. Both sides are parsed first, which keeps whitespace out of the comparison.
TEST(ClaudeBrain, PostsTheRequestWithItsHeaders) {
  TestHTTPServer server([](const test::HTTPRequest&, HTTPResponder& r) {
    testing::streamPieces(r, "text/event-stream", {kTextStream});
  });
  auto outcome = collect(*makeBrain(server)->send(testing::simpleRequest("claude-other")));
  EXPECT_EQ(outcome.text(), "ok");

  auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/messages");
  EXPECT_EQ(request.header("x-api-key"), "sk-test");
  EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
  // This model asks for no fallbacks, so the beta header is not expected; the test below shows the
  // opposite case.
  EXPECT_EQ(request.header("anthropic-beta"), "");
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_EQ(json(request.body), json(R"({"model":"claude-other","max_tokens":64000,"stream":true,
      "cache_control":{"type":"ephemeral"},
      "messages":[{"role":"user","content":[{"type":"text","text":"Hello"}]}]})"));
}

TEST(ClaudeBrain, FallbackModelsAskForFallbacksAndSystemAndToolsGoAlong) {
  TestHTTPServer server([](const test::HTTPRequest&, HTTPResponder& r) {
    testing::streamPieces(r, "text/event-stream", {kTextStream});
  });
  // The default model is what turns on the beta header and the "fallbacks" field; the two have to
  // appear together.
  BrainRequest request = testing::simpleRequest(std::string(ClaudeBrain::defaultModel));
  request.system = "Be brief.";
  // The tool's schema travels under the name "input_schema", which the check on "tools" below
  // spells out.
  request.tools = {ToolDefinition{"now", "The time.", json(R"({"type":"object","properties":{}})")}};
  collect(*makeBrain(server)->send(request));

  auto received = server.requests().at(0);
  EXPECT_EQ(received.header("anthropic-beta"), "server-side-fallback-2026-07-01");
  JSONValue body = json(received.body);
  EXPECT_EQ(*body.get("fallbacks"), JSONValue("default"));
  EXPECT_EQ(*body.get("system"), JSONValue("Be brief."));
  EXPECT_EQ(*body.get("tools"),
            json(R"([{"name":"now","description":"The time.","input_schema":{"type":"object","properties":{}}}])"));
}

// Sends one conversation holding many kinds of block and compares the resulting "messages" in
// full. Four messages go in and three come out: the last assistant message holds another
// provider's data and an empty text, so nothing of it remains and it is left out. The empty text
// beside the tool call disappears in the same way.
TEST(ClaudeBrain, RebuildsTheConversationFromItsBlocks) {
  testing::TempFolder folder;
  std::string picture = folder.write("p.png", "PNGDATA");
  std::string pdf = folder.write("d.pdf", "%PDF-1.4");
  // The text form of the PDF is read from this file next to it, named after the PDF with ".txt"
  // added. The PDF's own bytes don't contain these words, so finding them at the end proves where
  // they came from.
  folder.write("d.pdf.txt", "pdf words");
  std::string notes = folder.write("n.txt", "some notes");
  JSONValue thinking = json(R"({"type":"thinking","thinking":"hm","signature":"sig"})");

  BrainRequest request;
  request.model = "m";
  // Both PDF attachments point at the same file and differ in title and last number. With 100 the
  // file goes as a base64 document; with 101 it goes as text. The picture that doesn't exist is
  // replaced by a note rather than failing the request.
  request.messages = {
      Message{Message::Role::user,
              {ContentBlock::context("It is noon."), ContentBlock::text("Look"),
               ContentBlock::attachment(Attachment{Attachment::Kind::image, "p.png", "image/png", picture, {}}),
               ContentBlock::attachment(Attachment{Attachment::Kind::image, "gone.png", "image/png", folder.path() / "gone.png", {}}),
               ContentBlock::attachment(Attachment{Attachment::Kind::pdf, "d.pdf", "application/pdf", pdf, 100}),
               ContentBlock::attachment(Attachment{Attachment::Kind::pdf, "big.pdf", "application/pdf", pdf, 101}),
               ContentBlock::attachment(Attachment{Attachment::Kind::text, "n.txt", "text/plain", notes, {}})}},
      Message{Message::Role::assistant,
              {ContentBlock::providerData(thinking), ContentBlock::text(""),
               ContentBlock::toolCall(ToolCall{"t1", "f", json(R"({"a":1})")})}},
      Message{Message::Role::user, {ContentBlock::toolResult(ToolResult{"t1", "failed", true})}},
      Message{Message::Role::assistant,
              {ContentBlock::providerData(json(R"({"provider":"openai","tool_call_id":"x","extra_content":1})")),
               ContentBlock::text("")}},
  };
  // Copies of three attachments from the message above, used to compute the expected texts. The
  // comparison therefore checks which form is chosen, not its exact wording; keep the values equal
  // to those in the message.
  Attachment big{Attachment::Kind::pdf, "big.pdf", "application/pdf", pdf, 101};
  Attachment text{Attachment::Kind::text, "n.txt", "text/plain", notes, {}};
  Attachment gone{Attachment::Kind::image, "gone.png", "image/png", folder.path() / "gone.png", {}};

  TestHTTPServer server([](const test::HTTPRequest&, HTTPResponder& r) {
    testing::streamPieces(r, "text/event-stream", {kTextStream});
  });
  collect(*makeBrain(server)->send(request));

  // The order of the blocks is part of the check. The thinking block is expected back unchanged,
  // ahead of the tool call, and the failed tool result carries "is_error".
  JSONValue expected = JSONValue::array({
      JSONValue::object({{"role", "user"},
                         {"content", JSONValue::array({
                                         json(R"({"type":"text","text":"It is noon."})"),
                                         json(R"({"type":"text","text":"Look"})"),
                                         JSONValue::object({{"type", "image"},
                                                            {"source", JSONValue::object({{"type", "base64"},
                                                                                          {"media_type", "image/png"},
                                                                                          {"data", base64Encode("PNGDATA")}})}}),
                                         JSONValue::object({{"type", "text"}, {"text", gone.missingNote()}}),
                                         JSONValue::object({{"type", "document"},
                                                            {"title", "d.pdf"},
                                                            {"source", JSONValue::object({{"type", "base64"},
                                                                                          {"media_type", "application/pdf"},
                                                                                          {"data", base64Encode("%PDF-1.4")}})}}),
                                         JSONValue::object({{"type", "text"}, {"text", big.asText()}}),
                                         JSONValue::object({{"type", "text"}, {"text", text.asText()}}),
                                     })}}),
      JSONValue::object({{"role", "assistant"},
                         {"content", JSONValue::array({thinking, json(R"({"type":"tool_use","id":"t1","name":"f","input":{"a":1}})")})}}),
      json(R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"failed","is_error":true}]})"),
  });
  EXPECT_EQ(*testing::requestBody(server).get("messages"), expected);
  EXPECT_NE(big.asText().find("pdf words"), std::string::npos);
}

// Two recorded answers are joined into one stream and replayed with LF, CR LF and CR line ends.
// The events must be identical each time, so neither line ends nor read boundaries may leak into
// the result.
TEST(ClaudeBrain, StreamsTextToolCallsBlocksAndUsageWhateverTheLineEnds) {
  std::string recorded = testing::readFile(testing::fixturePath("claude-tools.sse")) +
                         testing::readFile(testing::fixturePath("claude-thinking.sse"));
  for (std::string lineEnd : {"\n", "\r\n", "\r"}) {
    // Real line ends are replaced, while an escaped \n inside the JSON is a backslash and a letter
    // and stays as it is.
    std::string bytes = testing::withLineEnds(recorded, lineEnd);
    TestHTTPServer server([&](const test::HTTPRequest&, HTTPResponder& r) {
      // Pieces of 97 bytes ignore the structure of the stream, so a line, a JSON value or a CR LF
      // pair can be split between two reads.
      testing::streamPieces(r, "text/event-stream", testing::pieces(bytes, 97), 0ms);
    });
    auto outcome = collect(*makeBrain(server)->send(testing::simpleRequest()));
    ASSERT_FALSE(outcome.error) << outcome.error->description();
    // The texts of both answers run together without a separator, hence "Paris:27".
    EXPECT_EQ(outcome.text(), "Okay, let's check the weather for San Francisco and Paris:27 * 453 = 12,231");
    auto calls = outcome.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], (ToolCall{"toolu_01T1x1fJ34qAmk2tNTrN7Up6", "get_weather",
                                  json(R"({"location":"San Francisco, CA","unit":"fahrenheit"})")}));
    // A call without arguments must come out as an empty object, not as null.
    EXPECT_EQ(calls[2], (ToolCall{"toolu_01Vx4e2b1Pq8cN5fS9hJkL2a", "current_time", JSONValue::object()}));
    auto blocks = outcome.blocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(*blocks[0].get("signature"), JSONValue("EqQBCgIYAhIM1gbcDa9GJwZA2b3hGgxBdjrkzLoky3dl1pkiMOYds"));
    // Each recorded answer reports its own usage as input and output tokens, so two finished
    // events are expected, in stream order. Reading must go on after the first answer ends.
    std::vector<BrainEvent> finishes;
    for (const auto& e : outcome.events)
      if (e.kind == BrainEvent::Kind::finished) finishes.push_back(e);
    EXPECT_EQ(finishes, (std::vector<BrainEvent>{BrainEvent::finished(TokenUsage{2531, 89}),
                                                 BrainEvent::finished(TokenUsage{58, 87})}));
  }
}

// Takes the blocks from one answer, puts them into the next request and checks that they arrive
// unchanged. The handler replays the same recording for both requests, since it is the second
// request that matters here.
TEST(ClaudeBrain, ThinkingBlocksGoBackWordForWordInTheNextStep) {
  std::string recorded = testing::readFile(testing::fixturePath("claude-thinking.sse"));
  TestHTTPServer server([&](const test::HTTPRequest&, HTTPResponder& r) {
    testing::streamPieces(r, "text/event-stream", testing::pieces(recorded, 40), 0ms);
  });
  auto brain = makeBrain(server);
  BrainRequest request = testing::simpleRequest();
  auto first = collect(*brain->send(request));
  ASSERT_FALSE(first.error);
  auto blocks = first.blocks();
  ASSERT_EQ(blocks.size(), 2u);
  // Thinking text and signature arrive in separate places in the stream but must end up in one
  // block, because the API checks the signature when the block is sent back.
  EXPECT_EQ(blocks[0], json(R"({"type":"thinking","signature":"EqQBCgIYAhIM1gbcDa9GJwZA2b3hGgxBdjrkzLoky3dl1pkiMOYds",
      "thinking":"Let me solve this step by step:\n\n1. First break down 27 * 453\n2. 453 = 400 + 50 + 3"})"));
  EXPECT_EQ(blocks[1], json(R"({"type":"redacted_thinking","data":"EmwKAhgBEgy3va3pzix/LafPsn4aDFIT2Xlxh0L5L8rLVyIwxtE3rAFBa8cr3qpPkNRj2YfWXGmKDxH4mPnZ5sQ7vB5URj"})"));

  // The step's assistant message as the agent loop builds it, then the next step.
  Message assistant{Message::Role::assistant, {}};
  // Provider blocks are added before the text, the order the comparison below relies on.
  for (const BrainEvent& e : first.events) {
    if (e.kind == BrainEvent::Kind::providerBlock) assistant.content.push_back(ContentBlock::providerData(e.block));
  }
  assistant.content.push_back(ContentBlock::text(first.text()));
  request.messages.push_back(assistant);
  request.messages.push_back(Message{Message::Role::user, {ContentBlock::text("Thanks")}});
  collect(*brain->send(request));
  // The first 1 picks the second request, the other 1 its second message: "Hello" is at 0, the
  // assistant's at 1 and "Thanks" at 2.
  JSONValue sentBack = *testing::requestBody(server, 1).get("messages")->get(1);
  EXPECT_EQ(sentBack, JSONValue::object({{"role", "assistant"},
                                         {"content", JSONValue::array({blocks[0], blocks[1],
                                                                       json(R"({"type":"text","text":"27 * 453 = 12,231"})")})}}));
}

// An absent key and an empty one count as the same failure, both when sending and when checking
// the connection. Had a request gone out, the 500 would have produced a different error, and the
// empty request list confirms that none did.
TEST(ClaudeBrain, MissingKeyFailsBeforeAnythingIsSent) {
  TestHTTPServer server([](const test::HTTPRequest&, HTTPResponder& r) { r.respond(500, ""); });
  for (std::optional<std::string> key : {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto brain = makeBrain(server, key);
    EXPECT_EQ(collect(*brain->send(testing::simpleRequest())).error, BrainError::missingAPIKey("Claude"));
    EXPECT_EQ(brain->checkConnection().error(), BrainError::missingAPIKey("Claude"));
  }
  EXPECT_TRUE(server.requests().empty());
}

// A 400 that complains about a thinking signature leads to one more try with the provider data
// removed. The caller sees just the second answer, without an error.
TEST(ClaudeBrain, RejectedThinkingSignatureIsSentOnceMoreWithoutProviderData) {
  // Atomic because the handler may run on a thread of the server's, not the test's.
  std::atomic<int> calls = 0;
  TestHTTPServer server([&](const test::HTTPRequest&, HTTPResponder& r) {
    if (calls++ == 0) {
      r.respondJSON(400, R"({"type":"error","error":{"type":"invalid_request_error","message":"Invalid `signature` in `thinking` block"}})");
    } else {
      testing::streamPieces(r, "text/event-stream", {kTextStream});
    }
  });
  BrainRequest request = testing::simpleRequest();
  request.messages.push_back(Message{Message::Role::assistant,
                                     {ContentBlock::providerData(json(R"({"type":"thinking","thinking":"x","signature":"bad"})")),
                                      ContentBlock::text("Earlier answer")}});
  request.messages.push_back(Message{Message::Role::user, {ContentBlock::text("Go on")}});
  auto outcome = collect(*makeBrain(server)->send(request));
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.text(), "ok");
  ASSERT_EQ(server.requests().size(), 2u);
  // Proves that the first try did carry the block, so its absence from the second is the retry's
  // doing.
  EXPECT_NE(server.requests()[0].body.find("\"thinking\""), std::string::npos);
  // The earlier answer's text survives and the roles still alternate; only the thinking block is
  // gone.
  EXPECT_EQ(*testing::requestBody(server, 1).get("messages"),
            json(R"([{"role":"user","content":[{"type":"text","text":"Hello"}]},
                     {"role":"assistant","content":[{"type":"text","text":"Earlier answer"}]},
                     {"role":"user","content":[{"type":"text","text":"Go on"}]}])"));
}

// Sets the limits of the retry. A server that keeps refusing gets two requests, and its second
// refusal is reported with the raw body. The retry happens even though this conversation has no
// provider data to remove, so the wording of the error decides, not the content of the request.
TEST(ClaudeBrain, ASecondRejectionOrAnotherBadRequestIsNotRetried) {
  std::string body = R"({"error":{"message":"thinking signature invalid"}})";
  TestHTTPServer twice([&](const test::HTTPRequest&, HTTPResponder& r) { r.respondJSON(400, body); });
  auto outcome = collect(*makeBrain(twice)->send(testing::simpleRequest("m")));
  EXPECT_EQ(outcome.error, BrainError::badResponse("HTTP 400: " + body));
  EXPECT_EQ(twice.requests().size(), 2u);

  // "bad signature" doesn't mention thinking, so the error is final after one request.
  TestHTTPServer once([](const test::HTTPRequest&, HTTPResponder& r) {
    r.respondJSON(400, R"({"error":{"message":"bad signature"}})");
  });
  collect(*makeBrain(once)->send(testing::simpleRequest()));
  EXPECT_EQ(once.requests().size(), 1u);
}

// The ids keep the server's order, and an entry without an id is skipped. "has_more" is true on
// purpose: this handler gives the same page again, so following it would repeat the ids.
TEST(ClaudeBrain, ListsTheModelsOfOnePage) {
  TestHTTPServer server([](const test::HTTPRequest& request, HTTPResponder& r) {
    // The key selects the answer, which lets one server play a refusal, an unreadable reply and a
    // normal list.
    if (request.header("x-api-key") == "bad") return r.respondJSON(401, R"({"error":{"message":"invalid x-api-key"}})");
    if (request.header("x-api-key") == "odd") return r.respond(200, "not json");
    r.respondJSON(200, R"({"data":[{"id":"claude-b","type":"model"},{"id":"claude-a"},{"type":"model"}],"has_more":true})");
  });
  EXPECT_EQ(makeBrain(server)->checkConnection().value(), (std::vector<std::string>{"claude-b", "claude-a"}));
  auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/v1/models?limit=100");
  EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(request.header("content-type"), "");
  EXPECT_EQ(makeBrain(server, "bad")->checkConnection().error(), BrainError::unauthorized());
  // A 200 whose body isn't JSON counts as a working connection with no models, not as an error.
  EXPECT_EQ(makeBrain(server, "odd")->checkConnection().value(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tovik
