// What a turn leaves in the chat (tool rows, notices, the step limit) and what it shares
// with the user's other devices through a real memory.

#include <gtest/gtest.h>

#include "support/ProcessThreads.h"

#include "TovikKit/session/AssistantProfile.h"
#include "TurnFixture.h"

namespace tovik::testing {
namespace {

using namespace std::chrono_literals;

// Each test scripts the replies of a local model server, runs a Session against them and reads the
// result back from the chat's rows, its history or the memory. The tests of sharing use a fixture
// that adds a memory and switches the sync setting on, then play the other device by writing turns
// or a roster straight into that memory. The session reads and writes the memory off the GUI
// thread and applies what it finds on it, so a test must spin the event loop until an effect shows
// before it checks anything else. Dates pass through a cut to microseconds, the precision the
// memory's dates have.
MemoryDate memoryDate(std::chrono::system_clock::time_point time) {
  return std::chrono::time_point_cast<std::chrono::microseconds>(time);
}

TEST_F(TurnTest, ToolRowsAreOneLineOf201CharactersAndAPermissionNoticeComesOncePerPane) {
  // Two calls in the first step and one in the second make three tool rows. c2 and c3 run into the
  // same missing permission, in different steps, so a notice per call or per step would give two.
  model.script({Reply{"", {{"c1", "long_read", "{}"}, {"c2", "calendar_list", "{}"}}, "tool_use"},
                Reply{"", {{"c3", "calendar_list", "{}"}}, "tool_use"}, Reply{"No calendar access."}});
  Session& s = startTurns();
  ASSERT_TRUE(sendAndWait("What's on?"));

  const auto tools = rows<TranscriptItem::Tool>(s.front());
  ASSERT_EQ(tools.size(), 3u);
  // 150 + 1 + 49 is 200 characters, and the ellipsis is the 201st. The limit counts characters,
  // not bytes: in UTF-8 the ellipsis alone takes three.
  EXPECT_EQ(tools[0].text, std::string(150, 'a') + " " + std::string(49, 'b') + "\u2026");
  EXPECT_EQ(tools[1].tool()->status, ToolStatus::failed);
  const auto notices = rows<TranscriptItem::Notice>(s.front());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(std::get<TranscriptItem::Notice>(notices[0].kind).action, NoticeAction::openPrivacy(PrivacyPane::calendars));
}

TEST_F(TurnTest, TheStepLimitOffersToContinue) {
  std::vector<Reply> replies;
  // Each reply asks for one more call, so each costs one request and one step. The calls get ids
  // of their own, c0 to c11.
  for (int i = 0; i < 12; ++i) replies.push_back(Reply{"", {{"c" + std::to_string(i), "look_up", "{}"}}, "tool_use"});
  replies.push_back(Reply{"Done at last."});
  model.script(std::move(replies));
  Session& s = startTurns();
  ASSERT_TRUE(sendAndWait("Look everything up"));
  // The limit stops the turn before a thirteenth request, which leaves the last scripted reply for
  // the continued turn below.
  EXPECT_EQ(model.server.requests().size(), 12u);
  auto notices = rows<TranscriptItem::Notice>(s.front());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, "Stopped after 12 steps.");
  EXPECT_EQ(std::get<TranscriptItem::Notice>(notices[0].kind).action, NoticeAction::continueTurn());

