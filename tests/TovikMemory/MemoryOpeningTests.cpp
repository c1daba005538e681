// Opening the memory for the session on real folders, with a real vault, index and chat place.

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <utility>

#include "MemoryFixture.h"
#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/KeptRecord.h"
#include "MemoryDoor/ChatPlace.h"
#include "TovikKit/memory/MemoryOpening.h"
#include "TovikKit/memory/MemoryUnderWay.h"
#include "TovikKit/session/Notices.h"

namespace tovik::testing {
namespace {

class MemoryOpeningTest : public MemoryTurnTest {
 protected:
  MemoryOpening& opening(Session& s) {
    opener = std::make_unique<MemoryOpening>(s);
    opener->place = MemoryOpening::Place{folder / "Memory", folder / "MemoryIndex.sqlite"};
    opener->backups.emplace(folder / "Memory Backups");
    opener->chatPlace = chatPlace;
    opener->onMemoryOpened = [this](bool open) { opened.push_back(open); };
    return *opener;
  }

  // An operation's outcome: without offMain it is there when the call returns.
  static MemoryOpening::Outcome now(const std::function<void(MemoryOpening::Done)>& start) {
    std::optional<MemoryOpening::Outcome> out;
    start([&](MemoryOpening::Outcome outcome) { out = std::move(outcome); });
    EXPECT_TRUE(out.has_value());
    return out.value_or(std::unexpected(MemoryAccess::Problem::failed("no answer")));
  }
  static MemoryOpening::Outcome keep(MemoryOpening& o, const std::filesystem::path& chosen) {
    return now([&](MemoryOpening::Done done) { o.keepMemory(chosen, std::nullopt, std::move(done)); });
  }
  static MemoryOpening::Outcome restore(MemoryOpening& o, const MemoryBackups::Copy& copy) {
    return now([&](MemoryOpening::Done done) { o.restoreMemory(copy, std::move(done)); });
  }
  static MemoryOpening::Outcome join(MemoryOpening& o, const std::string& code) {
    return now([&](MemoryOpening::Done done) { o.joinAccountMemory(code, std::move(done)); });
  }

