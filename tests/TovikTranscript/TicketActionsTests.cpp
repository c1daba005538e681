/*
 * Checks how a tool call that changes a Jira ticket is put into words for the user, and how the
 * spoken reply is read. The tool's name decides whether the call is a change; its arguments then
 * give a title and an optional detail, with transition ids looked up in a map of the kind that
 * transitionNames gathers from tool results. TicketAction::question joins title and detail into
 * the sentence to speak, and SpokenAnswer::parse sorts the reply into yes, no or other. Each stage
 * is tested by itself.
 */
#include "TovikKit/transcript/TicketActions.h"

#include <gtest/gtest.h>

#include "AssistantCore/Text.h"
#include "TovikKit/transcript/SpokenAnswer.h"

namespace tovik {
namespace {

// `json` must be valid, since the parse result is dereferenced at once.
ToolCall call(std::string name, std::string_view json) { return ToolCall{"id", std::move(name), *JSONValue::parse(json)}; }

// Matching is case-sensitive, and a prefix counts only if an underscore ends it. Deleting an issue
// is a ticket change yet has no kind, so the two checks are not interchangeable.
TEST(TicketActions, NamesMatchExactlyOrAfterAnUnderscore) {
  EXPECT_TRUE(TicketActions::isTicketChange("addcommenttojiraissue"));
  EXPECT_TRUE(TicketActions::isTicketChange("jira_addcommenttojiraissue"));
  EXPECT_TRUE(TicketActions::isTicketChange("my_jira_deletejiraissue"));
  EXPECT_FALSE(TicketActions::isTicketChange("xaddcommenttojiraissue"));
  EXPECT_FALSE(TicketActions::isTicketChange("getjiraissue"));
  EXPECT_FALSE(TicketActions::isTicketChange("jira_AddCommentToJiraIssue"));
  EXPECT_FALSE(TicketActions::hasKind("jira_deletejiraissue"));
  EXPECT_TRUE(TicketActions::listsTransitions("atl_gettransitionsforjiraissue"));
  EXPECT_TRUE(TicketActions::listsTransitions("listjiraissuetransitions"));
  EXPECT_FALSE(TicketActions::listsTransitions("transitionjiraissue"));
  EXPECT_EQ(TicketActions::action(call("getjiraissue", R"({"issueKey":"ABC-1"})"), {}), std::nullopt);
}

// The label becomes part of the test's name, so it must be unique and free of spaces and
// punctuation. An empty `detail` means the action has none.
struct ActionRow {
  const char* label;
  const char* tool;
  const char* args;
  const char* title;
  std::optional<std::string> detail;
};

class TicketActionTable : public testing::TestWithParam<ActionRow> {};

// The map serves the transition rows: id 31 reads as Done, the number 41 finds the key "41", and
// the unknown 99 gives the general title. A name in the call itself wins, so Blocked is used
// although its id is 31.
TEST_P(TicketActionTable, WordsTheChange) {
  const auto& row = GetParam();
  std::map<std::string, std::string> transitions{{"31", "Done"}, {"41", "In Review"}};
  auto action = TicketActions::action(call(row.tool, row.args), transitions);
  ASSERT_TRUE(action.has_value());
  EXPECT_EQ(action->title, row.title);
  EXPECT_EQ(action->detail, row.detail);
}

// The key may come under several names or as a number, and without one the title says "the
// ticket". A comment or worklog id turns adding into changing. Edited fields are listed
// alphabetically: plain text is quoted, while numbers, names and lists are not. A component
// without a name is skipped, and `flag`, being true, is listed without a value.
INSTANTIATE_TEST_SUITE_P(
    Table, TicketActionTable,
    testing::Values(
        ActionRow{"comment", "jira_addcommenttojiraissue", R"({"issueIdOrKey":"ABC-12","commentBody":" Looks good "})",
                  "Comment on ABC-12", "Looks good"},
        ActionRow{"commentBlankBody", "addcommenttojiraissue", R"({"issueKey":"ABC-12","commentBody":"   "})",
                  "Comment on ABC-12", std::nullopt},
        ActionRow{"commentFallsToBody", "addcommenttojiraissue", R"({"issueKey":"ABC-12","commentBody":"","body":"b"})",
                  "Comment on ABC-12", "b"},
        ActionRow{"commentEdit", "addoreditjiraissuecomment", R"({"issueKey":"ABC-12","commentId":7,"comment":"c"})",
                  "Change a comment on ABC-12", "c"},
        ActionRow{"transitionByName", "transitionjiraissue",
                  R"({"issueKey":"ABC-12","transition":{"name":"Blocked","id":"31"}})", "Move ABC-12 to Blocked",
                  std::nullopt},
        ActionRow{"transitionByID", "transitionjiraissue", R"({"issueKey":"ABC-12","transition":{"id":"31"}})",
                  "Move ABC-12 to Done", std::nullopt},
        ActionRow{"transitionByNumericID", "transitionjiraissue", R"({"issueKey":"ABC-12","transitionId":41})",
                  "Move ABC-12 to In Review", std::nullopt},
        ActionRow{"transitionUnknownID", "transitionjiraissue", R"({"issueKey":"ABC-12","transitionId":"99"})",
                  "Change the status of ABC-12", std::nullopt},
        ActionRow{"worklogNoTime", "addworklogtojiraissue", R"({"issueKey":"ABC-12"})", "Log time on ABC-12",
                  std::nullopt},
        ActionRow{"worklogChange", "addoreditjiraissueworklog",
                  R"({"issueKey":"ABC-12","worklogId":"5","timeSpent":"1h","commentBody":"meeting"})",
                  "Change logged time on ABC-12 to 1 hour", "meeting"},
        ActionRow{"worklogNew", "addworklogtojiraissue", R"({"issueKey":"ABC-12","timeSpent":"2h 30m"})",
                  "Log 2 hours 30 minutes on ABC-12", std::nullopt},
        ActionRow{"numericKey", "editjiraissue", R"({"issueId":10042})", "Edit 10042", std::nullopt},
        ActionRow{"noKey", "editjiraissue", R"({"fields":{}})", "Edit the ticket", std::nullopt},
        ActionRow{"editFields", "editjiraissue",
                  R"({"key":"ABC-12","fields":{"summary":"New title","duedate":"2025-01-31","priority":{"name":"High"},
                      "labels":["a","b"],"flag":true,"story_points":5,"components":[{"name":"UI"},{"id":"9"}]}})",
                  "Edit ABC-12",
                  "components to UI; due date to \u201C2025-01-31\u201D; flag; labels to a, b; priority to High; "
                  "story_points to 5; summary to \u201CNew title\u201D"},
        ActionRow{"createEpic", "createjiraissue", R"({"issueTypeName":"Epic","summary":"Big"})", "Create an Epic",
                  "Big"},
        ActionRow{"createTaskInProject", "createjiraissue", R"({"issueType":"task","projectKey":"ABC"})",
                  "Create a task in ABC", std::nullopt},
        ActionRow{"createPlain", "createjiraissue", R"({})", "Create a ticket", std::nullopt}),
    [](const testing::TestParamInfo<ActionRow>& info) { return std::string(info.param.label); });

