// The session's writes to disk: a chat's history and the settings record are written off the
// main thread, in order, and nothing is lost when the run ends at once.

#include <condition_variable>
#include <future>
#include <map>
#include <set>

#include "SessionFixture.h"
#include "support/ProcessThreads.h"

namespace tovik::testing {
namespace {

Message said(const std::string& text) {
  Message message;
  message.role = Message::Role::user;
  message.content = {ContentBlock::text(text)};
  return message;
}

// A chat shelf in memory whose writes wait at a gate, and which notes the threads that wrote.
// Reads of the entry named `hanging` never answer until let go, as a file on a disk that
// stopped answering.
class GatedShelf final : public ChatShelf {
 public:
  std::expected<void, ChatShelfError> write(std::string_view data, std::string_view name) override {
    std::unique_lock lock(m_mutex);
    writers.push_back(std::this_thread::get_id());
    if (refusing) return std::unexpected(ChatShelfError{ChatShelfError::Code::notSaved, "the disk is full"});
    // Bounded, so a test that fails never hangs.
    m_opened.wait_for(lock, std::chrono::seconds(30), [&] { return m_open; });
    m_entries[std::string(name)] = std::string(data);
    ++writes;
    return {};
  }
  std::optional<std::string> read(std::string_view name) override {
    std::unique_lock lock(m_mutex);
    // Bounded, so a test that fails never hangs.
    if (name == hanging) m_released.wait_for(lock, std::chrono::seconds(60), [&] { return m_free; });
    const auto found = m_entries.find(std::string(name));
    if (found == m_entries.end()) return std::nullopt;
    return found->second;
  }
  void remove(std::string_view name) override {
    std::lock_guard lock(m_mutex);
    m_entries.erase(std::string(name));
  }
  std::vector<std::string> names() override { return {}; }
  bool isOpen() override { return true; }

  void open() {
    {
      std::lock_guard lock(m_mutex);
      m_open = true;
    }
    m_opened.notify_all();
  }
  void close() {
    std::lock_guard lock(m_mutex);
    m_open = false;
  }
  // Writes fail at once (a full disk) until set back.
  void refuse(bool refuse) {
    std::lock_guard lock(m_mutex);
    refusing = refuse;
  }
  std::vector<std::thread::id> writersSoFar() {
    std::lock_guard lock(m_mutex);
    return writers;
  }
  void release() {
    {
      std::lock_guard lock(m_mutex);
      m_free = true;
    }
    m_released.notify_all();
  }
  // Set before any thread reads.
  std::string hanging;
  std::atomic<int> writes = 0;

 private:
  std::mutex m_mutex;
  std::condition_variable m_opened;
  std::condition_variable m_released;
  bool m_open = false;
  bool m_free = false;
  bool refusing = false;
  std::map<std::string, std::string> m_entries;
  std::vector<std::thread::id> writers;
};

class SavesTest : public SessionTest {
 protected:
  SavesTest() {
    conversations = std::make_shared<ConversationStore>(shelf, folder / "Readable");
  }
  std::shared_ptr<GatedShelf> shelf = std::make_shared<GatedShelf>();
};

TEST(BackgroundSavesTest, ManySavesInARowEndWithTheLastStateOfEachChat) {
  const auto folder = std::filesystem::temp_directory_path() / ("tovik-saves-" + newUUID());
  auto conversations = std::make_shared<ConversationStore>(folder);
  auto settings = std::make_shared<SettingsStore>(std::make_shared<Preferences>(folder / "Preferences.json"), "s");
  std::vector<Message> first, second;
  {
    BackgroundSaves saves(conversations, settings);
    for (int i = 0; i < 200; ++i) {
      first.push_back(said("first " + std::to_string(i)));
      saves.saveHistory("first", first);
      if (i % 3 == 0) {
        second.push_back(said("second " + std::to_string(i)));
        saves.saveHistory("second", second);
      }
      saves.saveCount("first_size", i);
      // What a reader gets is never older than what was queued last.
      const auto queued = saves.queuedHistory("first");
      EXPECT_TRUE(!queued || *queued == first);
    }
    saves.saveHistory("gone", first);
    saves.forget("gone");
  }  // ends with every write made
  EXPECT_EQ(conversations->loadHistory("first"), first);
  EXPECT_EQ(conversations->loadHistory("second"), second);
  EXPECT_EQ(conversations->loadCount("first_size"), 199);
  EXPECT_FALSE(conversations->loadHistory("gone"));
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// A write the disk refuses (here a file stands where the folder belongs, as root ignores
// permissions) is reported, still read back by the session, tried again until it is kept, and
// reported again once kept; one still failing at the end is tried once more before quitting.
TEST(BackgroundSavesTest, AFailedWriteIsToldHeldAndTriedAgainUntilItIsKept) {
  const auto folder = std::filesystem::temp_directory_path() / ("tovik-saves-" + newUUID());
  const auto blocked = folder / "blocked";
  const auto block = [&] {
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(writeFileAtomically(blocked, "not a folder").has_value());
  };
  auto conversations = std::make_shared<ConversationStore>(blocked / "Conversations");
  auto settings = std::make_shared<SettingsStore>(std::make_shared<Preferences>(folder / "Preferences.json"), "s");
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<SaveProblem> heard;
  const auto hear = [&](const SaveProblem& problem) {
    std::lock_guard lock(mutex);
    heard.push_back(problem);
    changed.notify_all();
  };
  const auto heardSoFar = [&](size_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return heard.size() >= count; });
    return heard;
  };
  const std::vector<Message> history{said("the blue door")};

