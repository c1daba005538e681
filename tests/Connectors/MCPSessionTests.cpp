/*
 * Drives MCPSession through a scripted transport and compares the requests it sends, the tools it
 * lists and the errors it returns with literal values. FakeService keeps the pages and the call
 * result; its handler reads them while a session runs, so the service has to outlive its session.
 * The record of sent messages is shared with the transport and is read after the calls. The
 * resultText tests need no session, since that function turns a result straight into text or an
 * error.
 */
#include "Connectors/MCPSession.h"

#include <gtest/gtest.h>

#include "AssistantCore/Text.h"
#include "ScriptedTransport.h"

namespace tovik {
namespace {

using test::ScriptedTransport;

// A service whose tools/list pages come from `pages` (cursor "p1", "p2", ... names the page).
struct FakeService {
  // Needs at least one page before a session starts: with none, size() - 1 wraps around, the clamp
  // in the handler has no effect and at() throws.
  std::vector<JSONValue> pages;  // each a whole "tools/list" result
  JSONValue callResult = JSONValue::object({{"content", JSONValue::array()}});
  // Shared with the transport, so the sent messages can still be read when the session was a
  // temporary that is already destroyed.
  std::shared_ptr<ScriptedTransport::Record> record = std::make_shared<ScriptedTransport::Record>();

  std::unique_ptr<MCPSession> session() {
    // Captures this, so pages and callResult are looked up at each request, not when the session
    // is made. Moving or destroying the service under a live session would leave the handler with
    // a dangling pointer.
    auto handler = [this](const JSONValue& request) -> std::expected<std::optional<JSONValue>, MCPError> {
      const std::string method = *request.string("method");
      if (method == "initialize") return ScriptedTransport::reply(request, JSONValue::object());
      if (method == "tools/list") {
        // A list request without params asks for the first page. Otherwise the letter is cut off
        // the cursor and the rest is the index: "p1" gives 1, the second element of pages.
        size_t page = 0;
        if (const JSONValue* params = request.get("params")) {
          page = std::stoul(params->string("cursor")->substr(1));
        }
        // A cursor past the end gets the last page again, so a last page that names a next cursor
        // makes the listing endless.
        return ScriptedTransport::reply(request, pages.at(std::min(page, pages.size() - 1)));
      }
      return ScriptedTransport::reply(request, callResult);
    };
    return std::make_unique<MCPSession>(std::make_unique<ScriptedTransport>(handler, record));
  }
  std::vector<JSONValue> sent() {
    // The copy is made under the lock, so callers can go through it without holding the lock.
    std::lock_guard guard(record->lock);
    return record->sent;
  }
};

JSONValue toolEntry(const char* name) { return JSONValue::object({{"name", name}}); }

TEST(MCPSession, HandshakeThenPagesWithNumberedRequests) {
  FakeService service;
  // The cursor "p1" leads to the second page, whose null cursor ends the listing. The session has
  // to treat null like a missing cursor, or a third list request would go out.
  service.pages = {JSONValue::object({{"tools", JSONValue::array({toolEntry("a")})}, {"nextCursor", "p1"}}),
                   JSONValue::object({{"tools", JSONValue::array({toolEntry("b")})}, {"nextCursor", nullptr}})};
  auto session = service.session();
  auto tools = session->start();
  ASSERT_TRUE(tools.has_value());
  ASSERT_EQ(tools->size(), 2u);
  EXPECT_EQ((*tools)[1].name, "b");
  ASSERT_TRUE(session->call("a", JSONValue::object({{"x", 1}})).has_value());

  auto sent = service.sent();
  // Two handshake messages, two lists and one call. The notification carries no id and uses up no
  // number, so the first list has id 2. The literals below have their keys in sorted order.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].serialized(),
            R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},"clientInfo":{"name":"Tovik","version":"1"},"protocolVersion":"2025-06-18"}})");
  EXPECT_EQ(sent[1].serialized(), R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(sent[2].serialized(), R"({"id":2,"jsonrpc":"2.0","method":"tools/list"})");
  EXPECT_EQ(sent[3].serialized(), R"({"id":3,"jsonrpc":"2.0","method":"tools/list","params":{"cursor":"p1"}})");
  EXPECT_EQ(sent[4].serialized(),
            R"({"id":4,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"x":1},"name":"a"}})");
}