// 120 characters is the longest summary that is still quoted; at 121 only the field's name
// remains.
TEST(TicketActions, LongSummaryIsListedWithoutItsValue) {
  std::string summary(121, 's');
  auto action = TicketActions::action(
      ToolCall{"i", "editjiraissue", JSONValue::object({{"fields", JSONValue::object({{"summary", summary}})}})}, {});
  ASSERT_TRUE(action);
  EXPECT_EQ(action->detail, "summary");
  std::string exact(120, 's');
  action = TicketActions::action(
      ToolCall{"i", "editjiraissue", JSONValue::object({{"fields", JSONValue::object({{"summary", exact}})}})}, {});
  EXPECT_EQ(action->detail, "summary to \u201C" + exact + "\u201D");
}

// Units are read in either case and numbers are kept as written, so "1" takes the singular but
// "1.0" the plural. Text that is no duration comes back unchanged.
TEST(TicketActions, Durations) {
  struct Row {
    const char* text;
    const char* words;
  } rows[] = {{"2h 30m", "2 hours 30 minutes"}, {"1d", "1 day"},     {"1.5h", "1.5 hours"}, {"45min", "45 minutes"},
              {"1W 2D", "1 week 2 days"},        {"1.0h", "1.0 hours"}, {"soon", "soon"},       {"", ""}};
  for (const auto& row : rows) EXPECT_EQ(TicketActions::duration(row.text), row.words) << row.text;
}