  // The history ends with tool results (a user message), so the turn may go on.
  s.continueTurn();
  ASSERT_TRUE(spinUntil([&] { return !s.front().isRunning(); }));
  EXPECT_EQ(rows<TranscriptItem::Assistant>(s.front()).back().text, "Done at last.");
}

class SharingTest : public TurnTest {
 protected:
  Session& startSharing() {
    Session& s = startTurns();
    memories = openMemory();
    s.updateSettings([](AppSettings& settings) { settings.memoryInICloud = true; });
    return s;
  }
  std::vector<KeptTurn> kept(const std::string& assistant) { return memories->turns(assistant, std::nullopt, 50); }
  // A list not written yet reads as empty, so a test can poll this from before the first turn is
  // shared.
  std::vector<std::string> seen() const {
    std::vector<std::string> ids;
    if (const auto list = conversations->load("turns-seen"); list && list->arrayValue()) {
      for (const JSONValue& id : *list->arrayValue()) ids.push_back(*id.stringValue());
    }
    return ids;
  }
  std::shared_ptr<Memories> memories;
};

TEST_F(SharingTest, AFinishedTurnOfTheOwnChatIsSharedOnceAndARefusedOneSharesNothing) {
  model.script({Reply{"Tuesday.\nUSED: [m1]"}, Reply{.stopReason = "refusal"}});
  Session& s = startSharing();
  const std::string own = s.settings().activeAssistant().id;
  // The assistant's own chat is the one that carries the assistant's id. Only its turns are
  // shared, so the rest of the test depends on this.
  ASSERT_EQ(s.settings().activeSessionID, own);

  ASSERT_TRUE(sendAndWait("When is the dentist?"));
  // Shared off the GUI thread.
  ASSERT_TRUE(spinUntil([&] { return !seen().empty(); }));
  // No second wait is needed here: a turn is in the memory by the time its id is in the list of
  // turns seen.
  auto turns = kept(own);
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0].turn.asked, "When is the dentist?");
  // The USED line is cut from the answer, and the id it names comes back in looked.
  EXPECT_EQ(turns[0].turn.answered, "Tuesday.");
  EXPECT_EQ(turns[0].turn.device, "linux");
  EXPECT_FALSE(turns[0].turn.usedTools.has_value());
  EXPECT_EQ(turns[0].turn.looked, std::vector<std::string>{"m1"});
  EXPECT_EQ(seen(), std::vector<std::string>{turns[0].id});

  // The refused question leaves the history, and the exchange before it is not shared again.
  ASSERT_TRUE(sendAndWait("Something refused"));
  // The history keeps only the first question and its answer, while the refused question still
  // stands in the chat as a row, hence two user rows.
  EXPECT_EQ(s.front().history.size(), 2u);
  EXPECT_EQ(rows<TranscriptItem::User>(s.front()).size(), 2u);
  EXPECT_EQ(rows<TranscriptItem::Notice>(s.front()).back().text,
            "The model declined this request. Rephrase it, or start a new conversation.");
  EXPECT_EQ(kept(own).size(), 1u);
}

// Each turn misses exactly one condition: the first is in the own chat with the setting off, the
// second has the setting on but is in another chat.
TEST_F(SharingTest, NothingIsSharedWithTheSyncSettingOffOrInASecondChat) {
  model.script({Reply{"One."}, Reply{"Two."}});
  Session& s = startSharing();
  const std::string own = s.settings().activeAssistant().id;
  s.updateSettings([](AppSettings& settings) { settings.memoryInICloud = false; });
  ASSERT_TRUE(sendAndWait("First"));
  s.updateSettings([](AppSettings& settings) { settings.memoryInICloud = true; });
  ASSERT_TRUE(s.newSession(own));
  ASSERT_TRUE(sendAndWait("Second"));
  EXPECT_TRUE(kept(own).empty());
}

