/*
 * Pins how conversations turn into JSON text and back, and how their blocks behave when copied. A
 * message holds a role and a list of content blocks; toJSON and fromJSON convert a single one,
 * serializeConversation and parseConversation a whole list as text. In JSON a block is an object
 * with one member named after its case, and the payload sits inside under "_0". Writing is held to
 * exact text, while reading allows any member order and unknown members but refuses missing or
 * mistyped fields with an error.
 */
#include "AssistantCore/Message.h"

#include <gtest/gtest.h>

namespace tovik {
namespace {

// Feeds both the round trip and the copy test, so a kind of block left out here is missed by both.
// The quotes in the file name and the slash in the signature put the string writer to work as
// well.
Message everyBlock() {
  return Message{Message::Role::assistant,
                 {ContentBlock::text("Hello"), ContentBlock::toolCall(ToolCall{"c1", "web_search", JSONValue::object({{"q", "x"}})}),
                  ContentBlock::toolResult(ToolResult{"c1", "found", false}),
                  ContentBlock::providerData(JSONValue::object({{"type", "thinking"}, {"signature", "s/1"}})),
                  ContentBlock::context("Today is Sunday."),
                  ContentBlock::attachment(Attachment{Attachment::Kind::pdf, "a \"b\".pdf", "application/pdf", "/x/a.pdf", 3})}};
}

TEST(Message, EveryBlockRoundTripsExactly) {
  const Message m = everyBlock();
  auto back = Message::fromJSON(m.toJSON());
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, m);
  // The second message has no blocks; it must come back as an empty list, not as a failure.
  auto conversation = parseConversation(serializeConversation({m, Message{Message::Role::user, {}}}));
  ASSERT_TRUE(conversation.has_value());
  EXPECT_EQ(conversation->at(0), m);
  EXPECT_TRUE(conversation->at(1).content.empty());
}

TEST(Message, WritesTheCaseWrapperForm) {
  Message m{Message::Role::user,
            {ContentBlock::text("hi"), ContentBlock::toolCall(ToolCall{"c", "t", nullptr}),
             ContentBlock::toolResult(ToolResult{"c", "out", true})}};
  // Members are sorted at each level, so content comes before role although the struct takes the
  // role first. Null arguments are written out rather than dropped, because a tool call without
  // that member is refused on reading.
  EXPECT_EQ(serializeConversation({m}),
            R"([{"content":[{"text":{"_0":"hi"}},{"toolCall":{"_0":{"arguments":null,"id":"c","name":"t"}}},)"
            R"({"toolResult":{"_0":{"callID":"c","isError":true,"output":"out"}}}],"role":"user"}])");
  EXPECT_EQ(serializeConversation({Message{Message::Role::assistant, {}}}), R"([{"content":[],"role":"assistant"}])");
}

TEST(Message, ReadsMembersInAnyOrderIgnoringUnknownOnes) {
  // The first block has an unknown member beside text and is still read, since only known cases
  // count toward the one allowed.
  auto m = parseConversation(R"([ {"extra":1, "content":[
      {"text":{"_0":"a","more":2},"unknownCase":{}},
      {"providerData":{"_0":{"z":1,"a":[true]}}},
      {"toolCall":{"_0":{"name":"t","arguments":null,"id":"c"}}},
      {"attachment":{"_0":{"kind":"image","name":"n","mediaType":"image/png","path":"/p","pages":null}}}
    ], "role":"assistant"} ])");
  ASSERT_TRUE(m.has_value()) << m.error().message;
  const auto& blocks = m->at(0).content;
  EXPECT_EQ(blocks[0], ContentBlock::text("a"));
  EXPECT_EQ(blocks[1], ContentBlock::providerData(JSONValue::object({{"a", JSONValue::array({true})}, {"z", 1}})));
  EXPECT_EQ(blocks[2], ContentBlock::toolCall(ToolCall{"c", "t", JSONValue()}));
  // A null page count reads the same as none.
  EXPECT_FALSE(blocks[3].attachmentValue()->pages);
}