  std::shared_ptr<ChatPlace> chatPlace = ChatPlace::make("device-1");
  std::unique_ptr<MemoryOpening> opener;
  std::vector<bool> opened;
};

TEST_F(MemoryOpeningTest, WithoutAPlaceNothingHappens) {
  Session& s = start();
  MemoryOpening& o = opening(s);
  o.place.reset();
  o.openMemory();
  EXPECT_EQ(s.memoryRevision(), 0);
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(s.chatsKeptIn, 0);
}

TEST_F(MemoryOpeningTest, AnOpenKeepsChatsInTheVaultMovesNotesAndMakesOneCopyADay) {
  int settles = 0;
  memory.settleMemoryWithAccount = [&] { ++settles; };
  Session& s = start();
  s.updateSettings([](AppSettings& settings) { settings.assistants.front().notes = "- tea\n\n  - two  words \nthird"; });
  MemoryOpening& o = opening(s);
  o.openMemory();

  ASSERT_TRUE(s.memories());
  EXPECT_FALSE(o.problem());
  EXPECT_EQ(s.memoryRevision(), 1);
  EXPECT_EQ(opened, std::vector<bool>{true});
  EXPECT_TRUE(chatPlace->vault().has_value());
  EXPECT_EQ(s.chatsKeptIn, 1);
  std::vector<std::string> pinned;
  for (const MemoryItem& item : s.memories()->pinned(s.settings().assistants.front().id)) pinned.push_back(item.text);
  std::ranges::sort(pinned);
  EXPECT_EQ(pinned, (std::vector<std::string>{"tea", "third", "two  words"}));
  EXPECT_EQ(s.settings().assistants.front().notes, "");
  ASSERT_EQ(o.backups->copies().size(), 1u);
  EXPECT_EQ(o.backups->copies().front().id, "2026-03-05");
  EXPECT_TRUE(spinUntil([&] { return settles == 1; }));

  o.openMemory();  // the same day: no second copy
  EXPECT_EQ(o.backups->copies().size(), 1u);
  EXPECT_EQ(s.memoryRevision(), 2);
}

TEST_F(MemoryOpeningTest, AFailedOpenClosesTheMemoryAndSaysWhy) {
  Session& s = start();
  MemoryOpening& o = opening(s);
  o.openMemory();
  ASSERT_TRUE(s.memories());
  // The key is gone from this machine: the memory needs its code.
  ASSERT_TRUE(secrets->setSecret(std::nullopt, MemoryAccess::account));
  int told = 0;
  o.onProblemChange = [&] { ++told; };
  o.openMemory();
  EXPECT_FALSE(s.memories());
  ASSERT_TRUE(o.problem());
  EXPECT_EQ(o.problem()->kind, MemoryAccess::Problem::Kind::needsRecoveryCode);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(s.memoryRevision(), 2);
  EXPECT_EQ(opened, (std::vector<bool>{true, false}));
  EXPECT_FALSE(chatPlace->vault().has_value());
  EXPECT_EQ(s.chatsKeptIn, 2);
  o.openMemory();  // the same problem again: not told again
  EXPECT_EQ(told, 1);
}

TEST_F(MemoryOpeningTest, AnEmptiedFolderIsMissingUnlessStartingAnewAndSettlesWhenSynced) {
  int settles = 0;
  memory.settleMemoryWithAccount = [&] { ++settles; };
  Session& s = start();
  MemoryOpening& o = opening(s);
  o.openMemory();
  ASSERT_TRUE(s.memories()->add("kept", "a", MemoryItem::Source::typed, {}, false, std::nullopt, false, std::nullopt,
                                 MemoryDate{}));
  ASSERT_TRUE(spinUntil([&] { return settles == 1; }));
  s.updateSettings([](AppSettings& settings) { settings.memoryInICloud = true; });
  s.setMemories(nullptr);
  std::filesystem::remove_all(folder / "Memory" / "items");

  o.openMemory();
  ASSERT_TRUE(o.problem());
  EXPECT_EQ(o.problem()->kind, MemoryAccess::Problem::Kind::missing);
  EXPECT_FALSE(s.memories());
  EXPECT_TRUE(spinUntil([&] { return settles == 2; }));

  o.openMemory(std::nullopt, true);
  ASSERT_TRUE(s.memories());
  EXPECT_FALSE(o.problem());
  EXPECT_EQ(s.memories()->count("a"), 0);
}

TEST_F(MemoryOpeningTest, TheSettingsFolderWinsOverThePlace) {
  Session& s = start();
  s.updateSettings([this](AppSettings& settings) { settings.memoryFolder = (folder / "Elsewhere").string(); });
  opening(s).openMemory();
  ASSERT_TRUE(s.memories());
  EXPECT_EQ(s.memories()->folder(), folder / "Elsewhere");
  EXPECT_TRUE(std::filesystem::exists(folder / "MemoryIndex.sqlite"));
}

TEST_F(MemoryOpeningTest, MovingCopiesTheMemoryWithItsItemsFilesAndChatsAndLeavesTheOriginal) {
  Session& s = start();
  MemoryOpening& o = opening(s);
  o.openMemory();
  Memories::NewFile file{"lease words", "lease.txt", "text/plain", MemoryItem::File::Kind::text, "lease words", {}};
  const auto item = s.memories()->add("The lease", "a", MemoryItem::Source::typed, {file}, false, std::nullopt, false,
                                      std::nullopt, MemoryDate{});
  ASSERT_TRUE(item);
  ASSERT_TRUE(chatPlace->shelf()->write("{\"chat\":1}", "chat-1.json"));
  const int revision = s.memoryRevision();

  const auto synced = folder / "Nextcloud";
  ASSERT_TRUE(keep(o, synced));
  EXPECT_EQ(s.settings().memoryFolder, (synced / "Tovik Memory").string());
  EXPECT_EQ(s.memories()->folder(), synced / "Tovik Memory");
  EXPECT_EQ(s.memoryRevision(), revision + 1);
  EXPECT_EQ(opened.back(), true);
  const auto moved = s.memories()->item(item->id, "a");
  ASSERT_TRUE(moved);
  EXPECT_EQ(s.memories()->file(moved->files.at(0).id), "lease words");
  EXPECT_EQ(chatPlace->vault()->folder(), synced / "Tovik Memory");
  EXPECT_EQ(chatPlace->shelf()->read("chat-1.json"), "{\"chat\":1}");
  EXPECT_TRUE(std::filesystem::exists(folder / "Memory" / MemoryVault::cardName));  // the original stays

  // Choosing that folder again finds the memory kept there; choosing the memory folder itself works too.
  EXPECT_TRUE(keep(o, synced));
  EXPECT_TRUE(keep(o, synced / "Tovik Memory"));
  EXPECT_EQ(s.settings().memoryFolder, (synced / "Tovik Memory").string());
}

TEST_F(MemoryOpeningTest, AMoveThatCannotCopyChangesNothing) {
  Session& s = start();
  MemoryOpening& o = opening(s);
  EXPECT_EQ(keep(o, folder / "Empty").error().text, "There is no memory to move yet.");
  o.openMemory();
  std::filesystem::create_directories(folder / "Taken" / "Tovik Memory");  // a folder of that name, without a vault
  const int revision = s.memoryRevision();
  const auto memories = s.memories();
  EXPECT_EQ(keep(o, folder / "Taken").error().text, "The memory could not be copied to that folder.");
  // Inside the memory itself: never copied into itself.
  EXPECT_EQ(keep(o, folder / "Memory" / "sub").error().text, "The memory could not be copied to that folder.");
  EXPECT_EQ(s.memoryRevision(), revision);
  EXPECT_EQ(s.memories(), memories);
  EXPECT_EQ(s.settings().memoryFolder, "");

  // A copy cut short (a pipe in the memory cannot be copied) leaves no memory folder, nothing
  // half made, and the memory open where it was.
  ASSERT_EQ(mkfifo((folder / "Memory" / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(keep(o, folder / "Synced").error().text, "The memory could not be copied to that folder.");
  EXPECT_TRUE(std::filesystem::is_empty(folder / "Synced"));
  EXPECT_EQ(s.memories(), memories);
  EXPECT_EQ(s.settings().memoryFolder, "");
}

// A disk without room for the copy says how much it needs and has, whether that is known before
// copying or found by a write while the disk filled meanwhile; nothing is left there, and the
// memory stays open where it was.
TEST_F(MemoryOpeningTest, AMoveToADiskWithoutRoomSaysHowMuchIsNeededAndFree) {
  namespace fs = std::filesystem;
  const fs::path disk = folder / "Small";
  const auto mounted = mountSmallDisk(disk, "1m");
  if (!mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
  for (const bool fillsWhileCopying : {false, true}) {
    SCOPED_TRACE(fillsWhileCopying ? "filled while copying" : "too small from the start");
    for (const char* name : {"Memory", "MemoryIndex.sqlite"}) fs::remove_all(folder / name);
    fs::remove(disk / "filler");
    (void)secrets->setSecret(std::nullopt, MemoryAccess::account);
    Session& s = start();
    MemoryOpening& o = opening(s);
    o.underWayFile = folder / "memory-under-way.json";
    o.openMemory();
    ASSERT_TRUE(s.memories());
    ASSERT_TRUE(s.memories()->add("noise", "a", MemoryItem::Source::typed, {noiseFile(fillsWhileCopying ? 300'000 : 1'500'000)},
                                   false, std::nullopt, false, std::nullopt, MemoryDate{}));
    const auto memories = s.memories();
    if (fillsWhileCopying) {
      // Another program takes the room once the copy has begun.
      o.onMoveStep = [&, filled = false](MemoryOpening::MoveStep) mutable {
        if (std::exchange(filled, true)) return;
        const auto space = fs::space(disk);
        std::ofstream(disk / "filler") << std::string(space.available - 100'000, 'x');
      };
    }
    const auto kept = keep(o, disk);
    ASSERT_FALSE(kept);
    EXPECT_TRUE(std::regex_match(kept.error().text, std::regex("There isn't enough room in that folder: [0-9]+ (KB|MB) "
                                                                "needed, [0-9]+ (KB|MB) free\\.")))
        << kept.error().text;
    for (const auto& entry : fs::directory_iterator(disk)) EXPECT_EQ(entry.path().filename(), "filler");
    EXPECT_EQ(s.memories(), memories);
    EXPECT_EQ(s.settings().memoryFolder, "");
    EXPECT_FALSE(fs::exists(folder / "memory-under-way.json"));
  }
}

// Quitting stops a move at the step it has reached: a copy cut short is removed and the memory
// stays where it was; a copy made whole is the memory at the next start, also when the move
// ended but its outcome never reached the main thread.
TEST_F(MemoryOpeningTest, AMoveStoppedByQuittingIsUndoneOrKeptByTheNextStart) {
  namespace fs = std::filesystem;
  enum class Quit { whileCopying, onceCopied, beforeTheOutcomeArrives };
  for (const Quit quit : {Quit::whileCopying, Quit::onceCopied, Quit::beforeTheOutcomeArrives}) {
    SCOPED_TRACE(static_cast<int>(quit));
    for (const char* name : {"Memory", "Synced", "MemoryIndex.sqlite"}) fs::remove_all(folder / name);
    (void)secrets->setSecret(std::nullopt, MemoryAccess::account);
    Session& s = start();
    s.updateSettings([](AppSettings& settings) { settings.memoryFolder.clear(); });
    MemoryOpening* o = &opening(s);
    o->underWayFile = folder / "memory-under-way.json";
    o->openMemory();
    ASSERT_TRUE(s.memories());
    for (const char* text : {"one", "two", "three"}) {
      ASSERT_TRUE(s.memories()->add(text, "a", MemoryItem::Source::typed, {}, false, std::nullopt, false, std::nullopt,
                                     MemoryDate{}));
    }
    std::function<void()> job;
    o->offMain = [&](std::function<void()> work) { job = std::move(work); };
    int files = 0;
    o->onMoveStep = [&](MemoryOpening::MoveStep step) {
      const bool stopHere = quit == Quit::whileCopying ? step == MemoryOpening::MoveStep::copyingFile && ++files == 3
                                                       : quit == Quit::onceCopied && step == MemoryOpening::MoveStep::copied;
      if (stopHere) opener.reset();  // quitting
    };
    o->keepMemory(folder / "Synced", std::nullopt, {});
    ASSERT_TRUE(job);
    job();
    job = nullptr;
    if (quit == Quit::whileCopying) {
      EXPECT_EQ(files, 3);
    }
    opener.reset();

    // The next start.
    Session& next = start();
    o = &opening(next);
    o->underWayFile = folder / "memory-under-way.json";
    o->openMemory();
    ASSERT_TRUE(next.memories());
    EXPECT_EQ(next.memories()->count("a"), 3);
    EXPECT_FALSE(fs::exists(folder / "memory-under-way.json"));
    EXPECT_TRUE(fs::exists(folder / "Memory" / MemoryVault::cardName));
    if (quit == Quit::whileCopying) {
      EXPECT_EQ(next.settings().memoryFolder, "");
      EXPECT_TRUE(fs::is_empty(folder / "Synced"));
    } else {
      EXPECT_EQ(next.settings().memoryFolder, (folder / "Synced" / "Tovik Memory").string());
      EXPECT_EQ(next.memories()->folder(), folder / "Synced" / "Tovik Memory");
    }
  }
}

// A move whose outcome arrived keeps no record once the settings name the new folder, so a
// record never takes a later start back to a folder the user has since left.
TEST_F(MemoryOpeningTest, AMoveThatEndedLeavesNoRecordBehind) {
  Session& s = start();
  MemoryOpening& o = opening(s);
  o.underWayFile = folder / "memory-under-way.json";
  o.openMemory();
  ASSERT_TRUE(keep(o, folder / "Synced"));
  EXPECT_EQ(s.settings().memoryFolder, (folder / "Synced" / "Tovik Memory").string());
  EXPECT_FALSE(std::filesystem::exists(folder / "memory-under-way.json"));
}

// A record of a change under way that does not read can be neither finished nor undone: it is
// kept aside as it was, said with a way to it, and not met again at the next start.
TEST_F(MemoryOpeningTest, AnUnderWayRecordThatDoesNotReadIsKeptAsideAndSaid) {
  Session& s = start();
  MemoryOpening& o = opening(s);
  o.underWayFile = folder / "memory-under-way.json";
  std::ofstream(*o.underWayFile, std::ios::binary) << R"({"kind":"join","fold)";
  o.openMemory();
  ASSERT_TRUE(s.memories());
  const auto aside = folder / ("memory-under-way.json" + std::string(MemoryUnderWay::kAsideSuffix));
  EXPECT_FALSE(std::filesystem::exists(*o.underWayFile));
  EXPECT_EQ(readFile(aside), R"({"kind":"join","fold)");
  const auto told = std::ranges::count_if(s.front().items(), [&](const TranscriptItem& item) {
    return item.text == Notices::memoryChangeUnreadable(aside.string()).text;
  });
  EXPECT_EQ(told, 1);
  s.setMemories(nullptr);
}

// One bit flipped in the memory's card, the keyring's key still opening its notes: the next
// start opens the memory with every note, says once that the card was made again, with a way
// to the damaged one kept as it was; no key is asked for.
TEST_F(MemoryOpeningTest, ACardWithAFlippedBitIsMadeAgainAndSaid) {
  {
    Session& s = start();
    MemoryOpening& o = opening(s);
    o.openMemory();
    ASSERT_TRUE(s.memories()->add("the door code is 1111", "a", MemoryItem::Source::typed, {}, false, std::nullopt,
                                   false, std::nullopt, MemoryDate{}));
    s.setMemories(nullptr);
    opener.reset();
  }
  const auto card = folder / "Memory" / MemoryVault::cardName;
  std::string bytes = readFile(card).value();
  const auto at = bytes.find("\"check\":\"") + 20;
  bytes[at] = bytes[at] == 'A' ? 'B' : 'A';  // one bit or two of the sealed check
  ASSERT_TRUE(writeFileAtomically(card, bytes));

  Session& s = start();
  MemoryOpening& o = opening(s);
  o.openMemory();
  ASSERT_TRUE(s.memories()) << (o.problem() ? o.problem()->text : "");
  EXPECT_EQ(s.memories()->count("a"), 1);
  const auto aside = KeptRecord::noticeDue(card);
  ASSERT_TRUE(aside);
  EXPECT_EQ(readFile(*aside), bytes);
  const auto told = [&] {
    return std::ranges::count_if(s.front().items(), [&](const TranscriptItem& item) {
      return item.text == Notices::memoryCardRemade(aside->string()).text;
    });
  };
  EXPECT_EQ(told(), 1);
  o.openMemory();
  EXPECT_EQ(told(), 1) << "told once";
  s.setMemories(nullptr);
}

TEST_F(MemoryOpeningTest, RestoringADailyCopyPutsItBackAndOpensIt) {
  Session& s = start();
  MemoryOpening& o = opening(s);
  o.openMemory();
  ASSERT_TRUE(s.memories()->add("first", "a", MemoryItem::Source::typed, {}, false, std::nullopt, false, std::nullopt,
                                 MemoryDate{}));
  o.backUpMemory();
  ASSERT_EQ(o.memoryCopies().size(), 1u);
  ASSERT_TRUE(s.memories()->add("second", "a", MemoryItem::Source::typed, {}, false, std::nullopt, false, std::nullopt,
                                 MemoryDate{}));
  ASSERT_TRUE(restore(o, o.memoryCopies().front()));
  ASSERT_TRUE(s.memories());
  EXPECT_EQ(s.memories()->count("a"), 1);

  auto gone = o.memoryCopies().front();
  std::filesystem::remove_all(gone.folder);
  EXPECT_EQ(restore(o, gone).error().text, "The copy could not be put back.");
  EXPECT_TRUE(s.memories());  // the memory in place is opened again
}

TEST_F(MemoryOpeningTest, JoiningCarriesTheItemsOverAndKeepsEachEarlierKeyUnderANameOfItsOwn) {
  Session& s = start();
  MemoryOpening& o = opening(s);
  o.openMemory();
  const std::string assistant = s.settings().assistants.front().id;
  Memories::NewFile file{"scan", "scan.txt", "text/plain", MemoryItem::File::Kind::text, "scan", {}};
  ASSERT_TRUE(s.memories()->add("kept here", assistant, MemoryItem::Source::typed, {file}, true, std::nullopt, false,
                                 std::nullopt, MemoryDate{}));
  const std::string localCode = *secrets->secret(MemoryAccess::account).value();
  const MemoryKey firstAccount;
  const MemoryKey secondAccount;

  ASSERT_TRUE(join(o, firstAccount.recoveryCode()));
  ASSERT_TRUE(s.memories());
  EXPECT_TRUE(s.settings().memoryInICloud);
  const auto carried = s.memories()->list(assistant, std::nullopt, 10, false);
  ASSERT_EQ(carried.size(), 1u);
  EXPECT_EQ(carried[0].text, "kept here");
  EXPECT_EQ(s.memories()->file(carried[0].files.at(0).id), "scan");
  EXPECT_EQ(*secrets->secret("memory-key-before-account").value(), localCode);

  ASSERT_TRUE(join(o, secondAccount.recoveryCode()));
  EXPECT_EQ(*secrets->secret("memory-key-before-account").value(), localCode);  // never overwritten
  EXPECT_EQ(*secrets->secret("memory-key-before-account-2").value(), firstAccount.recoveryCode());
  int aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("Memory before account ")) ++aside;
  }
  EXPECT_EQ(aside, 2);
}

TEST_F(MemoryOpeningTest, AJoinThatCannotOpenPutsTheOldMemoryBack) {
  Session& s = start();
  MemoryOpening& o = opening(s);
  o.openMemory();
  ASSERT_TRUE(s.memories()->add("kept here", "a", MemoryItem::Source::typed, {}, false, std::nullopt, false,
                                 std::nullopt, MemoryDate{}));
  const auto failed = join(o, "not a code");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "The memory in the account could not be opened here.");
  ASSERT_TRUE(s.memories());
  EXPECT_EQ(s.memories()->count("a"), 1);
  EXPECT_FALSE(s.settings().memoryInICloud);
}

TEST_F(MemoryOpeningTest, AJoinWhoseKeyTheKeyringRefusesChangesNothing) {
  Session& s = start();
  MemoryOpening& o = opening(s);
  o.openMemory();
  ASSERT_TRUE(s.memories()->add("kept here", "a", MemoryItem::Source::typed, {}, false, std::nullopt, false,
                                 std::nullopt, MemoryDate{}));
  const std::string localCode = *secrets->secret(MemoryAccess::account).value();
  // The keyring will not set the key in use aside, so the account's key cannot take its place.
  secrets->refusedName = MemoryAccess::asidePrefix;

  const auto refused = join(o, MemoryKey().recoveryCode());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            "The key of the memory in the account could not be kept in the keyring. Nothing was changed.");
  EXPECT_EQ(*secrets->secret(MemoryAccess::account).value(), localCode);
  EXPECT_FALSE(s.settings().memoryInICloud);
  ASSERT_TRUE(s.memories());
  EXPECT_EQ(s.memories()->count("a"), 1);
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("Memory before account ")) << entry.path();
  }
}


// A failed join puts the old memory back whole, with its sync state and its place in the
// account; a join that goes through forgets the old memory's sync state.
TEST_F(MemoryOpeningTest, AFailedJoinKeepsTheOldMemorysSyncStateAndAJoinThatWorksForgetsIt) {
  Session& s = start();
  MemoryOpening& o = opening(s);
  o.cloudFolder = folder / "Memory Sync";
  s.updateSettings([](AppSettings& settings) { settings.memoryInICloud = true; });
  o.openMemory();
  ASSERT_TRUE(s.memories());
  // In turn on the same memory: each failure leaves it as it was for the next.
  enum class Ends { cannotOpen, keyRefused, joined };
  for (const Ends ends : {Ends::cannotOpen, Ends::keyRefused, Ends::joined}) {
    SCOPED_TRACE(static_cast<int>(ends));
    ASSERT_TRUE(writeFileAtomically(folder / "Memory Sync" / "agreed.json", "the old agreement", {.createParents = true}));
    secrets->refusedName = ends == Ends::keyRefused ? std::string(MemoryAccess::asidePrefix) : std::string();

    const auto outcome = join(o, ends == Ends::cannotOpen ? "not a code" : MemoryKey().recoveryCode());
    EXPECT_EQ(outcome.has_value(), ends == Ends::joined);
    EXPECT_TRUE(s.memories());
    EXPECT_TRUE(s.settings().memoryInICloud);
    const auto agreement = readFile(folder / "Memory Sync" / "agreed.json");
    if (ends == Ends::joined) {
      EXPECT_FALSE(agreement);
    } else {
      EXPECT_EQ(agreement.value_or(""), "the old agreement");
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("Memory Sync before account ")) << entry.path();
    }
  }
}

// A join cut short by quitting (the job ends between two carried items, its outcome never taken
// in) leaves the memory in use half filled and the account's key in the keyring. The next start
// puts everything back as it was before the join; a join that ended is kept as it is.
TEST_F(MemoryOpeningTest, AJoinCutShortIsUndoneByTheNextStartAndOneThatEndedIsKept) {
  for (const bool cutShort : {true, false}) {
    SCOPED_TRACE(cutShort ? "cut short" : "ended");
    for (const char* name : {"Memory", "MemoryIndex.sqlite"}) std::filesystem::remove_all(folder / name);
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().filename().string().starts_with("Memory before account")) std::filesystem::remove_all(entry);
    }
    (void)secrets->setSecret(std::nullopt, MemoryAccess::account);
    (void)secrets->setSecret(std::nullopt, MemoryOpening::keyBeforeAccount);
    Session& s = start();
    s.updateSettings([](AppSettings& settings) { settings.memoryInICloud = true; });
    MemoryOpening* o = &opening(s);
    o->cloudFolder = folder / "Memory Sync";
    o->underWayFile = folder / "memory-under-way.json";
    o->openMemory();
    ASSERT_TRUE(s.memories());
    const std::string assistant = s.settings().assistants.front().id;
    for (const char* text : {"one", "two", "three"}) {
      ASSERT_TRUE(s.memories()->add(text, assistant, MemoryItem::Source::typed, {}, false, std::nullopt, false,
                                     std::nullopt, MemoryDate{}));
    }
    ASSERT_TRUE(writeFileAtomically(folder / "Memory Sync" / "agreed.json", "the old agreement", {.createParents = true}));
    const std::string localCode = *secrets->secret(MemoryAccess::account).value();
    const MemoryKey account;

