// Remembering a note through a real Session: into a project's notes, the assistant's notes or
// a real open memory (pinned room, private papers, reminders, files), and the notes kept in
// the settings moved into memory when it opens.

#include <QSignalSpy>
#include <gtest/gtest.h>

#include "AssistantCore/Text.h"
#include "AssistantCore/TurnScope.h"
#include "Intake/DueDates.h"
#include "SessionFixture.h"
#include "support/SmallDisk.h"

#include <sys/statvfs.h>

#include <fstream>
#include <map>

namespace tovik::testing {
namespace {

// An ICAO specimen passport zone, as typed or pasted.
const std::string kPassportZone =
    "P<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<\nL898902C36UTO7408122F1204159ZE184226B<<<<<10";
const std::string kRenews = "Membership renews 1 June 2027";

Memories::NewFile newFile(std::string name, MemoryItem::File::Kind kind, std::string words) {
  Memories::NewFile file;
  // Built before the name is moved away in the next line; the other way round it would read a
  // moved-from string.
  file.data = "bytes of " + name;
  file.name = std::move(name);
  file.mediaType = kind == MemoryItem::File::Kind::image ? "image/png" : "text/plain";
  file.kind = kind;
  file.text = std::move(words);
  return file;
}

ProjectEntry project(std::string name, std::string path, std::string notes = "") {
  return ProjectEntry{std::move(name), std::move(path), false, std::move(notes)};
}

// Adds a reminder search to the session fixture, plus ways to look at what the memory holds, to
// see whether the settings were saved again and to make the memory fail. The search is set in the
// constructor, ahead of any start().
class RememberTest : public SessionTest {
 protected:
  RememberTest() {
    // The app's reminder search: the text, then each file's words.
    memory.dueReminder = [this](const std::string& text, const std::vector<Memories::NewFile>& files,
                                const std::optional<std::string>& label) -> std::optional<MemoryDate> {
      // Clock and zone come from the test, so a reminder can be worked out again with the same
      // call and compared.
      const auto found = DueDates::find(lines(text, files), label, clock, "Europe/Berlin");
      if (!found) return std::nullopt;
      return std::chrono::time_point_cast<std::chrono::microseconds>(found->remindAt);
    };
  }

  static std::vector<std::string> lines(const std::string& text, const std::vector<Memories::NewFile>& files) {
    std::vector<std::string> out{text};
    for (const auto& file : files) out.push_back(file.text);
    return out;
  }

  // The assistant's items, newest first.
  std::vector<MemoryItem> kept(const std::string& assistant = AppSettings::firstAssistantID) {
    return memories->list(assistant, std::nullopt, 100, false);
  }

  // The record is saved again only on a real change: drop the file and look for it later.
  // The start's own write may still be on its way: it lands now, not behind the removal.
  void forgetSavedFile() {
    settleSettings();
    EXPECT_TRUE(preferences->flush());
    std::filesystem::remove(folder / "Preferences.json");
  }
  // Settles first, because a file not yet written would look the same as a save that never
  // happened.
  bool saved() const {
    settleSettings();
    return std::filesystem::exists(folder / "Preferences.json");
  }

  // A plain file where the vault's folder was: nothing more can be written into it.
  void breakMemoryFolder() {
    // A plain file in the folder's place stops writes for root as well, which taking away
    // permissions would not.
    std::filesystem::remove_all(folder / "Memory");
    ASSERT_TRUE(writeFileAtomically(folder / "Memory", "not a folder"));
  }