  block();
  {
    BackgroundSaves saves(conversations, settings, {.retryAfter = std::chrono::milliseconds(20), .onProblem = hear});
    saves.saveHistory("chat", history);
    auto told = heardSoFar(1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].what, SaveProblem::What::history);
    EXPECT_EQ(told[0].name, "chat");
    EXPECT_FALSE(told[0].solved);
    EXPECT_FALSE(told[0].reason.empty());
    EXPECT_EQ(saves.queuedHistory("chat"), history) << "held, so a reader never sees less";
    std::filesystem::remove(blocked);
    told = heardSoFar(2);
    ASSERT_EQ(told.size(), 2u) << "failures are told once, however often tried";
    EXPECT_TRUE(told[1].solved);
    EXPECT_EQ(conversations->loadHistory("chat"), history);
  }

  std::filesystem::remove_all(folder);
  block();
  {
    BackgroundSaves saves(conversations, settings, {.retryAfter = std::chrono::hours(1), .onProblem = hear});
    saves.saveHistory("late", history);
    ASSERT_EQ(heardSoFar(3).size(), 3u);
    std::filesystem::remove(blocked);
  }  // quitting tries it once more
  EXPECT_EQ(conversations->loadHistory("late"), history);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// The user's Quit tries the refused writes at once rather than after the pause: still refused
// it says so, and what is held (so the question names it), with room again it keeps them.
TEST(BackgroundSavesTest, AHeldWriteIsTriedAtOnceWhenAsked) {
  const auto folder = std::filesystem::temp_directory_path() / ("tovik-saves-" + newUUID());
  const auto blocked = folder / "blocked";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(writeFileAtomically(blocked, "not a folder").has_value());
  auto conversations = std::make_shared<ConversationStore>(blocked / "Conversations");
  auto settings = std::make_shared<SettingsStore>(std::make_shared<Preferences>(blocked / "Preferences.json"), "s");
  const std::vector<Message> history{said("the red gate")};
  const auto held = [](const BackgroundSaves& saves) {
    return std::pair{saves.held().chats, saves.held().settings};
  };
  {
    BackgroundSaves saves(conversations, settings, {.retryAfter = std::chrono::hours(1)});
    EXPECT_TRUE(saves.writeHeldNow()) << "nothing held";
    AppSettings changed;
    changed.showOrb = !changed.showOrb;
    settings->hold(changed);
    saves.writeSettings();
    saves.settle();
    EXPECT_FALSE(saves.writeHeldNow()) << "the disk still refuses it";
    EXPECT_EQ(held(saves), std::pair(false, true)) << "only the settings are held";
    saves.saveHistory("chat", history);
    saves.settle();
    EXPECT_FALSE(saves.writeHeldNow()) << "the disk still refuses it";
    EXPECT_EQ(saves.queuedHistory("chat"), history) << "still held after the try";
    EXPECT_EQ(held(saves), std::pair(true, true));
    std::filesystem::remove(blocked);
    EXPECT_TRUE(saves.writeHeldNow());
    EXPECT_EQ(held(saves), std::pair(false, false));
    EXPECT_EQ(conversations->loadHistory("chat"), history) << "written now, not an hour later";
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// A held write being tried again is still held until it lands: the Quit question, which
// follows what is held, never sees it gone while the disk may refuse it once more.
TEST(BackgroundSavesTest, AHeldWriteTriedAgainIsHeldUntilItLands) {
  auto shelf = std::make_shared<GatedShelf>();
  const auto folder = std::filesystem::temp_directory_path() / ("tovik-saves-" + newUUID());
  auto conversations = std::make_shared<ConversationStore>(shelf, folder / "Readable");
  auto settings = std::make_shared<SettingsStore>(std::make_shared<Preferences>(folder / "Preferences.json"), "s");
  const auto waitFor = [](const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  };
  {
    BackgroundSaves saves(conversations, settings, {.retryAfter = std::chrono::milliseconds(50)});
    shelf->refuse(true);
    shelf->open();
    saves.saveHistory("chat", {said("the red gate")});
    ASSERT_TRUE(waitFor([&] { return saves.held().chats; }));
    // Room again, but the next try waits on a slow disk.
    shelf->close();
    shelf->refuse(false);
    const size_t before = shelf->writersSoFar().size();
    ASSERT_TRUE(waitFor([&] { return shelf->writersSoFar().size() > before; })) << "never tried again";
    EXPECT_TRUE(saves.held().chats) << "the write said gone while it was still being tried";
    shelf->open();
    EXPECT_TRUE(waitFor([&] { return !saves.held().chats; })) << "still held once written";
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// At quit, what was said in a chat still loading is saved after its stored part, read again by
// the writer. A stored part that never comes does not hold the quit: it is left as it was, and
// nothing is written over it, even once it answers.
TEST(BackgroundSavesTest, AStoredPartThatNeverComesDoesNotHoldTheQuit) {
  const auto folder = std::filesystem::temp_directory_path() / ("tovik-saves-" + newUUID());
  auto shelf = std::make_shared<GatedShelf>();
  shelf->open();
  auto conversations = std::make_shared<ConversationStore>(shelf, folder / "Readable");
  auto settings = std::make_shared<SettingsStore>(std::make_shared<Preferences>(folder / "Preferences.json"), "s");
  const std::vector<Message> stored{said("one"), said("two")};
  ASSERT_TRUE(conversations->saveHistory(stored, "slow"));
  ASSERT_TRUE(conversations->saveHistory(stored, "quick"));
  const int writtenBefore = shelf->writes;
  shelf->hanging = "slow.json";

  const std::set<std::string> before = test::threadIDs();
  auto saves = std::make_unique<BackgroundSaves>(
      conversations, settings, BackgroundSavesOptions{.storedPartWait = std::chrono::milliseconds(200)});
  saves->saveAfterStored("slow", {said("three")});
  saves->saveAfterStored("quick", {said("four")});
  auto quitting = std::async(std::launch::async, [&] { saves.reset(); });
  if (quitting.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the quit waited on the stored part";
    shelf->release();
  }
  quitting.get();
  EXPECT_EQ(conversations->loadHistory("quick"), (std::vector<Message>{said("one"), said("two"), said("four")}))
      << "a stored part that comes is kept with what was said after it";
  EXPECT_EQ(shelf->writes, writtenBefore + 1);
  shelf->release();
  EXPECT_EQ(conversations->loadHistory("slow"), stored);
  // The late read, let go, has nobody to write for: once its thread has ended, nothing more.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!test::threadsStartedSince(before).empty() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  EXPECT_EQ(test::threadsStartedSince(before), "") << "the late read never ended";
  EXPECT_EQ(shelf->writes, writtenBefore + 1) << "written over the stored part";
  EXPECT_EQ(conversations->loadHistory("slow"), stored);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// A send returns while its history's write still waits on a slow disk; the write is made by
// another thread, and quitting right after still leaves it whole. A chat reopened meanwhile
// reads the newest history, not what the disk held before.
TEST_F(SavesTest, ASendNeverWaitsForTheDiskAndQuittingRightAfterKeepsIt) {
  Session& s = start();
  ASSERT_TRUE(s.send("first", false));
  const std::vector<Message> sent = s.front().history;
  ASSERT_FALSE(sent.empty());
  s.chats().clear();
  EXPECT_EQ(s.front().history, sent);

  shelf->open();
  session.reset();
  for (const std::thread::id writer : shelf->writersSoFar()) EXPECT_NE(writer, std::this_thread::get_id());
  EXPECT_EQ(conversations->loadHistory("current"), sent);
}

// A chat's stored history is read off the main thread. A message sent while it loads shows at
// once and comes after it: in the rows, in the history the turn is started with, and in the
// saved file, whose copy of the long stored part is made off the main thread too (the chat
// loading until it is back); quitting before it lands keeps both, in that order.
TEST_F(SessionTest, AChatLoadsOffTheMainThreadAndWhatIsSentMeanwhileComesAfterIt) {
  const std::vector<Message> earlier = {said("one"), said("two"), said("three")};
  for (const bool quitFirst : {false, true}) {
    SCOPED_TRACE(quitFirst ? "quit before it lands" : "it lands");
    ASSERT_TRUE(conversations->saveHistory(earlier, AppSettings::firstAssistantID));
    std::vector<std::function<void()>> loads;
    auto made = parts();
    made.loadChatsOff = [&](std::function<void()> work) { loads.push_back(std::move(work)); };
    session = std::make_unique<Session>(std::move(made));
    session->setTurnStarter(turns);
    turns->started.clear();
    ChatRun& run = session->front();
    ASSERT_TRUE(run.loading());
    ASSERT_EQ(loads.size(), 1u);

    ASSERT_TRUE(session->send("four", false));
    ASSERT_EQ(run.items().size(), 1u);
    EXPECT_EQ(run.items()[0].text, "four");
    EXPECT_TRUE(turns->started.empty()) << "a turn started without the stored history";
    session->settleSaves();
    EXPECT_EQ(conversations->loadHistory(AppSettings::firstAssistantID), earlier) << "the stored part was overwritten";

    std::vector<std::string> expected = {"one", "two", "three", "four"};
    if (quitFirst) {
      session.reset();
    } else {
      std::thread(loads.front()).join();
      ASSERT_TRUE(spinUntil([&] { return loads.size() == 2; })) << "the history to save was copied on the main thread";
      EXPECT_TRUE(run.loading());
      EXPECT_TRUE(turns->started.empty());
      session->settleSaves();
      EXPECT_EQ(conversations->loadHistory(AppSettings::firstAssistantID), earlier);
      std::thread(loads.back()).join();
      ASSERT_TRUE(spinUntil([&] { return !run.loading(); }));
      std::vector<std::string> rows;
      for (const TranscriptItem& item : run.items()) rows.push_back(item.text);
      EXPECT_EQ(rows, expected);
      ASSERT_EQ(turns->started.size(), 1u);
      EXPECT_EQ(turns->started[0].second.size(), 4u);
      session->settleSaves();
    }
    const auto saved = conversations->loadHistory(AppSettings::firstAssistantID);
    ASSERT_TRUE(saved);
    std::vector<std::string> texts;
    for (const Message& message : *saved) {
      for (const ContentBlock& block : message.content) {
        if (block.kind() == ContentBlock::Kind::text) texts.push_back(*block.textValue());
      }
    }
    EXPECT_EQ(texts, expected);
    session.reset();
  }
}

// Typing a field changes the record at once for every reader, but writes the preferences once
// the typing pauses, never per keystroke; a run ended mid-word keeps the last keystroke.
TEST_F(SessionTest, TypedSettingsAreWrittenAfterAPauseAndKeptAtQuit) {
  const auto file = folder / "Preferences.json";
  const std::string address = "http://192.0.2.7:11434";
  for (const bool quitAtOnce : {false, true}) {
    SCOPED_TRACE(quitAtOnce ? "quit at once" : "pause");
    // The start's own write of a repaired record is made before the typing begins.
    auto made = parts();
    made.writeSettingsOff = [](std::function<void()> work) { work(); };
    session = std::make_unique<Session>(std::move(made));
    Session& s = *session;
    s.settleSaves();
    ASSERT_TRUE(preferences->flush());
    std::filesystem::remove(file);
    std::string typed;
    for (const char c : address) {
      typed += c;
      s.updateSettings([typed](AppSettings& settings) { settings.ollamaBaseURL = typed; });
    }
    EXPECT_EQ(store->load().ollamaBaseURL, address);
    EXPECT_FALSE(std::filesystem::exists(file));  // nothing written while typing
    if (quitAtOnce) {
      session.reset();
    } else {
      ASSERT_TRUE(spinUntil([&] { return std::filesystem::exists(file); }));
      s.settleSaves();
    }
    EXPECT_EQ(SettingsStore(std::make_shared<Preferences>(file), "settings").load().ollamaBaseURL,
              address);
    session.reset();
  }
}

}  // namespace
}  // namespace tovik::testing

namespace tovik::testing {
namespace {

// A preference the disk refuses (a folder stands where the file belongs, as root ignores
// permissions) is told in the front chat as not kept and tried again; once the disk takes it,
// the notice goes and the preference is on disk.
TEST_F(SessionTest, APreferenceTheDiskRefusedIsToldAndWrittenAgain) {
  const auto file = folder / "Preferences.json";
  Session& s = start();
  s.settleSaves();
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  ASSERT_FALSE(preferences->set("TovikNoTrayTold", JSONValue(true)));
  s.writePreferencesAgain();
  const auto told = [&] {
    return std::ranges::count_if(s.front().items(), [](const TranscriptItem& item) {
      return item.text.starts_with("Your settings couldn't be saved to disk");
    });
  };
  ASSERT_TRUE(spinUntil([&] { return told() == 1; }));
  std::filesystem::remove(file);
  ASSERT_TRUE(spinUntil([&] { return told() == 0; }));
  EXPECT_EQ(Preferences(file).value("TovikNoTrayTold"), JSONValue(true));
}

// A chat the disk refuses (a folder stands where its file belongs) keeps its notice through
// later messages, which are refused too: the notice goes only once the chat is on disk.
TEST_F(SessionTest, AChatTheDiskRefusedKeepsItsNoticeUntilItIsWritten) {
  Session& s = start();
  s.settleSaves();
  const auto file = folder / "Conversations" / (std::string(AppSettings::firstAssistantID) + ".json");
  std::filesystem::remove(file);
  std::filesystem::create_directories(file);
  const auto told = [&] {
    return std::ranges::count_if(s.front().items(), [](const TranscriptItem& item) {
      return item.text.starts_with("This chat couldn't be saved to disk");
    });
  };
  ASSERT_TRUE(sendAndWait("one"));
  ASSERT_TRUE(spinUntil([&] { return told() == 1; }));
  ASSERT_TRUE(sendAndWait("two"));
  s.settleSaves();
  for (int i = 0; i < 5; ++i) spin();
  EXPECT_EQ(told(), 1) << "the notice went while the chat was still not on disk";
  ASSERT_TRUE(sendAndWait("three"));
  EXPECT_EQ(told(), 1);

  std::filesystem::remove(file);
  ASSERT_TRUE(spinUntil([&] { return told() == 0; }));
  const auto kept = conversations->loadHistory(AppSettings::firstAssistantID);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, s.front().history);
}

}  // namespace
}  // namespace tovik::testing

#include "MemoryDoor/ChatPlace.h"

namespace tovik::testing {
namespace {

// A memory moved away while open (its folder put in the Trash) holds the chat with words that
// say so, not the full disk's, and no stub folder stands in its place; put back, the chat is
// written into it and the notice goes.
TEST_F(SessionTest, AChatWhoseMemoryMovedAwaySaysSoAndIsWrittenOnceItIsBack) {
  const auto memory = folder / "Memory";
  const auto trash = folder / "Trash";
  auto vault = MemoryVault::open(memory, MemoryKey());
  ASSERT_TRUE(vault);
  auto place = ChatPlace::make("DEVICE-1");
  place->setVault(*vault);
  conversations = std::make_shared<ConversationStore>(place->shelf(), folder / "Readable");
  Session& s = start();
  ASSERT_TRUE(sendAndWait("one"));
  s.settleSaves();

  std::filesystem::rename(memory, trash);
  const auto told = [&](std::string_view start) {
    return std::ranges::count_if(s.front().items(),
                                 [&](const TranscriptItem& item) { return item.text.starts_with(start); });
  };
  ASSERT_TRUE(sendAndWait("two"));
  ASSERT_TRUE(spinUntil([&] { return told("This chat couldn't be saved") == 1; }));
  EXPECT_EQ(told("This chat couldn't be saved: your memory is not where it was. The folder it was kept in is gone."),
            1);
  EXPECT_EQ(told("This chat couldn't be saved to disk"), 0) << "the disk is not to blame";
  EXPECT_TRUE(s.heldSaves().chats);
  EXPECT_TRUE(s.heldSaves().chatsPlaceGone);
  EXPECT_FALSE(std::filesystem::exists(memory)) << "a stub stands where the memory must go back";

  std::filesystem::rename(trash, memory);
  ASSERT_TRUE(spinUntil([&] { return told("This chat couldn't be saved") == 0; }));
  EXPECT_FALSE(s.heldSaves().chats);
  EXPECT_FALSE(s.heldSaves().chatsPlaceGone);
  const auto kept = conversations->loadHistory(AppSettings::firstAssistantID);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, s.front().history);
}

}  // namespace
}  // namespace tovik::testing