    std::function<void()> job;
    o->offMain = [&](std::function<void()> work) { job = std::move(work); };
    o->joinAccountMemory(account.recoveryCode(), {});
    ASSERT_TRUE(job);
    if (cutShort) opener.reset();  // quitting: the join stops at its next item
    job();
    job = nullptr;

    // The next start.
    Session& next = start();
    if (cutShort) EXPECT_FALSE(next.settings().memoryInICloud);
    o = &opening(next);
    o->cloudFolder = folder / "Memory Sync";
    o->underWayFile = folder / "memory-under-way.json";
    o->openMemory();
    ASSERT_TRUE(next.memories());
    EXPECT_EQ(next.memories()->count(assistant), 3);
    EXPECT_FALSE(std::filesystem::exists(folder / "memory-under-way.json"));
    const std::string inUse = *secrets->secret(MemoryAccess::account).value();
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().filename().string().starts_with("Memory before account")) ++aside;
    }
    if (cutShort) {
      EXPECT_EQ(inUse, localCode);
      EXPECT_FALSE(secrets->secret(MemoryOpening::keyBeforeAccount).value());
      EXPECT_EQ(aside, 0);
      EXPECT_EQ(readFile(folder / "Memory Sync" / "agreed.json").value_or(""), "the old agreement");
      EXPECT_TRUE(next.settings().memoryInICloud);
    } else {
      EXPECT_EQ(inUse, account.recoveryCode());
      EXPECT_EQ(aside, 1);
    }
  }
}

