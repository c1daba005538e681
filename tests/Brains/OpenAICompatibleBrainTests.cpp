/*
 * Runs OpenAICompatibleBrain over real HTTP against a local test server. The outgoing tests check
 * addresses, headers and how a conversation of content blocks becomes the messages array. The
 * incoming tests send server-sent events and check the collected text, calls, usage and errors.
 * One test joins both directions: what the first response delivers is put into the next request,
 * which must hand the provider's extra data back unchanged. The server records requests in order,
 * so the tests find them by index.
 */
#include "Brains/OpenAICompatibleBrain.h"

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

// The brain takes the key through a function and not as a value. The lambda holds its own copy, so
// it stays usable after makeBrain returns; by default it gives no key.
std::shared_ptr<OpenAICompatibleBrain> makeBrain(const std::string& baseURL, std::optional<std::string> key = {}) {
  return std::make_shared<OpenAICompatibleBrain>(baseURL, [key] { return key; }, std::make_shared<HTTPClientTransport>());
}

// The end marker alone is a complete response, enough for tests that look just at what was sent.
void answerDone(const test::HTTPRequest&, HTTPResponder& r) {
  testing::streamPieces(r, "text/event-stream", {"data: [DONE]\n\n"});
}

TEST(OpenAICompatibleBrain, TrailingSlashesAreDroppedFromTheBaseAddress) {
  TestHTTPServer server([](const test::HTTPRequest& request, HTTPResponder& r) {
    // The same server serves both calls of this test and tells them apart by method. The last
    // entry has no id and is left out; the others keep the server's order, b before a.
    if (request.method == "GET") return r.respondJSON(200, R"({"data":[{"id":"b"},{"id":"a"},{"object":"model"}]})");
    answerDone(request, r);
  });
  auto brain = makeBrain(server.url() + "/v1//");
  collect(*brain->send(testing::simpleRequest()));
  EXPECT_EQ(brain->checkConnection().value(), (std::vector<std::string>{"b", "a"}));
  auto requests = server.requests();
  // Stops the test before the indexing below if a request is missing.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/chat/completions");
  EXPECT_EQ(requests[1].target, "/v1/models");
}

// An empty key counts as none, so no header is sent. A leading space is part of the key, which is
// why the expected header has two spaces after Bearer: one from the scheme and one from the key.
TEST(OpenAICompatibleBrain, SendsTheKeyOnlyWhenThereIsOneExactlyAsStored) {
  TestHTTPServer server(answerDone);
  collect(*makeBrain(server.url(), "")->send(testing::simpleRequest()));
  collect(*makeBrain(server.url(), " sk-1")->send(testing::simpleRequest()));
  // This is the third request, so requests[2] shows that the model list is asked for with the same
  // header as a chat.
  ASSERT_TRUE(makeBrain(server.url(), " sk-1")->checkConnection());
  auto requests = server.requests();
  EXPECT_EQ(requests[0].headers.count("authorization"), 0u);
  EXPECT_EQ(requests[1].header("authorization"), "Bearer  sk-1");
  EXPECT_EQ(requests[2].header("authorization"), "Bearer  sk-1");
}

TEST(OpenAICompatibleBrain, APlainRequestHasOnlyModelStreamAndMessages) {
  TestHTTPServer server(answerDone);
  collect(*makeBrain(server.url())->send(testing::simpleRequest("qwen")));
  // Comparing the whole body also catches additions: without a system text or tools there must be
  // no system message and no tools field, not even an empty one.
  EXPECT_EQ(testing::requestBody(server),
            json(R"({"model":"qwen","stream":true,"messages":[{"role":"user","content":"Hello"}]})"));
  EXPECT_EQ(server.requests()[0].header("content-type"), "application/json");
}

