/*
 * Checks EditJournal against real files in the fixture's folder: recording, ownership, undo,
 * revision and reloading. A test writes a project file, records the change under a chat's turn,
 * then compares the live journal with a second one built on the same path or with the raw JSON.
 * The list per chat, its count, its last label and undo answer for the owner given to setOwner, so
 * that call has to come before them. Undo and revise compare the file on disk with the text the
 * journal recorded and refuse when the two differ.
 */
#include "DeveloperFixture.h"

#include "AssistantCore/JSONValue.h"
#include "AssistantCore/TurnScope.h"
#include "BuiltinTools/EditJournal.h"

namespace tovik {
// GoogleTest finds this through argument-dependent lookup, so it stands in tovik and not in the
// unnamed namespace below. Failed comparisons then show label, owner and raw clock ticks.
inline void PrintTo(const RecordedChange& c, std::ostream* os) {
  *os << "{" << c.label << " by '" << c.owner << "' at " << c.date.time_since_epoch().count() << "}";
}

namespace {

namespace fs = std::filesystem;

class EditJournalTest : public DeveloperFixture {
 protected:
  // The same file that put and contentsOf reach as "data/changes.json", so a test can damage or
  // read it behind the journal's back.
  fs::path storage() const { return dir / "data" / "changes.json"; }

  // Writes `text` to a project file and records it as a change of `chat` (in that chat's turn).
  void change(EditJournal& journal, const std::string& relative, std::optional<std::string> previous,
              const std::string& text, const std::string& chat = "chat-a") {
    // Disk and record must hold the same text, or a later undo would refuse the change.
    fs::path path = put(relative, text);
    // Lives to the end of the function, so record runs inside the turn and takes its owner from
    // here, whatever setOwner was last given.
    TurnScopeBinding scope(TurnScope{chat, "assistant"});
    journal.record(path, "P/" + relative, std::move(previous), text);
  }

