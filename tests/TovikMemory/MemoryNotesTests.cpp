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
  // The time is built from sys_days, so it is 23:30 UTC whatever zone the machine is in. Half an
  // hour before midnight, a zone further east is already on the next day.
  item.created = MemoryDate(std::chrono::sys_days(std::chrono::year(2024) / 3 / 7).time_since_epoch() + 23h + 30min);
  return item;
}

// The prompt sends the model to tools by name: each one it names is a tool the model is given.
TEST(MemoryNotes, ThePromptNamesOnlyToolsThatExist) {
  const std::string& prompt = MemoryNotes::prompt();
  // An underscore is a word character, so \b makes each match a whole name: memory_search can't
  // match as a shorter piece of itself.
  const std::regex named(R"(\b(remember|memory_[a-z_]+)\b)");
  MemoryToolProvider tools;
  std::set<std::string> seen;
  for (auto it = std::sregex_iterator(prompt.begin(), prompt.end(), named); it != std::sregex_iterator(); ++it) {
    seen.insert((*it)[1]);
  }
  // The comparison is exact, so a tool newly named in the prompt fails here until it is added to
  // this set.
  EXPECT_EQ(seen, (std::set<std::string>{"memory_read", "memory_search", "remember"}));
  for (const std::string& name : seen) EXPECT_TRUE(tools.definition(name).has_value()) << name;
  EXPECT_EQ(prompt.find("Mac"), std::string::npos) << "the prompt names another platform";
}

TEST(MemoryNotes, DaysAreCalendarDaysOfTheZone) {
  const MemoryItem item = note("a", "");
  EXPECT_EQ(MemoryNotes::day(item.created, "UTC"), "2024-03-07");
  // In early March Helsinki is two hours ahead of UTC, so 23:30 on the 7th is 01:30 on the 8th
  // there.
  EXPECT_EQ(MemoryNotes::day(item.created, "Europe/Helsinki"), "2024-03-08");
}

TEST(MemoryNotes, PassagesKeep400CharactersAroundTheFirstMatch) {
  std::string text(1000, 'x');
  text.replace(100, 5, "zebra");
  const std::string early = MemoryNotes::passage(text, "zebra");
  // A match at 100 is too near the start to have text cut before it, so the passage opens the text
  // and only its end gets an ellipsis.
  EXPECT_EQ(early, text.substr(0, 400) + "…");
  text.replace(100, 5, "xxxxx");
  text.replace(900, 5, "zebra");
  // The window is held back to 1000 - 400 = 600 so it stays full up to the end of the text. Case
  // and punctuation in the query don't matter.
  EXPECT_EQ(MemoryNotes::passage(text, "Zebra!"), "…" + text.substr(600));
  EXPECT_EQ(MemoryNotes::passage(text, "ze br"), text.substr(0, 400) + "…");  // short pieces never match
  text.replace(500, 5, "zebra");
  // A third of the window, 400 / 3 = 133, goes before the match: 500 - 133 = 367. The later match
  // at 900 is still there, but the first one decides.
  EXPECT_EQ(MemoryNotes::passage(text, "zebra"), "…" + text.substr(367, 400) + "…");
  EXPECT_EQ(MemoryNotes::passage("short\ntext", "x"), "short text");
}

TEST(MemoryNotes, SnippetsWholeItemsAndWithheldItems) {
  MemoryItem item = note("p1", "");
  item.files = {{"f1", "a.pdf", "application/pdf", MemoryItem::File::Kind::pdf, "words", {}, {}},
                {"f2", "b.png", "image/png", MemoryItem::File::Kind::image, " ", {}, {}}};
  EXPECT_EQ(MemoryNotes::snippet(item, true),
            "(no words) (files: a.pdf, shown with memory-file:p1/f1; b.png, shown with memory-file:p1/f2)");
  // The item is in both lists but gets one line, and here its files come without the memory-file
  // directions.
  EXPECT_EQ(MemoryNotes::recalled({item}, {item}, "UTC"),
            "From your memory, found by its words and possibly unrelated:\n- [p1] 2024-03-07: (no words) (files: a.pdf; b.png)");
  EXPECT_EQ(MemoryNotes::recalled({}, {}, "UTC"), "");
  EXPECT_EQ(MemoryNotes::snippet(note("n", std::string(400, 'a')), false), std::string(400, 'a'));
  // The limit is inclusive: 400 characters stay whole, and the 401st brings the cut and the
  // ellipsis.
  EXPECT_EQ(MemoryNotes::snippet(note("n", std::string(401, 'a')), false), std::string(400, 'a') + "…");

  // The second file's words are a single space, which counts as no words.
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
  // The query occurs in the hidden text, yet the line holds only the withheld wording. The empty
  // first list adds no heading.
  EXPECT_EQ(MemoryNotes::found({}, {secret}, "secret", "UTC"),
            "In the conversations kept word for word:\n[s1] 2024-03-07: " + MemoryNotes::withheld(secret) +
                "\n\nRead one in full with memory_read and its id.");
}

}  // namespace
}  // namespace tovik
