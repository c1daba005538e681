/*
 * Checks a roster of id and name entries that is merged between devices and stored in the vault as
 * one item. The value tests cover its JSON form, joining two rosters and removing an entry, where
 * a removed id moves to a "gone" list so that a later join cannot bring it back. The vault tests
 * then follow write() and read() through the item "tovik-roster", including when nothing changed
 * and when the item is foreign or damaged.
 */
#include "MemoryKit/Roster.h"

#include <sys/stat.h>

#include "VaultFixture.h"

using namespace tovik;
using namespace tovik::testing;

namespace {

Roster::Entry entry(std::string id, std::string name, std::optional<std::string> tint = std::nullopt) {
  return {std::move(id), std::move(name), std::move(tint)};
}

}  // namespace

TEST(Roster, JSONForm) {
  auto read = Roster::fromJSON(*JSONValue::parse(R"({"entries":[{"id":"A","name":"Ada"},{"id":"B","name":"Bo","tint":"#ff0000"}]})"));
  ASSERT_TRUE(read);
  // The input has no "gone" key, which reads as an empty list, while writing puts the key in even
  // when it is empty.
  EXPECT_EQ(*read, (Roster{{entry("A", "Ada"), entry("B", "Bo", "#ff0000")}, {}}));
  EXPECT_EQ(read->toJSON().serialized(),
            R"({"entries":[{"id":"A","name":"Ada"},{"id":"B","name":"Bo","tint":"#ff0000"}],"gone":[]})");
  for (const char* bad : {R"({})", R"({"entries":[{"id":"A"}]})", R"({"entries":[{"name":"A"}]})",
                          R"({"entries":{}})", R"({"entries":[],"gone":[1]})"})
    EXPECT_FALSE(Roster::fromJSON(*JSONValue::parse(bad))) << bad;
}

TEST(Roster, Joining) {
  const Roster ab{{entry("A", "Ada"), entry("B", "Bo")}, {}};
  const Roster bc{{entry("B", "Bob"), entry("C", "Cy")}, {}};
  // For an id on both sides the roster being joined onto wins: B stays "Bo" and does not become
  // "Bob". Entries new to it follow after its own.
  EXPECT_EQ(ab.joined(bc), (Roster{{entry("A", "Ada"), entry("B", "Bo"), entry("C", "Cy")}, {}}));
  EXPECT_EQ(ab.joined(std::nullopt), ab);

  const Roster aGoneB{{entry("A", "Ada")}, {"B"}};
  // A gone id beats a live entry whichever side holds it, so both join orders drop B.
  EXPECT_EQ(ab.joined(aGoneB), (Roster{{entry("A", "Ada")}, {"B"}}));
  EXPECT_EQ(aGoneB.joined(ab), (Roster{{entry("A", "Ada")}, {"B"}}));
  // A roster holding the same id twice keeps the first.
  const Roster twice{{entry("A", "first"), entry("A", "second")}, {"X", "X"}};
  EXPECT_EQ(twice.joined(Roster{{}, {"X", "Y"}}), (Roster{{entry("A", "first")}, {"X", "Y"}}));
}

TEST(Roster, Removing) {
  const Roster r{{entry("A", "Ada"), entry("B", "Bo"), entry("A", "Ada again")}, {}};
  const Roster once = r.without("A");
  // Both entries with id A go, not just the first, and A is noted as gone once. Removing it again
  // changes nothing.
  EXPECT_EQ(once, (Roster{{entry("B", "Bo")}, {"A"}}));
  EXPECT_EQ(once.without("A"), once);
}

using RosterKeeping = VaultTest;

TEST_F(RosterKeeping, KeepsAndReadsTheRosterItem) {
  EXPECT_FALSE(Roster::read(*vault));
  const Roster first{{entry("A", "Ada", "blue")}, {}};
  const MemoryDate t1 = at(1'765'000'000'123'600);  // rounds up to ...124 ms
  ASSERT_EQ(Roster::write(*vault, first, t1), true);
  EXPECT_EQ(Roster::read(*vault), first);
  auto item = *vault->item("tovik-roster");
  EXPECT_EQ(item.assistant, "tovik.roster");
  EXPECT_EQ(item.source, MemoryItem::Source::typed);
  EXPECT_EQ(item.created, at(1'765'000'000'124'000));
  EXPECT_EQ(item.edited, item.created);
  EXPECT_EQ(item.text, R"({"entries":[{"id":"A","name":"Ada","tint":"blue"}],"gone":[]})");
  EXPECT_TRUE(vault->objects().contains("item-tovik-roster"));

  // Unchanged: nothing is written.
  struct stat before {};
  ::stat(itemFile("tovik-roster").c_str(), &before);
  // The result tells whether something was written: true for a write, false when the stored roster
  // is already equal, even though the date is newer.
  ASSERT_EQ(Roster::write(*vault, first, at(1'766'000'000'000'000)), false);
  struct stat after {};
  ::stat(itemFile("tovik-roster").c_str(), &after);
  // The same inode before and after shows that the stored file was not replaced.
  EXPECT_EQ(before.st_ino, after.st_ino);

  // Changed: created stays, edited moves.
  const Roster second = first.without("A");
  ASSERT_EQ(Roster::write(*vault, second, at(1'766'000'000'000'400)), true);
  item = *vault->item("tovik-roster");
  EXPECT_EQ(item.created, at(1'765'000'000'124'000));
  // Dates are kept in whole milliseconds, so the extra 400 microseconds round down to nothing.
  EXPECT_EQ(item.edited, at(1'766'000'000'000'000));
  EXPECT_EQ(Roster::read(*vault), second);
}

TEST_F(RosterKeeping, ForeignOrDamagedRosterItemReadsAsNone) {
  // The id and the text would pass for a roster; the assistant "someone" is what makes it read as
  // none.
  MemoryItem foreign("tovik-roster", "someone", R"({"entries":[]})", at(5), std::nullopt, MemoryItem::Source::typed);
  ASSERT_TRUE(vault->write(foreign));
  EXPECT_FALSE(Roster::read(*vault));
  const Roster roster{{entry("A", "Ada")}, {}};
  ASSERT_EQ(Roster::write(*vault, roster, at(9'000)), true);
  EXPECT_EQ(Roster::read(*vault), roster);
  // Writing over the foreign item keeps its created date, at(5), and does not take the new
  // at(9'000).
  EXPECT_EQ(vault->item("tovik-roster")->created, at(5));

  // This time the assistant is right and the text is not JSON. The bit flip further down then
  // damages the sealed file itself.
  MemoryItem garbled("tovik-roster", "tovik.roster", "not json", at(5), std::nullopt, MemoryItem::Source::typed);
  ASSERT_TRUE(vault->write(garbled));
  EXPECT_FALSE(Roster::read(*vault));
  flipBit(itemFile("tovik-roster"), 50);
  EXPECT_FALSE(Roster::read(*vault));
}
