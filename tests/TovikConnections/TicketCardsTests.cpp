/*
 * Checks both directions of work with a ticket tool: its input schema is turned into call
 * arguments, and the JSON it answers with is turned into cards. The argument tests expect either
 * exact JSON or no arguments at all. The parsing tests feed lists and single tickets in several
 * shapes, then compare the card's fields after cutting and escaping. No state is shared, so the
 * tests can run in any order.
 */
#include "TovikKit/connections/TicketCards.h"

#include <gtest/gtest.h>

namespace tovik {
namespace {

// The parse result is dereferenced unchecked, so the text has to be valid JSON.
JSONValue schema(const std::string& json) { return *JSONValue::parse(json); }

// A refusal becomes the word none, which no serialized object can equal, so both outcomes fit one
// expected column.
std::string serialized(const std::optional<JSONValue>& value) { return value ? value->serialized() : "none"; }

// Properties are sent only if the schema names them. No jql means no arguments, and so does a
// cloudId with an empty site. The site's path, /browse/X-1, is dropped. Expected members stand in
// alphabetical order, limit before maxResults, whatever order the schema has.
TEST(TicketCards, SearchArgumentsFollowTheSchema) {
  const std::string jql = R"("jql":"assignee = currentUser() AND statusCategory != Done ORDER BY priority DESC, updated DESC")";
  struct Row {
    const char* schema;
    const char* site;
    std::string expected;
  } rows[] = {
      {R"({"properties":{"jql":{}}})", "", "{" + jql + "}"},
      {R"({"properties":{"jql":{},"maxResults":{},"limit":{}}})", "", "{" + jql + R"(,"limit":15,"maxResults":15})"},
      {R"({"properties":{"jql":{},"cloudId":{}}})", "https://acme.atlassian.net/browse/X-1",
       R"({"cloudId":"https://acme.atlassian.net",)" + jql + "}"},
      {R"({"properties":{"jql":{},"cloudId":{}}})", "", "none"},
      {R"({"properties":{"query":{}}})", "", "none"},
      {R"({"properties":{}})", "", "none"},
      {R"({"type":"object"})", "", "none"},
  };
  for (const Row& row : rows) {
    const JSONValue s = schema(row.schema);
    EXPECT_EQ(serialized(TicketCards::searchArguments(&s, row.site)), row.expected) << row.schema;
  }
  EXPECT_FALSE(TicketCards::searchArguments(nullptr, ""));
}

TEST(TicketCards, GetterArgumentsNeedATicketKey) {
  const JSONValue both = schema(R"({"properties":{"key":{},"issue_key":{}}})");
  // With both names on offer only issue_key is filled.
  EXPECT_EQ(serialized(TicketCards::arguments(&both, "ABC-12", "")), R"({"issue_key":"ABC-12"})");
  // The whole string has to be a key: lower case, a leading zero, words around it and a one-letter
  // project are each refused.
  for (const char* key : {"abc-12", "ABC-012", "see ABC-12", "A-1"}) {
    EXPECT_FALSE(TicketCards::arguments(&both, key, "")) << key;
  }
  const JSONValue cloud = schema(R"({"properties":{"issueIdOrKey":{},"cloudId":{}}})");
  // A schema that names cloudId needs a usable site; the call is refused whole, not sent with the
  // key alone.
  EXPECT_FALSE(TicketCards::arguments(&cloud, "ABC-12", "not a site"));
  EXPECT_EQ(serialized(TicketCards::arguments(&cloud, "ABC-12", "https://acme.atlassian.net")),
            R"({"cloudId":"https://acme.atlassian.net","issueIdOrKey":"ABC-12"})");
  const JSONValue noKey = schema(R"({"properties":{"id":{}}})");
  EXPECT_FALSE(TicketCards::arguments(&noKey, "ABC-12", ""));
}

TEST(TicketCards, ListsOfTheThreeShapes) {
  const std::string issue = R"({"key":"A-1","fields":{"summary":"One"}})";
  EXPECT_EQ(TicketCards::parseList("[" + issue + "]").size(), 1u);
  EXPECT_EQ(TicketCards::parseList(R"({"issues":[)" + issue + "]}").size(), 1u);
  EXPECT_EQ(TicketCards::parseList(R"({"results":[)" + issue + "]}").size(), 1u);
  // The issues list decides by being present, even when empty, so the ticket under results is not
  // read.
  EXPECT_TRUE(TicketCards::parseList(R"({"issues":[],"results":[)" + issue + "]}").empty());
  EXPECT_TRUE(TicketCards::parseList("not json").empty());
}

TEST(TicketCards, ListSkipsUnreadableIssuesBeforeTheCut) {
  std::string list = R"([{"fields":{"summary":"no key"}},{"key":"B-1","fields":{}})";
  for (int i = 1; i <= 20; ++i) list += R"(,{"key":"C-)" + std::to_string(i) + R"(","summary":"S"})";
  // Of 22 entries the first two make no card. Skipping them and then cutting at 15 ends at C-15;
  // cutting first would end at C-13.
  const auto cards = TicketCards::parseList(list + "]");
  ASSERT_EQ(cards.size(), 15u);
  EXPECT_EQ(cards.front().key, "C-1");
  EXPECT_EQ(cards.back().key, "C-15");
}

TEST(TicketCards, ReadsTheJiraShape) {
  const auto card = TicketCards::parse(R"({"issue":{"key":"WEB-7","fields":{
      "summary":"Fix login","status":{"name":"In Progress"},"issuetype":{"name":"Bug"},
      "priority":{"name":"High"},"assignee":{"displayName":"Ana"},"reporter":{"display_name":"Bo"},
      "updated":"2026-12-01T10:20:30.000+0000","labels":["web",3,"auth"],
      "description":{"type":"doc","content":[
        {"type":"paragraph","content":[{"type":"text","text":"Hello "},{"type":"mention","attrs":{"text":"@Ana"}}]},
        {"type":"paragraph"},{"type":"paragraph"},{"type":"paragraph"},{"type":"paragraph"},{"type":"paragraph"},
        {"type":"bulletList","content":[
          {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"one"}]}]},
          {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"two"}]}]}]}]}}}})",
                                       "WEB-7");
  ASSERT_TRUE(card);
  EXPECT_EQ(card->key, "WEB-7");
  EXPECT_EQ(card->title, "Fix login");
  EXPECT_EQ(card->status, "In Progress");
  EXPECT_EQ(card->type, "Bug");
  EXPECT_EQ(card->priority, "High");
  EXPECT_EQ(card->assignee, "Ana");
  EXPECT_EQ(card->reporter, "Bo");
  EXPECT_EQ(card->updated, "2026-12-01");
  EXPECT_EQ(card->labels, (std::vector<std::string>{"web", "auth"}));
  // The empty paragraphs fold into one blank line, the mention gives its own text, and each list
  // item becomes a dash line.
  EXPECT_EQ(card->description, "Hello @Ana\n\n- one\n- two");
}

