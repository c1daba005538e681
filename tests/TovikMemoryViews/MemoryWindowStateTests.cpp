// The memory window's state over a real memory on real files: what it lists and searches,
// how rows are drawn, editing, deleting, the private-items gate, drops and the locked states.

#include "MemoryViewsFixture.h"
#include "TovikKit/memory_views/MemoryHistoryState.h"

#include <sys/mount.h>

#include <QTest>
#include <QTimer>

#include <atomic>
#include <fstream>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

namespace tovik::testing {
namespace {

using Locked = MemoryWindowState::Locked;
using Shows = MemoryWindowState::Shows;
using Action = MemoryWindowState::Action;

TEST_F(MemoryViewsTest, TheActiveAssistantsNotesAreListedNewestDayFirst) {
  startWithMemory();
  keep("yesterday's tea", 24 * 60);
  keep("today's coffee", 5);
  keep("a whole talk", 1, false, false, MemoryItem::Source::transcript);
  MemoryWindowState& w = makeWindow();

  EXPECT_EQ(w.assistant(), assistant());
  EXPECT_EQ(w.shows(), Shows::open);
  EXPECT_FALSE(w.searching());
  const auto days = w.days();
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0].title, "Thursday 5 March 2026");
  EXPECT_EQ(days[0].items.front().text, "today's coffee");
  EXPECT_EQ(days[1].items.front().text, "yesterday's tea");
  EXPECT_EQ(w.usageLine().substr(0, 7), "2 notes");

  w.setConversations(true);
  EXPECT_EQ(shownTexts(), std::vector<std::string>{"a whole talk"});
}

// The usage line lists and sizes every item: it is counted once per change of the memory, not
// again at each keystroke of a search or each switch of section.
TEST_F(MemoryViewsTest, TheUsageIsCountedOncePerChangeOfTheMemory) {
  startWithMemory();
  keep("the green teapot", 10);
  MemoryWindowState& w = makeWindow();
  EXPECT_EQ(w.usageLine().substr(0, 6), "1 note");
  // Kept behind the window's back, without a change of revision: a search does not count again.
  ASSERT_TRUE(session->memories()->add("a blue bicycle", assistant(), MemoryItem::Source::typed, {}, false,
                                       std::nullopt, false, std::nullopt,
                                       std::chrono::time_point_cast<std::chrono::microseconds>(clock)));
  for (const char* typed : {"t", "te", "tea", ""}) w.setQuery(typed);
  w.setConversations(true);
  w.setConversations(false);
  EXPECT_EQ(w.usageLine().substr(0, 6), "1 note");
  session->raiseMemoryRevision();
  w.memoryChanged();
  EXPECT_EQ(w.usageLine().substr(0, 7), "2 notes");
}

// Reads held off the main thread until the test lets each one go, in the order asked.
class HeldReads {
 public:
  ~HeldReads() {
    letAllGo();
    for (std::thread& thread : m_threads) thread.join();
  }
  MemoryOpening::OffMain offMain() {
    return [this](std::function<void()> job) {
      const int number = ++m_asked;
      m_threads.emplace_back([this, number, job = std::move(job)] {
        {
          std::unique_lock lock(m_mutex);
          m_turn.wait(lock, [&] { return m_released >= number; });
        }
        job();
        ++m_finished;
      });
    };
  }
  int asked() const { return m_asked; }
  int finished() const { return m_finished; }
  void letGo(int number) {
    std::lock_guard lock(m_mutex);
    m_released = std::max(m_released, number);
    m_turn.notify_all();
  }
  void letAllGo() { letGo(std::numeric_limits<int>::max()); }

 private:
  std::mutex m_mutex;
  std::condition_variable m_turn;
  int m_released = 0;
  int m_asked = 0;  // main thread only
  std::atomic<int> m_finished = 0;
  std::vector<std::thread> m_threads;
};