TEST(MCPSession, EndlessCursorsStopAfterTwentyPagesAndEmptyCursorCounts) {
  FakeService service;
  for (int i = 0; i < 30; ++i) {
    // Page i names page i + 1, so none of the 30 pages ends the listing by itself and the
    // session's own limit has to.
    service.pages.push_back(JSONValue::object(
        {{"tools", JSONValue::array({toolEntry("t")})}, {"nextCursor", i == 0 ? std::string("p1") : "p" + std::to_string(i + 1)}}));
  }
  auto tools = service.session()->start();
  ASSERT_TRUE(tools.has_value());
  // One tool from each page read. They share the name "t", so the count also shows that equal
  // names are not merged.
  EXPECT_EQ(tools->size(), 20u);
  EXPECT_EQ(service.sent().size(), 22u);  // initialize, initialized, 20 lists
}

TEST(MCPSession, ToolEntriesAreReadLeniently) {
  FakeService service;
  // The first three entries have an empty, missing or non-string name and are dropped without
  // failing the list. The other three stay in their order, including the second "r".
  service.pages = {JSONValue::parse(R"({"tools":[
      {"name":""}, {"description":"no name"}, {"name":7},
      {"name":"s","inputSchema":"x","annotations":{"readOnlyHint":"true","destructiveHint":true}},
      {"name":"r","description":"d","inputSchema":{"type":"object","properties":{}},"annotations":{"readOnlyHint":true}},
      {"name":"r"}]})").value()};
  auto tools = service.session()->start();
  ASSERT_TRUE(tools.has_value());
  ASSERT_EQ(tools->size(), 3u);
  // The name fills in for the missing title, and a schema that is not an object becomes the plain
  // object schema. The hint given as the string "true" counts as false, while the real boolean is
  // taken.
  EXPECT_EQ((*tools)[0], (MCPTool{"s", "s", "", JSONValue::object({{"type", "object"}}), false, true}));
  EXPECT_TRUE((*tools)[1].readOnly);
  EXPECT_EQ((*tools)[1].description, "d");
  EXPECT_EQ((*tools)[2].name, "r");
}

// With fails set, text is the expected error text, otherwise the expected result. The name becomes
// part of the test's name, so it must be unique and made of letters, digits and underscores.
struct ResultRow {
  const char* name;
  const char* result;
  bool fails;
  std::string text;
};

class ResultTextTest : public ::testing::TestWithParam<ResultRow> {};

TEST_P(ResultTextTest, BecomesOneText) {
  auto result = MCPSession::resultText(JSONValue::parse(GetParam().result).value());
  if (GetParam().fails) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), MCPError::toolFailed(GetParam().text));
  } else {
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, GetParam().text);
  }
}

