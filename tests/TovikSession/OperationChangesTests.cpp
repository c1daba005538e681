// The changes operations make (memory, connections, the shell, the day planner's offer, the
// voice pickers) through a real Session's update path: stored and saved only when they
// really change the record.

#include <gtest/gtest.h>

#include "SessionFixture.h"
#include "TovikKit/session/OperationChanges.h"
#include "Platform/SystemZone.h"

namespace tovik::testing {
namespace {

namespace C = SettingsChanges;
using Change = C::Change;

using Case = ChangeRow;

// Name and address are fixed, so two entries built from the same arguments compare equal. Rows
// rely on this when they expect a stored connection back.
ConnectionEntry connection(std::string id, std::string preset = "", std::string clientID = "") {
  ConnectionEntry entry;
  entry.id = std::move(id);
  entry.name = "Service";
  entry.address = "https://example.invalid/mcp";
  entry.preset = std::move(preset);
  entry.clientID = std::move(clientID);
  return entry;
}

// 23:30 UTC on 5 March 2026: already the 6th in Berlin, still the 5th in Los Angeles.
std::chrono::system_clock::time_point lateEvening() {
  // Berlin is one hour ahead in early March, so this is 00:30 on the 6th there; Los Angeles is
  // eight hours behind, so it is 15:30 on the 5th. A fixed instant keeps the expected day keys
  // free of the machine's clock.
  return std::chrono::sys_days(std::chrono::year_month_day(std::chrono::year(2026), std::chrono::March,
                                                           std::chrono::day(5))) +
         std::chrono::hours(23) + std::chrono::minutes(30);
}

// A row gives its name, the starting state, the change under test, whether the record must differ
// afterwards, and a check. A null starting state keeps the fresh settings, a null check looks at
// nothing more. A Change is itself callable on the settings, so some rows use one as their
// starting state.
std::vector<Case> cases() {
  const std::string me = AppSettings::firstAssistantID;
  return {
      {"SyncSwitchOn", nullptr, C::memoryInICloud(true), true,
       [](const AppSettings& s) { EXPECT_TRUE(s.memoryInICloud); }},
      {"JoiningTurnsSyncOff", C::memoryInICloud(true), C::memoryInICloud(false), true,
       [](const AppSettings& s) { EXPECT_FALSE(s.memoryInICloud); }},
      {"SyncSwitchAsStoredStoresNothing", nullptr, C::memoryInICloud(false), false, nullptr},
      {"KeyChosen", nullptr, C::memoryKeyChosen(), true, [](const AppSettings& s) { EXPECT_TRUE(s.memoryKeyChosen); }},
      {"KeyChosenAgainStoresNothing", C::memoryKeyChosen(), C::memoryKeyChosen(), false, nullptr},
      {"StartingTheAccountsMemoryAnewClearsBoth",
       [](AppSettings& s) {
         // Both flags start true, because a fresh record has them false and clearing just one
         // could not be told from clearing both.
         s.memoryInICloud = true;
         s.memoryKeyChosen = true;
       },
       C::accountMemoryStartedAnew(), true,
       [](const AppSettings& s) {
         EXPECT_FALSE(s.memoryInICloud);
         EXPECT_FALSE(s.memoryKeyChosen);
       }},
      {"MemoryFolderChosen", nullptr, C::memoryFolder("/home/me/Sync/Tovik Memory"), true,
       [](const AppSettings& s) { EXPECT_EQ(s.memoryFolder, "/home/me/Sync/Tovik Memory"); }},
      {"MovedNotesEmptyTheFirstEntryWithTheId",
       [](AppSettings& s) {
         // Both assistants get notes, so emptying the wrong entry would show. Bea's are set on her
         // entry because the setter takes no id.
         s.setAssistantNotes("- likes tea");
         s.addAssistant("Bea", {}, "", "bea");
         s.assistants.back().notes = "- hers";
       },
       C::notesMovedIntoMemory(me), true,
       [](const AppSettings& s) {
         EXPECT_EQ(s.assistantNotes(), "");
         EXPECT_EQ(s.assistants.back().notes, "- hers");
       }},
      {"MovedNotesOfAnUnknownAssistantStoreNothing", [](AppSettings& s) { s.setAssistantNotes("- likes tea"); },
       C::notesMovedIntoMemory("nobody"), false, nullptr},
      {"AConnectionIsAppendedGivenToAnAssistantWithAListAndItsClientIDKept",
       [](AppSettings& s) {
         // The assistant starts with an explicit list. A connection added to the record alone
         // would stay out of that list, so the change has to extend it too.
         s.connections = {connection("first")};
         s.assignConnections({"first"}, AppSettings::firstAssistantID);
       },
       C::addConnection(connection("linear", "linear", "client-7")), true,
       [me](const AppSettings& s) {
         ASSERT_EQ(s.connections.size(), 2u);
         EXPECT_EQ(s.connections[1], connection("linear", "linear", "client-7"));
         EXPECT_EQ(s.assignedConnectionIDs(me), (std::vector<std::string>{"first", "linear"}));
         // The client ID is also remembered under the preset, apart from the connection entry. In
         // the rows below, an empty preset remembers nothing and an empty client ID does not
         // overwrite the stored one.
         EXPECT_EQ(s.presetClientIDs, (std::map<std::string, std::string>{{"linear", "client-7"}}));
       }},
      {"AConnectionForAnAssistantUsingAllLeavesItsListAbsent", nullptr,
       C::addConnection(connection("own", "", "client-7")), true,
       [me](const AppSettings& s) {
         EXPECT_EQ(s.connections.size(), 1u);
         // An absent list differs from an empty one: absent means the assistant uses the whole set
         // of connections. Creating a list with just the new id would cut it off from the others.
         EXPECT_EQ(s.assignedConnectionIDs(me), std::nullopt);
         EXPECT_TRUE(s.presetClientIDs.empty());
       }},
      {"APresetConnectionWithoutClientIDKeepsTheStoredOne",
       [](AppSettings& s) { s.presetClientIDs = {{"linear", "old"}}; }, C::addConnection(connection("l", "linear", "")),
       true,
       [](const AppSettings& s) {
         EXPECT_EQ(s.presetClientIDs, (std::map<std::string, std::string>{{"linear", "old"}}));
       }},
      {"LaunchWithoutSetupNeededMarksSetupDone", nullptr, C::launched(false), true,
       [](const AppSettings& s) { EXPECT_TRUE(s.setupDone); }},
      {"LaunchNeedingSetupStoresNothing", nullptr, C::launched(true), false, nullptr},
      {"LaunchWhenSetupIsDoneStoresNothing", C::launched(false), C::launched(false), false, nullptr},
      {"NaturalVoiceDeleted", nullptr, C::naturalVoice(false), true,
       [](const AppSettings& s) { EXPECT_FALSE(s.naturalVoice); }},
      {"NaturalVoiceStillThereStoresNothing", nullptr, C::naturalVoice(true), false, nullptr},
      {"TheBriefsDayIsTheUsersDay", nullptr, C::briefGiven(lateEvening(), "Europe/Berlin"), true,
       [](const AppSettings& s) { EXPECT_EQ(s.lastBriefDay, "2026-03-06"); }},
      {"TheBriefsDayWestOfGreenwich", nullptr, C::briefGiven(lateEvening(), "America/Los_Angeles"), true,
       [](const AppSettings& s) { EXPECT_EQ(s.lastBriefDay, "2026-03-05"); }},
      {"TurnOnMeetings", nullptr, C::turnOnMeetings(), true,
       [](const AppSettings& s) {
         EXPECT_TRUE(s.meetingAlerts);
         EXPECT_FALSE(s.meetingOfferDismissed);
       }},
      {"NotNowOnlyDismissesTheOffer", nullptr, C::dismissMeetingOffer(), true,
       [](const AppSettings& s) {
         EXPECT_TRUE(s.meetingOfferDismissed);
         EXPECT_FALSE(s.meetingAlerts);
       }},
      {"WhisperChosen", nullptr, C::speechRecognizer("whisper"), true,
       [](const AppSettings& s) { EXPECT_EQ(s.speechRecognizer, "whisper"); }},
      {"TheStoredRecognizerStoresNothing", nullptr, C::speechRecognizer("apple"), false, nullptr},
      {"SmallWhisperModel", nullptr, C::whisperModel("small.en"), true,
       [](const AppSettings& s) { EXPECT_EQ(s.whisperModel, "small.en"); }},
      {"AutomaticVoiceStoresTheEmptyText", C::speakingVoice("voice-ava"), C::speakingVoice(""), true,
       [](const AppSettings& s) { EXPECT_EQ(s.speakingVoice, ""); }},
  };
}

class OperationChangesTest : public SessionTest, public ::testing::WithParamInterface<Case> {};

TEST_P(OperationChangesTest, StoresSavesAndTellsOnlyOnARealChange) {
  const Case& row = GetParam();
  // The change goes through updateSettings and not onto a bare record, so the Session's own path
  // decides whether anything is written. The returned session lets the check read the outcome.
  Session& s = expectStoredOnlyOnChange(row.before, [&](Session& s) { s.updateSettings(row.change); }, row.changes);
  if (row.check) row.check(s.settings());
}

INSTANTIATE_TEST_SUITE_P(Operations, OperationChangesTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// launched takes the answer of needsSetup as a plain value, worked out before the change runs. The
// first call carries true and stores nothing, so marking setup done takes a second call.
TEST_F(SessionTest, LaunchMarksSetupDoneOnceTheBackEndIsReady) {
  Session& s = start();
  s.updateSettings(C::launched(s.needsSetup()));
  EXPECT_FALSE(stored().setupDone);  // no key for the messages API yet

  s.updateSettings([](AppSettings& settings) { settings.backend = "ollama"; settings.model = "llama3"; });
  ASSERT_FALSE(s.needsSetup());
  s.updateSettings(C::launched(s.needsSetup()));
  EXPECT_TRUE(stored().setupDone);
}

// A picker choice pairs the words shown with the value stored, so these lists fix the stored
// values as well as the labels.
TEST(OperationChanges, VoicePickersShowWhatTheyStore) {
  EXPECT_EQ(C::recognizerChoices(),
            (std::vector<C::PickerChoice>{{"Built-in", "apple"}, {"Whisper", "whisper"}}));
  EXPECT_EQ(C::shownRecognizer("whisper"), "whisper");
  // A stored recognizer that is not on offer selects no entry. A speaking voice that is gone falls
  // back to the empty text instead, because that is itself a choice: automatic.
  EXPECT_EQ(C::shownRecognizer("siri"), std::nullopt);
  EXPECT_EQ(C::whisperModelChoices(), (std::vector<C::PickerChoice>{{"base.en, about 150 MB", "base.en"},
                                                                    {"small.en, about 480 MB", "small.en"}}));
  const std::vector<std::string> offered{"voice-ava", "voice-zoe"};
  EXPECT_EQ(C::shownSpeakingVoice("voice-zoe", offered), "voice-zoe");
  EXPECT_EQ(C::shownSpeakingVoice("voice-removed", offered), "");
  EXPECT_EQ(C::shownSpeakingVoice("", offered), "");
  EXPECT_EQ(C::automaticVoiceLabel("Ava"), "Automatic (Ava)");
}

TEST(OperationChanges, DayKeysFollowTheZoneAndReadUnknownZonesAsUTC) {
  const auto late = lateEvening();
  EXPECT_EQ(C::dayKey(late, "Asia/Tokyo"), "2026-03-06");
  EXPECT_EQ(C::dayKey(late, "UTC"), "2026-03-05");
  // 23:30 plus 30 minutes is exactly midnight UTC and already belongs to the 6th; one minute less
  // gives 23:59 on the 5th. A zone even slightly off UTC would fail one of the two.
  EXPECT_EQ(C::dayKey(late + std::chrono::minutes(30), "No/Such_Zone"), "2026-03-06");
  EXPECT_EQ(C::dayKey(late + std::chrono::minutes(29), "No/Such_Zone"), "2026-03-05");
}

// The system's zone, named by TZ as a desktop's /etc/localtime would name it: its day key is
// the local date on both sides of the local midnight, and the same as ICU's calendar gives for
// that zone when the system is elsewhere. A POSIX rule in TZ names no zone plainly; ICU tells it.
TEST(OperationChanges, TheSystemZonesDayKeyIsTheLocalDateOnBothSidesOfMidnight) {
  using namespace std::chrono;
  struct Row {
    // What TZ is set to, which may carry a leading colon or a posix/ prefix; the zone expected
    // back is the plain name without them.
    const char* tz;
    const char* zone;  // what the system's zone is read as
    sys_seconds lastSecond;  // the last second of a local day; the next one is the next day's
    const char* before;
    const char* after;
  };
  const auto at = [](int y, unsigned m, unsigned d, int h, int min, int sec) {
    return sys_days(year_month_day(year(y), month(m), day(d))) + hours(h) + minutes(min) + seconds(sec);
  };
  // New York is five hours behind before its change, so 04:59:59 UTC is 23:59:59 on the 7th.
  // Berlin's clocks have already gone back by that evening: one hour ahead makes 22:59:59 UTC
  // 23:59:59 on the 25th, where the morning's two hours would give 00:59:59 on the 26th. EST5EDT
  // in July is four hours behind, and Kiritimati, fourteen ahead, crosses into a new year.
  const Row rows[] = {
      // The night the clocks go forward, and the one they go back.
      {"America/New_York", "America/New_York", at(2026, 3, 8, 4, 59, 59), "2026-03-07", "2026-03-08"},
      {":Europe/Berlin", "Europe/Berlin", at(2026, 10, 25, 22, 59, 59), "2026-10-25", "2026-10-26"},
      {"Asia/Kolkata", "Asia/Kolkata", at(2026, 3, 5, 18, 29, 59), "2026-03-05", "2026-03-06"},
      {"Pacific/Kiritimati", "Pacific/Kiritimati", at(2026, 12, 31, 9, 59, 59), "2026-12-31", "2027-01-01"},
      {"posix/Australia/Sydney", "Australia/Sydney", at(2026, 4, 4, 12, 59, 59), "2026-04-04", "2026-04-05"},
      {"EST5EDT", "EST5EDT", at(2026, 7, 1, 3, 59, 59), "2026-06-30", "2026-07-01"},
      {"UTC", "UTC", at(2028, 2, 29, 23, 59, 59), "2028-02-29", "2028-03-01"},
  };
  const char* saved = std::getenv("TZ");
  // Copied before the first setenv, which may change the text getenv points to. The optional tells
  // an unset TZ from an empty one, as the two can mean different zones.
  const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tz);
    ::setenv("TZ", row.tz, 1);
    // Made after TZ is set and anew in each round, so that it can't answer from an earlier row.
    platform::SystemZone system;
    const std::string zone = system.current();
    EXPECT_EQ(zone, row.zone);
    EXPECT_EQ(C::dayKey(row.lastSecond, zone), row.before);
    EXPECT_EQ(C::dayKey(row.lastSecond + seconds(1), zone), row.after);
    // The system elsewhere: ICU's calendar for the same zone.
    ::setenv("TZ", "Etc/GMT+12", 1);
    // Etc/GMT+12 is twelve hours behind UTC, since these names turn the sign round. An answer
    // taken from the system's local time would show: for Kiritimati's row it would be 21:59:59 on
    // 30 December, not the 31st.
    EXPECT_EQ(C::dayKey(row.lastSecond, row.zone), row.before);
    EXPECT_EQ(C::dayKey(row.lastSecond + seconds(1), row.zone), row.after);
  }
  // A rule, not a name: the day is still Berlin's.
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  EXPECT_EQ(C::dayKey(at(2026, 10, 25, 22, 59, 59), "Europe/Berlin"), "2026-10-25");
  EXPECT_EQ(C::dayKey(at(2026, 10, 25, 23, 0, 0), "Europe/Berlin"), "2026-10-26");
  // TZ belongs to the whole process, so later tests would otherwise run in the last zone set here.
  if (restore) {
    ::setenv("TZ", restore->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
}

}  // namespace
}  // namespace tovik::testing