TEST(OpenAICompatibleBrain, RebuildsTheConversationFromItsBlocks) {
  testing::TempFolder folder;
  std::string picture = folder.write("p.jpg", "JPEGBYTES");
  Attachment image{Attachment::Kind::image, "p.jpg", "image/jpeg", picture, {}};
  // The file is not created, so this picture has to turn into its missing note inside the message
  // text.
  Attachment gone{Attachment::Kind::image, "gone.png", "image/png", folder.path() / "gone.png", {}};
  std::string notesPath = folder.write("n.txt", "notes");
  Attachment notes{Attachment::Kind::text, "n.txt", "text/plain", notesPath, {}};
  // The same value sits inside the provider block for c1 below, and it must come out on that call
  // and not on c2.
  JSONValue extra = json(R"({"google":{"thought_signature":"abc"}})");

  BrainRequest request;
  request.model = "m";
  request.system = "Be kind.";
  request.tools = {ToolDefinition{"f", "Does f.", json(R"({"type":"object"})")}};
  // The order of blocks matters here. The provider block stands before the call it belongs to and
  // names it by tool_call_id, and the tool results stand before the text of their message.
  request.messages = {
      Message{Message::Role::user, {ContentBlock::context("Today is Monday."), ContentBlock::text("Hi"),
                                     ContentBlock::attachment(notes), ContentBlock::attachment(gone)}},
      Message{Message::Role::user, {ContentBlock::attachment(image)}},
      Message{Message::Role::assistant,
              {ContentBlock::providerData(json(R"({"provider":"openai","tool_call_id":"c1","extra_content":{"google":{"thought_signature":"abc"}}})")),
               ContentBlock::toolCall(ToolCall{"c1", "f", json(R"({"b":[1],"a":"x"})")}),
               ContentBlock::toolCall(ToolCall{"c2", "f", JSONValue::object()})}},
      Message{Message::Role::user, {ContentBlock::toolResult(ToolResult{"c1", "one", false}),
                                     ContentBlock::toolResult(ToolResult{"c2", "two", true}), ContentBlock::text("and?")}},
      Message{Message::Role::assistant, {ContentBlock::providerData(json(R"({"type":"thinking"})"))}},
      Message{Message::Role::assistant, {ContentBlock::text("Done.")}},
  };
  TestHTTPServer server(answerDone);
  collect(*makeBrain(server.url())->send(request));

  // Six messages and the system text become eight. The user message with two results and a text
  // splits into three, tool messages first. The assistant message that holds just a thinking block
  // disappears. A missing picture adds text and not an image part, so its message keeps plain text
  // content, while the message with a readable picture gets an array of parts. An assistant
  // message with calls but no text has null content. Arguments travel as JSON text with sorted
  // keys, so b and a come out as {"a":"x","b":[1]}.
  JSONValue expected = JSONValue::array({
      json(R"({"role":"system","content":"Be kind."})"),
      JSONValue::object({{"role", "user"},
                         {"content", "Today is Monday.\n\nHi" + notes.asText() + "\n\n" + gone.missingNote() + "\n\n"}}),
      JSONValue::object({{"role", "user"},
                         {"content", JSONValue::array({JSONValue::object(
                                         {{"type", "image_url"},
                                          {"image_url", JSONValue::object({{"url", "data:image/jpeg;base64," + base64Encode("JPEGBYTES")}})}})})}}),
      JSONValue::object({{"role", "assistant"},
                         {"content", JSONValue()},
                         {"tool_calls", JSONValue::array({
                                            JSONValue::object({{"id", "c1"},
                                                               {"type", "function"},
                                                               {"function", JSONValue::object({{"name", "f"}, {"arguments", R"({"a":"x","b":[1]})"}})},
                                                               {"extra_content", extra}}),
                                            json(R"({"id":"c2","type":"function","function":{"name":"f","arguments":"{}"}})"),
                                        })}}),
      json(R"({"role":"tool","tool_call_id":"c1","content":"one"})"),
      json(R"({"role":"tool","tool_call_id":"c2","content":"two"})"),
      json(R"({"role":"user","content":"and?"})"),
      json(R"({"role":"assistant","content":"Done."})"),
  });
  JSONValue body = testing::requestBody(server);
  EXPECT_EQ(*body.get("messages"), expected);
  // Each tool is wrapped in an object of type function, and its schema is sent under the name
  // parameters.
  EXPECT_EQ(*body.get("tools"),
            json(R"([{"type":"function","function":{"name":"f","description":"Does f.","parameters":{"type":"object"}}}])"));
}

// With a picture the content becomes an array, and the text that would otherwise be a plain string
// becomes its first part. The file holds the single byte P, whose base64 form is UA==, and the
// media type in the data address comes from the attachment.
TEST(OpenAICompatibleBrain, AUserPictureWithTextSendsATextPartFirst) {
  testing::TempFolder folder;
  std::string picture = folder.write("p.png", "P");
  BrainRequest request = testing::simpleRequest("m", "What is this?");
  request.messages[0].content.push_back(ContentBlock::attachment(Attachment{Attachment::Kind::image, "p.png", "image/png", picture, {}}));
  TestHTTPServer server(answerDone);
  collect(*makeBrain(server.url())->send(request));
  EXPECT_EQ(*testing::requestBody(server).get("messages"),
            json(R"([{"role":"user","content":[{"type":"text","text":"What is this?"},
                     {"type":"image_url","image_url":{"url":"data:image/png;base64,UA=="}}]}])"));
}