// Texts come before the notes on images and sounds, whatever their order in the content. In the
// second row "body" and the empty text are joined by a line break, giving "body\n", and the other
// items add nothing. Structured content is used when the content list is empty, even if it is
// null. An isError that is not a real boolean does not make the result a failure.
INSTANTIATE_TEST_SUITE_P(
    Rows, ResultTextTest,
    ::testing::Values(
        ResultRow{"texts_before_notes", R"({"content":[{"type":"image"},{"type":"text","text":"hi"},{"type":"audio"}]})",
                  false, "hi\n[An image was returned; it cannot be shown here.]\n[A sound was returned; it cannot be played here.]"},
        ResultRow{"resources_and_links",
                  R"({"content":[{"type":"resource","resource":{"text":"body"}},{"type":"resource","resource":{}},{"type":"resource_link","uri":""},{"type":"text","text":""},{"type":7},{"type":"other","text":"x"}]})",
                  false, "body\n"},
        ResultRow{"empty_content", R"({"content":[]})", false, ""},
        ResultRow{"structured_sorted", R"({"content":[],"structuredContent":{"b":1,"a":"x/y"}})", false, R"({"a":"x/y","b":1})"},
        ResultRow{"structured_null", R"({"content":[],"structuredContent":null})", false, "null"},
        ResultRow{"is_error_true", R"({"content":[{"type":"text","text":"bad"}],"isError":true})", true, "bad"},
        ResultRow{"is_error_string", R"({"content":[{"type":"text","text":"ok"}],"isError":"true"})", false, "ok"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MCPSession, LongTextsAreCutAt40000Characters) {
  const std::string exact(40000, 'x');
  // "é" as e + combining accent: two scalars, one character.
  std::string longer;
  // One character more than the limit. Each is three bytes and two scalars, so a cut that counted
  // either of those would end far too early.
  for (int i = 0; i < 40001; ++i) longer += "e\u0301";
  auto whole = MCPSession::resultText(JSONValue::object({{"content", JSONValue::array({JSONValue::object({{"type", "text"}, {"text", exact}})})}}));
  EXPECT_EQ(*whole, exact);
  auto cut = MCPSession::resultText(JSONValue::object({{"content", JSONValue::array({JSONValue::object({{"type", "text"}, {"text", longer}})})}}));
  // The 13 are the ellipsis, a space and the 11 characters of "(shortened)"; they come on top of
  // the 40000 that are kept.
  EXPECT_EQ(text::characterCount(*cut), 40000u + 13u);
  EXPECT_TRUE(cut->ends_with("e\u0301\u2026 (shortened)"));
}

TEST(MCPSession, ErrorRepliesAndEmptyReplies) {
  struct Row {
    const char* reply;
    MCPError error;
  };
  // An error key decides even beside a result, and even when its value is null. A message that is
  // missing or not a string becomes "error". With neither key the reply is unusable.
  const Row rows[] = {
      {R"({"id":1,"error":{"code":-32601,"message":"Method not found"},"result":{}})", MCPError::server("Method not found")},
      {R"({"id":1,"error":null})", MCPError::server("error")},
      {R"({"id":1,"error":{"message":5}})", MCPError::server("error")},
      {R"({"id":1})", MCPError::badReply()},
  };
  for (const auto& row : rows) {
    // The same reply answers whatever is sent, so start() already fails at its first request,
    // whose id is 1 like the one in the rows.
    MCPSession session(std::make_unique<test::ScriptedTransport>(
        [&](const JSONValue&) -> std::expected<std::optional<JSONValue>, MCPError> { return JSONValue::parse(row.reply).value(); }));
    auto result = session.start();
    ASSERT_FALSE(result.has_value()) << row.reply;
    EXPECT_EQ(result.error(), row.error) << row.reply;
  }
  // The transport succeeds here but brings no message, which a call that waits for an answer must
  // report as a bad reply.
  MCPSession silent(std::make_unique<test::ScriptedTransport>(
      [](const JSONValue&) -> std::expected<std::optional<JSONValue>, MCPError> { return std::optional<JSONValue>(); }));
  EXPECT_EQ(silent.call("x", JSONValue()).error(), MCPError::badReply());
  // A failure of the transport itself comes out of start() unchanged, text included; sign-in
  // depends on that text.
  MCPSession refused(std::make_unique<test::ScriptedTransport>(
      [](const JSONValue&) -> std::expected<std::optional<JSONValue>, MCPError> { return std::unexpected(MCPError::unauthorized("Bearer")); }));
  EXPECT_EQ(refused.start().error(), MCPError::unauthorized("Bearer"));
}

}  // namespace
}  // namespace tovik
