#include "TovikKit/transcript/TranscriptItem.h"

#include <gtest/gtest.h>

#include "BuiltinTools/BuiltinToolProvider.h"
#include "BuiltinTools/DeveloperTools.h"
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

// Every tool the assistant is given reads as its own activity in the chat: a name the table
// misspells or leaves out shows "working…" and the unknown mark instead.
TEST(ToolPhrases, EveryBuiltInToolHasItsOwnPhraseAndMark) {
  std::vector<std::string> tools = BuiltinToolProvider::systemToolNames();
  for (const auto* names : {&BuiltinToolProvider::everydayToolNames(), &DeveloperTools::developerToolNames()}) {
    tools.insert(tools.end(), names->begin(), names->end());
  }
  ASSERT_FALSE(tools.empty());
  for (const std::string& tool : tools) {
    const std::string phrase = ToolPhrases::phrase(tool, {"Mail"});
    EXPECT_NE(phrase, "working\u2026") << tool;
    EXPECT_FALSE(phrase.starts_with("asking")) << tool;
    EXPECT_TRUE(phrase.ends_with("\u2026")) << tool << ": " << phrase;
    EXPECT_NE(ToolPhrases::symbol(tool, {"Mail"}), "sparkles") << tool;
  }
  // What is not a known tool falls back, by connection prefix or to the general phrase.
  EXPECT_EQ(ToolPhrases::phrase("mail_send_message", {"Mail"}), "asking Mail\u2026");
  EXPECT_EQ(ToolPhrases::symbol("mail_send_message", {"Mail"}), "link");
  EXPECT_EQ(ToolPhrases::phrase("Mail_send", {"Mail"}), "working\u2026");
  EXPECT_EQ(ToolPhrases::symbol("Mail_send", {"Mail"}), "sparkles");
}

// The two tables name the same tools: one added to either alone would show a phrase with the
// unknown mark, or a mark with "working…".
TEST(ToolPhrases, ThePhraseAndMarkTablesNameTheSameTools) {
  for (const auto& [tool, phrase] : ToolPhrases::phrases()) {
    EXPECT_TRUE(phrase.ends_with("…")) << tool;
    EXPECT_TRUE(ToolPhrases::symbols().contains(tool)) << tool;
  }
  for (const auto& [tool, symbol] : ToolPhrases::symbols()) EXPECT_TRUE(ToolPhrases::phrases().contains(tool)) << tool;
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