TEST_F(SharingTest, TurnsFromElsewhereAreTakenInOnceWithinTheirWindow) {
  Session& s = startSharing();
  const std::string own = s.settings().activeAssistant().id;
  const auto now = clock;
  // 49 hours is past the window and 47 hours is inside it, so the two turns bracket its edge.
  ASSERT_TRUE(memories->say(Turn{"Old?", "Too old.", "iphone", std::nullopt, std::nullopt}, own, memoryDate(now - 49h)));
  ASSERT_TRUE(memories->say(Turn{"Milk?", "Bought.", "iphone", std::nullopt, std::vector<std::string>{"m2"}}, own,
                            memoryDate(now - 47h)));
  // This turn is dated ahead of the clock, as from a device whose clock runs fast, and is still
  // taken in. Its device differs from "iphone" only in case; names are matched exactly, so it is
  // described as the other device.
  ASSERT_TRUE(memories->say(Turn{"Soon?", "Yes.", "iPhone", std::nullopt, std::nullopt}, own, memoryDate(now + 30min)));

  s.takeInTurns();
  // The memory and the list of turns seen are read off the GUI thread: nothing is in yet.
  EXPECT_TRUE(s.front().history.empty());
  ASSERT_TRUE(spinUntil([&] { return !s.front().history.empty(); }));
  const auto& history = s.front().history;
  // Two turns of a question and an answer each; the one that is too old adds nothing.
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(*history[0].content[1].textValue(), "This was asked and answered on the user's iPhone, not here.");
  EXPECT_EQ(*history[0].content[2].textValue(), "Milk?");
  // The USED line is built again from the ids in looked, so a turn taken in reads like one
  // answered here.
  EXPECT_EQ(*history[1].content[0].textValue(), "Bought.\nUSED: [m2]");
  EXPECT_EQ(*history[2].content[1].textValue(), "This was asked and answered on the user's other device, not here.");
  // The list is written after the history has changed, so it needs a wait of its own.
  ASSERT_TRUE(spinUntil([&] { return seen().size() == 2u; }));
  EXPECT_EQ(savedHistory(own), history);

  // Twice at once, and again later: each turn is taken in once.
  s.takeInTurns();
  s.takeInTurns();
  // That nothing more arrives can't be waited for as a condition, so the loop runs for half a
  // second of real time, not of the fixture's clock.
  const auto settled = std::chrono::steady_clock::now() + 500ms;
  spinUntil([&] { return std::chrono::steady_clock::now() > settled; });
  EXPECT_EQ(s.front().history.size(), 4u);
}

TEST_F(SharingTest, TheRosterAndTheSettingsConverge) {
  Session& s = startSharing();
  const std::string own = s.settings().activeAssistant().id;
  s.updateSettings([](AppSettings& settings) {
    settings.addAssistant("Leaving", {}, "", "GONE");
    settings.openSession("GONE", "GONE");
  });
  Roster roster;
  // Three cases meet the local assistants, own and GONE: NEW is only in the roster and is added,
  // GONE is only here and is removed, and OLD is both listed and gone, where gone wins.
  roster.entries = {Roster::Entry{own, "Tovik", "blue"}, Roster::Entry{"NEW", "Newcomer", "red"},
                    Roster::Entry{"OLD", "Deleted", std::nullopt}};
  roster.gone = {"OLD", "GONE"};
  ASSERT_TRUE(memories->keep(roster, memoryDate(clock)));

  s.shareAssistants();  // the sync is not running: nothing happens
  EXPECT_EQ(s.settings().assistants.size(), 2u);

  s.turnParts.memorySyncRuns = [] { return true; };
  s.shareAssistants();
  // The roster is read and written off the GUI thread: nothing has changed yet.
  EXPECT_EQ(s.settings().assistants.size(), 2u);
  // This holds however fast the reader is: the roster is written only after the merge, which needs
  // the event loop to run.
  EXPECT_EQ(memories->roster(), roster);
  // The rewritten roster is the last step of the pass, so the settings are already merged when it
  // shows.
  ASSERT_TRUE(spinUntil([&] { return memories->roster() != roster; }));
  std::vector<std::string> ids;
  for (const auto& assistant : s.settings().assistants) ids.push_back(assistant.id);
  EXPECT_EQ(ids, (std::vector<std::string>{own, "NEW"}));
  EXPECT_TRUE(std::ranges::any_of(s.settings().sessions, [](const ChatSessionEntry& e) {
    return e.id == "NEW" && e.assistantID == "NEW";
  }));
  const Roster rewritten = *memories->roster();
  ASSERT_EQ(rewritten.entries.size(), 2u);
  EXPECT_EQ(rewritten.entries[0].tint, "blue");
  EXPECT_EQ(rewritten.entries[1].tint, "red");
  // The deleted ids stay listed, so a device that still has one of them can drop it, as this one
  // dropped GONE.
  EXPECT_EQ(rewritten.gone, roster.gone);

  // A pass that finds them in step writes nothing.
  const auto stamp = [&] {
    return memories->vault().stamp(std::string(MemoryVault::itemPrefix) + std::string(Roster::itemID));
  };
  const auto written = stamp();
  // A pass that changes nothing leaves no result to wait for, so its end is told by its threads.
  // The ids must be taken before it starts, or its reader would count as an old thread.
  const auto before = test::threadIDs();
  s.shareAssistants();
  ASSERT_TRUE(spinUntil([&] {
    spin();  // the merge, posted before its reader ends, may start a writer
    return test::threadsStartedSince(before).empty();
  }));
  EXPECT_EQ(stamp(), written) << "a roster in step was written again";
}