TEST(Message, DecodingFailures) {
  // Two known cases, no member at all and a lone unknown member give the same error, because in
  // each the number of known cases is not one.
  const std::string invalidKeys = "Invalid number of keys found, expected one.";
  struct Row {
    const char* name;
    const char* json;
    std::string message;  // empty: any message
  };
  // Payloads are not converted to fit: 1 is no flag for isError, 1 is no string for an id, and 1.5
  // is no page count. Arguments may be null, but the member must be there.
  const Row rows[] = {
      {"two case members", R"({"text":{"_0":"a"},"context":{"_0":"b"}})", invalidKeys},
      {"empty block", R"({})", invalidKeys},
      {"only an unknown member", R"({"image":{"_0":"a"}})", invalidKeys},
      {"bare string payload", R"({"text":"a"})", ""},
      {"missing _0", R"({"text":{"0":"a"}})", ""},
      {"text payload of wrong type", R"({"context":{"_0":5}})", ""},
      {"tool result without isError", R"({"toolResult":{"_0":{"callID":"c","output":"o"}}})", ""},
      {"tool result isError not a flag", R"({"toolResult":{"_0":{"callID":"c","output":"o","isError":1}}})", ""},
      {"tool call without arguments", R"({"toolCall":{"_0":{"id":"c","name":"t"}}})", ""},
      {"tool call id not a string", R"({"toolCall":{"_0":{"id":1,"name":"t","arguments":{}}}})", ""},
      {"attachment of unknown kind",
       R"({"attachment":{"_0":{"kind":"video","name":"n","mediaType":"m","path":"/p"}}})", ""},
      {"attachment without path", R"({"attachment":{"_0":{"kind":"text","name":"n","mediaType":"m"}}})", ""},
      {"attachment pages not whole", R"({"attachment":{"_0":{"kind":"pdf","name":"n","mediaType":"m","path":"/p","pages":1.5}}})", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto block = JSONValue::parse(row.json);
    // The row must be valid JSON, so that the failure below comes from decoding the block and not
    // from parsing.
    ASSERT_TRUE(block.has_value());
    auto decoded = ContentBlock::fromJSON(*block);
    ASSERT_FALSE(decoded.has_value());
    if (!row.message.empty()) {
      EXPECT_EQ(decoded.error().message, row.message);
    }
    // One bad block fails the whole conversation.
    std::string file = R"([{"role":"user","content":[{"text":{"_0":"fine"}}]},{"role":"user","content":[)" +
                       std::string(row.json) + "]}]";
    EXPECT_FALSE(parseConversation(file).has_value());
  }
}

TEST(Message, MessageLevelFailures) {
  // Covers an unknown or missing role, missing content, content that is no list, a top level that
  // is no list, an element that is no object, and cut-off JSON. The last entry shows that role
  // names are case-sensitive.
  for (const char* bad : {R"([{"role":"system","content":[]}])", R"([{"role":"user"}])", R"([{"content":[]}])",
                          R"([{"role":"user","content":{}}])", R"({"role":"user","content":[]})", R"([1])", "[",
                          R"([{"role":"User","content":[]}])"}) {
    EXPECT_FALSE(parseConversation(bad).has_value()) << bad;
  }
  EXPECT_EQ(Message::roleFromText("assistant"), Message::Role::assistant);
  EXPECT_FALSE(Message::roleFromText("system"));
}

TEST(Message, EqualityIsFieldByField) {
  EXPECT_NE(ToolCall("a", "t", nullptr), ToolCall("b", "t", nullptr));
  // The same letters in a different kind of block are not equal.
  EXPECT_NE(ContentBlock::text("x"), ContentBlock::context("x"));
  // Provider data compares as JSON values, so the order of keys in the text does not matter.
  EXPECT_EQ(ContentBlock::providerData(*JSONValue::parse(R"({"a":1,"b":2})")),
            ContentBlock::providerData(*JSONValue::parse(R"({"b":2,"a":1})")));
  EXPECT_NE((TokenUsage{1, 2}), (TokenUsage{2, 1}));
}

TEST(Message, ToolDefinitionRoundTrips) {
  ToolDefinition d{"project_edit", "Edits a file.", JSONValue::object({{"type", "object"}})};
  auto back = ToolDefinition::fromJSON(d.toJSON());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, d);
  // A name and a description alone are refused: the third field, the object given above, is
  // required.
  EXPECT_FALSE(ToolDefinition::fromJSON(JSONValue::object({{"name", "x"}, {"description", "y"}})).has_value());
}

// A history is copied for every save and every turn: the copies share each block's payload,
// and a change to one copy (the cut-short mark on a kept reply) never shows in another.
TEST(Message, CopiesShareBlocksUntilOneChanges) {
  // The second message holds a text of 1,048,576 letters, the kind of payload that would be costly
  // to duplicate for each copy.
  const std::vector<Message> history{everyBlock(), Message{Message::Role::user, {ContentBlock::text(std::string(1 << 20, 'x'))}}};
  std::vector<Message> copy = history;
  for (size_t m = 0; m < history.size(); ++m) {
    for (size_t b = 0; b < history[m].content.size(); ++b) {
      EXPECT_TRUE(copy[m].content[b].sharesPayload(history[m].content[b])) << m << "/" << b;
      // textValue gives a pointer, so this asks for the very same string in memory, not just for
      // equal letters.
      EXPECT_EQ(copy[m].content[b].textValue(), history[m].content[b].textValue());
    }
  }
  *copy[1].content[0].mutableText() += " cut";
  // The changed block got a string of its own before " cut" was added: the original keeps
  // 1,048,576 letters and the copy has 1,048,580.
  EXPECT_EQ(history[1].content[0].textValue()->size(), size_t{1} << 20);
  EXPECT_EQ(copy[1].content[0].textValue()->size(), (size_t{1} << 20) + 4);
  EXPECT_FALSE(copy[1].content[0].sharesPayload(history[1].content[0]));
  EXPECT_NE(copy, history);
  // A block no other copy holds is changed in place.
  const std::string* own = copy[1].content[0].textValue();
  *copy[1].content[0].mutableText() += "!";
  // The address compared is that of the string object, which stays the same even if appending
  // moves its letters. A different address would mean the block was copied again for an edit
  // nobody else could see.
  EXPECT_EQ(copy[1].content[0].textValue(), own);
  // Changing one message's block leaves the other message of the copy equal to the original.
  EXPECT_EQ(copy[0], history[0]);
}

}  // namespace
}  // namespace tovik