// A join on a disk that fills while this computer's notes are carried: a note left behind would
// live only in the folder set aside, so the join is undone at once and the user told so.
TEST_F(MemoryOpeningTest, AJoinTheDiskCannotHoldIsUndoneAndSaysNothingWasLost) {
  namespace fs = std::filesystem;
  const fs::path disk = folder / "Small disk";
  // Room for the memory here once, not for a second copy of its large file.
  const auto mounted = mountSmallDisk(disk, "1600k");
  if (!mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
  Session& s = start();
  s.updateSettings([](AppSettings& settings) { settings.memoryInICloud = true; });
  MemoryOpening& o = opening(s);
  o.place = MemoryOpening::Place{disk / "Memory", disk / "MemoryIndex.sqlite"};
  o.cloudFolder = folder / "Memory Sync";
  o.underWayFile = folder / "memory-under-way.json";
  o.openMemory();
  ASSERT_TRUE(s.memories());
  const std::string assistant = s.settings().assistants.front().id;
  const Memories::NewFile large = noiseFile(1 << 20);
  for (const char* text : {"one", "two"}) {
    ASSERT_TRUE(s.memories()->add(text, assistant, MemoryItem::Source::typed, {}, false, std::nullopt, false,
                                  std::nullopt, MemoryDate{}));
  }
  ASSERT_TRUE(s.memories()->add("the noise", assistant, MemoryItem::Source::typed, {large}, false, std::nullopt, false,
                                std::nullopt, MemoryDate{}));
  ASSERT_TRUE(
      writeFileAtomically(folder / "Memory Sync" / "agreed.json", "the old agreement", {.createParents = true}));
  const std::string localCode = *secrets->secret(MemoryAccess::account).value();

  const auto outcome = join(o, MemoryKey().recoveryCode());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text, MemoryOpening::joinRefusedByDisk);
  ASSERT_TRUE(s.memories());
  EXPECT_EQ(s.memories()->count(assistant), 3);
  std::optional<std::string> kept;
  for (const MemoryItem& item : s.memories()->list(assistant, std::nullopt, 10, false)) {
    if (item.files.size() == 1) kept = s.memories()->file(item.files.front().id).value_or("");
  }
  EXPECT_TRUE(kept == large.data);
  EXPECT_EQ(*secrets->secret(MemoryAccess::account).value(), localCode);
  EXPECT_FALSE(secrets->secret(MemoryOpening::keyBeforeAccount).value());
  EXPECT_EQ(readFile(folder / "Memory Sync" / "agreed.json").value_or(""), "the old agreement");
  EXPECT_TRUE(s.settings().memoryInICloud);
  EXPECT_FALSE(fs::exists(folder / "memory-under-way.json"));
  for (const auto& entry : fs::directory_iterator(disk)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("Memory before account")) << entry.path();
  }
  s.setMemories(nullptr);
}