// A roster comes from the synced memory: ids that could not name a chat file, repeats and
// names of any length are checked, and it brings in a bounded number of assistants.
TEST_F(SharingTest, ARosterFromElsewhereIsCheckedAndBounded) {
  Session& s = startSharing();
  s.turnParts.memorySyncRuns = [] { return true; };
  Roster roster;
  roster.entries = {Roster::Entry{"../../escape", "Sneaky", std::nullopt}, Roster::Entry{"", "Nameless", std::nullopt},
                    Roster::Entry{"OK-1", "Two\nlines and a name far longer than thirty characters", std::nullopt},
                    Roster::Entry{"OK-1", "Again", std::nullopt}};
  for (int i = 0; i < 150; ++i) roster.entries.push_back(Roster::Entry{"N" + std::to_string(i), "Many", std::nullopt});
  ASSERT_TRUE(memories->keep(roster, memoryDate(clock)));

  s.shareAssistants();
  ASSERT_TRUE(spinUntil([&] { return s.settings().assistants.size() > 1; }));
  const auto& assistants = s.settings().assistants;
  // The bound covers the whole list, not just the newcomers: the own assistant, OK-1 and 98 of the
  // 150 others.
  EXPECT_EQ(assistants.size(), 100u);
  EXPECT_FALSE(std::ranges::any_of(assistants, [](const AssistantEntry& a) { return a.id.find('/') != std::string::npos || a.id.empty(); }));
  ASSERT_GE(assistants.size(), 2u);
  // OK-1 comes right after the own assistant, so the two bad entries before it were skipped
  // without ending the merge.
  EXPECT_EQ(assistants[1].id, "OK-1");
  // The first entry with an id wins, so the name is not "Again".
  EXPECT_EQ(assistants[1].name, AssistantProfile::cleanName("Two\nlines and a name far longer than thirty characters"));
  EXPECT_EQ(std::ranges::count_if(assistants, [](const AssistantEntry& a) { return a.id == "OK-1"; }), 1);
}

TEST_F(SharingTest, AJournalRunStartsOnTheFirstTurnOfANewChatDay) {
  model.script({Reply{"a"}, Reply{"b"}, Reply{"c"}});
  Session& s = startSharing();
  int journals = 0;
  s.turnParts.journalPastDays = [&] { ++journals; };
  ASSERT_TRUE(sendAndWait("One"));  // 09:41: records the day only
  clock += 18h;                     // 03:41 next morning: the same chat day
  ASSERT_TRUE(sendAndWait("Two"));
  clock += 20min;                   // 04:01: a new day
  ASSERT_TRUE(sendAndWait("Three"));
  // The first turn starts no run, having no earlier day to compare with. The run is not tied to
  // the end of the turn, hence the wait.
  ASSERT_TRUE(spinUntil([&] { return journals == 1; }));
  EXPECT_EQ(s.journalWork, 1);
}

}  // namespace
}  // namespace tovik::testing
