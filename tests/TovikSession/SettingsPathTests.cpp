// Every control's change through the settings update path: stored, saved and followed by
// its side effects only when it really changes the record.

#include <cmath>

#include <gtest/gtest.h>

#include "SessionFixture.h"
#include "TovikKit/session/SettingsChanges.h"

namespace tovik::testing {
namespace {

namespace C = SettingsChanges;
using Change = C::Change;

// Runs a table of settings changes through one parameterized test, then checks limits and pickers
// without a session. Each row may prepare the record, applies one change, states whether the
// record should differ afterwards and may inspect the result. The test applies the change through
// updateSettings and counts how often it ran and which callbacks fired. A plain lambda is wrapped
// by set, so it can stand in the table beside the ready-made changes. A final test covers the
// session's own way of adding and removing pronunciations.
Change set(std::function<void(AppSettings&)> change) { return change; }

using Case = ChangeRow;

// The rows find a project by either value: notes go by name, while an assistant's choice of
// projects goes by path.
ProjectEntry project(std::string name, std::string path) { return ProjectEntry{std::move(name), std::move(path), false, ""}; }

// Enabled unless told otherwise, so switching one off is a real change; the other fields keep
// their defaults.
ConnectionEntry connection(std::string id, bool enabled = true) {
  ConnectionEntry entry;
  entry.id = std::move(id);
  entry.enabled = enabled;
  return entry;
}

// One hundred characters over the 4000 that notes may hold. A single repeated letter lets the rows
// compare the kept part with exactly 4000 of it.
const std::string kLong(4100, 'n');

// A row gives its name, the preparation, the change, whether the record should differ, and a
// check. A null preparation leaves the starting record as it is, and a null check adds nothing to
// the common ones. Names become test names, so they must be unique and free of spaces and
// punctuation.
std::vector<Case> cases() {
  return {
      {"IdleToggleOnStoresTheOpposite", nullptr, C::neverIdle(true), true,
       [](const AppSettings& s) { EXPECT_FALSE(s.hideWhenIdle); }},
      {"IdleToggleOffIsWhatIsStored", nullptr, C::neverIdle(false), false, nullptr},
      {"AnOwnSkinColourIsClamped", nullptr, C::skinColour(C::SkinColour::accent, 1.2, -0.1, 0.5), true,
       [](const AppSettings& s) {
         // Each channel is held to the range 0 to 1: 1.2 becomes 1.0, -0.1 becomes 0.0 and 0.5
         // stays.
         EXPECT_EQ(s.customSkin.accent, (std::vector<double>{1.0, 0.0, 0.5}));
         // Setting one colour leaves the other at its default.
         EXPECT_EQ(s.customSkin.background, CustomSkinEntry{}.background);
       }},
      {"AColourWithNoSRGBFormStoresNothing", nullptr,
       C::skinColour(C::SkinColour::background, std::nan(""), 0.2, 0.2), false, nullptr},
      {"BackendPickerSetsTheKindsModel", nullptr, C::backend(BackendKind::openai), true,
       [](const AppSettings& s) {
         EXPECT_EQ(s.backend, "openai");
         EXPECT_EQ(s.model, "");
       }},
      {"BackendPickerOnTheSameKindStoresNothing", nullptr, C::backend(BackendKind::claude), false, nullptr},
      {"RemovingAnAlwaysAllowedToolRemovesEveryEntry",
       set([](AppSettings& s) { s.alwaysAllowedTools = {"x", "y", "x"}; }), C::removeAlwaysAllowed("x"), true,
       [](const AppSettings& s) { EXPECT_EQ(s.alwaysAllowedTools, std::vector<std::string>{"y"}); }},
      {"RemovingAToolNotListedStoresNothing", nullptr, C::removeAlwaysAllowed("z"), false, nullptr},
      {"ProjectNotesAreCutTo4000",
       set([](AppSettings& s) { s.projects = {project("A", "/a")}; }), C::projectNotes("A", kLong), true,
       [](const AppSettings& s) { EXPECT_EQ(s.projects[0].notes, std::string(4000, 'n')); }},
      {"NotesOfAnUnknownProjectStoreNothing", set([](AppSettings& s) { s.projects = {project("A", "/a")}; }),
       C::projectNotes("B", "x"), false, nullptr},
      {"SpeakerButtonFlipsReadingAloud", nullptr, C::flipSpeakReplies(), true,
       [](const AppSettings& s) { EXPECT_FALSE(s.speakReplies); }},
      {"RemovingAConnectionRemovesEveryEntryWithItsId",
       set([](AppSettings& s) { s.connections = {connection("c"), connection("d"), connection("c")}; }),
       C::removeConnection("c"), true, [](const AppSettings& s) { ASSERT_EQ(s.connections.size(), 1u); }},
      {"SwitchingAConnectionChangesOnlyTheFirst",
       set([](AppSettings& s) { s.connections = {connection("c"), connection("c")}; }),
       C::setConnectionEnabled("c", false), true,
       [](const AppSettings& s) {
         // With a repeated id only the first match is switched, unlike removal, which takes out
         // both entries in the row above.
         EXPECT_FALSE(s.connections[0].enabled);
         EXPECT_TRUE(s.connections[1].enabled);
       }},
      {"SwitchingAnUnknownConnectionStoresNothing", nullptr, C::setConnectionEnabled("nope", false), false, nullptr},
      {"AFoundJiraSiteFillsABlankOne", set([](AppSettings& s) { s.jiraSite = "  "; }),
       C::foundJiraSite("https://x.atlassian.net"), true,
       [](const AppSettings& s) { EXPECT_EQ(s.jiraSite, "https://x.atlassian.net"); }},
      {"AFoundJiraSiteNeverOverwritesATypedOne", set([](AppSettings& s) { s.jiraSite = "https://mine"; }),
       C::foundJiraSite("https://x.atlassian.net"), false, nullptr},
      {"SayAddsAPronunciation", nullptr, *C::pronounce(" Nguyen ", " win "), true,
       [](const AppSettings& s) {
         // Word and sound are both trimmed before they are stored.
         EXPECT_EQ(s.pronunciations, (std::map<std::string, std::string>{{"Nguyen", "win"}}));
       }},
      {"SayWithAnEmptySoundRemovesTheWordInAnyCase",
       set([](AppSettings& s) { s.pronunciations = {{"Nguyen", "win"}}; }), *C::pronounce("NGUYEN", ""), true,
       [](const AppSettings& s) { EXPECT_TRUE(s.pronunciations.empty()); }},
      {"ANameOnTwoLinesIsJoined", nullptr, C::assistantName("Ada\nLovelace"), true,
       [](const AppSettings& s) { EXPECT_EQ(s.activeAssistant().name, "Ada Lovelace"); }},
      {"ABlankNameIsTheStoredDefault", nullptr, C::assistantName(" \n "), false, nullptr},
      {"RolePickerNoneEmptiesTheRole", set([](AppSettings& s) { s.setAssistantRole("Be brief."); }),
       *C::roleChoice("none"), true, [](const AppSettings& s) { EXPECT_EQ(s.assistantRole(), ""); }},
      {"RolePickerTemplateStoresItsText", set([](AppSettings& s) { s.setAssistantRole("Be brief."); }),
       *C::roleChoice("coder"), true,
       [](const AppSettings& s) { EXPECT_EQ(AssistantRoles::templateMatching(s.assistantRole())->id, "coder"); }},
      {"RoleEditorCutsTo1500Untrimmed", nullptr, C::roleText(" " + std::string(1600, 'r')), true,
       [](const AppSettings& s) { EXPECT_EQ(s.assistantRole(), " " + std::string(1499, 'r')); }},
      {"NotesEditorCutsTo4000", nullptr, C::notesText(kLong), true,
       [](const AppSettings& s) { EXPECT_EQ(s.assistantNotes(), std::string(4000, 'n')); }},
      {"TurningOffAProjectLeavesAnExplicitList",
       set([](AppSettings& s) { s.projects = {project("A", "/a"), project("B", "/b"), project("C", "/c")}; }),
       C::projectChoice(AppSettings::firstAssistantID, false, "/b"), true,
       [](const AppSettings& s) {
         // No list was assigned beforehand, so turning off /b has to write out the other projects,
         // /a and /c, as the assistant's list.
         EXPECT_EQ(s.assignedProjectPaths(AppSettings::firstAssistantID), (std::vector<std::string>{"/a", "/c"}));
       }},
      {"TurningOnAConnectionFollowsTheSettingsOrder",
       set([](AppSettings& s) {
         s.connections = {connection("a"), connection("b"), connection("c")};
         // The list starts out of order and names an id that no connection has.
         s.assignConnections({"c", "a", "gone"}, AppSettings::firstAssistantID);
       }),
       C::connectionChoice(AppSettings::firstAssistantID, true, "b"), true,
       [](const AppSettings& s) {
         // Adding b to c, a and gone gives a, b, c: the order comes from the settings'
         // connections, and gone drops out because it matches none of them.
         EXPECT_EQ(s.assignedConnectionIDs(AppSettings::firstAssistantID), (std::vector<std::string>{"a", "b", "c"}));
       }},
      {"RememberingForAProjectAppendsToItsNotesIgnoringCase",
       set([](AppSettings& s) { s.projects = {project("Garden", "/g")}; }),
       C::rememberNote("Water on Mondays", "garden", AppSettings::firstAssistantID), true,
       [](const AppSettings& s) { EXPECT_EQ(s.projects[0].notes, *AssistantNotes::appending("Water on Mondays", "")); }},
      {"RememberingForAnUnknownProjectStoresNothing", set([](AppSettings& s) { s.projects = {project("Garden", "/g")}; }),
       C::rememberNote("x", "Kitchen", AppSettings::firstAssistantID), false, nullptr},
      {"RememberingWithoutAProjectLandsInTheAssistantsNotes", nullptr,
       C::rememberNote("Likes tea", std::nullopt, AppSettings::firstAssistantID), true,
       [](const AppSettings& s) { EXPECT_EQ(s.assistantNotes(), *AssistantNotes::appending("Likes tea", "")); }},
      {"RememberingForAnUnknownAssistantStoresNothing", nullptr, C::rememberNote("x", std::nullopt, "nobody"), false,
       nullptr},
      {"ChoosingTheStoredRecognizerStoresNothing", nullptr, set([](AppSettings& s) { s.speechRecognizer = "apple"; }),
       false, nullptr},
      {"AWhisperModelIsStored", nullptr, set([](AppSettings& s) { s.whisperModel = "small.en"; }), true,
       [](const AppSettings& s) { EXPECT_EQ(s.whisperModel, "small.en"); }},
      {"TurnOnMeetingsIsStored", nullptr, set([](AppSettings& s) { s.meetingAlerts = true; }), true,
       [](const AppSettings& s) { EXPECT_TRUE(s.meetingAlerts); }},
      {"AFrontChatTheRepairUndoesStoresNothing", nullptr, set([](AppSettings& s) { s.activeSessionID = "no-such-chat"; }),
       false, nullptr},
  };
}

class SettingsPathTest : public SessionTest, public ::testing::WithParamInterface<Case> {};

TEST_P(SettingsPathTest, StoresSavesAndTellsOnlyOnARealChange) {
  const Case& row = GetParam();
  // Counts calls of the change, not stores, so it must be 1 even for a row that leaves the record
  // as it was.
  int runs = 0;
  int sessionChanges = 0;
  int assistantChanges = 0;
  // The helper receives the preparation, the step and the expected outcome, and returns the
  // session so that the checks below can read its settings.
  Session& s = expectStoredOnlyOnChange(row.before, [&](Session& s) {
    s.onSessionChange = [&](const std::string&) { ++sessionChanges; };
    s.onAssistantChange = [&](const std::string&) { ++assistantChanges; };
    s.updateSettings([&](AppSettings& settings) {
      ++runs;
      row.change(settings);
    });
  }, row.changes);

  EXPECT_EQ(runs, 1);
  // Rows that store nothing leave the check null, and calling an empty std::function would throw.
  if (row.check) row.check(s.settings());
  // No row moves to another chat or assistant, so both callbacks must stay silent. That includes
  // the rows that rename the active assistant, and the last row, whose unknown chat id is undone
  // by the repair.
  EXPECT_EQ(sessionChanges, 0);
  EXPECT_EQ(assistantChanges, 0);
}

// The generator names each test after its row instead of its index, so a failure points to the
// row.
INSTANTIATE_TEST_SUITE_P(Controls, SettingsPathTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

TEST(SettingsChanges, PronunciationsOutsideTheLimitsAreRefused) {
  // A word that is blank after trimming is refused, whatever its sound.
  EXPECT_FALSE(C::pronounce("  ", "x"));
  EXPECT_FALSE(C::pronounce(std::string(61, 'w'), "x"));
  EXPECT_FALSE(C::pronounce("w", std::string(61, 's')));
  // Sixty characters is the longest accepted length for both the word and the sound; the two lines
  // above show 61 failing for each.
  EXPECT_TRUE(C::pronounce(std::string(60, 'w'), std::string(60, 's')));
  // This choice yields no change to apply, unlike "none" and "coder" in the table, whose results
  // are dereferenced there.
  EXPECT_FALSE(C::roleChoice("own"));
}

TEST(SettingsChanges, PickersShowAStoredValueOutsideTheirChoicesAsTheDefault) {
  // 45 is not among the choices, so 60 is shown, while 1800 is one and comes back unchanged. Lead
  // minutes work alike: 7 shows as 10 and 30 stays.
  EXPECT_EQ(C::shownIdleSeconds(45), 60);
  EXPECT_EQ(C::shownIdleSeconds(1800), 1800);
  EXPECT_EQ(C::shownLeadMinutes(7), 10);
  EXPECT_EQ(C::shownLeadMinutes(30), 30);
}

}  // namespace
}  // namespace tovik::testing

namespace tovik::testing {
namespace {

TEST_F(SessionTest, SayStoresAPronunciationOrRefusesWithoutAChange) {
  Session& s = start();
  ASSERT_TRUE(s.say(" Nguyen ", "win"));
  // Reads the saved record and not the live settings, so the change must have reached the store.
  EXPECT_EQ(stored().pronunciations, (std::map<std::string, std::string>{{"Nguyen", "win"}}));
  // Only the error kind for a missing word is pinned down; the sound that is too long just has to
  // fail.
  EXPECT_EQ(s.say("", "x").error().kind, NotesError::Kind::empty);
  EXPECT_FALSE(s.say("w", std::string(61, 's')));
  // A sound of blanks counts as empty and removes the word, and the match ignores case, so
  // "nguyen" takes out the stored "Nguyen".
  ASSERT_TRUE(s.say("nguyen", " "));
  EXPECT_TRUE(stored().pronunciations.empty());
}

}  // namespace
}  // namespace tovik::testing
