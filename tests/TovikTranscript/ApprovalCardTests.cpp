/*
 * Checks the wording of the cards that ask the user to allow a tool call, by comparing the parts
 * of ApprovalCard with literal text. The small helpers are covered first: names turned into words,
 * long texts cut short, and JSON values turned into labelled rows. Then come the two ways to build
 * a card: general() makes one from the name and arguments of a call, while known() has fixed
 * wording for certain tools and gives nothing for others. A table of tool calls runs through one
 * parameterised test for the fixed wording. The tests share no state, so their order does not
 * matter.
 */
#include "TovikKit/transcript/ApprovalCard.h"

#include <gtest/gtest.h>

namespace tovik {
namespace {

using Field = ApprovalCard::Field;

// The parse result is dereferenced unchecked, so the JSON passed in must be valid; a typo in a
// test's literal is undefined behaviour here, not a failed expectation. The id is the same for
// every call.
ToolCall call(std::string name, std::string_view json) { return ToolCall{"id", std::move(name), *JSONValue::parse(json)}; }

// Separators become single spaces, and leading, trailing or doubled ones leave nothing behind:
// "__a__b__" gives "A b". A capital after a small letter or a digit starts a new word, so
// "issue2Fix" gives "Issue2 fix". A name that opens with a run of capitals keeps them
// ("URLFetch"), yet "aBC" is split before both capitals. The accented row needs the same handling
// of case outside ASCII.
TEST(ApprovalCard, WordsOfNames) {
  struct Row {
    const char* name;
    const char* words;
  } rows[] = {
      {"create_jira_issue", "Create jira issue"},
      {"getJiraIssue", "Get jira issue"},
      {"URLFetch", "URLFetch"},
      {"issue2Fix", "Issue2 fix"},
      {"__a__b__", "A b"},
      {"aB", "A b"},
      {"", ""},
      {"aBC", "A b c"},
      {"file.name-with_parts", "File name with parts"},
      {"éclairÉtude", "Éclair étude"},
  };
  for (const auto& row : rows) EXPECT_EQ(ApprovalCard::words(row.name), row.words) << row.name;
}

// A text past the card's limit shows its start, cut after a whole character, and says so.
TEST(ApprovalCard, AHugeTextShowsItsStartCutOnAWholeCharacter) {
  // Taken from the class, so the rows below move with the limit. In the emoji row the four bytes
  // start at limit - 2, so two lie inside the limit and two past it; the cut has to step back two
  // bytes.
  const size_t limit = ApprovalCard::kShownBytes;
  // The note comes on top of the limit: a cut text is its start, up to kShownBytes long, followed
  // by these extra bytes.
  const std::string note = "\u2026\n(Only the start is shown. Show All shows the rest.)";
  struct Row {
    const char* name;
    std::string text;
    std::string start;  // what is shown before the note; the whole text when nothing is cut
  } rows[] = {
      {"at the limit", std::string(limit, 'a'), std::string(limit, 'a')},
      {"one byte over", std::string(limit + 1, 'a'), std::string(limit, 'a')},
      // "é" is two bytes: the limit falls inside the last one, which is left out whole.
      {"limit inside a character", std::string(limit - 1, 'a') + "\u00E9" + "bbb", std::string(limit - 1, 'a')},
      // A four-byte character straddling the limit.
      {"limit inside an emoji", std::string(limit - 2, 'a') + "\U0001F600" + "b", std::string(limit - 2, 'a')},
      {"2 MB without a break", std::string(2 << 20, 'x'), std::string(limit, 'x')},
  };
  for (const Row& row : rows) {
    const std::string shown = ApprovalCard::shown(row.text);
    // The start is a prefix of the text in each row, so a difference in size alone tells that
    // something was cut.
    const bool cut = row.start.size() != row.text.size();
    // isCut() and shown() are held to the same answer, since a text reported as whole but shown
    // with the note, or the reverse, would mislead the user.
    EXPECT_EQ(ApprovalCard::isCut(row.text), cut) << row.name;
    EXPECT_EQ(shown, cut ? row.start + note : row.text) << row.name;
  }
}

// The arguments are given as b, a, c, d and come out as A, B. The null and the empty string get no
// row, the nested object is shown as JSON with its keys sorted and its slash unescaped, and the
// list of plain numbers is joined with commas.
TEST(ApprovalCard, GeneralCardListsPlainRowsInNameOrder) {
  auto card = ApprovalCard::general(call("create_jira_issue", R"({"b":[1,2],"a":{"y":2,"x":"/"},"c":null,"d":""})"));
  EXPECT_EQ(card.symbol, "hand.raised");
  EXPECT_EQ(card.title, "Allow \"Create jira issue\"?");
  EXPECT_EQ(card.reason, "The assistant wants to do this. It changes or sends something, so it waits for you.");
  EXPECT_EQ(card.body, std::nullopt);
  EXPECT_EQ(card.fields, (std::vector<Field>{{"A", R"({"x":"/","y":2})"}, {"B", "1, 2"}}));
  EXPECT_EQ(card.confirm, "Allow");
  EXPECT_EQ(card.deny, "Don't allow");
  EXPECT_TRUE(card.offersAlways);
}

// A list is joined with commas only when each element is a plain value: [true,"a",3] gives "Yes,
// a, 3", but a null or a list inside makes the whole list fall back to its JSON text. Strings keep
// their outer spaces here, unlike the note and clipboard texts in the known cards.
TEST(ApprovalCard, PlainTextOfValues) {
  struct Row {
    const char* json;
    const char* shown;  // nullptr: no row
  } rows[] = {
      {"true", "Yes"},
      {"false", "No"},
      {"3.0", "3"},
      {"-42", "-42"},
      {"2.5", "2.5"},
      {"1000000000000000", "1000000000000000"},
      {R"("  spaced  ")", "  spaced  "},
      {"[]", nullptr},
      {R"([true,"a",3])", "Yes, a, 3"},
      {"[1,null]", "[1,null]"},
      {"[1,[2]]", "[1,[2]]"},
      {"null", nullptr},
      {R"("")", nullptr},
  };
  for (const auto& row : rows) {
    // Each value is wrapped as the argument "value", which is why the expected label is "Value"
    // throughout.
    JSONValue args = JSONValue::object({{"value", *JSONValue::parse(row.json)}});
    auto fields = ApprovalCard::rows(ToolCall{"i", "t", args}, {});
    if (!row.shown) {
      EXPECT_TRUE(fields.empty()) << row.json;
    } else {
      // Must stop the test on failure, because the next line indexes the first row.
      ASSERT_EQ(fields.size(), 1u) << row.json;
      EXPECT_EQ(fields[0], (Field{"Value", row.shown})) << row.json;
    }
  }
  // A whole number of 10^15 or more shows its JSON text.
  auto big = ApprovalCard::rows(ToolCall{"i", "t", JSONValue::object({{"n", 1e15}})}, {});
  ASSERT_EQ(big.size(), 1u);
  // Compared with the serializer's own output, so the test does not fix how a number of this size
  // is spelled. The line after it checks that arguments which are not an object give no rows.
  EXPECT_EQ(big[0].value, JSONValue(1e15).serialized());
  EXPECT_TRUE(ApprovalCard::rows(ToolCall{"i", "t", JSONValue::array({1})}, {}).empty());
}

// The same open_url call without a ticket action gets the "Open this link?" card in the table
// below. With one, the action's first text becomes the title with a question mark added, its
// second becomes the body, and the URL appears nowhere.
TEST(ApprovalCard, TicketActionWinsOverTheToolsOwnCard) {
  auto card = ApprovalCard::known(call("open_url", R"({"url":"https://x.y"})"),
                                  TicketAction{"Move ABC-1 to Done", std::string("with a note")});
  ASSERT_TRUE(card);
  EXPECT_EQ(*card, (ApprovalCard{"ticket", "Move ABC-1 to Done?", std::nullopt, "with a note", {}, "Yes, do it", "No",
                                 true}));
}

// The label becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits or underscores. The card is filled by position: symbol, title, reason, body,
// fields, confirm, deny, offersAlways.
struct KnownRow {
  const char* label;
  const char* tool;
  const char* args;
  ApprovalCard card;
};

class KnownCards : public testing::TestWithParam<KnownRow> {};

// The ticket action is left empty so that the tool's own card is reached. The whole card is
// compared, so a change to any word, row or button fails the tool's row.
TEST_P(KnownCards, MatchTheirWording) {
  const auto& row = GetParam();
  auto card = ApprovalCard::known(call(row.tool, row.args), std::nullopt);
  ASSERT_TRUE(card.has_value());
  EXPECT_EQ(*card, row.card);
}

// Shared by both rows for memory_read_private, the only cards in the table that do not offer
// "always": consent covers a single sending.
const char* kPrivateReason =
    "You keep this private. To answer, the assistant wants to read it, which sends what it holds to its AI service, "
    "this once. Or it can simply be shown to you here, and nothing is sent.";
const char* kDocumentReason = "What the file says is sent to the assistant's AI service so it can answer.";

// In the "remember" rows the note is trimmed, files shrink to their last path part, and entries
// that are not strings are skipped: ["/a/x.txt",3,"/b/y.pdf"] lists two names, [1,2] gives no row.
// One name is labelled "File", several "Files". "always" counts only as a JSON true, not as the
// string "true". A missing or blank name falls back to general wording, as in "Open this app?".
// The calendar card moves the title to the body and lists the rest in name order. A document
// without a path still keeps its "File" row, empty.
INSTANTIATE_TEST_SUITE_P(
    Table, KnownCards,
    testing::Values(
        KnownRow{"remember", "remember",
                 R"({"note":"  buy milk  ","project":"Home","always":true,"attachments":true,"files":["/a/x.txt",3,"/b/y.pdf"]})",
                 {"note.text",
                  "Save this to memory?",
                  std::nullopt,
                  "buy milk",
                  {{"About", "Home"},
                   {"Kept", "Always in mind, in every conversation"},
                   {"With", "The files you attached"},
                   {"Files", "\"x.txt\", \"y.pdf\""}},
                  "Save",
                  "Don't save",
                  true}},
        KnownRow{"rememberNoteOneFile", "remember_note", R"({"note":"n","always":"true","files":["/a/only.md"]})",
                 {"note.text", "Save this to memory?", std::nullopt, "n", {{"File", "\"only.md\""}}, "Save",
                  "Don't save", true}},
        KnownRow{"rememberNoFiles", "remember", R"({"files":[1,2]})",
                 {"note.text", "Save this to memory?", std::nullopt, std::nullopt, {}, "Save", "Don't save", true}},
        KnownRow{"private", "memory_read_private", R"({"name":"Bank PIN"})",
                 {"lock.shield", "Send \"Bank PIN\" to the AI?", kPrivateReason, std::nullopt, {}, "Send this once",
                  "Just show me", false}},
        KnownRow{"privateNoName", "memory_read_private", R"({})",
                 {"lock.shield", "Send \"this private item\" to the AI?", kPrivateReason, std::nullopt, {},
                  "Send this once", "Just show me", false}},
        KnownRow{"readDocument", "read_document", R"({"path":"/home/u/Docs/plan.pdf"})",
                 {"doc.text.magnifyingglass", "Read \"plan.pdf\"?", kDocumentReason, std::nullopt,
                  {{"File", "/home/u/Docs/plan.pdf"}}, "Read it", "Don't read", true}},
        KnownRow{"readDocumentNoPath", "read_document", R"({})",
                 {"doc.text.magnifyingglass", "Read this file?", kDocumentReason, std::nullopt, {{"File", ""}},
                  "Read it", "Don't read", true}},
        KnownRow{"readScreen", "read_screen", R"({})",
                 {"rectangle.dashed", "Look at your screen?",
                  "The text on your screen is sent to the assistant's AI service so it can answer.", std::nullopt, {},
                  "Look", "Don't look", true}},
        KnownRow{"calendarAdd", "calendar_add", R"({"title":"Lunch","start":"12:00","all_day":false})",
                 {"calendar.badge.plus", "Add this to your calendar?", std::nullopt, "Lunch",
                  {{"All day", "No"}, {"Start", "12:00"}}, "Add", "Don't add", true}},
        KnownRow{"reminderAdd", "reminder_add", R"({"title":"Call mum","due":"tomorrow"})",
                 {"checklist", "Add this reminder?", std::nullopt, "Call mum", {{"Due", "tomorrow"}}, "Add", "Don't add",
                  true}},
        KnownRow{"reminderComplete", "reminder_complete", R"({"title":"Call mum"})",
                 {"checkmark.circle", "Mark this reminder as done?", std::nullopt, "Call mum", {}, "Mark done",
                  "Leave it", true}},
        KnownRow{"writeClipboard", "write_clipboard", R"({"text":"\n copy me \n"})",
                 {"doc.on.clipboard", "Copy this to your clipboard?", std::nullopt, "copy me", {}, "Copy", "Don't copy",
                  true}},
        KnownRow{"openURL", "open_url", R"({"url":"https://example.org"})",
                 {"safari", "Open this link?", std::nullopt, "https://example.org", {}, "Open", "Don't open", true}},
        KnownRow{"openApp", "open_app", R"({"name":"Calculator"})",
                 {"macwindow", "Open Calculator?", std::nullopt, std::nullopt, {}, "Open", "Don't open", true}},
        KnownRow{"openAppBlankName", "open_app", R"({"name":"   "})",
                 {"macwindow", "Open this app?", std::nullopt, std::nullopt, {}, "Open", "Don't open", true}},
        KnownRow{"openAppNotObject", "open_app", R"(["Calculator"])",
                 {"macwindow", "Open this app?", std::nullopt, std::nullopt, {}, "Open", "Don't open", true}},
        KnownRow{"webSearch", "web_search", R"({"query":"weather"})",
                 {"magnifyingglass", "Search the web for this?", std::nullopt, "weather", {}, "Search", "Don't search",
                  true}},
        KnownRow{"webRead", "web_read", R"({"url":"https://a.b/c"})",
                 {"globe", "Read this web page?", std::nullopt, "https://a.b/c", {}, "Read it", "Don't read", true}}),
    [](const testing::TestParamInfo<KnownRow>& info) { return std::string(info.param.label); });

// Tool names are matched exactly, including case: "Open_app" finds nothing although "open_app" has
// a card. An empty result lets the caller tell such tools apart from those with fixed wording.
TEST(ApprovalCard, OtherToolsHaveNoKnownCard) {
  EXPECT_EQ(ApprovalCard::known(call("project_edit", "{}"), std::nullopt), std::nullopt);
  EXPECT_EQ(ApprovalCard::known(call("Open_app", "{}"), std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace tovik
