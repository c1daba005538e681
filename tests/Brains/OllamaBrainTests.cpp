/*
 * Runs OllamaBrain over real HTTP against a local test server, from the request it builds to the
 * events it gives back. Each test starts a server with a canned answer, sends through a brain made
 * for that server's address, and lets collect gather the outcome. Tests of the outgoing side then
 * read the requests the server recorded, while tests of the incoming side look at the collected
 * text, calls, last event and error. The model list is checked through checkConnection, which
 * makes a GET request of its own.
 */
#include "Brains/OllamaBrain.h"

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

std::shared_ptr<OllamaBrain> makeBrain(const std::string& baseURL) {
  return std::make_shared<OllamaBrain>(baseURL, std::make_shared<HTTPClientTransport>());
}

// The shortest complete answer, one line that says done. It lets collect come to an end in tests
// that care just about the request.
void answerDone(const test::HTTPRequest&, HTTPResponder& r) {
  testing::streamPieces(r, "application/x-ndjson", {R"({"done":true})" "\n"});
}

TEST(OllamaBrain, PostsToTheChatAddressWithoutAKey) {
  TestHTTPServer server(answerDone);
  BrainRequest request = testing::simpleRequest("llama3.2");
  request.system = "Be brief.";
  request.tools = {ToolDefinition{"a", "A.", json(R"({"type":"object"})")}, ToolDefinition{"b", "B.", JSONValue::object()}};
  // The base address gets an extra slash here, and the target must still be /api/chat, without a
  // doubled slash.
  collect(*makeBrain(server.url() + "/")->send(request));
  auto received = server.requests().at(0);
  EXPECT_EQ(received.target, "/api/chat");
  EXPECT_EQ(received.headers.count("authorization"), 0u);
  EXPECT_EQ(json(received.body), json(R"({"model":"llama3.2","stream":true,
      "messages":[{"role":"system","content":"Be brief."},{"role":"user","content":"Hello"}],
      "tools":[{"type":"function","function":{"name":"a","description":"A.","parameters":{"type":"object"}}},
               {"type":"function","function":{"name":"b","description":"B.","parameters":{}}}]})"));
}

TEST(OllamaBrain, RebuildsTheConversationFromItsBlocks) {
  testing::TempFolder folder;
  std::string picture = folder.write("p.png", "PIXELS");
  // Nothing is written under this name, so the picture is missing when the request is built and
  // its note must take its place.
  Attachment gone{Attachment::Kind::image, "gone.png", "image/png", folder.path() / "gone.png", {}};
  BrainRequest request;
  request.model = "m";
  request.messages = {
      Message{Message::Role::user, {ContentBlock::attachment(Attachment{Attachment::Kind::image, "p.png", "image/png", picture, {}})}},
      Message{Message::Role::assistant, {ContentBlock::toolCall(ToolCall{"c1", "lookup", json(R"({"q":"x"})")}),
                                          ContentBlock::providerData(json(R"({"type":"thinking"})"))}},
      Message{Message::Role::user, {ContentBlock::toolResult(ToolResult{"c1", "found", true}),
                                     ContentBlock::toolResult(ToolResult{"nobody", "lost", false}),
                                     ContentBlock::context("Noon."), ContentBlock::attachment(gone)}},
      Message{Message::Role::assistant, {ContentBlock::text("")}},
  };
  TestHTTPServer server(answerDone);
  collect(*makeBrain(server.url())->send(request));
  // Four messages become five. The tool name for a result is looked up by call id, so c1 gives
  // lookup, while nobody matches no call and gives an empty name. Each result gets a message of
  // its own, ahead of the rest of its user message, and the error flag is not sent. Pictures go as
  // bare base64 in images, with content present but empty. The thinking block and the last
  // message, whose text is empty, leave no trace.
  JSONValue expected = JSONValue::array({
      JSONValue::object({{"role", "user"}, {"content", ""}, {"images", JSONValue::array({base64Encode("PIXELS")})}}),
      json(R"({"role":"assistant","content":"","tool_calls":[{"function":{"name":"lookup","arguments":{"q":"x"}}}]})"),
      json(R"({"role":"tool","content":"found","tool_name":"lookup"})"),
      json(R"({"role":"tool","content":"lost","tool_name":""})"),
      JSONValue::object({{"role", "user"}, {"content", "Noon.\n\n" + gone.missingNote() + "\n\n"}}),
  });
  EXPECT_EQ(*testing::requestBody(server).get("messages"), expected);
}