  // Reads the file anew at each call, so it shows what has been saved, not what the journal holds
  // in memory.
  JSONValue stored() {
    auto parsed = JSONValue::parse(contentsOf("data/changes.json"));
    EXPECT_TRUE(parsed);
    return parsed.value_or(JSONValue());
  }
};

TEST_F(EditJournalTest, OwnersAndTheBoundPerChat) {
  EditJournal journal(storage());
  change(journal, "b.txt", "old", "other chat", "chat-b");
  // Records a0 to a20, 21 changes against a bound of 20 per chat: a0 drops out, while the older
  // change of chat-b stays because it counts against its own chat.
  for (int i = 0; i < 21; ++i) change(journal, "a" + std::to_string(i) + ".txt", std::nullopt, "x");
  journal.setOwner("chat-a");
  auto mine = journal.changes();
  ASSERT_EQ(mine.size(), 20u);
  EXPECT_EQ(journal.changeCount(), 20u);
  journal.setOwner("chat-b");
  EXPECT_EQ(journal.changeCount(), 1u);
  journal.setOwner("chat-a");
  // changes() lists newest first, so a20 leads and a1, the oldest survivor, ends the list.
  EXPECT_EQ(mine.front().label, "P/a20.txt");
  EXPECT_EQ(mine.back().label, "P/a1.txt");
  EXPECT_EQ(journal.lastLabel(), "P/a20.txt");
  // entries() runs the other way, oldest first and across chats.
  EXPECT_EQ(journal.entries().front().owner, "chat-b");

  // Outside a turn the change belongs to the chat in front.
  journal.record(put("c.txt", "c"), "P/c.txt", std::nullopt, "c");
  EXPECT_EQ(journal.entries().back().owner, "chat-a");

  EditJournal reloaded(storage());
  EXPECT_EQ(reloaded.entries(), journal.entries());
  auto first = *stored().get(0);
  EXPECT_EQ(*first.get("owner")->stringValue(), "chat-b");
  EXPECT_EQ(*first.get("previous")->stringValue(), "old");
  // A file that did not exist before has no "previous" key at all, which keeps it apart from one
  // that was empty.
  EXPECT_EQ(stored().get(1)->get("previous"), nullptr);
  double date = *first.get("date")->doubleValue();
  double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Dates are stored as seconds from the start of 2001 in UTC, 978307200 seconds after the system
  // clock's epoch. The 60 seconds of tolerance cover the time since the change was recorded.
  EXPECT_NEAR(date, now - 978307200.0, 60.0);

  // The argument names the owners to keep, not those to drop: of one change by chat-b and twenty
  // by chat-a, one is left.
  reloaded.forgetOwners({"chat-b"});
  EXPECT_EQ(EditJournal(storage()).entries().size(), 1u);
}

TEST_F(EditJournalTest, OldFilesAndBrokenFiles) {
  put("data/changes.json",
      R"([{"id":"0F6E5D1C-2B3A-4C5D-8E7F-901234567890","label":"P/a.txt","path":"/x/a.txt","date":700000000.5,)"
      R"("written":"w"}])");
  EditJournal old(storage());
  // An entry without an owner or a previous text still loads and is not taken for damage.
  ASSERT_EQ(old.entries().size(), 1u);
  EXPECT_EQ(old.entries()[0].owner, "");
  EXPECT_EQ(old.entries()[0].previous, std::nullopt);
  // Gives entries that have no owner to the chat and saves at once, as the read of the file right
  // after shows.
  old.adoptUnowned("chat-z");
  EXPECT_EQ(*stored().get(0)->get("owner")->stringValue(), "chat-z");

  put("data/changes.json", "{ not json");
  EditJournal broken(storage());
  EXPECT_TRUE(broken.entries().empty());
  change(broken, "n.txt", std::nullopt, "n");
  EXPECT_EQ(stored().arrayValue()->size(), 1u);

  // With no storage path the journal works from memory alone.
  EditJournal memory(std::nullopt);
  change(memory, "m.txt", std::nullopt, "m");
  EXPECT_EQ(memory.entries().size(), 1u);
}

// A journal that does not read is the only record of what Undo would put back: it goes aside
// as it was and is never written over, while new changes start a fresh journal. Its notice is
// due until seen.
TEST_F(EditJournalTest, ADamagedJournalIsKeptAsideAndNeverWrittenOver) {
  const std::string whole =
      R"([{"id":"0F6E5D1C-2B3A-4C5D-8E7F-901234567890","label":"P/a.txt","path":"/x/a.txt","date":700000000.5,)"
      R"("written":"w","previous":"before"}])";
  std::string garbage;
  // Gives the same bytes on every run: 13, 110, 207, 48 and so on, many of them outside ASCII.
  for (int i = 0; i < 100; ++i) garbage.push_back(static_cast<char>((i * 97 + 13) % 256));
  // Valid JSON of the wrong shape counts as damage just like bytes that do not parse. The order
  // matters to the check after the loop, which expects the last row's bytes.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"garbage", garbage},
      {"cut short", whole.substr(0, whole.size() / 2)},
      {"an object, not a list", R"({"changes":[]})"},
      {"a change without its text", R"([{"id":"0F6E5D1C-2B3A-4C5D-8E7F-901234567890","label":"P/a.txt"}])"},
      {"empty", ""},
  };
  const fs::path aside = dir / "data" / "changes.json.damaged";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Frees the name of the kept copy; otherwise the next row's journal would go to a numbered
    // name.
    fs::remove_all(dir / "data");
    put("data/changes.json", c.bytes);
    EditJournal journal(storage());
    EXPECT_TRUE(journal.entries().empty());
    EXPECT_EQ(journal.keptAside(), aside);
    EXPECT_EQ(contentsOf("data/changes.json.damaged"), c.bytes);
    change(journal, "n.txt", std::nullopt, "n");
    EXPECT_EQ(stored().arrayValue()->size(), 1u);
    EXPECT_EQ(contentsOf("data/changes.json.damaged"), c.bytes) << "not written over";
    // Told at each start until the user has seen it: a start ended first does not lose it.
    EditJournal next(storage());
    EXPECT_EQ(next.keptAside(), aside) << "not told at the next start";
    // Ends the notice for journals opened later. The copy itself stays on disk, as the checks
    // below rely on.
    next.noticeSeen();
    EXPECT_EQ(next.keptAside(), aside) << "this start's answer stands";
    EXPECT_EQ(EditJournal(storage()).keptAside(), std::nullopt) << "the fresh journal reads whole";
  }