TEST(TicketCards, ReadsFlatShapesAndFallsBack) {
  // The ticket has no key, so it takes the one passed in. A date without its day is left empty,
  // not shown in part.
  const auto flat = TicketCards::parse(R"([{"summary":"Flat","issue_type":"Task","updated":"2026-12"}])", "X-9");
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->key, "X-9");
  EXPECT_EQ(flat->type, "Task");
  EXPECT_EQ(flat->updated, "");
  EXPECT_FALSE(TicketCards::parse("[]", "X-9"));
  EXPECT_FALSE(TicketCards::parse(R"({"key":"X-9","fields":{"summary":""}})", "X-9"));
  EXPECT_FALSE(TicketCards::parse("plain prose", "X-9"));
}

TEST(TicketCards, LongDescriptionsAreCut) {
  // The card is dereferenced unchecked, so the summary must not be empty: without one parse gives
  // no card.
  auto cardWith = [](const std::string& description) {
    JSONValue issue = JSONValue::object({{"summary", "S"}, {"description", description}});
    return TicketCards::parse(issue.serialized(), "K-1")->description;
  };
  const std::string exact(6000, 'a');
  EXPECT_EQ(cardWith(exact), exact);
  EXPECT_EQ(cardWith(std::string(6001, 'a')), exact + "\u2026");
  // 6100 characters: the first 6000 hold the a's, the break and 5899 b's. The cut goes back to the
  // break, which stays before the ellipsis.
  const std::string withBreak = std::string(100, 'a') + "\n" + std::string(5999, 'b');
  EXPECT_EQ(cardWith(withBreak), std::string(100, 'a') + "\n\u2026");
}

// A service's fields show what they hold: an override cannot turn a name around, and a control
// character is seen, in every field a card shows.
TEST(TicketCards, FieldsShowTheirControlCharacters) {
  // U+202E draws what follows right to left until U+202C, so fdp.exe would look like exe.pdf.
  const std::string odd = "invoice_\u202Efdp.exe\u202C\u0007";
  const std::string shown = "invoice_<U+202E>fdp.exe<U+202C><U+0007>";
  const auto card = TicketCards::parse(
      JSONValue::object({{"key", "K-1\u001B"},
                         {"fields", JSONValue::object({{"summary", "Pay " + odd},
                                                       {"status", JSONValue::object({{"name", odd}})},
                                                       {"priority", JSONValue::object({{"name", odd}})},
                                                       {"assignee", JSONValue::object({{"displayName", odd}})},
                                                       {"reporter", JSONValue::object({{"displayName", odd}})},
                                                       {"issuetype", JSONValue::object({{"name", odd}})},
                                                       {"labels", JSONValue::array({odd})},
                                                       {"description", "Line one\n" + odd}})}})
          .serialized(),
      "K-1");
  ASSERT_TRUE(card);
  EXPECT_EQ(card->title, "Pay " + shown);
  // The ticket's own key is used, not the K-1 passed in, though the two differ.
  EXPECT_EQ(card->key, "K-1<U+001B>");
  for (const std::string* field : {&card->status, &card->priority, &card->assignee, &card->reporter, &card->type}) {
    EXPECT_EQ(*field, shown);
  }
  EXPECT_EQ(card->labels, std::vector<std::string>{shown});
  // The line break is a control character too, but a description keeps it as it is.
  EXPECT_EQ(card->description, "Line one\n" + shown);
}

}  // namespace
}  // namespace tovik
