#include "TovikKit/transcript/TranscriptItem.h"

#include <unordered_set>

#include <gtest/gtest.h>

#include "TovikKit/transcript/ToolPhrases.h"

namespace tovik {
namespace {

TranscriptItem toolRow(std::string id, std::string name, ToolStatus status, JSONValue args = JSONValue::object()) {
  return TranscriptItem(std::move(id), TranscriptItem::Tool{ToolCall{"c1", std::move(name), std::move(args)}, status},
                        "", false, {});
}

TranscriptItem userRow(std::string id, std::string text) {
  return TranscriptItem(std::move(id), TranscriptItem::User{}, std::move(text), false, {});
}

TEST(TranscriptItem, EqualityCoversEveryField) {
  auto a = userRow("A", "hello");
  EXPECT_EQ(a, userRow("A", "hello"));
  EXPECT_NE(a, userRow("B", "hello"));

  auto spoken = a;
  spoken.spoken = true;
  EXPECT_NE(a, spoken);

  auto withFile = a;
  withFile.attachments.push_back(Attachment{Attachment::Kind::text, "n.txt", "text/plain", "/x/n.txt", std::nullopt});
  EXPECT_NE(a, withFile);

  auto assistant = a;
  assistant.kind = TranscriptItem::Assistant{};
  EXPECT_NE(a, assistant);
  EXPECT_EQ(assistant.id(), "A");
}

TEST(TranscriptItem, ToolRowsCompareStatusAndArgumentsByValue) {
  auto args1 = *JSONValue::parse(R"({"a":1,"b":[true,"x"]})");
  auto args2 = *JSONValue::parse(R"({"b":[true,"x"],"a":1})");
  EXPECT_EQ(toolRow("T", "git_log", ToolStatus::running, args1), toolRow("T", "git_log", ToolStatus::running, args2));
  EXPECT_NE(toolRow("T", "git_log", ToolStatus::running, args1), toolRow("T", "git_log", ToolStatus::failed, args1));

  auto row = toolRow("T", "git_log", ToolStatus::pending);
  row.tool()->status = ToolStatus::succeeded;
  EXPECT_EQ(row.tool()->status, ToolStatus::succeeded);
  EXPECT_EQ(row.id(), "T");
}

TEST(TranscriptItem, NoticeActionsCompareByCaseAndPane) {
  auto notice = [](std::optional<NoticeAction> action) {
    return TranscriptItem("N", TranscriptItem::Notice{action}, "Oops", false, {});
  };
  EXPECT_EQ(notice(std::nullopt), notice(std::nullopt));
  EXPECT_NE(notice(std::nullopt), notice(NoticeAction::retry()));
  EXPECT_EQ(notice(NoticeAction::openPrivacy(PrivacyPane::microphone)),
            notice(NoticeAction::openPrivacy(PrivacyPane::microphone)));
  EXPECT_NE(notice(NoticeAction::openPrivacy(PrivacyPane::microphone)),
            notice(NoticeAction::openPrivacy(PrivacyPane::calendars)));
  EXPECT_NE(notice(NoticeAction::openSettings()), notice(NoticeAction::newConversation()));
}

TEST(ConnectionCheck, OkAndFailedNeverMeet) {
  EXPECT_EQ(ConnectionCheck::ok({}), ConnectionCheck::ok({}));
  EXPECT_NE(ConnectionCheck::ok({}), ConnectionCheck::ok({"m"}));
  EXPECT_NE(ConnectionCheck::ok({}), ConnectionCheck::failed(""));
  EXPECT_EQ(ConnectionCheck::failed("x"), ConnectionCheck::failed("x"));
  EXPECT_NE(ConnectionCheck::ok({"a", "b"}), ConnectionCheck::ok({"b", "a"}));
}

TEST(ApprovalChoice, IsHashable) {
  std::unordered_set<ApprovalChoice> choices{ApprovalChoice::allow, ApprovalChoice::deny, ApprovalChoice::alwaysAllow,
                                             ApprovalChoice::allow};
  EXPECT_EQ(choices.size(), 3u);
  std::unordered_set<ToolStatus> statuses{ToolStatus::pending, ToolStatus::pending};
  EXPECT_EQ(statuses.size(), 1u);
}

struct PhraseRow {
  const char* tool;
  const char* phrase;
  const char* symbol;
};

class ToolPhraseTable : public testing::TestWithParam<PhraseRow> {};

TEST_P(ToolPhraseTable, NamesItsPhraseAndSymbol) {
  const auto& row = GetParam();
  EXPECT_EQ(ToolPhrases::phrase(row.tool, {"Mail"}), row.phrase);
  EXPECT_EQ(ToolPhrases::symbol(row.tool, {"Mail"}), row.symbol);
}

INSTANTIATE_TEST_SUITE_P(
    Fixed, ToolPhraseTable,
    testing::Values(PhraseRow{"open_app", "opening an app…", "macwindow"},
                    PhraseRow{"open_url", "opening a link…", "safari"},
                    PhraseRow{"read_clipboard", "reading the clipboard…", "doc.on.clipboard"},
                    PhraseRow{"write_clipboard", "copying to the clipboard…", "doc.on.clipboard"},
                    PhraseRow{"find_files", "looking for files…", "folder"},
                    PhraseRow{"calendar_events", "checking your calendar…", "calendar"},
                    PhraseRow{"calendar_add", "adding to your calendar…", "calendar.badge.plus"},
                    PhraseRow{"reminders_list", "checking your reminders…", "checklist"},
                    PhraseRow{"reminder_add", "adding a reminder…", "checklist"},
                    PhraseRow{"reminder_complete", "ticking off a reminder…", "checkmark.circle"},
                    PhraseRow{"web_search", "searching the web…", "magnifyingglass"},
                    PhraseRow{"web_read", "reading a web page…", "globe"},
                    PhraseRow{"read_screen", "reading your screen…", "rectangle.dashed"},
                    PhraseRow{"project_list", "looking at your projects…", "folder"},
                    PhraseRow{"project_files", "looking through your files…", "folder"},
                    PhraseRow{"project_search", "searching your code…", "magnifyingglass"},
                    PhraseRow{"project_read", "reading a file…", "doc.text"},
                    PhraseRow{"project_edit", "preparing a change…", "pencil"},
                    PhraseRow{"project_write", "preparing a new file…", "doc.badge.plus"},
                    PhraseRow{"git_status", "checking git…", "arrow.triangle.branch"},
                    PhraseRow{"git_diff", "reading what changed…", "arrow.triangle.branch"},
                    PhraseRow{"git_log", "reading the history…", "clock.arrow.circlepath"},
                    PhraseRow{"remember", "making a note…", "note.text"},
                    PhraseRow{"remember_note", "making a note…", "note.text"},
                    PhraseRow{"say_as", "learning how to say that…", "speaker.wave.2"},
                    PhraseRow{"read_document", "reading a file…", "doc.text.magnifyingglass"},
                    PhraseRow{"memory_search", "looking in memory…", "magnifyingglass"},
                    PhraseRow{"service_actions", "checking what a service can do…", "link"},
                    PhraseRow{"service_call", "using a connected service…", "link"},
                    PhraseRow{"memory_read", "reading from memory…", "note.text"},
                    // Not listed: the fallbacks.
                    PhraseRow{"memory_read_private", "working…", "sparkles"},
                    PhraseRow{"mail_send_message", "asking Mail…", "link"},
                    PhraseRow{"Mail_send", "working…", "sparkles"}));

TEST(ToolPhrases, TablesHoldThirtyToolsEach) {
  EXPECT_EQ(ToolPhrases::phrases().size(), 30u);
  EXPECT_EQ(ToolPhrases::symbols().size(), 30u);
  for (const auto& [tool, phrase] : ToolPhrases::phrases()) {
    EXPECT_TRUE(phrase.ends_with("…")) << tool;
    EXPECT_TRUE(ToolPhrases::symbols().contains(tool)) << tool;
  }
}

TEST(ToolPhrases, ConnectionsMatchByPrefixFirstListedWins) {
  std::vector<std::string> connections{"Jira", "Jira Cloud"};
  EXPECT_EQ(ToolPhrases::phrase("jira_cloud_get_issue", connections), "asking Jira…");
  EXPECT_EQ(ToolPhrases::phrase("jira_cloud_get_issue", {"Jira Cloud", "Jira"}), "asking Jira Cloud…");
  // A listed tool never takes a connection's phrase, even when a prefix matches.
  EXPECT_EQ(ToolPhrases::phrase("memory_read_private", {"Memory"}), "asking Memory…");
  EXPECT_EQ(ToolPhrases::phrase("memory_read", {"Memory"}), "reading from memory…");
  EXPECT_EQ(ToolPhrases::phrase("x_tool", {}), "working…");
}

TEST(ToolPhrases, ActivityReadsOnlyTheLastToolRow) {
  std::vector<TranscriptItem> items;
  EXPECT_EQ(ToolPhrases::activity(items, {}), std::nullopt);
  EXPECT_EQ(ToolPhrases::running(items), std::nullopt);

  items.push_back(userRow("U1", "hi"));
  EXPECT_EQ(ToolPhrases::activity(items, {}), std::nullopt);

  items.push_back(toolRow("T1", "web_search", ToolStatus::running));
  EXPECT_EQ(ToolPhrases::activity(items, {}), "searching the web…");
  EXPECT_EQ(ToolPhrases::running(items), "web_search");

  items.push_back(toolRow("T2", "mail_send", ToolStatus::running));
  EXPECT_EQ(ToolPhrases::activity(items, {"Mail"}), "asking Mail…");

  items.push_back(toolRow("T3", "calendar_add", ToolStatus::pending));
  items.push_back(userRow("U2", "well?"));
  EXPECT_EQ(ToolPhrases::activity(items, {}), "waiting for you…");
  EXPECT_EQ(ToolPhrases::running(items), std::nullopt);

  // An earlier row still marked running does not count once the last one has finished.
  items.push_back(toolRow("T4", "git_log", ToolStatus::succeeded));
  EXPECT_EQ(ToolPhrases::activity(items, {}), std::nullopt);
  EXPECT_EQ(ToolPhrases::running(items), std::nullopt);
  items.back().tool()->status = ToolStatus::failed;
  EXPECT_EQ(ToolPhrases::activity(items, {}), std::nullopt);
}

}  // namespace
}  // namespace tovik