TEST(TicketActions, TransitionNamesFromToolResults) {
  // The target status in `to` wins over the transition's own name, so 11 is Backlog. Entry 31 has
  // only an id and a name, without `to`, `hasScreen` or `isAvailable`, and is left out. Numeric
  // ids become text, and the later of the two entries for 41 wins.
  auto names = TicketActions::transitionNames(
      R"(Here are the transitions: {"transitions":[{"id":"11","name":"To Do","to":{"name":"Backlog"}},)"
      R"({"id":21,"name":"In Progress","hasScreen":false},{"id":"31","name":"Done"},)"
      R"({"id":"41","name":"Old","isAvailable":true},{"id":"41","name":"New","isAvailable":true}]})");
  EXPECT_EQ(names, (std::map<std::string, std::string>{{"11", "Backlog"}, {"21", "In Progress"}, {"41", "New"}}));

  // Prose with a stray bracket before the JSON: the next opening that parses wins.
  EXPECT_EQ(TicketActions::transitionNames(R"(see [docs] then [{"id":"5","name":"Go","to":{}}])"),
            (std::map<std::string, std::string>{{"5", "Go"}}));
  EXPECT_TRUE(TicketActions::transitionNames("no json here").empty());

  // The list sits after the ninth opening: not searched.
  std::string late = "{ { { { { { { { " + std::string(R"([{"id":"1","name":"X","to":{"name":"Y"}}])");
  EXPECT_TRUE(TicketActions::transitionNames(late).empty());
  // Seven stray braces make the list's bracket the eighth opening, the last one tried; the eight
  // above made it the ninth.
  std::string inTime = "{ { { { { { { " + std::string(R"([{"id":"1","name":"X","to":{"name":"Y"}}])");
  EXPECT_EQ(TicketActions::transitionNames(inTime).size(), 1u);
}

TEST(TicketAction, SpokenQuestion) {
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((TicketAction{"Move ABC-1 to Done", std::nullopt}).question(), "Move ABC-1 to Done. Shall I go ahead?");
  EXPECT_EQ((TicketAction{"Comment on ABC-1", std::string()}).question(), "Comment on ABC-1. Shall I go ahead?");
  EXPECT_EQ((TicketAction{"Comment on ABC-1", std::string("Hi")}).question(), "Comment on ABC-1: Hi. Shall I go ahead?");
  std::string exact(400, 'x');
  EXPECT_EQ((TicketAction{"T", exact}).question(), "T: " + exact + ". Shall I go ahead?");
  // One character over the limit of 400 cuts the detail and puts the notice in place of the full
  // stop.
  std::string over = exact + "y";
  EXPECT_EQ((TicketAction{"T", over}).question(), "T: " + exact + "… the rest is on screen. Shall I go ahead?");
  // The cut counts characters, not bytes.
  std::string accents;
  // In UTF-8 these 401 characters take 802 bytes, so a cut at 400 bytes would keep only 200 of
  // them.
  for (int i = 0; i < 401; ++i) accents += "é";
  EXPECT_EQ(text::characterCount((TicketAction{"T", accents}).question()),
            text::characterCount("T: ") + 400 + text::characterCount("… the rest is on screen. Shall I go ahead?"));
}

// Case, punctuation and outer spaces do not matter, but the whole reply must be a known phrase: a
// yes with a change attached is other, and so is "go" alone, while "do it" is yes. Other keeps the
// trimmed text with its case, so " 42 " gives "42" and an empty reply gives empty text.
TEST(SpokenAnswer, ReadsYesNoAndOther) {
  struct Row {
    const char* reply;
    SpokenAnswer answer;
  } rows[] = {
      {"Yes please", SpokenAnswer::yes()},
      {"sure!", SpokenAnswer::yes()},
      {"Go ahead.", SpokenAnswer::yes()},
      {"That\u2019s right", SpokenAnswer::yes()},
      {"  OK, send it  ", SpokenAnswer::yes()},
      {"No thanks", SpokenAnswer::no()},
      {"don't do it", SpokenAnswer::no()},
      {"Never mind", SpokenAnswer::no()},
      {"NO!", SpokenAnswer::no()},
      {"Yes but change the title", SpokenAnswer::other("Yes but change the title")},
      {"not yet", SpokenAnswer::other("not yet")},
      {" 42 ", SpokenAnswer::other("42")},
      {"", SpokenAnswer::other("")},
      {"go", SpokenAnswer::other("go")},
      {"do it", SpokenAnswer::yes()},
  };
  for (const auto& row : rows) EXPECT_EQ(SpokenAnswer::parse(row.reply), row.answer) << row.reply;
}

}  // namespace
}  // namespace tovik
