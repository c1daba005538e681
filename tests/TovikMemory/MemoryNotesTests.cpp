// The memory's words for the model.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "AssistantCore/Text.h"
#include "TovikKit/memory/MemoryNotes.h"
#include "TovikKit/memory/MemoryToolProvider.h"
#include "TovikKit/session/Session.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;

MemoryItem note(std::string id, std::string text) {
  MemoryItem item;
  item.id = std::move(id);
  item.text = std::move(text);
  item.created = MemoryDate(std::chrono::sys_days(std::chrono::year(2024) / 3 / 7).time_since_epoch() + 23h + 30min);
  return item;
}

TEST(MemoryNotes, ThePromptSectionIsWhole) {
  // Word for word, in this computer's words where the platform is named.
  const std::string expected =
      "## Your memory\n"
      "You keep a memory for the user: things they told you to remember, notes and files they gave you. It is yours alone; other assistants have their own.\n"
      "- A message may come with a note headed \"From your memory\". The app found those items by their words, not by their meaning, so some may have nothing to do with the message. Use what helps and say nothing of the rest.\n"
      "- When the user asks about something they told you or gave you before and it is not in front of you, look with memory_search before saying you do not know.\n"
      "- A kept picture is found later only by words: your note and whatever writing this computer can read off it. So when you keep an image you have seen, say in the note what it is and the details that matter in it: who, what, dates, amounts, numbers.\n"
      "- Files can be kept too. When the user asks you to keep a file they attached, call remember with 'attachments' true. To keep an image, PDF or text file that is on their computer, give its full path in 'files'.\n"
      "- Each day's conversation is kept for you: a short journal entry, and the conversation word for word. Asked what the user was doing or talking about on some day, or when something was said, look with memory_search.\n"
      "- To show the user a file from your memory, put the marker that memory_search or memory_read gives for it on a line of its own in your reply. The app shows the file there.\n"
      "- Keep what matters without being asked. When the user tells you something lasting about themselves, the people in their life, their work, their plans, dates, documents, or how they like things done, save it with remember straight away and say in a few words that you did. Do not ask whether to save it. When they attach a document that matters, such as an ID, a contract or a receipt, keep the file too.\n"
      "- Do not save small talk, what only matters in this conversation, or what your memory already holds. When something you kept turns out wrong, save the corrected fact.\n"
      "- Some items are private: the user keeps what they hold from you, and you are told only their name. To show one to the user, put its marker (memory-item: and its id) on a line of its own in your reply. The app shows it to them there; you do not see it. When the user wants to see or check what a private item holds, do that. Call memory_read on a private item only when you need what it holds yourself to do what was asked, such as filling in a form; the user is then asked whether to send it to you. Never guess or recite what a private item holds.\n"
      "- When your reply comes from things in your memory, end it with a last line of its own: USED: and the ids, in square brackets, of only those it came from, such as \"USED: [id1], [id2]\". The app takes that line out and links them under your reply. When it came from none of them, write USED: alone.\n"
      "- Set 'always' for what should shape every conversation, such as who they are or how they like things done; leave it off for facts, events and records.";
  EXPECT_EQ(MemoryNotes::prompt(), expected);
  EXPECT_EQ(MemoryNotes::prompt().find("Mac"), std::string::npos);
}

// The prompt sends the model to tools by name: each one it names is a tool the model is given.
TEST(MemoryNotes, ThePromptNamesOnlyToolsThatExist) {
  const std::string& prompt = MemoryNotes::prompt();
  const std::regex named(R"(\b(remember|memory_[a-z_]+)\b)");
  MemoryToolProvider tools;
  std::set<std::string> seen;
  for (auto it = std::sregex_iterator(prompt.begin(), prompt.end(), named); it != std::sregex_iterator(); ++it) {
    seen.insert((*it)[1]);
  }
  EXPECT_EQ(seen, (std::set<std::string>{"memory_read", "memory_search", "remember"}));
  for (const std::string& name : seen) EXPECT_TRUE(tools.definition(name).has_value()) << name;
}

TEST(MemoryNotes, DaysAreCalendarDaysOfTheZone) {
  const MemoryItem item = note("a", "");
  EXPECT_EQ(MemoryNotes::day(item.created, "UTC"), "2024-03-07");
  EXPECT_EQ(MemoryNotes::day(item.created, "Europe/Helsinki"), "2024-03-08");
}

TEST(MemoryNotes, PassagesKeep400CharactersAroundTheFirstMatch) {
  std::string text(1000, 'x');
  text.replace(100, 5, "zebra");
  const std::string early = MemoryNotes::passage(text, "zebra");
  EXPECT_EQ(early, text.substr(0, 400) + "…");
  text.replace(100, 5, "xxxxx");
  text.replace(900, 5, "zebra");
  EXPECT_EQ(MemoryNotes::passage(text, "Zebra!"), "…" + text.substr(600));
  EXPECT_EQ(MemoryNotes::passage(text, "ze br"), text.substr(0, 400) + "…");  // short pieces never match
  text.replace(500, 5, "zebra");
  EXPECT_EQ(MemoryNotes::passage(text, "zebra"), "…" + text.substr(367, 400) + "…");
  EXPECT_EQ(MemoryNotes::passage("short\ntext", "x"), "short text");
}

TEST(MemoryNotes, SnippetsWholeItemsAndWithheldItems) {
  MemoryItem item = note("p1", "");
  item.files = {{"f1", "a.pdf", "application/pdf", MemoryItem::File::Kind::pdf, "words", {}, {}},
                {"f2", "b.png", "image/png", MemoryItem::File::Kind::image, " ", {}, {}}};
  EXPECT_EQ(MemoryNotes::snippet(item, true),
            "(no words) (files: a.pdf, shown with memory-file:p1/f1; b.png, shown with memory-file:p1/f2)");
  EXPECT_EQ(MemoryNotes::recalled({item}, {item}, "UTC"),
            "From your memory, found by its words and possibly unrelated:\n- [p1] 2024-03-07: (no words) (files: a.pdf; b.png)");
  EXPECT_EQ(MemoryNotes::recalled({}, {}, "UTC"), "");
  EXPECT_EQ(MemoryNotes::snippet(note("n", std::string(400, 'a')), false), std::string(400, 'a'));
  EXPECT_EQ(MemoryNotes::snippet(note("n", std::string(401, 'a')), false), std::string(400, 'a') + "…");

  EXPECT_EQ(MemoryNotes::whole(item, "UTC"),
            "Kept on 2024-03-07.\n\n<file name=\"a.pdf\">\nwords\n</file>\nTo show this file to the user, put this on a "
            "line of its own in your reply: memory-file:p1/f1\n\n<file name=\"b.png\">\n(no words could be read from "
            "it)\n</file>\nTo show this file to the user, put this on a line of its own in your reply: memory-file:p1/f2");
  MemoryItem pinned = note("q", "");
  pinned.pinned = true;
  EXPECT_EQ(MemoryNotes::whole(pinned, "UTC"), "Kept on 2024-03-07, always in mind.");

  MemoryItem secret = note("s1", "the secret");
  secret.isPrivate = true;
  secret.label = "Passport";
  EXPECT_EQ(MemoryNotes::snippet(secret, true),
            "Private item \"Passport\". What it holds is kept from you. Show it to the user with memory-item:s1");
  EXPECT_EQ(MemoryNotes::found({}, {secret}, "secret", "UTC"),
            "In the conversations kept word for word:\n[s1] 2024-03-07: " + MemoryNotes::withheld(secret) +
                "\n\nRead one in full with memory_read and its id.");
}

}  // namespace
}  // namespace tovik