// Listing, searching and counting a large memory is slow: the window asks for it off the main
// thread, keeps its rows meanwhile, and shows only what the latest query asked for.
TEST_F(MemoryViewsTest, ReadsRunOffTheMainThreadAndTheLatestQueryWins) {
  startWithMemory();
  keep("the green teapot", 10);
  keep("a blue bicycle", 5);
  HeldReads reads;
  opening->offMain = reads.offMain();
  MemoryWindowState& w = makeWindow();

  // Shown with its read held: nothing waited for it, and no words claim the memory is empty.
  EXPECT_EQ(reads.asked(), 1);
  EXPECT_TRUE(w.loading());
  EXPECT_TRUE(w.items().empty());
  EXPECT_EQ(w.usageLine(), "");
  bool turned = false;
  QTimer::singleShot(0, [&] { turned = true; });
  ASSERT_TRUE(spinUntil([&] { return turned; }));
  reads.letGo(1);
  ASSERT_TRUE(spinUntil([&] { return !w.loading(); }));
  EXPECT_EQ(shownTexts(), (std::vector<std::string>{"a blue bicycle", "the green teapot"}));
  EXPECT_EQ(w.usageLine().substr(0, 7), "2 notes");

  // Typed while a search is held: one read at a time, the earlier search lands late and is
  // dropped, the rows stay as they were until the latest lands.
  w.setQuery("teapot");
  w.setQuery("bicycle");
  EXPECT_EQ(reads.asked(), 2);
  reads.letGo(2);
  ASSERT_TRUE(spinUntil([&] { return reads.asked() == 3; }));
  EXPECT_TRUE(w.loading());
  EXPECT_EQ(shownTexts(), (std::vector<std::string>{"a blue bicycle", "the green teapot"}));
  reads.letGo(3);
  ASSERT_TRUE(spinUntil([&] { return !w.loading(); }));
  EXPECT_EQ(shownTexts(), std::vector<std::string>{"a blue bicycle"});
  EXPECT_EQ(w.usageLine().substr(0, 7), "2 notes");
  EXPECT_EQ(reads.asked(), 3);

  // A read that comes back after the window closed finds nobody.
  w.setQuery("teapot");
  ASSERT_EQ(reads.asked(), 4);
  window.reset();
  reads.letGo(4);
  ASSERT_TRUE(spinUntil([&] { return reads.finished() == 4; }));
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

TEST_F(MemoryViewsTest, SearchAndTheEmptyTexts) {
  startWithMemory();
  MemoryWindowState& w = makeWindow();
  EXPECT_EQ(w.emptyText(), "Nothing kept here yet.");
  EXPECT_TRUE(w.emptyHint());

  keep("the green teapot", 10);
  keep("a blue bicycle", 5);
  struct Row {
    const char* query;
    std::vector<std::string> shown;
    bool searching;
    const char* emptyText;
    bool hint;
  };
  const Row rows[] = {
      {"teapot", {"the green teapot"}, true, "Nothing matches.", false},
      {"   ", {"a blue bicycle", "the green teapot"}, false, "Nothing matches.", false},
      {"unicorn", {}, true, "Nothing matches.", false},
      {"", {"a blue bicycle", "the green teapot"}, false, "Nothing kept here yet.", true},
  };
  for (const Row& row : rows) {
    w.setQuery(row.query);
    EXPECT_EQ(shownTexts(), row.shown) << row.query;
    EXPECT_EQ(w.searching(), row.searching) << row.query;
    EXPECT_EQ(w.emptyText(), row.emptyText) << row.query;
    EXPECT_EQ(w.emptyHint().has_value(), row.hint) << row.query;
  }
}

TEST_F(MemoryViewsTest, EditingSavesTheTrimmedTextAndKeepsTheFormerAsAVersion) {
  startWithMemory();
  const MemoryItem note = keep("tea at four");
  MemoryWindowState& w = makeWindow();
  w.perform(Action::edit, note);
  ASSERT_TRUE(w.editing());
  EXPECT_EQ(w.draft(), "tea at four");

  w.setDraft(" \n  ");
  EXPECT_FALSE(w.canSaveEdit());
  w.setDraft("\n  tea at five  \n\n");
  ASSERT_TRUE(w.canSaveEdit());
  const int revision = session->memoryRevision();
  w.saveEdit();
  EXPECT_FALSE(w.editing());
  EXPECT_FALSE(w.problem());
  EXPECT_EQ(session->memoryRevision(), revision + 1);
  ASSERT_EQ(w.items().size(), 1u);
  EXPECT_EQ(w.items().front().text, "tea at five");
  EXPECT_EQ(w.row(w.items().front()).history, "History \u00B7 1 earlier version");

  // Cancelling leaves the item and keeps the draft until the next edit.
  w.perform(Action::edit, w.items().front());
  w.setDraft("never");
  w.cancelEdit();
  EXPECT_FALSE(w.editing());
  EXPECT_EQ(session->memories()->item(note.id, assistant())->text, "tea at five");
}

TEST_F(MemoryViewsTest, AnEditSavedWhileTheMemoryIsClosedKeepsItsTextAndSaysSo) {
  startWithMemory();
  const MemoryItem note = keep("tea at four");
  MemoryWindowState& w = makeWindow();
  w.perform(Action::edit, note);
  w.setDraft("tea at five");
  const std::shared_ptr<Memories> memories = session->memories();
  session->setMemories(nullptr);  // closed meanwhile, as by a restore or a join
  w.saveEdit();
  ASSERT_TRUE(w.editing());
  EXPECT_EQ(w.draft(), "tea at five");
  EXPECT_EQ(w.problem(), std::optional<std::string>("That change could not be saved."));

  session->setMemories(memories);
  w.saveEdit();
  EXPECT_FALSE(w.editing());
  EXPECT_FALSE(w.problem());
  EXPECT_EQ(memories->item(note.id, assistant())->text, "tea at five");
}

TEST_F(MemoryViewsTest, AFailedSaveSaysSoAndTheNextGoodOneClearsIt) {
  startWithMemory();
  const MemoryItem gone = keep("soon gone");
  const MemoryItem stays = keep("stays");
  MemoryWindowState& w = makeWindow();
  ASSERT_TRUE(session->memories()->remove(gone.id));  // deleted elsewhere meanwhile
  w.perform(Action::pin, gone);
  EXPECT_EQ(w.problem(), "That change could not be saved.");
  EXPECT_EQ(shownTexts(), std::vector<std::string>{"stays"});
  w.perform(Action::pin, stays);
  EXPECT_FALSE(w.problem());
  EXPECT_TRUE(w.items().front().pinned);
  EXPECT_TRUE(w.row(w.items().front()).keptInMind);
}

TEST_F(MemoryViewsTest, DeletingWaitsForTheConfirmation) {
  startWithMemory();
  const MemoryItem note = keep("to delete");
  MemoryWindowState& w = makeWindow();
  w.perform(Action::remove, note);
  ASSERT_TRUE(w.deleting());
  w.dismissDelete();
  EXPECT_FALSE(w.deleting());
  EXPECT_EQ(w.items().size(), 1u);

  w.perform(Action::remove, note);
  const int revision = session->memoryRevision();
  w.confirmDelete();
  EXPECT_FALSE(w.deleting());
  EXPECT_TRUE(w.items().empty());
  EXPECT_EQ(session->memoryRevision(), revision + 1);
  EXPECT_FALSE(session->memories()->item(note.id, assistant()));
}

// A note deleted on a full disk: the vault lets its object go, but the index cannot be told
// until its next refresh. The list follows the count, which the vault gives: the note is gone.
TEST_F(MemoryViewsTest, ANoteDeletedOnAFullDiskLeavesTheListAndTheCountAgreeing) {
  const std::filesystem::path disk = folder / "Small disk";
  std::filesystem::create_directories(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2m") != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  struct Unmount {
    std::filesystem::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  start();
  opening = std::make_unique<MemoryOpening>(*session);
  opening->place = MemoryOpening::Place{disk / "Memory", disk / "MemoryIndex.sqlite"};
  opening->openMemory();
  ASSERT_TRUE(session->memories());
  const MemoryItem door = keep("the door code is 1111");
  keep("the gym locker is 42");
  MemoryWindowState& w = makeWindow();
  EXPECT_EQ(w.usageLine().substr(0, 7), "2 notes");
  {
    std::ofstream filler(disk / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size())) {}
  }
  w.perform(Action::remove, door);
  w.confirmDelete();
  EXPECT_EQ(shownTexts(), std::vector<std::string>{"the gym locker is 42"});
  EXPECT_EQ(w.usageLine().substr(0, 6), "1 note");
  EXPECT_FALSE(w.problem());
  std::filesystem::remove(disk / "filler");
  session->setMemories(nullptr);
}

TEST_F(MemoryViewsTest, LongTextsFoldAfter320Characters) {
  startWithMemory();
  std::string emoji320;
  for (int i = 0; i < 320; ++i) emoji320 += "\U0001F600";
  const MemoryItem exact = keep(std::string(320, 'a'));
  const MemoryItem emoji = keep(emoji320 + "\U0001F600");
  MemoryWindowState& w = makeWindow();
  EXPECT_FALSE(w.row(exact).isLong);
  EXPECT_EQ(w.row(exact).text, exact.text);
  const auto folded = w.row(emoji);
  EXPECT_TRUE(folded.isLong);
  EXPECT_EQ(folded.text, emoji320 + "\u2026");
  w.toggleShownInFull(emoji.id);
  EXPECT_EQ(w.row(emoji).text, emoji.text);
  EXPECT_TRUE(w.row(emoji).expanded);
}

TEST_F(MemoryViewsTest, TheMenuFollowsTheItem) {
  startWithMemory();
  MemoryItem talk = keep("a talk", 0, false, false, MemoryItem::Source::transcript);
  MemoryItem secret = keep("pin 1234", 0, true);
  MemoryWindowState& w = makeWindow();
  auto titles = [&](const MemoryItem& i) {
    std::vector<std::string> out;
    for (const auto& e : w.menu(i)) out.push_back(e.title + (e.enabled ? "" : " (off)"));
    return out;
  };
  EXPECT_EQ(titles(talk), (std::vector<std::string>{"Make Private", "Copy", "Delete\u2026"}));
  EXPECT_EQ(titles(secret), (std::vector<std::string>{"Make Public", "Keep always in mind (off)", "Edit\u2026", "Copy",
                                                      "Delete\u2026"}));
  talk.remindAt = std::chrono::time_point_cast<std::chrono::microseconds>(clock + std::chrono::hours(1));
  EXPECT_EQ(titles(talk)[1], "Don't Remind Me");
  EXPECT_TRUE(w.row(talk).remindsAt);
  talk.remindAt = std::chrono::time_point_cast<std::chrono::microseconds>(clock - std::chrono::hours(1));
  EXPECT_FALSE(w.row(talk).remindsAt);
  EXPECT_EQ(titles(talk).size(), 3u);
}

TEST_F(MemoryViewsTest, PrivateItemsWaitForTheOwner) {
  startWithMemory();
  const MemoryItem secret = keep("pin 1234", 0, true);
  MemoryWindowState& w = makeWindow();
  const auto lockedRow = w.row(secret);
  EXPECT_TRUE(lockedRow.locked);
  EXPECT_EQ(lockedRow.text, "");
  EXPECT_EQ(lockedRow.privateBadge, "Private note \u00B7 Private \u00B7 Tovik won't read it");
  EXPECT_EQ(lockedRow.symbol, "lock.fill");

  // Refused: nothing is copied, edited or made public.
  ownerSays = false;
  w.perform(Action::copy, secret);
  w.perform(Action::edit, secret);
  w.perform(Action::makePublic, secret);
  EXPECT_TRUE(copied.empty());
  EXPECT_FALSE(w.editing());
  EXPECT_TRUE(session->memories()->item(secret.id, assistant())->isPrivate);
  EXPECT_EQ(askedOwner, std::vector<std::string>(3, "open what you keep privately"));

  // Confirmed: the copy goes through the clipboard that clears itself; the row opens.
  ownerSays = true;
  w.perform(Action::copy, secret);
  EXPECT_EQ(copied, std::vector<std::string>{"pin 1234"});
  EXPECT_TRUE(copiedForGood.empty());
  EXPECT_FALSE(w.row(secret).locked);
  EXPECT_EQ(w.row(secret).text, "pin 1234");

  // Make Private needs no owner; a pinned item loses its pin. Public words are copied for good.
  const MemoryItem pinned = keep("always", 0, false, true);
  w.perform(Action::copy, pinned);
  EXPECT_EQ(copiedForGood, std::vector<std::string>{"always"});
  access.lock();
  askedOwner.clear();
  w.perform(Action::makePrivate, pinned);
  EXPECT_TRUE(askedOwner.empty());
  const auto stored = session->memories()->item(pinned.id, assistant());
  EXPECT_TRUE(stored->isPrivate);
  EXPECT_FALSE(stored->pinned);
}

TEST_F(MemoryViewsTest, DroppedFilesAreKeptOrNamed) {
  startWithMemory();
  MemoryWindowState& w = makeWindow();
  const auto note = writeFile("note.txt", "Buy stamps");
  const auto odd = writeFile("tool.exe", std::string("\x7F" "ELF\x01\x02\x00\x00", 8));
  EXPECT_TRUE(w.drop({note, odd}));
  ASSERT_TRUE(spinUntil([&] { return w.items().size() == 1u; }));
  EXPECT_EQ(w.problem(), "\"tool.exe\" could not be kept. Images, PDFs and text files can be.");

  // A drop whose data never came says why, each time; the next drop's outcome takes its place.
  for (int time = 0; time < 2; ++time) {
    const uint64_t problems = w.problemsSet();
    w.dropFailed("The dragged item did not arrive. Drag it again.");
    EXPECT_EQ(w.problem(), "The dragged item did not arrive. Drag it again.");
    EXPECT_GT(w.problemsSet(), problems) << "said again";
  }
  EXPECT_TRUE(w.drop({writeFile("later.txt", "Post the letter")}));
  ASSERT_TRUE(spinUntil([&] { return w.items().size() == 2u; }));
  EXPECT_EQ(w.problem(), std::nullopt);

  session->setMemories(nullptr);
  EXPECT_FALSE(w.drop({note}));
}

// ---- Locked states ----

TEST_F(MemoryViewsTest, AMemoryWithoutItsKeyAsksForItAndForgetsTheKeyOnceUsed) {
  startWithMemory();
  keep("from before");
  const std::string code = forgetKey();
  opening->openMemory();
  MemoryWindowState& w = makeWindow();
  ASSERT_EQ(w.shows(), Shows::locked);
  EXPECT_EQ(w.locked(), Locked::keyNeeded);

  struct Row {
    std::string typed;
    bool canOpen;
  };
  for (const Row& row : {Row{"", false}, Row{"   \n", false}, Row{"x", true}}) {
    w.setTypedCode(row.typed);
    EXPECT_EQ(w.canOpenWithCode(), row.canOpen) << row.typed;
  }

  w.setTypedCode("AAAA-BBBB");
  w.openWithCode();
  EXPECT_EQ(w.locked(), Locked::wrongKey);
  EXPECT_EQ(w.typedCode(), "AAAA-BBBB");  // kept to be corrected

  w.setTypedCode(code);
  w.openWithCode();
  EXPECT_EQ(w.shows(), Shows::open);
  EXPECT_EQ(w.typedCode(), "");  // a key that was used is not kept in the window
  EXPECT_EQ(shownTexts(), std::vector<std::string>{"from before"});
}

TEST_F(MemoryViewsTest, AGoneFolderOffersTheNewestCopyAndTheProblemOutlivesTheState) {
  startWithMemory();
  keep("one");
  keep("two");
  ASSERT_TRUE(opening->backups->copy(folder / "Memory", "2026-03-04"));
  std::filesystem::remove_all(folder / "Memory");
  opening->openMemory();
  MemoryWindowState& w = makeWindow();
  ASSERT_EQ(w.locked(), Locked::folderGone);
  EXPECT_EQ(w.memoryFolder(), (folder / "Memory").string());
  EXPECT_EQ(w.restoreTitle(), "Restore the copy from Wednesday 4 March 2026 (2 items)");
  EXPECT_FALSE(w.canBringBack());
  accountHasIt = true;
  EXPECT_TRUE(w.canBringBack());
  w.bringBack();
  EXPECT_EQ(broughtBack, 1);

  // A sentence of the locked view stays once the memory is open again.
  std::filesystem::create_directories(folder / "nothing here");
  panelAnswer = folder / "nothing here";
  w.findElsewhere();
  EXPECT_EQ(w.problem(), "There is no Tovik memory in that folder.");
  w.restoreNewest();
  EXPECT_EQ(w.shows(), Shows::open);
  EXPECT_EQ(w.items().size(), 2u);
  EXPECT_EQ(w.problem(), "There is no Tovik memory in that folder.");
}

// A card cut short, with nothing left that the key opens to tell it by, is called damaged, not
// another device's memory, and the day's copy brings the memory back; the damaged folder stays
// beside it as it was. (Where the key still opens the notes, the card is made again instead.)
TEST_F(MemoryViewsTest, ACardCutShortIsDamagedAndTheDaysCopyBringsTheMemoryBack) {
  startWithMemory();
  keep("one");
  ASSERT_TRUE(opening->backups->copy(folder / "Memory", "2026-03-04"));
  const auto card = folder / "Memory" / "vault.json";
  std::filesystem::resize_file(card, std::filesystem::file_size(card) / 2);
  std::filesystem::remove_all(folder / "Memory" / "items");
  std::filesystem::remove_all(folder / "Memory" / "chats");
  const auto cutSize = std::filesystem::file_size(card);
  opening->openMemory();
  MemoryWindowState& w = makeWindow();
  ASSERT_EQ(w.locked(), Locked::damaged);
  EXPECT_EQ(w.restoreTitle(), "Restore the copy from Wednesday 4 March 2026 (1 item)");
  w.restoreNewest();
  ASSERT_EQ(w.shows(), Shows::open);
  EXPECT_EQ(w.items().size(), 1u);
  int keptBeside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("Memory (replaced ")) {
      ++keptBeside;
      EXPECT_EQ(std::filesystem::file_size(entry.path() / "vault.json"), cutSize);
    }
  }
  EXPECT_EQ(keptBeside, 1);
}

