/*
 * Checks how a JSON-RPC body and a tool list become an MCPReply. A reply is finished JSON text, an
 * acceptance, a rejection with a status, or a call that still waits for its tool. For a waiting
 * call, callResult builds the answer from the request's id and the tool's result. The tests call
 * these functions directly, without a server, and parse most JSON replies before comparing them.
 */
#include "Brains/MCPResponder.h"

#include <gtest/gtest.h>

#include "AgentTestSupport.h"

namespace tovik {
namespace {

const std::vector<ToolDefinition> kTools{
    {"echo", "Says it back", agenttest::json(R"({"type":"object","properties":{"message":{"type":"string"}}})")},
    {"calendar_add", "Adds an event", agenttest::json(R"({"type":"object"})")}};

MCPReply reply(const std::string& body, const std::vector<ToolDefinition>& tools = kTools) {
  return MCPResponder::reply(body, tools);
}

// ASSERT_EQ can't be used in a function that returns a value, so a wrong kind is recorded as a
// failure and parsing goes on.
JSONValue resultOf(const MCPReply& r) {
  EXPECT_EQ(r.kind, MCPReply::Kind::json);
  return agenttest::json(r.text);
}

TEST(MCPResponder, InitializeEchoesTheAskedVersionOrOffersItsOwn) {
  auto asked = resultOf(reply(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"1999-01-01"}})"));
  EXPECT_EQ(asked, agenttest::json(R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},
      "protocolVersion":"1999-01-01","serverInfo":{"name":"tovik","version":"1"}}})"));
  // A missing version and one that is a number both lead to the responder's own version. The id
  // keeps its JSON type, text here and a number above.
  for (auto params : {R"({})", R"({"protocolVersion":5})"}) {
    auto offered = resultOf(reply(std::string(R"({"id":"x","method":"initialize","params":)") + params + "}"));
    EXPECT_EQ(*offered.get("result")->string("protocolVersion"), "2025-06-18");
    EXPECT_EQ(*offered.string("id"), "x");
  }
}

// What makes a notification is an id that is absent or null, so even tools/list gets no list
// without one. The ids 0 and "" count as present and are answered.
TEST(MCPResponder, NotificationsAreAcceptedWhateverTheirMethod) {
  EXPECT_EQ(reply(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), MCPReply::accepted());
  EXPECT_EQ(reply(R"({"method":"tools/list"})"), MCPReply::accepted());
  EXPECT_EQ(reply(R"({"method":"tools/list","id":null})"), MCPReply::accepted());
  EXPECT_EQ(*resultOf(reply(R"({"method":"ping","id":0})")).get("id"), JSONValue(0));
  EXPECT_EQ(*resultOf(reply(R"({"method":"ping","id":""})")).get("result"), JSONValue::object());
}

TEST(MCPResponder, ToolsAreListedInRouteOrder) {
  auto listed = resultOf(reply(R"({"id":2,"method":"tools/list"})"));
  const auto* tools = listed.get("result")->get("tools")->arrayValue();
  ASSERT_EQ(tools->size(), 2u);
  EXPECT_EQ((*tools)[0], agenttest::json(R"({"name":"echo","description":"Says it back",
      "inputSchema":{"type":"object","properties":{"message":{"type":"string"}}}})"));
  EXPECT_EQ(*(*tools)[1].string("name"), "calendar_add");
  auto none = resultOf(reply(R"({"id":2,"method":"tools/list"})", {}));
  EXPECT_EQ(*none.get("result")->get("tools"), JSONValue::array());
}

// With a text id the reply carries request id 3 and toolu_1 for the later answer. With no id, or
// the number 7, the caller gets an ordinary result marked isError, not a JSON-RPC error.
TEST(MCPResponder, ToolCallsWaitOnlyWithATextToolUseId) {
  EXPECT_EQ(reply(R"({"id":3,"method":"tools/call","params":{"name":"echo","_meta":{"claudecode/toolUseId":"toolu_1"}}})"),
            MCPReply::call(JSONValue(3), "toolu_1"));
  for (auto params : {R"({"name":"echo"})", R"({"name":"echo","_meta":{"claudecode/toolUseId":7}})"}) {
    auto immediate = resultOf(reply(std::string(R"({"id":3,"method":"tools/call","params":)") + params + "}"));
    EXPECT_EQ(*immediate.get("result"), agenttest::json(R"({"content":[{"type":"text",
        "text":"This tool can only be used from a Tovik conversation."}],"isError":true})"));
  }
}

TEST(MCPResponder, RejectsWhatIsNotARequest) {
  // A batch array is refused even though the request inside it is valid, and an object needs a
  // method that is text.
  for (auto body : {"", "not json", "[]", R"([{"method":"ping","id":1}])", R"({"id":1})", R"({"method":5,"id":1})"})
    EXPECT_EQ(reply(body), MCPReply::rejected(400)) << body;
}

TEST(MCPResponder, UnknownMethodsGetAJSONRPCError) {
  EXPECT_EQ(reply(R"({"id":4,"method":"resources/list"})"),
            MCPReply::json(R"({"error":{"code":-32601,"message":"Method not found"},"id":4,"jsonrpc":"2.0"})"));
}

TEST(MCPResponder, CallResults) {
  // Compared as text, so the keys must come out in alphabetical order and without spaces.
  EXPECT_EQ(MCPResponder::callResult(JSONValue(5), ToolResult{"t", "ok", false}),
            R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"ok","type":"text"}],"isError":false}})");
  // An absent result stands for a cancelled call, which is reported under the same id with isError
  // true.
  EXPECT_EQ(MCPResponder::callResult(JSONValue("k"), std::nullopt),
            R"({"id":"k","jsonrpc":"2.0","result":{"content":[{"text":"The tool call was cancelled.","type":"text"}],"isError":true}})");
}

}  // namespace
}  // namespace tovik