  // A second damaged journal keeps the first copy too.
  put("data/changes.json", "second");
  // The plain name is still taken by the last row's copy, so this one gets the suffix "-2".
  EditJournal again(storage());
  EXPECT_EQ(again.keptAside(), dir / "data" / "changes.json.damaged-2");
  EXPECT_EQ(contentsOf("data/changes.json.damaged-2"), "second");
  EXPECT_EQ(contentsOf("data/changes.json.damaged"), cases[std::size(cases) - 1].bytes);

  // No file, or none to keep, is no damage.
  fs::remove_all(dir / "data");
  EXPECT_EQ(EditJournal(storage()).keptAside(), std::nullopt);
  EXPECT_EQ(EditJournal(std::nullopt).keptAside(), std::nullopt);
  EXPECT_FALSE(fs::exists(aside));
}

// Anything but a file in the journal's place (a folder here) goes aside whole as well.
TEST_F(EditJournalTest, AFolderInTheJournalsPlaceGoesAside) {
  // Makes changes.json itself a folder with a child, so the check below can tell that the contents
  // moved along.
  fs::create_directories(storage() / "inside");
  EditJournal journal(storage());
  EXPECT_EQ(journal.keptAside(), dir / "data" / "changes.json.damaged");
  EXPECT_TRUE(fs::is_directory(dir / "data" / "changes.json.damaged" / "inside"));
  change(journal, "n.txt", std::nullopt, "n");
  EXPECT_EQ(stored().arrayValue()->size(), 1u);
}

TEST_F(EditJournalTest, UndoRestoresRemovesOrRefuses) {
  EditJournal journal(storage());
  journal.setOwner("chat-a");
  EXPECT_EQ(journal.undoLast().error(), ToolError::failed("There is no change to undo."));

  change(journal, "p/edit.txt", "before\n", "after\n");
  // An unusual mode, so finding it again after the undo shows that the restore carried it over and
  // did not fall back to a default.
  fs::permissions(dir / "p" / "edit.txt", fs::perms(0604));
  change(journal, "p/created.txt", std::nullopt, "new\n");
  change(journal, "p/touched.txt", "t0", "t1");
  put("p/touched.txt", "changed by hand");

  // A refused undo still takes its change off the list, three becoming two, so the next undo
  // reaches created.txt and is not stuck here.
  EXPECT_EQ(journal.undoLast().error(), ToolError::failed("P/p/touched.txt has changed since, so it was not undone."));
  EXPECT_EQ(journal.changes().size(), 2u);
  EXPECT_EQ(contentsOf("p/touched.txt"), "changed by hand");

  // No previous text means the change created the file, so undoing it deletes the file.
  EXPECT_EQ(journal.undoLast().value_or("<failed>"), "Removed P/p/created.txt.");
  EXPECT_FALSE(fs::exists(dir / "p" / "created.txt"));
  EXPECT_EQ(journal.undoLast().value_or("<failed>"), "Restored P/p/edit.txt.");
  EXPECT_EQ(contentsOf("p/edit.txt"), "before\n");
  EXPECT_EQ(fs::status(dir / "p" / "edit.txt").permissions(), fs::perms(0604));
  EXPECT_TRUE(EditJournal(storage()).entries().empty());
}