// A note whose file no longer opens is named, by its words while the index holds them (not
// for a private one), by its file once the index is lost too; the day's copy keeps the good one.
TEST_F(MemoryViewsTest, ANoteWhoseFileIsDamagedIsNamedAndItsGoodCopyKept) {
  startWithMemory();
  const MemoryItem door = keep("The door code is 1111.", 10);
  const MemoryItem secret = keep("my bank pin", 9, true);
  keep("The gym locker is number 42.", 5);
  ASSERT_TRUE(opening->backups->copy(folder / "Memory", "2026-03-04"));
  const auto good = [&](const MemoryItem& item) {
    std::ifstream in(folder / "Memory Backups" / "2026-03-04" / "items" / (item.id + ".cwm"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string doorWhole = good(door);
  for (const MemoryItem& item : {door, secret}) {
    const auto file = folder / "Memory" / "items" / (item.id + ".cwm");
    std::string bytes = *session->memories()->vault().sealed("item-" + item.id);
    bytes[bytes.size() / 2] ^= 1;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::hours(1));
  }
  opening->openMemory();
  MemoryWindowState& w = makeWindow();
  const std::string told = w.unreadableText().value_or("");
  EXPECT_TRUE(told.starts_with("2 notes couldn't be read, because their files are damaged: ")) << told;
  EXPECT_NE(told.find("\u201CThe door code is 1111.\u201D"), std::string::npos) << told;
  EXPECT_NE(told.find("a private note"), std::string::npos) << told;
  EXPECT_EQ(told.find("bank"), std::string::npos) << told;
  EXPECT_TRUE(told.ends_with("\nThe files are left as they are, and a daily copy of the memory may hold them whole."));
  EXPECT_EQ(shownTexts().size(), 3u);  // the damaged notes still show as the index holds them

  // The index lost too: the damaged notes are no longer listed, but still named.
  window.reset();
  opening->close();
  std::filesystem::remove(folder / "MemoryIndex.sqlite");
  opening->openMemory();
  MemoryWindowState& again = makeWindow();
  EXPECT_EQ(shownTexts(), std::vector<std::string>{"The gym locker is number 42."});
  ASSERT_TRUE(again.unreadableText());
  EXPECT_NE(again.unreadableText()->find("the file \u201C" + door.id + ".cwm\u201D"), std::string::npos);

  // The day's copy, made as the memory opened, holds the good file, not the damaged one.
  std::ifstream in(folder / "Memory Backups" / "2026-03-05" / "items" / (door.id + ".cwm"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), doorWhole);
}

// The locked view's daily copies are looked at off the main thread (each copy's items are
// counted file by file), and offered once the look is back.
TEST_F(MemoryViewsTest, TheDailyCopiesAreLookedAtOffTheMainThread) {
  startWithMemory();
  keep("one");
  ASSERT_TRUE(opening->backups->copy(folder / "Memory", "2026-03-04"));
  std::filesystem::remove_all(folder / "Memory");
  opening->openMemory();
  std::vector<std::function<void()>> sent;
  opening->offMain = [&](std::function<void()> job) { sent.push_back(std::move(job)); };
  MemoryWindowState& w = makeWindow();
  ASSERT_EQ(w.locked(), Locked::folderGone);
  EXPECT_EQ(w.restoreTitle(), std::nullopt) << "the copies were looked at on the main thread";
  ASSERT_EQ(sent.size(), 1u);
  std::thread(std::move(sent.front())).join();
  ASSERT_TRUE(spinUntil([&] { return w.restoreTitle().has_value(); }));
  EXPECT_EQ(w.restoreTitle(), "Restore the copy from Wednesday 4 March 2026 (1 item)");
}

TEST_F(MemoryViewsTest, StartingANewMemoryOnlyAfterTheConfirmation) {
  startWithMemory();
  keep("old");
  std::filesystem::remove_all(folder / "Memory");
  opening->openMemory();
  MemoryWindowState& w = makeWindow();
  w.askStartNew();
  EXPECT_TRUE(w.startingAnew());
  w.dismissStartNew();
  EXPECT_FALSE(w.startingAnew());
  EXPECT_EQ(w.shows(), Shows::locked);
  w.askStartNew();
  w.confirmStartNew();
  EXPECT_EQ(w.shows(), Shows::open);
  EXPECT_TRUE(w.items().empty());
}

// ---- Another folder ----

TEST_F(MemoryViewsTest, FindingTheMemoryInAnotherFolder) {
  startWithMemory();
  keep("kept here");
  // A copy of this memory elsewhere, under each name the chooser accepts.
  const auto place = folder / "elsewhere";
  std::filesystem::create_directories(place / "outer");
  std::filesystem::copy(folder / "Memory", place / "outer" / "Tovik Memory", std::filesystem::copy_options::recursive);
  std::filesystem::create_directories(place / "old");
  std::filesystem::copy(folder / "Memory", place / "old" / "Crestwarden Memory", std::filesystem::copy_options::recursive);
  std::filesystem::create_directories(place / "empty");
  std::filesystem::remove_all(folder / "Memory");
  opening->openMemory();
  MemoryWindowState& w = makeWindow();

  panelAnswer.reset();
  w.findElsewhere();
  EXPECT_FALSE(w.problem());
  EXPECT_EQ(w.shows(), Shows::locked);

  panelAnswer = place / "empty";
  w.findElsewhere();
  EXPECT_EQ(w.problem(), "There is no Tovik memory in that folder.");
  EXPECT_EQ(session->settings().memoryFolder, "");

  for (const auto& chosen : {place / "outer", place / "outer" / "Tovik Memory", place / "old"}) {
    panelAnswer = chosen;
    w.findElsewhere();
    EXPECT_FALSE(w.problem()) << chosen;
    EXPECT_EQ(w.shows(), Shows::open) << chosen;
    EXPECT_EQ(shownTexts(), std::vector<std::string>{"kept here"}) << chosen;
  }
  EXPECT_EQ(session->settings().memoryFolder, (place / "old" / "Crestwarden Memory").string());
}

// The outcome of a folder chosen through the panel; without offMain it is there at once.
std::optional<MemoryFolder::Outcome> chooseNow(bool restoring, Session& session, MemoryOpening& opening,
                                               const MemoryFolder::Panel& panel) {
  std::optional<std::optional<MemoryFolder::Outcome>> out;
  MemoryFolder::choose(restoring, session, opening, panel, [&](std::optional<MemoryFolder::Outcome> outcome) { out = outcome; });
  EXPECT_TRUE(out.has_value());
  return out.value_or(std::nullopt);
}

// Choosing where to keep the memory (not looking for one): an empty folder, say one another
// computer also sees, gets a whole copy, which is the memory from then on; the original stays.
TEST_F(MemoryViewsTest, AnEmptyFolderChosenToKeepTheMemoryInTakesItAndTheOriginalStays) {
  startWithMemory();
  keep("kept here");
  const auto synced = folder / "Synced";
  std::filesystem::create_directories(synced);
  const MemoryFolder::Panel panel = [&] { return std::optional(synced); };

  EXPECT_EQ(chooseNow(true, *session, *opening, panel), MemoryFolder::Outcome{MemoryFolder::noMemoryThere});
  EXPECT_EQ(session->settings().memoryFolder, "");

  EXPECT_EQ(chooseNow(false, *session, *opening, panel), MemoryFolder::Outcome{});
  EXPECT_EQ(session->settings().memoryFolder, (synced / "Tovik Memory").string());
  ASSERT_TRUE(session->memories());
  EXPECT_EQ(session->memories()->folder(), synced / "Tovik Memory");
  MemoryWindowState& w = makeWindow();
  EXPECT_EQ(w.shows(), Shows::open);
  EXPECT_EQ(shownTexts(), std::vector<std::string>{"kept here"});
  EXPECT_TRUE(std::filesystem::exists(folder / "Memory" / "vault.json"));

  // Chosen again, the memory there is the one taken, not copied twice.
  EXPECT_EQ(chooseNow(false, *session, *opening, panel), MemoryFolder::Outcome{});
  EXPECT_FALSE(std::filesystem::exists(synced / "Tovik Memory" / "Tovik Memory"));
}

TEST_F(MemoryViewsTest, AFolderFromAnotherMachineIsSavedAsCheckedAndWaitsForItsCode) {
  startWithMemory();
  // Two memories with keys this machine lacks: the chosen folder itself, and one inside it.
  const auto chosen = folder / "usb";
  for (const auto& where : {chosen, chosen / "Tovik Memory"}) {
    auto vault = MemoryVault::open(where, MemoryKey());
    ASSERT_TRUE(vault);
  }
  panelAnswer = chosen;
  MemoryWindowState& w = makeWindow();
  w.findElsewhere();
  EXPECT_FALSE(w.problem());
  // The folder recorded is the one whose key was checked: the chosen folder itself.
  EXPECT_EQ(session->settings().memoryFolder, chosen.string());
  EXPECT_EQ(w.shows(), Shows::locked);
  EXPECT_EQ(w.locked(), Locked::keyNeeded);
}

}  // namespace
}  // namespace tovik::testing