TEST(OllamaBrain, StreamsJSONLinesWhateverTheLineEnds) {
  std::string recorded = testing::readFile(testing::fixturePath("ollama-chat.jsonl"));
  for (std::string lineEnd : {"\n", "\r\n", "\r"}) {
    // Converting the whole recording and sending it in pieces makes the reader find the line ends
    // itself. The handler holds bytes by reference, which works because bytes is declared before
    // the server and so is destroyed after it.
    std::string bytes = testing::withLineEnds(recorded, lineEnd);
    TestHTTPServer server([&](const test::HTTPRequest&, HTTPResponder& r) {
      testing::streamPieces(r, "application/x-ndjson", testing::pieces(bytes, 53), 0ms);
    });
    auto outcome = collect(*makeBrain(server.url())->send(testing::simpleRequest()));
    // The description is evaluated just when the check fails, so an absent error is not
    // dereferenced.
    ASSERT_FALSE(outcome.error) << outcome.error->description();
    EXPECT_EQ(outcome.text(), "The sky is blue.");
    auto calls = outcome.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, "get_current_weather");
    EXPECT_EQ(calls[0].arguments, json(R"({"format":"celsius","location":"Paris, FR"})"));
    // The id is made on this side and carries the ollama- prefix.
    EXPECT_TRUE(calls[1].id.starts_with("ollama-"));
    // The counts are prompt tokens first, then generated tokens, and they must arrive in the very
    // last event.
    EXPECT_EQ(outcome.events.back(), BrainEvent::finished(TokenUsage{26, 282}));
  }
}

TEST(OllamaBrain, AnErrorLineEndsTheStreamWithTheServersWords) {
  TestHTTPServer server([](const test::HTTPRequest&, HTTPResponder& r) {
    testing::streamPieces(r, "application/x-ndjson",
                          {R"({"message":{"content":"Hi"},"done":false})" "\n", R"({"error":"out of memory"})" "\n"});
  });
  // Text that came before the error line is kept, and the error carries the server's text
  // unchanged.
  auto outcome = collect(*makeBrain(server.url())->send(testing::simpleRequest()));
  EXPECT_EQ(outcome.text(), "Hi");
  EXPECT_EQ(outcome.error, BrainError::badResponse("out of memory"));
}

// A name holding controls would show as something it is not, and can't be shown otherwise as it
// goes back to the server as held: left out.
TEST(OllamaBrain, ListsTheInstalledModelsInTheServersOrder) {
  TestHTTPServer server([](const test::HTTPRequest& request, HTTPResponder& r) {
    if (request.query == "broken") return r.respond(200, "not json");
    // Five entries go out and two names come back. The third entry has no name. The fourth holds
    // the direction controls U+202E and U+202C and an escape character, and the fifth holds a
    // bell. They are written as JSON escapes, so they turn into real controls when the body is
    // parsed.
    r.respondJSON(200, R"({"models":[{"name":"qwen3:8b","size":1},{"name":"llama3.2:latest"},{"model":"x"},)"
                        R"({"name":"gpt-\u202e4ol\u202c\u001b[2J"},{"name":"bell\u0007"}]})");
  });
  auto brain = makeBrain(server.url());
  EXPECT_EQ(brain->checkConnection().value(), (std::vector<std::string>{"qwen3:8b", "llama3.2:latest"}));
  EXPECT_EQ(server.requests().at(0).target, "/api/tags");
  EXPECT_EQ(server.requests().at(0).method, "GET");
  // A body that isn't JSON, sent with status 200, gives an empty list and not an error, which
  // value() relies on.
  EXPECT_EQ(makeBrain(server.url() + "?broken")->checkConnection().value(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tovik
