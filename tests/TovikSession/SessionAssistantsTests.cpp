// Assistants and chats.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "SessionFixture.h"

namespace tovik::testing {
namespace {

// Two hooks leave traces the tests can count: speech stops in stops, and chats handed over before
// being forgotten in forgotten.
class AssistantsTest : public SessionTest {
 protected:
  AssistantsTest() {
    // Only the length of the history is kept, so a test can tell a chat handed over with its
    // messages from one handed over empty.
    memory.keepBeforeForgetting = [this](const std::string& chat, const std::vector<Message>& history,
                                         const AppSettings&) { forgotten.push_back({chat, history.size()}); };
  }
  Session& startWithSpeech() {
    Session& s = start();
    // The hook goes in after the start, so stops counts nothing that happens during construction.
    s.speechHooks = SpeechHooks{.stop = [this] { ++stops; }};
    return s;
  }
  int stops = 0;
  std::vector<std::pair<std::string, size_t>> forgotten;
};

TEST_F(AssistantsTest, AddingSwitchingAndFindingAssistants) {
  Session& s = startWithSpeech();
  // An unknown id is refused. Switching to the assistant already in front succeeds but does
  // nothing, which is why no speech has been stopped.
  EXPECT_FALSE(s.switchAssistant("nobody"));
  EXPECT_TRUE(s.switchAssistant("current"));
  EXPECT_EQ(stops, 0);

  // A name of nothing but white space falls back to the default name, checked below on the entry
  // found by id, since the second assistant is the active one by then.
  const std::string first = s.addAssistant(" \n ", {}, "");
  const std::string second = s.addAssistant("Mira", {"x/skill"}, "(o_o)");
  EXPECT_NE(first, second);
  EXPECT_EQ(s.settings().activeAssistantID, second);
  EXPECT_EQ(s.settings().activeAssistant().name, "Mira");
  EXPECT_EQ(stored().activeAssistantID, second);
  const auto named = std::ranges::find_if(s.settings().assistants, [&](auto& a) { return a.id == first; });
  EXPECT_EQ(named->name, "Tovik");
  // Each assistant has a chat, and the active one is in front.
  EXPECT_EQ(s.settings().sessions.size(), 3u);
  EXPECT_TRUE(s.chats().contains(s.settings().activeSessionID));

  // Names are matched without regard to case: "mIRA" finds Mira and the count stays at 3, while
  // "Nova" matches nobody and is added as the fourth.
  EXPECT_TRUE(s.startTovik("mIRA"));
  EXPECT_EQ(s.settings().assistants.size(), 3u);
  EXPECT_TRUE(s.startTovik("Nova"));
  EXPECT_EQ(s.settings().assistants.size(), 4u);
  EXPECT_EQ(s.settings().activeAssistant().name, "Nova");
}

TEST_F(AssistantsTest, UpdatingAnAssistantRepairsTheEntry) {
  Session& s = start();
  // The callback may write anything into the entry; the session puts it right afterwards. The id
  // goes back to "current", the line break in the name becomes a space, the notes are cut from
  // 5000 to 4000 characters and the role loses its outer white space.
  s.updateAssistant("current", [](AssistantEntry& entry) {
    entry.id = "hijacked";
    entry.name = "Ada\nBot";
    entry.notes = std::string(5000, 'n');
    entry.role = "\n\n  Be kind.  \n";
    entry.accent = "teal";
  });
  const AssistantEntry entry = s.settings().activeAssistant();
  EXPECT_EQ(entry.id, "current");
  EXPECT_EQ(entry.name, "Ada Bot");
  EXPECT_EQ(entry.notes.size(), 4000u);
  EXPECT_EQ(entry.role, "Be kind.");
  EXPECT_EQ(entry.accent, "teal");
  EXPECT_EQ(s.settings().assistants.size(), 1u);
}

TEST_F(AssistantsTest, DeletingAnAssistant) {
  Session& s = startWithSpeech();
  EXPECT_FALSE(s.deleteAssistant("current"));  // the last one stays
  const std::string other = s.addAssistant("Other", {}, "");
  EXPECT_FALSE(s.deleteAssistant("nobody"));
  // Adding the assistant brought its chat to the front, so this marks a chat of the one to be
  // deleted as running, and that blocks the deletion.
  s.front().setRunning(true);
  EXPECT_FALSE(s.deleteAssistant(other));
  s.front().setRunning(false);

  // The roster must already list the assistant, so that its move to the gone list can be seen
  // through this second handle.
  auto memories = openMemory();
  ASSERT_TRUE(memories->keep(Roster{{{other, "Other", std::nullopt}, {"current", "Tovik", std::nullopt}}, {}},
                             memoryNow()));
  // Adding the assistant may have stopped speech too, so the deletion is measured as exactly one
  // stop more.
  const int stopsBefore = stops;
  EXPECT_TRUE(s.deleteAssistant(other));
  EXPECT_EQ(stops, stopsBefore + 1);
  EXPECT_EQ(s.settings().assistants.size(), 1u);
  EXPECT_EQ(s.settings().activeAssistantID, "current");
  // The roster is read and written off the GUI thread: unchanged yet.
  const auto isGone = [&] {
    const auto roster = memories->roster();
    return roster && std::ranges::find(roster->gone, other) != roster->gone.end();
  };
  EXPECT_FALSE(isGone());
  EXPECT_TRUE(spinUntil(isGone));
}

TEST_F(AssistantsTest, ADeletionRightBeforeTheQuitReachesTheDisk) {
  Session& s = start();
  const std::string other = s.addAssistant("Juniper", {}, "");
  // The file has to name the doomed assistant as active before the deletion. Otherwise the last
  // checks could pass on a record that was never written.
  settleSettings();
  auto memories = openMemory();
  ASSERT_TRUE(memories->keep(Roster{{{other, "Juniper", std::nullopt}, {"current", "Tovik", std::nullopt}}, {}},
                             memoryNow()));
  ASSERT_EQ(SettingsStore(std::make_shared<Preferences>(folder / "Preferences.json"), "settings").load().activeAssistantID, other);

  ASSERT_TRUE(s.deleteAssistant(other));
  // No event loop turns between the deletion and this line, so the destructor itself has to see
  // both the settings and the roster change through.
  session.reset();  // the quit, at once

  // Read as the next start reads them.
  const AppSettings next = SettingsStore(std::make_shared<Preferences>(folder / "Preferences.json"), "settings").load();
  EXPECT_EQ(next.activeAssistantID, "current");
  EXPECT_FALSE(std::ranges::any_of(next.assistants, [&](const AssistantEntry& entry) { return entry.id == other; }));
  const auto roster = memories->roster();
  ASSERT_TRUE(roster);
  EXPECT_NE(std::ranges::find(roster->gone, other), roster->gone.end());
}

TEST_F(AssistantsTest, OpeningAndClosingChats) {
  Session& s = startWithSpeech();
  EXPECT_FALSE(s.closeSession("current"));  // the last chat stays
  const std::string second = *s.newSession("current");
  EXPECT_NE(second, "current");
  EXPECT_EQ(s.settings().activeSessionID, second);
  // A new chat needs a known assistant, and opening needs a known chat; with an unknown id neither
  // changes anything the later checks rely on.
  EXPECT_FALSE(s.newSession("nobody"));
  EXPECT_FALSE(s.openSession("nobody"));

  // One message and one stored count give the closing something to remove. The single message is
  // also the 1 expected in forgotten below.
  ASSERT_TRUE(s.send("hello", false));
  ASSERT_TRUE(conversations->saveCount(99, second + "_size"));
  // A chat whose turn is running cannot be closed; its files and its entry stay until the turn has
  // ended.
  s.front().setRunning(true);
  EXPECT_FALSE(s.closeSession(second));
  s.front().setRunning(false);

  EXPECT_TRUE(s.closeSession(second));
  EXPECT_EQ(s.settings().activeSessionID, "current");
  EXPECT_FALSE(s.chats().contains(second));
  EXPECT_FALSE(conversations->loadHistory(second));
  EXPECT_FALSE(conversations->loadCount(second + "_size"));
  ASSERT_EQ(forgotten.size(), 1u);
  EXPECT_EQ(forgotten[0], (std::pair<std::string, size_t>{second, 1}));

  // The assistant's own id is free again after its first chat closed.
  const std::string third = *s.newSession("current");
  EXPECT_TRUE(s.closeSession("current"));
  EXPECT_EQ(*s.newSession("current"), "current");
  EXPECT_TRUE(s.openSession(third));
}

// A chat removed unopened is read off the window's thread, and its file only if it is a file:
// one that is a pipe nobody writes to holds neither the window nor the read; the journal is
// told the chat had nothing readable, and the entry goes.
TEST_F(AssistantsTest, AChatClosedUnopenedIsReadWhileTheWindowKeepsTurning) {
  Session& first = start();
  const std::string second = *first.newSession("current");
  ASSERT_TRUE(first.send("hello", false));
  // Going back to the first chat makes it the active one in the record, so the second start leaves
  // the other chat unopened.
  ASSERT_TRUE(first.openSession("current"));
  session.reset();
  Session& s = start();
  ASSERT_FALSE(s.chats().contains(second));

  const std::filesystem::path file = folder / "Conversations" / (second + ".json");
  // Shows that the path is the one the chat was really saved under, before the pipe takes its
  // place.
  ASSERT_TRUE(readFile(file));
  std::filesystem::remove(file);
  // Opening a pipe for reading blocks until somebody opens it for writing, so a plain read of this
  // path would never return.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_TRUE(s.closeSession(second));
  ASSERT_TRUE(spinUntil([&] { return !forgotten.empty(); })) << "the read waited on the pipe";
  // The chat held one message, but the pipe yields none, so it is handed over with a length of 0.
  EXPECT_EQ(forgotten, (std::vector<std::pair<std::string, size_t>>{{second, 0}}));
  EXPECT_TRUE(spinUntil([&] { return !std::filesystem::exists(file); }));
}

TEST_F(AssistantsTest, NewConversationEmptiesTheChatInFront) {
  Session& s = start();
  ASSERT_TRUE(s.attach(writeFile("a.txt", "words")));
  // Copied before sending, because the path is needed at the end to check that the attached file
  // was deleted.
  const Attachment pending = s.attachments().front();
  ASSERT_TRUE(s.send("hello", false));
  ASSERT_TRUE(conversations->saveCount(7, "current_size"));
  ASSERT_TRUE(conversations->saveCount(1, "current_archived"));
  s.front().setChatTokens(7);

  // While the chat runs, the call is ignored and the message stays. Only the second call, after
  // the run, empties it.
  s.front().setRunning(true);
  s.newConversation();
  EXPECT_EQ(s.front().history.size(), 1u);
  s.front().setRunning(false);

  s.newConversation();
  ChatRun& run = s.front();
  EXPECT_TRUE(run.history.empty());
  EXPECT_TRUE(run.items().empty());
  EXPECT_FALSE(run.chatTokens());
  // Two calls were made and the number stands at 1, so the ignored one did not advance it.
  EXPECT_EQ(run.conversation, 1);
  s.settleSaves();  // the journal's counts go in turn with the writes
  for (const char* suffix : {"", "_size", "_archived"}) {
    EXPECT_FALSE(conversations->load(std::string("current") + suffix)) << suffix;
  }
  EXPECT_FALSE(std::filesystem::exists(pending.path));
  EXPECT_EQ(forgotten.size(), 1u);
  EXPECT_EQ(s.settings().activeSessionID, "current");
}

TEST_F(AssistantsTest, ShortcutFlagsAndAccountChanges) {
  int steps = 0;
  int settles = 0;
  memory.keepMemoryInStep = [&] { ++steps; };
  memory.settleMemoryWithAccount = [&] { ++settles; };
  Session& t = start();
  // The first hook runs inside the call, the second is left to the event loop, hence the spin
  // between the two checks.
  t.accountChanged();
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(settles, 0);  // runs after the call returns
  spin();
  EXPECT_EQ(settles, 1);
  EXPECT_EQ(t.memoryRevision(), 1);
  t.setHotKeyUnavailable(true);
  EXPECT_TRUE(t.hotKeyUnavailable());
}

}  // namespace
}  // namespace tovik::testing