  std::shared_ptr<Memories> memories;
};

// ---- A project's notes and the assistant's notes ----

struct NotesCase {
  std::string name;
  std::function<void(AppSettings&)> before;
  std::optional<std::string> project;
  std::string note;
  // Set just in project rows: with the memory open, a note without a project goes there and not
  // into the settings.
  bool memoryOpen = false;
  std::optional<std::string> scopeAssistant;  // the running turn's assistant
  std::expected<std::string, NotesError> answer;
  std::function<void(const AppSettings&)> check;  // on the stored record after a success
};

void PrintTo(const NotesCase& row, std::ostream* out) { *out << row.name; }

// The two rows for full notes count what joining adds. 3,990 characters plus a line break, "- "
// and the 13 of "one more line" make 4,006, past the 4,000 that project notes are cut to; 3,995
// plus 1, 2 and 8 make the same for the assistant's. Here nothing is cut to fit: the note is
// refused and the old text stays.
std::vector<NotesCase> notesCases() {
  const auto unknown = [](std::string sentence) { return std::unexpected(NotesError::unknownProject(std::move(sentence))); };
  return {
      {"AProjectNamedInLowerCaseIsFoundAndNamedAsStored",
       [](AppSettings& s) { s.projects = {project("Garden", "/g", "- Sunny")}; }, "garden", "Water on\n Mondays ",
       false, std::nullopt, std::string("Saved to the notes for Garden."),
       [](const AppSettings& s) { EXPECT_EQ(s.projects[0].notes, "- Sunny\n- Water on Mondays"); }},
      {"AProjectNoteIsKeptWhileTheMemoryIsOpen",
       [](AppSettings& s) { s.projects = {project("Garden", "/g")}; }, "Garden", "Prune in March", true,
       std::nullopt, std::string("Saved to the notes for Garden."),
       [](const AppSettings& s) { EXPECT_EQ(s.projects[0].notes, "- Prune in March"); }},
      {"AProjectTheAssistantMayNotUseIsUnknown",
       [](AppSettings& s) {
         // Beta is in the record but not in the assistant's list, so it gets the same answer as a
         // name that doesn't exist, and the sentence offers just the two it may use.
         s.projects = {project("Alpha", "/a"), project("Beta", "/b"), project("Gamma", "/c")};
         s.assignProjects({"/a", "/c"}, AppSettings::firstAssistantID);
       },
       "Beta", "x", false, std::nullopt, unknown("No project named 'Beta'. Available: Alpha, Gamma."), nullptr},
      {"WithNoProjectsTheFullStopFollowsAvailable", nullptr, "Kitchen", "x", false, std::nullopt,
       unknown("No project named 'Kitchen'. Available: ."), nullptr},
      {"ProjectNotesThatWouldPassTheLimitAreFull",
       [](AppSettings& s) { s.projects = {project("Garden", "/g", std::string(3990, 'n'))}; }, "Garden",
       "one more line", false, std::nullopt, std::unexpected(NotesError::full()), nullptr},
      // Project notes are plain settings, sent with every turn: a private document never goes there.
      {"APrivateDocumentIsNotKeptInAProjectsNotes", [](AppSettings& s) { s.projects = {project("Garden", "/g")}; },
       "Garden", "Card: 4111 1111 1111 1111", false, std::nullopt, std::unexpected(NotesError::notReady()), nullptr},
      {"APrivateDocumentIsNotKeptInAProjectsNotesWithTheMemoryOpen",
       [](AppSettings& s) { s.projects = {project("Garden", "/g")}; }, "Garden", "Card: 4111 1111 1111 1111", true,
       std::nullopt, std::unexpected(NotesError::notReady()), nullptr},
      {"AProjectNoteWithNoWordsIsEmpty", [](AppSettings& s) { s.projects = {project("Garden", "/g")}; }, "Garden",
       " \n\t", false, std::nullopt, std::unexpected(NotesError::empty()), nullptr},
      {"WithTheMemoryClosedTheNoteGoesToTheAssistantsNotesOnOneLine",
       [](AppSettings& s) { s.setAssistantNotes("- Old \n"); }, std::nullopt, "Likes tea\n\n  and biscuits ", false,
       std::nullopt, std::string("Saved to your notes about the user."),
       [](const AppSettings& s) { EXPECT_EQ(s.assistantNotes(), "- Old\n- Likes tea and biscuits"); }},
      {"AnEmptyProjectNameCountsAsNone", nullptr, "", "Likes tea", false, std::nullopt,
       std::string("Saved to your notes about the user."),
       [](const AppSettings& s) { EXPECT_EQ(s.assistantNotes(), "- Likes tea"); }},
      {"TheTurnsAssistantGetsTheNoteNotTheActiveOne",
       [](AppSettings& s) { s.addAssistant("Bea", {}, "", "bea"); }, std::nullopt, "Prefers mornings", false, "bea",
       std::string("Saved to your notes about the user."),
       [](const AppSettings& s) {
         EXPECT_EQ(s.assistantNotes(), "");
         EXPECT_EQ(s.assistants.back().notes, "- Prefers mornings");
       }},
      {"AnAssistantGoneSinceTheTurnBeganCannotKeepIt", nullptr, std::nullopt, "x", false, "gone",
       std::unexpected(NotesError::notReady()), nullptr},
      {"FullAssistantNotesRefuse", [](AppSettings& s) { s.setAssistantNotes(std::string(3995, 'n')); }, std::nullopt,
       "too much", false, std::nullopt, std::unexpected(NotesError::full()), nullptr},
  };
}

class RememberNotesTest : public RememberTest, public ::testing::WithParamInterface<NotesCase> {};

// The row's preparation comes first, then the snapshots, then the removal of the saved file, so
// that a file or a difference found afterwards comes from remember(). A refusal must leave the
// settings equal to the snapshot and write nothing.
TEST_P(RememberNotesTest, KeepsInTheSettingsOrChangesNothing) {
  const NotesCase& row = GetParam();
  Session& s = start();
  if (row.before) s.updateSettings(row.before);
  if (row.memoryOpen) memories = openMemory();
  const AppSettings old = s.settings();
  const int revision = s.memoryRevision();
  forgetSavedFile();

  // Declared outside the condition so that the binding lives until the end of the test and still
  // holds when remember() runs. Rows without one fall to the active assistant.
  std::optional<TurnScopeBinding> scope;
  if (row.scopeAssistant) scope.emplace(TurnScope{"chat", *row.scopeAssistant});
  // Files handed in with a project note are dropped.
  const auto answer = s.remember(row.note, row.project, true, {newFile("plan.txt", MemoryItem::File::Kind::text, "x")});

  EXPECT_EQ(answer, row.answer);
  // Both are needed: should a row that expects a refusal succeed, its check is null and must not
  // be called.
  if (answer && row.answer) {
    EXPECT_TRUE(saved());
    EXPECT_EQ(stored(), s.settings());
    row.check(s.settings());
  } else {
    EXPECT_FALSE(saved());
    EXPECT_EQ(s.settings(), old);
  }
  // The revision follows changes to the memory, and notes kept in the settings are not among them.
  EXPECT_EQ(s.memoryRevision(), revision);
  if (memories) {
    // A project's note must not land in the memory as well, even when that is open.
    EXPECT_TRUE(kept().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Notes, RememberNotesTest, ::testing::ValuesIn(notesCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(RememberTest, UnknownProjectSentenceIsTheErrorsMessage) {
  Session& s = start();
  const auto answer = s.remember("x", "Nope", false, {});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "No project named 'Nope'. Available: .");
}

// ---- A memory item ----

struct ItemCase {
  std::string name;
  std::string note;
  bool always = false;
  std::vector<Memories::NewFile> files;
  size_t pinnedBefore = 0;  // characters of an item already kept always in mind
  std::string answer;       // "{id}" stands for the new item's id
  std::string text;         // the kept text
  // What came of the wish to pin: false although always is set when there is no room or the item
  // is private.
  bool pinned = false;
  std::optional<std::string> label;  // set: private with this label
};

void PrintTo(const ItemCase& row, std::ostream* out) { *out << row.name; }

// Privacy is judged by the note and by the words in pictures: the same "PASSPORT" heading makes a
// scan private but leaves a text file plain. One answer is given per item, with private ahead of
// files and files ahead of pinned, so the row with two files is pinned without saying so.
std::vector<ItemCase> itemCases() {
  using Kind = MemoryItem::File::Kind;
  const std::string hundred(100, 'h');
  return {
      {"APlainNoteIsTrimmedAndKept", "  Likes green tea \n", false, {}, 0, "Saved to your memory.", "Likes green tea"},
      {"AlwaysWithRoomIsPinned", "Call her Sam", true, {}, 0, "Saved to your memory, to keep always in mind.",
       "Call her Sam", true},
      // 3,894 + 3 already, 100 + 3 new: exactly 4,000.
      {"AlwaysUpToTheRoomIsPinned", hundred, true, {}, 3894, "Saved to your memory, to keep always in mind.", hundred,
       true},
      // 3,897 + 3 already, 100 + 3 new: 4,003.
      {"AlwaysPastTheRoomIsKeptUnpinned", hundred, true, {}, 3897,
       "Saved to your memory, but not to keep always in mind: that is full. It will be found when it matters.",
       hundred, false},
      {"PassportWordsArePrivateEvenWhenAlways", kPassportZone, true, {}, 0,
       "Saved to your memory as a private item, \"Passport\", because it looks like a passport. From now on what it "
       "holds is not sent to you unless the user allows it. Show it to them with memory-item:{id}",
       kPassportZone, false, "Passport"},
      {"APhotoOfAPassportMakesTheWholeItemPrivate", "My travel papers", false,
       {newFile("notes.txt", Kind::text, "packing list"), newFile("scan.png", Kind::image, "PASSPORT\nUtopia")}, 0,
       "Saved to your memory as a private item, \"Passport\", because it looks like a passport. From now on what it "
       "holds is not sent to you unless the user allows it. Show it to them with memory-item:{id}",
       "My travel papers", false, "Passport"},
      {"APassportHeadingInATextFileIsNoDocument", "Trip", false, {newFile("notes.txt", Kind::text, "PASSPORT\nUtopia")},
       0, "Saved to your memory, with the file \"notes.txt\".", "Trip"},
      {"TheFilesMessageWinsOverAlways", "Both plans", true,
       {newFile("a.txt", Kind::text, "one"), newFile("b.txt", Kind::text, "two")}, 0,
       "Saved to your memory, with the files \"a.txt\", \"b.txt\".", "Both plans", true},
      {"OnlyFilesAreKept", " ", false, {newFile("a.txt", Kind::text, "one")}, 0,
       "Saved to your memory, with the file \"a.txt\".", ""},
  };
}

class RememberItemTest : public RememberTest, public ::testing::WithParamInterface<ItemCase> {};

TEST_P(RememberItemTest, KeepsOneItemAndSaysWhere) {
  const ItemCase& row = GetParam();
  Session& s = start();
  memories = openMemory();
  if (row.pinnedBefore > 0) {
    // Goes straight into the memory, not through the Session, so it doesn't count in the revision.
    // Its source is typed, which keeps it apart from the new item, looked up below by its source
    // chat.
    ASSERT_TRUE(memories->add(std::string(row.pinnedBefore, 'p'), AppSettings::firstAssistantID,
                              MemoryItem::Source::typed, {}, true, std::nullopt, false, std::nullopt, memoryNow()));
  }
  const size_t before = kept().size();
  const AppSettings settings = s.settings();
  QSignalSpy told(&s, &Session::memoryRevisionChanged);

  const auto answer = s.remember(row.note, std::nullopt, row.always, row.files);

  ASSERT_TRUE(answer) << answer.error().message();
  const auto items = kept();
  ASSERT_EQ(items.size(), before + 1);
  const auto added = std::ranges::find_if(items, [](const MemoryItem& i) { return i.source == MemoryItem::Source::chat; });
  ASSERT_NE(added, items.end());
  std::string expected = row.answer;
  // The id is not known until the item is kept, so it is filled in here; the answer has to name
  // the very item that was added.
  if (const auto at = expected.find("{id}"); at != std::string::npos) expected.replace(at, 4, added->id);
  EXPECT_EQ(*answer, expected);
  EXPECT_EQ(added->text, row.text);
  EXPECT_EQ(added->pinned, row.pinned);
  EXPECT_EQ(added->isPrivate, row.label.has_value());
  EXPECT_EQ(added->label, row.label);
  EXPECT_EQ(added->files.size(), row.files.size());
  EXPECT_EQ(added->created, roundedToMilliseconds(std::chrono::time_point_cast<std::chrono::microseconds>(clock)));
  // One kept item raises the revision by one, however many files came with it.
  EXPECT_EQ(s.memoryRevision(), 1);
  EXPECT_TRUE(spinUntil([&] { return told.size() == 1; }));
  // With the memory open, the note must not also go into the settings.
  EXPECT_EQ(s.settings(), settings);
}

INSTANTIATE_TEST_SUITE_P(Memory, RememberItemTest, ::testing::ValuesIn(itemCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(RememberTest, AReminderIsSearchedWithThePrivateKindAsLabel) {
  Session& s = start();
  memories = openMemory();
  // Searches the renewal line alone, so the passport lines in the second note must not supply a
  // date of their own.
  const auto expected = [&](const std::string& text, std::optional<std::string> label) {
    const auto found = DueDates::find({text}, label, clock, "Europe/Berlin");
    EXPECT_TRUE(found) << text;
    return roundedToMilliseconds(std::chrono::time_point_cast<std::chrono::microseconds>(found->remindAt));
  };

  ASSERT_TRUE(s.remember(kRenews, std::nullopt, false, {}));
  ASSERT_TRUE(s.remember(kPassportZone + "\n" + kRenews, std::nullopt, false, {}));

  const auto items = kept();
  ASSERT_EQ(items.size(), 2u);
  // Being private tells the two apart, so the test does not rely on the order of items kept at the
  // same clock time.
  const auto& plain = items[0].isPrivate ? items[1] : items[0];
  const auto& papers = items[0].isPrivate ? items[0] : items[1];
  EXPECT_EQ(plain.remindAt, expected(kRenews, std::nullopt));
  // Six months ahead for a paper slow to replace, thirty days otherwise.
  EXPECT_EQ(papers.remindAt, expected(kRenews, "Passport"));
  // 1 June 2027 less thirty days is 2 May; less six months it is about 1 December 2026. Were the
  // label ignored by the search, both comparisons above would still hold, but this one would not.
  EXPECT_NE(papers.remindAt, plain.remindAt);
}

TEST_F(RememberTest, NothingToKeepOrAMemoryThatCannotKeepItChangesNothing) {
  Session& s = start();
  memories = openMemory();
  QSignalSpy told(&s, &Session::memoryRevisionChanged);

  EXPECT_EQ(s.remember(" \n\t ", std::nullopt, true, {}), std::unexpected(NotesError::empty()));

  // Broken after opening, so the Session still counts the memory as open and meets the failure
  // while writing.
  breakMemoryFolder();
  const auto answer = s.remember("Likes tea", std::nullopt, false, {});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "Notes can't be saved right now.");

  // A stray signal may come through the event loop, so it gets some turns to arrive before its
  // absence is checked.
  for (int i = 0; i < 5; ++i) spin();
  EXPECT_EQ(s.memoryRevision(), 0);
  EXPECT_TRUE(told.isEmpty());
  EXPECT_TRUE(kept().empty());
  // The note isn't put into the settings in place of the failed memory: that way is for a closed
  // one.
  EXPECT_EQ(s.settings().assistantNotes(), "");
}

// ---- Notes kept in the settings move into memory ----

TEST_F(RememberTest, NotesMoveIntoMemoryLineByLineAndAreEmptied) {
  Session& s = start();
  s.updateSettings([](AppSettings& settings) {
    // Four lines, of which the blank one is dropped; indentation, the leading dash and end spaces
    // go, and a line without a dash counts as well. This gives one, two and three.
    settings.setAssistantNotes("- one\n\n  - two \nthree");
    settings.addAssistant("Bea", {}, "", "bea");
    settings.assistants.back().notes = " \n  \n";
  });
  memories = openMemory();
  forgetSavedFile();

  s.moveNotesIntoMemory();

  std::vector<std::string> texts;
  // Read from the pinned items, so a line moved without being pinned would be missing here.
  for (const MemoryItem& item : memories->pinned(AppSettings::firstAssistantID)) {
    EXPECT_EQ(item.source, MemoryItem::Source::typed);
    EXPECT_FALSE(item.isPrivate);
    EXPECT_EQ(item.remindAt, std::nullopt);
    EXPECT_EQ(item.created, roundedToMilliseconds(std::chrono::time_point_cast<std::chrono::microseconds>(clock)));
    texts.push_back(item.text);
  }
  std::ranges::sort(texts);
  EXPECT_EQ(texts, (std::vector<std::string>{"one", "three", "two"}));
  EXPECT_EQ(stored().assistantNotes(), "");
  // Notes of only spaces and line breaks are left as they are.
  EXPECT_EQ(stored().assistants.back().notes, " \n  \n");
  EXPECT_TRUE(kept("bea").empty());
}

TEST_F(RememberTest, NotesStayWhenTheMemoryIsClosedOrCannotKeepThem) {
  Session& s = start();
  s.updateSettings([](AppSettings& settings) { settings.setAssistantNotes("- one\n- two"); });
  forgetSavedFile();

  s.moveNotesIntoMemory();  // closed
  EXPECT_FALSE(saved());

  memories = openMemory();
  // The first call had no memory at all, this one has a memory that fails on writing; both must
  // leave the notes in the settings.
  breakMemoryFolder();
  s.moveNotesIntoMemory();
  EXPECT_FALSE(saved());
  EXPECT_EQ(s.settings().assistantNotes(), "- one\n- two");
}

// The disk under the memory fills after two of the lines: they stay kept, the notes stay, and
// the next start keeps only the rest. A start whose saved settings missed the notes' clearing
// moves nothing again.
TEST_F(RememberTest, NotesMovedWhenTheDiskFillsPartWayAreKeptOnce) {
  const std::filesystem::path disk = folder / "disk";
  const tovik::test::SmallDisk small(disk, "1m");
  if (!small.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  Session& s = start();
  // "one" stands twice on purpose: skipping a line merely because its text is already kept would
  // lose the second.
  const std::string notes = "- one\n- two\n- three\n- one";
  s.updateSettings([&](AppSettings& settings) { settings.setAssistantNotes(notes); });
  auto vault = MemoryVault::open(disk / "Memory", MemoryKey());
  ASSERT_TRUE(vault);
  // The index lies outside the small disk, so filling that disk hits the vault's writes and not
  // the index.
  auto opened = Memories::open(*vault, folder / "index.sqlite");
  ASSERT_TRUE(opened);
  memories = std::move(*opened);
  session->setMemories(memories);
  auto texts = [&] {
    std::map<std::string, int> counted;
    for (const MemoryItem& item : memories->pinned(AppSettings::firstAssistantID)) ++counted[item.text];
    return counted;
  };

  // Room for two items' pages, then the disk is full.
  struct statvfs room {};
  // Measured after the vault is open, so the room its own files take is already gone.
  ASSERT_EQ(::statvfs(disk.c_str(), &room), 0);
  const uint64_t page = room.f_frsize;
  {
    std::ofstream filler(disk / "filler", std::ios::binary);
    // Writes the free blocks less two. With 250 free blocks of 4,096 bytes that would be 248 of
    // them, 1,015,808 bytes. The enclosing braces close the stream, so its buffer is written out
    // before the move starts.
    filler << std::string((room.f_bavail - 2) * page, 'x');
  }
  s.moveNotesIntoMemory();
  EXPECT_EQ(texts(), (std::map<std::string, int>{{"one", 1}, {"two", 1}}));
  // The notes are not emptied line by line as the move goes along, so one that stops half way
  // loses nothing.
  EXPECT_EQ(s.settings().assistantNotes(), notes);

  std::filesystem::remove(disk / "filler");
  s.moveNotesIntoMemory();
  // The notes hold one twice and the memory has it once, so one more is added; two is already
  // there, and three is new.
  EXPECT_EQ(texts(), (std::map<std::string, int>{{"one", 2}, {"three", 1}, {"two", 1}}));
  EXPECT_EQ(stored().assistantNotes(), "");

  // Puts the notes back as if their clearing had never been saved. The memory now has as many
  // copies of each line as the notes, so nothing is added and the notes are emptied again.
  s.updateSettings([&](AppSettings& settings) { settings.setAssistantNotes(notes); });
  s.moveNotesIntoMemory();
  EXPECT_EQ(texts(), (std::map<std::string, int>{{"one", 2}, {"three", 1}, {"two", 1}}));
  EXPECT_EQ(stored().assistantNotes(), "");
}

// ---- The sync switch ----

TEST_F(RememberTest, TheSyncSwitchStoresThenKeepsTheSyncInStep) {
  std::vector<bool> seen;  // memoryInICloud as each step saw it
  memory.keepMemoryInStep = [&] { seen.push_back(session->settings().memoryInICloud); };
  Session& s = start();

  s.setMemoryInICloud(true);
  EXPECT_TRUE(stored().memoryInICloud);
  forgetSavedFile();
  s.setMemoryInICloud(true);  // nothing to store, but the sync is still brought in step
  EXPECT_FALSE(saved());
  s.setMemoryInICloud(false);

  // Each call sees the value just set; run before the store, the steps would have seen false,
  // true, true.
  EXPECT_EQ(seen, (std::vector<bool>{true, true, false}));
  EXPECT_FALSE(stored().memoryInICloud);
}

}  // namespace
}  // namespace tovik::testing