namespace tovik::testing {
namespace {

// ---- History ----

class HistoryTest : public MemoryViewsTest {
 protected:
  MemoryItem edited(const MemoryItem& item, const std::string& text, int minutesLater) {
    MemoryItem copy = item;
    copy.text = text;
    auto stored = session->memories()->update(
        copy, std::chrono::time_point_cast<std::chrono::microseconds>(clock + std::chrono::minutes(minutesLater)));
    EXPECT_TRUE(stored);
    return stored ? *stored : item;
  }
  std::vector<std::string> rowTexts(const MemoryHistoryState& h) {
    std::vector<std::string> out;
    for (const auto& row : h.rows()) out.push_back(row.text + "/" + row.copyTitle + (row.canCopy ? "" : " (off)"));
    return out;
  }
  // The item is read off the main thread: it is in, and no change made here is on its way.
  static bool ready(const MemoryHistoryState& h) {
    return QTest::qWaitFor([&] { return !h.busy(); }, 10000);
  }
};

TEST_F(HistoryTest, VersionsAreCopiedBroughtBackDeletedAndCleared) {
  startWithMemory();
  MemoryItem item = keep("");
  item = edited(item, "first words", 1);
  item = edited(item, "second words", 2);
  int told = 0;
  MemoryHistoryState h(*session, makeWindow(), item.id, assistant(),
                       [this](const std::string& text) { copied.push_back(text); });
  h.onChange = [&told] { ++told; };
  // Nothing is shown or taken before the item is read.
  EXPECT_FALSE(h.loaded());
  EXPECT_TRUE(h.rows().empty());
  EXPECT_TRUE(h.busy());
  ASSERT_TRUE(ready(h));
  EXPECT_EQ(told, 1);
  ASSERT_TRUE(h.canClear());
  EXPECT_EQ(rowTexts(h), (std::vector<std::string>{"No words/Copy (off)", "first words/Copy"}));

  h.copy(h.rows()[1].version);
  EXPECT_EQ(copied, std::vector<std::string>{"first words"});
  EXPECT_EQ(rowTexts(h)[1], "first words/Copied");

  // Bringing back the wordless version keeps the replaced words as the newest version. Until
  // the item is read again, the sheet takes no other change: it would be made of a stale item.
  const int revision = session->memoryRevision();
  h.bringBack(h.rows()[0].version);
  EXPECT_TRUE(h.working());
  h.remove(h.rows()[0].version);
  h.confirmClear();
  ASSERT_TRUE(ready(h));
  EXPECT_EQ(session->memoryRevision(), revision + 1) << "a change was taken while one was on its way";
  EXPECT_EQ(h.item()->text, "");
  EXPECT_EQ(rowTexts(h).back(), "second words/Copy");

  h.remove(h.rows()[0].version);
  ASSERT_TRUE(ready(h));
  EXPECT_EQ(h.rows().size(), 2u);
  h.askClear();
  EXPECT_TRUE(h.clearing());
  h.confirmClear();
  EXPECT_FALSE(h.clearing());
  ASSERT_TRUE(ready(h));
  EXPECT_TRUE(h.rows().empty());
  EXPECT_FALSE(h.canClear());
}

// The sheet read the item, then it went elsewhere: clearing its history does not bring it back.
TEST_F(HistoryTest, ClearingAnItemDeletedElsewhereDoesNotBringItBack) {
  startWithMemory();
  MemoryItem item = edited(keep("one"), "two", 1);
  MemoryHistoryState h(*session, makeWindow(), item.id, assistant(), nullptr);
  ASSERT_TRUE(ready(h));
  ASSERT_TRUE(h.canClear());
  ASSERT_TRUE(session->memories()->remove(item.id));
  h.askClear();
  h.confirmClear();
  ASSERT_TRUE(ready(h));
  EXPECT_FALSE(session->memories()->item(item.id, assistant()));
  EXPECT_TRUE(h.rows().empty());
  EXPECT_FALSE(h.canClear());
}

}  // namespace
}  // namespace tovik::testing