TEST_F(EditJournalTest, UndoWhoseWriteFailsKeepsItsChange) {
  EditJournal journal(storage());
  journal.setOwner("chat-a");
  change(journal, "p/first.txt", "0", "1");
  // The atomic write's temporary name is longer than the longest name a folder allows.
  std::string longName = "p/" + std::string(250, 'n');
  // A name of 250 bytes fits the usual limit of 255, so the file itself can be written and only
  // the undo fails.
  change(journal, longName, "old", "new");
  // Newer, but of another chat, so the undo for chat-a has to pass over it.
  change(journal, "p/other.txt", "o", "p", "chat-b");

  auto undone = journal.undoLast();
  ASSERT_FALSE(undone);
  EXPECT_TRUE(undone.error().message.starts_with("The file could not be written: ")) << undone.error().message;
  EXPECT_EQ(contentsOf(longName), "new");
  auto entries = EditJournal(storage()).entries();
  // Unlike a refusal, a failed write leaves the change in its place, so the undo can be tried
  // again.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].label, "P/" + longName);
  EXPECT_EQ(journal.lastLabel(), "P/" + longName);
}

TEST_F(EditJournalTest, Revise) {
  EditJournal journal(storage());
  change(journal, "p/a.txt", "a0", "a1");
  change(journal, "p/b.txt", "b0", "b1");
  change(journal, "p/b.txt", "b1", "b2", "chat-b");
  auto entries = journal.entries();
  const std::string a = entries[0].id, oldB = entries[1].id;

  EXPECT_TRUE(journal.canRevise(a));
  // The newer change to b.txt belongs to chat-b: the check goes by path across chats, not by
  // owner.
  EXPECT_FALSE(journal.canRevise(oldB));
  EXPECT_FALSE(journal.canRevise("7E57E57E-0000-4000-8000-000000000000"));
  EXPECT_EQ(journal.revise(oldB, "x").error(),
            ToolError::failed("P/p/b.txt has a newer change. Edit that one instead."));
  EXPECT_EQ(journal.revise("7E57E57E-0000-4000-8000-000000000000", "x").error(),
            ToolError::failed("That change is no longer in the list."));

  auto date = journal.entries()[0].date;
  // Text equal to what is recorded is answered early, and the entry keeps its date.
  EXPECT_EQ(*journal.revise(a, "a1"), "Nothing changed.");
  EXPECT_EQ(journal.entries()[0].date, date);
  // The explicit length keeps the zero byte; built from the literal alone, the string would end at
  // "a".
  EXPECT_EQ(journal.revise(a, std::string("a\0", 2)).error(), ToolError::failed("That file isn't text."));
  EXPECT_EQ(*journal.revise(a, "a2"), "Saved P/p/a.txt.");
  EXPECT_EQ(contentsOf("p/a.txt"), "a2");
  EXPECT_EQ(EditJournal(storage()).entries()[0].written, "a2");
  // A revision replaces the written text but leaves the previous one, so undo still goes back to
  // a0.
  EXPECT_EQ(EditJournal(storage()).entries()[0].previous, "a0");

  put("p/a.txt", "by hand");
  EXPECT_EQ(journal.revise(a, "a3").error(),
            ToolError::failed("P/p/a.txt has changed since, so it was left alone. Open it in your editor."));

  // Undo after a revision brings back the text from before the first change.
  put("p/a.txt", "a2");
  journal.setOwner("chat-a");
  // Keeps chat-a's two changes and drops chat-b's, which leaves b.txt holding b2 while the newest
  // entry for it says b1.
  journal.forgetOwners({"chat-a"});
  ASSERT_EQ(journal.changes().size(), 2u);
  // The other chat's later change to b.txt is gone from the journal but not from the disk.
  EXPECT_EQ(journal.undoLast().error(), ToolError::failed("P/p/b.txt has changed since, so it was not undone."));
  EXPECT_EQ(journal.undoLast().value_or("<failed>"), "Restored P/p/a.txt.");
  EXPECT_EQ(contentsOf("p/a.txt"), "a0");
}

}  // namespace
}  // namespace tovik