TEST(OpenAICompatibleBrain, StreamsTextCallsAndUsageWhateverTheLineEnds) {
  std::string recorded = testing::readFile(testing::fixturePath("openai-tools.sse"));
  for (std::string lineEnd : {"\n", "\r\n", "\r"}) {
    // The added line starts with a colon, which makes it a comment in an event stream, so it must
    // produce nothing. It is converted along with the recording, so each round uses one kind of
    // line end throughout.
    std::string bytes = testing::withLineEnds(": ping\n\n" + recorded, lineEnd);
    TestHTTPServer server([&](const test::HTTPRequest&, HTTPResponder& r) {
      // Sending the bytes in pieces means lines don't arrive one at a time, and the result must be
      // the same for all three line ends.
      testing::streamPieces(r, "text/event-stream", testing::pieces(bytes, 61), 0ms);
    });
    auto outcome = collect(*makeBrain(server.url())->send(testing::simpleRequest()));
    ASSERT_FALSE(outcome.error) << outcome.error->description();
    auto calls = outcome.calls();
    // Stops the test before the calls are indexed.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], (ToolCall{"call_DdmO9pD3xa9XTPNJ32zg2hcA", "get_weather", json(R"({"location":"Paris, France"})")}));
    // A letter outside ASCII, a nested array and a fraction must come through the streamed
    // argument text unchanged.
    EXPECT_EQ(calls[1].arguments, json(R"({"location":"Bogotá, Colombia","units":["c",1.5]})"));
    EXPECT_EQ(calls[2].name, "send_email");
    // Usage is reported with the finished event: 93 prompt tokens and 58 completion tokens.
    EXPECT_EQ(outcome.events.back(), BrainEvent::finished(TokenUsage{93, 58}));
  }
}

// Some providers attach data to a call and expect it back with that call. The parser delivers it
// as a provider block, the conversation stores it, and the next request must put it back on the
// call with the same id.
TEST(OpenAICompatibleBrain, ExtraContentTravelsBackWithItsCall) {
  std::atomic<int> calls = 0;
  TestHTTPServer server([&](const test::HTTPRequest&, HTTPResponder& r) {
    // The increment gives the old value, so the first request gets the tool call and later ones
    // get just the end marker.
    if (calls++ == 0) {
      testing::streamPieces(r, "text/event-stream",
                            {testing::sse(R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"fn-1","type":"function",)"
                                          R"("function":{"name":"look","arguments":"{\"q\":\"x\"}"},"extra_content":{"google":{"thought_signature":"S1"}}}]}}]})"),
                             "data: [DONE]\n\n"});
    } else {
      answerDone({}, r);
    }
  });
  auto brain = makeBrain(server.url());
  BrainRequest request = testing::simpleRequest();
  auto first = collect(*brain->send(request));
  ASSERT_FALSE(first.error);
  // The step's assistant message as the agent loop builds it: blocks in arrival order.
  Message assistant{Message::Role::assistant, {}};
  // Keeping the order of arrival keeps the provider block ahead of its call, as in the
  // conversation test above. Other events, such as finished, leave nothing in the message.
  for (const BrainEvent& e : first.events) {
    if (e.kind == BrainEvent::Kind::providerBlock) assistant.content.push_back(ContentBlock::providerData(e.block));
    if (e.kind == BrainEvent::Kind::toolCall) assistant.content.push_back(ContentBlock::toolCall(e.call));
  }
  request.messages.push_back(assistant);
  // The result names fn-1, the id that the server gave the call.
  request.messages.push_back(Message{Message::Role::user, {ContentBlock::toolResult(ToolResult{"fn-1", "found", false})}});
  collect(*brain->send(request));

  // Index 1 picks the second request, and get(1) its second message: 0 is the user's Hello, 1 the
  // assistant's call and 2 the tool's result. No text was streamed, so content is null.
  EXPECT_EQ(*testing::requestBody(server, 1).get("messages")->get(1),
            json(R"({"role":"assistant","content":null,"tool_calls":[{"id":"fn-1","type":"function",
                     "function":{"name":"look","arguments":"{\"q\":\"x\"}"},
                     "extra_content":{"google":{"thought_signature":"S1"}}}]})"));
}

TEST(OpenAICompatibleBrain, AnErrorChunkEndsTheStreamAfterTheTextSoFar) {
  TestHTTPServer server([](const test::HTTPRequest&, HTTPResponder& r) {
    // The third event follows the error on purpose. Its text must not show up, so the outcome is
    // Hal and the error's message, without the code 502.
    testing::streamPieces(r, "text/event-stream",
                          {testing::sse(R"({"choices":[{"index":0,"delta":{"content":"Hal"}}]})"),
                           testing::sse(R"({"error":{"message":"Upstream model failed","code":502}})"),
                           testing::sse(R"({"choices":[{"index":0,"delta":{"content":"never"}}]})")});
  });
  auto outcome = collect(*makeBrain(server.url())->send(testing::simpleRequest()));
  EXPECT_EQ(outcome.text(), "Hal");
  EXPECT_EQ(outcome.error, BrainError::badResponse("Upstream model failed"));
}

TEST(OpenAICompatibleBrain, AModelListThatIsNotJSONIsEmpty) {
  TestHTTPServer server([](const test::HTTPRequest&, HTTPResponder& r) { r.respond(200, "hi"); });
  // Status 200 with a body that isn't JSON is a successful check with no models, so value() can be
  // taken.
  EXPECT_EQ(makeBrain(server.url())->checkConnection().value(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tovik
