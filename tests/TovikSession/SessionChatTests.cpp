// Construction, opening chats and rebuilding their transcripts, notices, observation.

#include <condition_variable>
#include <functional>

#include <QSignalSpy>

#include "SessionFixture.h"

namespace tovik::testing {
namespace {

Persona persona(std::string id) { return Persona{std::move(id), "pack", "P", "prompt", {}, ""}; }

Message message(Message::Role role, std::vector<ContentBlock> blocks) { return Message{role, std::move(blocks)}; }

// The same name gives an equal attachment, so a test can compare a rebuilt row with one made
// afresh.
Attachment attachment(std::string name) {
  return Attachment{Attachment::Kind::text, name, "text/plain", "/chats/c-files/" + name, std::nullopt};
}

// The names stand in the order of the variant's alternatives: a user row has index 2 and gives
// "user". Reordering the alternatives makes the names wrong, and a fifth one would read past the
// array.
const std::string& kindName(const TranscriptItem& item) {
  static const std::string names[] = {"tool", "notice", "user", "assistant"};
  return names[item.kind.index()];
}

TEST_F(SessionTest, StartWithNothingStoredSavesTheRepairedDefaultRecord) {
  Session& s = start();
  const AppSettings saved = stored();
  // With no persona pack loaded there is nothing to choose from, so the id stays empty.
  EXPECT_EQ(saved.activePersonaID, "");
  ASSERT_EQ(saved.sessions.size(), 1u);
  EXPECT_EQ(saved.sessions[0].id, "current");
  EXPECT_EQ(s.settings(), saved);
  EXPECT_TRUE(s.chats().contains(saved.activeSessionID));
}

// The first persona of the first pack is taken, and the choice is saved as well as used.
TEST_F(SessionTest, UnknownPersonaIsReplacedByTheFirstLoadedOne) {
  AppSettings settings;
  settings.activePersonaID = "gone/persona";
  store->save(settings);
  packs.packs.push_back(LoadedPack{"p", "P", "1", {persona("p/first"), persona("p/second")}, {}});
  EXPECT_EQ(start().settings().activePersonaID, "p/first");
  EXPECT_EQ(stored().activePersonaID, "p/first");
}

// A first launch's record: an unknown persona and chats to repair (a duplicate, one of an
// assistant that is gone, the active one missing).
AppSettings recordToRepair() {
  AppSettings settings;
  settings.activePersonaID = "gone/persona";
  // The repair keeps one entry of these three: the second "current" is a duplicate, and "lost"
  // belongs to an assistant that does not exist. As "lost" was also the active chat, another has
  // to take its place.
  settings.sessions = {ChatSessionEntry{"current", "current"}, ChatSessionEntry{"current", "current"},
                       ChatSessionEntry{"lost", "nobody"}};
  settings.activeSessionID = "lost";
  return settings;
}

// The record as the file holds it, read afresh.
AppSettings onDisk(const std::filesystem::path& folder) {
  // A fresh Preferences object reads the file itself. stored() can already show a record whose
  // write is still outstanding, so it cannot prove what is on disk.
  return SettingsStore(std::make_shared<Preferences>(folder / "Preferences.json"), "settings").load();
}

TEST_F(SessionTest, TheRepairedRecordIsOnDiskOnceTheSessionHasGone) {
  packs.packs.push_back(LoadedPack{"p", "P", "1", {persona("p/first")}, {}});
  struct Row {
    std::string name;
    // Receives the write as a piece of work and decides where, when and whether it runs. Null
    // leaves the write to the session's own thread.
    std::function<void(std::function<void()>)> writeOff;
  };
  // Holds the threads started by the last row until the session has gone, so their work may still
  // be running while the destructor does its own.
  std::vector<std::thread> late;
  const std::vector<Row> rows = {
      {"on the session's own thread", nullptr},
      {"its write never started before the end", [](std::function<void()>) {}},
      {"on another thread at once", [&late](std::function<void()> work) { late.emplace_back(std::move(work)); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from an unrepaired file. Otherwise the repaired one of the row before could
    // pass for this row's result.
    std::filesystem::remove(folder / "Preferences.json");
    store->save(recordToRepair());
    SessionParts made = parts();
    made.writeSettingsOff = row.writeOff;
    auto s = std::make_unique<Session>(std::move(made));
    const AppSettings repaired = s->settings();
    ASSERT_EQ(repaired.activePersonaID, "p/first");
    ASSERT_EQ(repaired.sessions.size(), 1u);
    s.reset();
    // Checked before the threads are joined: once the destructor returns, the repaired record must
    // be on disk, even in the row that drops the work altogether.
    EXPECT_EQ(onDisk(folder), repaired);
    for (auto& thread : late) thread.join();
    late.clear();
  }
}

TEST_F(SessionTest, TheConstructorLeavesTheRecordsWriteToAnotherThread) {
  packs.packs.push_back(LoadedPack{"p", "P", "1", {persona("p/first")}, {}});
  store->save(recordToRepair());
  // The bytes of the unrepaired file. Finding them unchanged after the constructor shows that the
  // write was handed off and not done on the spot.
  const std::string before = readFile(folder / "Preferences.json").value();
  std::function<void()> held;
  SessionParts made = parts();
  // Keeps the write without running it, so the test chooses the moment it lands.
  made.writeSettingsOff = [&held](std::function<void()> work) { held = std::move(work); };
  session = std::make_unique<Session>(std::move(made));

  // Must stop the test here, because running an empty function on a thread would throw and end the
  // whole program.
  ASSERT_TRUE(held) << "no write was handed off";
  EXPECT_EQ(readFile(folder / "Preferences.json").value(), before) << "the constructor wrote the file";
  EXPECT_EQ(stored(), session->settings()) << "every reader sees the repaired record at once";
  EXPECT_EQ(session->settings().activePersonaID, "p/first");

  // Joined before the file is read, so the check cannot come ahead of the write.
  std::thread(held).join();
  EXPECT_EQ(onDisk(folder), session->settings());
}

TEST_F(SessionTest, AChangeRightAfterTheStartIsWhatTheFileKeepsWhicheverWriteLandsLast) {
  packs.packs.push_back(LoadedPack{"p", "P", "1", {persona("p/first")}, {}});
  // When the constructor's held write runs, compared with the settings change. In the last case
  // nothing is held, because no hand-off is given to the session.
  enum class Late { beforeTheChange, afterTheChange, alongsideTheChange, sessionsOwnThread };
  for (Late late : {Late::beforeTheChange, Late::afterTheChange, Late::alongsideTheChange, Late::sessionsOwnThread}) {
    // The threads' order varies from run to run; a few runs each.
    for (int run = 0; run < 10; ++run) {
      SCOPED_TRACE(::testing::Message() << "order " << static_cast<int>(late) << ", run " << run);
      std::filesystem::remove(folder / "Preferences.json");
      store->save(recordToRepair());
      std::function<void()> held;
      SessionParts made = parts();
      if (late != Late::sessionsOwnThread) {
        made.writeSettingsOff = [&held](std::function<void()> work) { held = std::move(work); };
      }
      // The constructor hands the write to held, which is why the threads below can be started
      // only after this line.
      auto s = std::make_unique<Session>(std::move(made));
      std::thread alongside;
      if (late == Late::beforeTheChange) std::thread(held).join();
      // The thread takes a copy of held and races with the change below. Whichever write comes
      // second, the file must end up with the change.
      if (late == Late::alongsideTheChange) alongside = std::thread(held);
      // The new model is built from a value of the record, so the change is made on top of the
      // repaired settings and is easy to tell from them.
      s->updateSettings([](AppSettings& settings) { settings.model = "changed-" + std::to_string(settings.idleSeconds); });
      if (late == Late::alongsideTheChange) alongside.join();
      // The hardest order: the constructor's write runs after the change and must not put the
      // older model back.
      if (late == Late::afterTheChange) std::thread(held).join();
      // Taken while the session is alive, since the settings go with it and the file is read only
      // afterwards.
      const AppSettings expected = s->settings();
      ASSERT_EQ(expected.activePersonaID, "p/first");
      s.reset();
      const AppSettings kept = onDisk(folder);
      EXPECT_EQ(kept, expected);
      // Guards against both sides being equal merely because the change was lost from the session
      // and the file alike.
      EXPECT_TRUE(kept.model.starts_with("changed-"));
    }
  }
}

TEST_F(SessionTest, NeedsSetup) {
  Session& s = start();
  struct Row {
    std::string backend;
    std::string model;
    bool claudeKey;
    bool expected;
  };
  // A model of blanks or tabs counts as missing, yet one holding a line break does not. Of the
  // back ends listed with a model, "claude" needs its key and "claudeCode" needs setup outside the
  // personal edition; an unknown one is taken as ready.
  for (const Row& row : std::vector<Row>{{"claude", " \t", true, true},
                                         {"claude", "m", false, true},
                                         {"claude", "m", true, false},
                                         {"claude", "\n", true, false},
                                         {"ollama", "m", false, false},
                                         {"openai", "m", false, false},
                                         {"claudeCode", "m", false, !Edition::personal},
                                         {"whatever", "m", true, false}}) {
    s.updateSettings([&](AppSettings& settings) {
      settings.backend = row.backend;
      settings.model = row.model;
    });
    // Set again for each row, so that a key from one row does not carry over to the next.
    s.setAPIKey(row.claudeKey ? "sk" : "", "claude");
    EXPECT_EQ(s.needsSetup(), row.expected) << row.backend << " '" << row.model << "'";
  }
}

TEST_F(SessionTest, OpeningAChatRebuildsItsTranscriptFromTheStoredHistory) {
  // One character over the limit for a tool row's text: 201 are cut to 200 and an ellipsis is
  // added.
  const std::string longOutput = std::string(201, 'x');
  // Seven messages that happen to give seven rows. The first gives one, without its context block;
  // the second gives five, for two texts and three tool calls. Tool results fill in existing rows.
  // The empty text with c.txt gives the last row, while d.txt without a text block and the empty
  // reply give none.
  const std::vector<Message> history{
      message(Message::Role::user, {ContentBlock::context("Current date and time: ..."), ContentBlock::text("Look"),
                                    ContentBlock::attachment(attachment("a.txt")),
                                    ContentBlock::attachment(attachment("b.txt"))}),
      message(Message::Role::assistant,
              {ContentBlock::text("On it."), ContentBlock::toolCall({"c1", "read", {}}),
               ContentBlock::toolCall({"c2", "list", {}}), ContentBlock::toolCall({"c3", "gone", {}}),
               ContentBlock::text("Done.")}),
      message(Message::Role::user, {ContentBlock::toolResult({"c1", "first\nline", false}),
                                    ContentBlock::toolResult({"c2", "old", true})}),
      message(Message::Role::user, {ContentBlock::toolResult({"c2", longOutput, false})}),
      message(Message::Role::user, {ContentBlock::text(""), ContentBlock::attachment(attachment("c.txt"))}),
      message(Message::Role::user, {ContentBlock::attachment(attachment("d.txt"))}),
      message(Message::Role::assistant, {}),
  };
  ASSERT_TRUE(conversations->saveHistory(history, "current"));
  ASSERT_TRUE(conversations->saveCount(1234, "current_size"));

  Session& s = start();
  const auto& items = s.items();
  ASSERT_EQ(items.size(), 7u);
  EXPECT_EQ(kindName(items[0]), "user");
  EXPECT_EQ(items[0].text, "Look");
  EXPECT_EQ(items[0].attachments, (std::vector<Attachment>{attachment("a.txt"), attachment("b.txt")}));
  EXPECT_EQ(items[1].text, "On it.");
  EXPECT_EQ(items[2].tool()->status, ToolStatus::succeeded);
  // The line break in the result becomes a space, so the row's text stays on one line.
  EXPECT_EQ(items[2].text, "first line");
  EXPECT_EQ(items[3].tool()->status, ToolStatus::succeeded);  // the later result wins
  EXPECT_EQ(items[3].text, std::string(200, 'x') + "\u2026");
  // No result was stored for call c3, so it is shown as failed, with no text to go with it.
  EXPECT_EQ(items[4].tool()->status, ToolStatus::failed);
  EXPECT_EQ(items[4].text, "");
  EXPECT_EQ(kindName(items[5]), "assistant");
  EXPECT_EQ(items[6].text, "");
  EXPECT_EQ(items[6].attachments, std::vector<Attachment>{attachment("c.txt")});
  EXPECT_EQ(s.chatTokens(), 1234);
  // The files are written out on another thread, so the list is read only after the chat reports
  // them done.
  ASSERT_TRUE(spinUntil([&] { return !s.front().filesPending; }));
  const auto materialized = files->materializedSoFar();
  ASSERT_EQ(materialized.size(), 1u);
  // One batch carries the attachments of the whole history: a, b, c and also d.txt, although that
  // one has no row in the transcript.
  EXPECT_EQ(materialized[0].size(), 4u);
}

TEST_F(SessionTest, AChatsFilesAreWrittenOutOffTheMainThreadAndItsTurnWaitsForThem) {
  // Writing out is held until the test lets it go; held after 20 s, it gives up and says so.
  struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;    // guarded by lock
    bool gaveUp = false;  // guarded by lock
  };
  // Shared with the hook, which runs on another thread and may still hold the gate when the test's
  // own variables go.
  auto gate = std::make_shared<Gate>();
  files->beforeMaterialize = [gate] {
    std::unique_lock hold(gate->lock);
    // The condition is checked under the lock, so a gate opened before the wait began is not
    // missed. If it is still shut after 20 s, the wait ends and is noted, so a failure does not
    // hang the test.
    if (!gate->changed.wait_for(hold, std::chrono::seconds(20), [&] { return gate->open; })) gate->gaveUp = true;
  };
  // Opens the gate and tells whether the writer was still within its time. Had opening the chat
  // waited for the files, start() would have returned only after the 20 s, and this would give
  // false.
  const auto release = [&] {
    std::lock_guard hold(gate->lock);
    gate->open = true;
    gate->changed.notify_all();
    return !gate->gaveUp;
  };
  ASSERT_TRUE(conversations->saveHistory(
      {message(Message::Role::user, {ContentBlock::text("Look"), ContentBlock::attachment(attachment("a.png"))})},
      "current"));
  Session& s = start();
  ChatRun& run = s.front();
  // The transcript is complete while the files are still being written; only filesPending shows
  // that they are outstanding.
  ASSERT_EQ(run.items().size(), 1u);
  EXPECT_TRUE(run.filesPending);
  // The turn asked for now waits for the files, the chat running.
  s.retry();
  EXPECT_TRUE(run.isRunning());
  EXPECT_TRUE(release()) << "the chat's opening waited for its files";
  ASSERT_TRUE(spinUntil([&] { return !run.filesPending && !run.isRunning(); }));
  EXPECT_EQ(files->materializedSoFar().size(), 1u);
  // Then it starts: here it ends at once, for want of a persona.
  EXPECT_EQ(run.items().back().text, Notices::noPersona().text);
}

TEST_F(SessionTest, AChatIsReadOnceAndBadIdsOpenEmpty) {
  Session& s = start();
  ChatRun& first = s.chat("current");
  // Written behind the back of a chat that is already open. Asking for the chat again returns the
  // same object and does not read the new history.
  ASSERT_TRUE(conversations->saveHistory({message(Message::Role::user, {ContentBlock::text("later")})}, "current"));
  EXPECT_EQ(&s.chat("current"), &first);
  EXPECT_TRUE(first.history.empty());

  // As a file name this id would lead out of the conversations folder. It opens as an empty chat
  // instead of failing.
  ChatRun& odd = s.chat("../etc");
  EXPECT_TRUE(odd.history.empty());
  EXPECT_TRUE(odd.items().empty());
  // Asking whether a chat runs must not open it, which the next line confirms.
  EXPECT_FALSE(s.isRunning("never-opened"));
  EXPECT_FALSE(s.chats().contains("never-opened"));
}

TEST_F(SessionTest, NoticesLiveOnlyInTheTranscript) {
  Session& s = start();
  // Destroys the open chats, so any reference taken before this would dangle. The run is fetched
  // only after the notice has opened the chat again.
  s.chats().clear();
  s.addNotice("Heads up.");  // opens the chat in front
  ChatRun& run = s.front();
  ASSERT_EQ(run.items().size(), 1u);
  EXPECT_EQ(std::get<TranscriptItem::Notice>(run.items()[0].kind).action, std::nullopt);
  Session::appendNotice(run, Notices::stepLimit());
  run.appendItem(TranscriptItem("x", TranscriptItem::Assistant{}, "reply", false, {}));
  // Takes out both notices, the plain one and the one for the step limit, and leaves the reply
  // where it was.
  s.removeNotices(run);
  ASSERT_EQ(run.items().size(), 1u);
  EXPECT_EQ(run.items()[0].text, "reply");
  // The history never received the notices, nor the reply, which was added to the transcript
  // alone.
  EXPECT_TRUE(run.history.empty());
}

TEST_F(SessionTest, ObserversHearOnceAfterTheOperationAndNeverForEqualValues) {
  Session& s = start();
  ChatRun& run = s.front();
  // Lets the signals left over from the start go out first, so the spies count just what follows.
  spin();
  QSignalSpy running(&run, &ChatRun::isRunningChanged);
  QSignalSpy items(&run, &ChatRun::itemsChanged);
  // The chat is not running already, so this sets an equal value and must stay silent.
  run.setRunning(false);
  run.appendItem(TranscriptItem("1", TranscriptItem::User{}, "a", false, {}));
  run.appendItem(TranscriptItem("2", TranscriptItem::User{}, "b", false, {}));
  EXPECT_EQ(items.count(), 0);  // not while the operation runs
  spin();
  EXPECT_EQ(running.count(), 0);
  // Two rows were added but one signal came: changes made before the event loop turns are told
  // together.
  EXPECT_EQ(items.count(), 1);

  QSignalSpy settings(&s, &Session::settingsChanged);
  // Assigning the field to itself runs the update without changing the record. What counts is the
  // comparison of the records, not the call.
  s.updateSettings([](AppSettings& record) { record.showOrb = record.showOrb; });
  spin();
  EXPECT_EQ(settings.count(), 0);
  s.updateSettings([](AppSettings& record) { record.showOrb = !record.showOrb; });
  spin();
  EXPECT_EQ(settings.count(), 1);
}

// The transcript is drawn again only when the chat tells it its items changed: a change to any
// one part of one item is told, the same items again are not.
TEST_F(SessionTest, AnItemChangedInAnyOfItsPartsIsToldAndTheSameItemsAreNot) {
  Session& s = start();
  ChatRun& run = s.front();
  // Arguments are built from text so that one row can give the same keys in another order, which
  // must compare as equal.
  const auto args = [](const char* text) { return *JSONValue::parse(text); };
  // One row of each kind whose parts can differ: a user row with an attachment, a tool row with
  // nested arguments and a notice with a button.
  const std::vector<TranscriptItem> base{
      TranscriptItem("u", TranscriptItem::User{{"/w.pdf"}, {"/c.png"}}, "hello", false,
                     {Attachment{Attachment::Kind::text, "n.txt", "text/plain", "/x/n.txt", std::nullopt}}),
      TranscriptItem("t", TranscriptItem::Tool{ToolCall{"c1", "git_log", args(R"({"a":1,"b":[true,"x"]})")},
                                               ToolStatus::running},
                     "", false, {}),
      TranscriptItem("n", TranscriptItem::Notice{NoticeAction::openPrivacy(PrivacyPane::microphone)}, "Oops", false, {}),
  };
  struct Row {
    const char* change;
    std::function<void(std::vector<TranscriptItem>&)> make;
    bool told;
  };
  const Row rows[] = {
      {"nothing", [](auto&) {}, false},
      {"tool arguments in another key order", [&](auto& i) {
         i[1].tool()->call.arguments = args(R"({"b":[true,"x"],"a":1})");
       }, false},
      {"text", [](auto& i) { i[0].text = "hellO"; }, true},
      {"said aloud", [](auto& i) { i[0].spoken = true; }, true},
      {"an attachment's path", [](auto& i) { i[0].attachments[0].path = "/x/m.txt"; }, true},
      {"withheld", [](auto& i) { std::get<TranscriptItem::User>(i[0].kind).withheld.clear(); }, true},
      {"checking", [](auto& i) { std::get<TranscriptItem::User>(i[0].kind).checking.clear(); }, true},
      {"user to assistant", [](auto& i) { i[0].kind = TranscriptItem::Assistant{}; }, true},
      {"tool status", [](auto& i) { i[1].tool()->status = ToolStatus::succeeded; }, true},
      {"a tool argument", [&](auto& i) { i[1].tool()->call.arguments = args(R"({"a":2,"b":[true,"x"]})"); }, true},
      {"the notice's pane", [](auto& i) {
         i[2].kind = TranscriptItem::Notice{NoticeAction::openPrivacy(PrivacyPane::calendars)};
       }, true},
      {"the notice's button", [](auto& i) { i[2].kind = TranscriptItem::Notice{NoticeAction::retry()}; }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.change);
    // Goes back to the base and lets its signal out before the spy exists, so a change made by the
    // row before is not counted here.
    run.setItems(base);
    spin();
    QSignalSpy items(&run, &ChatRun::itemsChanged);
    // The change is made on a copy handed over as a whole, so the chat has to find the difference
    // by comparing.
    auto changed = base;
    row.make(changed);
    run.setItems(changed);
    spin();
    EXPECT_EQ(items.count(), row.told ? 1 : 0);
  }
}

TEST_F(SessionTest, RunningAndWaitingChatsFollowTheSettingsOrder) {
  Session& s = start();
  const std::string b = *s.newSession("current");
  const std::string c = *s.newSession("current");
  // Started in the opposite order on purpose: the lists must follow the chats' order in the
  // settings, not the order in which they began.
  s.chat(c).setRunning(true);
  s.chat("current").setRunning(true);
  // Waiting for an approval does not in itself make a chat running, so b shows up in one list and
  // not in the other.
  s.chat(b).setPendingApproval(ToolCall{"1", "x", {}});
  EXPECT_EQ(s.runningChats(), (std::vector<std::string>{"current", c}));
  EXPECT_EQ(s.waitingChats(), std::vector<std::string>{b});
  EXPECT_TRUE(s.anyRunning());
}

}  // namespace
}  // namespace tovik::testing

namespace tovik::testing {
namespace {

// A streamed delta grows its row in place: the other rows of a long chat are neither copied nor
// compared, and observers are told which one row grew; any other change tells them nothing of it.
TEST(ChatRunTest, ADeltaTouchesOnlyTheGrowingRow) {
  // Signals are sent from the event loop, so an application object must exist although this test
  // uses no session fixture.
  ensureApplication();
  ChatRun run("chat");
  std::vector<TranscriptItem> rows;
  for (int i = 0; i < 2000; ++i) {
    // With 64 characters the text is too long to be stored inside the usual string object, so a
    // copied row would have its text at another address.
    rows.emplace_back("row-" + std::to_string(i), TranscriptItem::User{}, std::string(64, 'a' + i % 26), false,
                      std::vector<Attachment>{});
  }
  rows.emplace_back("reply", TranscriptItem::Assistant{}, "Hel", false, std::vector<Attachment>{});
  run.setItems(std::move(rows));
  // Sends out the signal for the rows just set before anything is connected, so told starts empty.
  QCoreApplication::processEvents();

  std::vector<std::optional<size_t>> told;
  // The grown row is read inside the handler because it is available only while the signal is
  // being sent.
  QObject::connect(&run, &ChatRun::itemsChanged, [&] { told.push_back(run.grownRow()); });
  // The address is taken after the rows are in place. If it is the same later, the first row was
  // not copied while the reply grew.
  const char* firstRow = run.items()[0].text.data();
  ASSERT_TRUE(run.appendText("reply", "lo"));
  ASSERT_TRUE(run.appendText("reply", " there"));
  QCoreApplication::processEvents();
  EXPECT_EQ(run.items().back().text, "Hello there");
  EXPECT_EQ(run.items()[0].text.data(), firstRow);
  // Two deltas give one signal. The reply follows rows 0 to 1999, so its index is 2000.
  EXPECT_EQ(told, (std::vector<std::optional<size_t>>{2000}));
  EXPECT_FALSE(run.grownRow()) << "only while it is told";

  // A delta and a new row fall into the same signal. As more than one row's growth has to be
  // drawn, observers are told of no single row.
  ASSERT_TRUE(run.appendText("reply", "!"));
  run.appendItem(TranscriptItem("notice", TranscriptItem::Notice{}, "n", false, std::vector<Attachment>{}));
  QCoreApplication::processEvents();
  EXPECT_FALSE(told.back());
  // Text for an id that no row has is refused, and the caller learns this from the result.
  EXPECT_FALSE(run.appendText("gone", "x"));
}

}  // namespace
}  // namespace tovik::testing