// A first start on a disk with no room: why is said, and the memory opens by itself once there
// is room, as a held chat save is written then, without the user looking for a button.
TEST_F(MemoryOpeningTest, AMemoryTheFullDiskRefusedOpensByItselfOnceThereIsRoom) {
  namespace fs = std::filesystem;
  const fs::path disk = folder / "Small disk";
  const auto mounted = mountSmallDisk(disk, "2m");
  if (!mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
  {
    std::ofstream filler(disk / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size())) {}
  }
  Session& s = start();
  MemoryOpening& o = opening(s);
  o.place = MemoryOpening::Place{disk / "Memory", disk / "MemoryIndex.sqlite"};
  o.diskRetryAfter = std::chrono::milliseconds(20);
  o.openMemory();
  ASSERT_FALSE(s.memories());
  ASSERT_TRUE(o.problem());
  EXPECT_TRUE(MemoryOpening::diskFull(*o.problem())) << o.problem()->text;
  // Said while the memory could not be opened: kept once it opens, not dropped with the chat.
  ChatRun& run = s.front();
  const std::string chat = run.id();
  run.history.push_back(Message{Message::Role::user, {ContentBlock::text("said on a full disk")}});
  EXPECT_TRUE(o.holdsUnkeptChats());
  // Still full: the tries that fail change nothing, and the chat stays as it was.
  const size_t tries = opened.size();
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
       std::chrono::steady_clock::now() < until;)
    spin();
  EXPECT_EQ(opened.size(), tries);
  ASSERT_TRUE(o.problem());
  EXPECT_TRUE(MemoryOpening::diskFull(*o.problem())) << o.problem()->text;
  ASSERT_EQ(s.chats().count(chat), 1u);
  EXPECT_EQ(s.chats().at(chat).get(), &run);
  EXPECT_TRUE(o.holdsUnkeptChats());

  fs::remove(disk / "filler");
  ASSERT_TRUE(spinUntil([&] { return s.memories() != nullptr; }));
  EXPECT_FALSE(o.holdsUnkeptChats());
  ASSERT_TRUE(spinUntil([&] {
    const auto kept = s.conversations().loadHistory(chat);
    return kept && kept->size() == 1 && kept->front().content.size() == 1 &&
           kept->front().content.front().textValue() &&
           *kept->front().content.front().textValue() == "said on a full disk";
  }));
  EXPECT_FALSE(o.problem());
  EXPECT_TRUE(MemoryVault::exists(disk / "Memory"));
  const size_t after = opened.size();
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
       std::chrono::steady_clock::now() < until;)
    spin();
  EXPECT_EQ(opened.size(), after);  // no more tries once open
  s.setMemories(nullptr);
}