namespace tovik::testing {
namespace {

TEST_F(AssistantsTest, SwitchingAssistantsCarriesTheirBackEndsAndTellsTheShell) {
  Session& s = start();
  std::vector<std::string> calls;
  s.onAssistantChange = [&](const std::string& id) { calls.push_back("assistant " + id); };
  s.onSessionChange = [&](const std::string& id) { calls.push_back("chat " + id); };
  const std::string other = s.addAssistant("Other", {}, "");
  const std::string otherChat = s.settings().activeSessionID;
  // The back end and model in the top-level settings are those of the assistant in front, so this
  // change belongs to the other one.
  s.updateSettings([](AppSettings& settings) {
    settings.backend = "ollama";
    settings.model = "qwen3:4b";
  });
  s.front().spoken = true;
  // Drops the calls made while the other assistant was added, so that the list holds just those of
  // the switch.
  calls.clear();

  ASSERT_TRUE(s.switchAssistant("current"));
  // The order counts: the shell hears of the assistant before it hears of that assistant's chat.
  EXPECT_EQ(calls, (std::vector<std::string>{"assistant current", "chat current"}));
  // Leaving a chat clears its spoken mark, even though the chat itself stays open.
  EXPECT_FALSE(s.chat(otherChat).spoken);
  // The first assistant's back end was kept when the other one came to the front.
  EXPECT_EQ(s.settings().backend, "claude");

  // Switching there and back shows that both sets are kept: each switch saves the values of the
  // assistant being left and brings in those of the one arriving.
  ASSERT_TRUE(s.switchAssistant(other));
  EXPECT_EQ(s.settings().backend, "ollama");
  EXPECT_EQ(s.settings().model, "qwen3:4b");
  ASSERT_TRUE(s.switchAssistant("current"));
  EXPECT_EQ(s.settings().backend, "claude");
  EXPECT_EQ(stored(), s.settings());
}

}  // namespace
}  // namespace tovik::testing