// A memory that opens late (a large one, a slow disk): what was said before is kept in it, not
// dropped with the chats at rest; and when the memory's copy of that chat does not read, the
// save goes over it only after its copy is kept aside, and the chat says where.
TEST_F(MemoryOpeningTest, WhatWasSaidBeforeALateOpenIsKeptAndADamagedCopyIsTold) {
  // The chats kept in the memory, as the program keeps them.
  conversations = std::make_shared<ConversationStore>(chatPlace->shelf(), folder / "Readable");
  Session& s = start();
  MemoryOpening& o = opening(s);
  ChatRun& run = s.front();
  const std::string chat = run.id();
  ASSERT_TRUE(spinUntil([&] { return !run.loading(); }));
  run.history.push_back(Message{Message::Role::user, {ContentBlock::text("said before it opened")}});
  // What the memory holds of that chat does not open.
  const auto file = folder / "Memory" / "chats" / "device-1" / (chat + ".json.cwc");
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << "no sealed chat";

  o.openMemory();
  ASSERT_TRUE(s.memories());
  ASSERT_TRUE(spinUntil([&] {
    const auto kept = s.conversations().loadHistory(chat);
    return kept && kept->size() == 1 && kept->front().content.front().textValue() &&
           *kept->front().content.front().textValue() == "said before it opened";
  }));
  const auto copies = chatPlace->shelf()->keptAside(chat + ".json");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(readFile(copies.front()), "no sealed chat");
  const auto told = std::ranges::count_if(s.front().items(), [&](const TranscriptItem& item) {
    return std::holds_alternative<TranscriptItem::Notice>(item.kind) &&
           item.text == Notices::unreadableChat(copies.front().string()).text;
  });
  EXPECT_EQ(told, 1);
  s.setMemories(nullptr);
}

// A kept key whose folder holds no memory is a memory gone elsewhere, said and never made anew
// over it, whether or not a word index is there (a first start the disk refused keeps no key).
TEST_F(MemoryOpeningTest, AKeptKeyWithNoMemoryIsSaidMissingAndNotMadeAnew) {
  namespace fs = std::filesystem;
  for (const bool indexThere : {false, true}) {
    SCOPED_TRACE(indexThere);
    fs::remove_all(folder / "Memory");
    fs::remove(folder / "MemoryIndex.sqlite");
    const MemoryKey known;
    ASSERT_TRUE(secrets->setSecret(known.recoveryCode(), MemoryAccess::account));
    if (indexThere) ASSERT_TRUE(writeFileAtomically(folder / "MemoryIndex.sqlite", "an index", {}));
    Session& s = start();
    MemoryOpening& o = opening(s);
    o.openMemory();
    EXPECT_FALSE(s.memories());
    ASSERT_TRUE(o.problem());
    EXPECT_EQ(o.problem()->kind, MemoryAccess::Problem::Kind::missing);
    EXPECT_FALSE(MemoryVault::exists(folder / "Memory"));
    s.setMemories(nullptr);
  }
}

// A restore or a move cut short by a crash, as each leaves its folders: the next start settles it
// so the memory in use is whole and nothing stays only in a folder beside it.
TEST_F(MemoryOpeningTest, ARestoreOrAMoveCutShortIsSettledByTheNextStart) {
  namespace fs = std::filesystem;
  enum class Left { restoreBetweenItsMoves, restoreWhileCopying, moveCopied, moveWhileCopying };
  for (const Left left : {Left::restoreBetweenItsMoves, Left::restoreWhileCopying, Left::moveCopied, Left::moveWhileCopying}) {
    SCOPED_TRACE(static_cast<int>(left));
    for (const char* name : {"Memory", "Elsewhere", "Memory Backups", "MemoryIndex.sqlite"}) fs::remove_all(folder / name);
    (void)secrets->setSecret(std::nullopt, MemoryAccess::account);
    Session& s = start();
    s.updateSettings([](AppSettings& settings) { settings.memoryFolder.clear(); });
    MemoryOpening* o = &opening(s);
    o->underWayFile = folder / "memory-under-way.json";
    o->openMemory();
    ASSERT_TRUE(s.memories());
    ASSERT_TRUE(s.memories()->add("day one", "a", MemoryItem::Source::typed, {}, false, std::nullopt, false,
                                   std::nullopt, MemoryDate{}));
    o->backUpMemory();
    ASSERT_EQ(o->memoryCopies().size(), 1u);
    ASSERT_TRUE(s.memories()->add("day two", "a", MemoryItem::Source::typed, {}, false, std::nullopt, false,
                                   std::nullopt, MemoryDate{}));
    s.setMemories(nullptr);
    opener.reset();

    const fs::path memory = folder / "Memory";
    MemoryUnderWay record{.folder = memory};
    int expected = 2;
    if (left == Left::moveCopied || left == Left::moveWhileCopying) {
      record.kind = MemoryUnderWay::Kind::move;
      record.made = folder / "Elsewhere" / "Tovik Memory";
      record.copying = MemoryBackups::copyingFor(*record.made);
      fs::create_directories(folder / "Elsewhere");
      if (left == Left::moveCopied) {
        ASSERT_TRUE(MemoryBackups::copyWhole(memory, *record.made, *record.copying));
      } else {
        fs::create_directories(*record.copying / "items");
        ASSERT_TRUE(writeFileAtomically(*record.copying / MemoryVault::cardName, "half"));
      }
    } else {
      const MemoryBackups::Swap swap = MemoryBackups::swapFor(memory);
      record.kind = MemoryUnderWay::Kind::restore;
      record.aside = swap.aside;
      record.made = swap.restoring;
      if (left == Left::restoreBetweenItsMoves) {
        // The day's copy is whole beside the memory, and the memory was moved aside.
        fs::copy(MemoryBackups(folder / "Memory Backups").copies().front().folder, swap.restoring, fs::copy_options::recursive);
        fs::rename(memory, swap.aside);
        expected = 1;
      } else {
        fs::create_directories(swap.restoring);
        ASSERT_TRUE(writeFileAtomically(swap.restoring / "half", "copied"));
      }
    }
    ASSERT_TRUE(record.write(folder / "memory-under-way.json"));

    Session& next = start();
    o = &opening(next);
    o->underWayFile = folder / "memory-under-way.json";
    o->openMemory();
    ASSERT_TRUE(next.memories());
    EXPECT_EQ(next.memories()->count("a"), expected);
    EXPECT_FALSE(fs::exists(folder / "memory-under-way.json"));
    if (left == Left::moveCopied) {
      EXPECT_EQ(fs::path(next.settings().memoryFolder), *record.made);
    } else {
      EXPECT_EQ(next.settings().memoryFolder, "");
      EXPECT_FALSE(fs::exists(*record.made));
    }
    if (record.copying) EXPECT_FALSE(fs::exists(*record.copying));
  }
}

}  // namespace
}  // namespace tovik::testing
