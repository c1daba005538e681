// The setup journey's, the quick picker's and the back-end fields' changes through the
// settings update path of a real Session: stored, saved and told only on a real change.

#include <gtest/gtest.h>

#include "AssistantCore/Text.h"
#include "Brains/ClaudeBrain.h"
#include "SessionFixture.h"
#include "TovikKit/session/ServerPreset.h"
#include "TovikKit/sections/BackendFields.h"
#include "TovikKit/setup/QuickAIPicker.h"
#include "TovikKit/setup/SetupJourney.h"

namespace tovik::testing {
namespace {

using Change = std::function<void(AppSettings&)>;
using Action = std::function<void(Session&)>;

struct Row {
  std::string name;
  Change before;  // brings the record into the row's starting state
  Action action;
  bool changes;
  std::function<void(const AppSettings&)> check;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

std::string presetAddress(std::string_view name) {
  for (const auto& preset : ServerPreset::all()) {
    if (preset.name == name) return preset.baseURL;
  }
  return {};
}

Action pick(QuickAI option) {
  return [option](Session& s) { QuickAIPicker(s).select(option); };
}

// Runs a first-run journey from `from` through one press of the forward button.
Action forwardFrom(SetupJourney::Step from, SetupMode mode = SetupMode::firstRun()) {
  return [from, mode](Session& s) {
    SetupJourney journey(s, {.mode = mode});
    journey.load();
    journey.step = from;
    journey.advance();
  };
}

Action fields(std::function<void(BackendFields&)> use) {
  return [use](Session& s) {
    BackendFields section(s);
    use(section);
  };
}

Change backendAt(std::string backend, std::string openAI, std::string model = "") {
  return [=](AppSettings& s) {
    s.backend = backend;
    s.openAIBaseURL = openAI;
    s.model = model;
  };
}

std::vector<Row> rows() {
  return {
      {"PickerGeminiSetsTheGeminiServerAndNoModel", nullptr, pick(QuickAI::gemini), true,
       [](const AppSettings& s) {
         EXPECT_EQ(s.backend, "openai");
         EXPECT_EQ(s.openAIBaseURL, presetAddress("Gemini"));
         EXPECT_EQ(s.model, "");
       }},
      {"PickerOnTheOptionAlreadyChosenStoresNothing", nullptr, pick(QuickAI::claude), false, nullptr},
      {"PickerGeminiWhenTheAddressIsGeminiInCapitals",
       backendAt("openai", text::uppercased(presetAddress("Gemini")) + "/", "mine"), pick(QuickAI::gemini), false,
       nullptr},
      {"PickerClaudeSetsItsDefaultModel", backendAt("openai", presetAddress("Gemini")), pick(QuickAI::claude), true,
       [](const AppSettings& s) {
         EXPECT_EQ(s.backend, "claude");
         EXPECT_EQ(s.model, ClaudeBrain::defaultModel);
         EXPECT_EQ(s.openAIBaseURL, presetAddress("Gemini"));
       }},
      {"PickerLocalFillsABlankAddress", [](AppSettings& s) { s.ollamaBaseURL = " \t"; }, pick(QuickAI::local), true,
       [](const AppSettings& s) {
         EXPECT_EQ(s.backend, "ollama");
         EXPECT_EQ(s.ollamaBaseURL, "http://127.0.0.1:11434");
         EXPECT_EQ(s.model, "");
       }},
      {"PickerLocalKeepsAnotherMachinesAddress", [](AppSettings& s) { s.ollamaBaseURL = "http://10.0.0.4:11434"; },
       pick(QuickAI::local), true, [](const AppSettings& s) { EXPECT_EQ(s.ollamaBaseURL, "http://10.0.0.4:11434"); }},
      {"LeavingTheReadyStepMarksSetupDone", nullptr, forwardFrom(SetupJourney::Step::ready), true,
       [](const AppSettings& s) { EXPECT_TRUE(s.setupDone); }},
      {"TurnOnMeetingAlerts", nullptr, [](Session& s) { SetupJourney(s, {}).turnOnMeetings(); }, true,
       [](const AppSettings& s) { EXPECT_TRUE(s.meetingAlerts); }},
      {"TurnOnMeetingAlertsWhenOn", [](AppSettings& s) { s.meetingAlerts = true; },
       [](Session& s) { SetupJourney(s, {}).turnOnMeetings(); }, false, nullptr},
      {"TheFirstRunsModelStepProposesGemini", nullptr, forwardFrom(SetupJourney::Step::role), true,
       [](const AppSettings& s) {
         EXPECT_EQ(s.backend, "openai");
         EXPECT_EQ(s.openAIBaseURL, presetAddress("Gemini"));
         EXPECT_EQ(s.activeAssistant().name, "Tovik");
       }},
      {"NoProposalWhenTheKeyIsStored", nullptr,
       [](Session& s) {
         s.setAPIKey("sk-ant-stored", "claude");
         forwardFrom(SetupJourney::Step::role)(s);
       },
       false, nullptr},
      {"NoProposalForALocalServer", [](AppSettings& s) { s.backend = "ollama"; }, forwardFrom(SetupJourney::Step::role),
       false, nullptr},
      {"NoProposalWhenEditingAnAssistant", nullptr,
       forwardFrom(SetupJourney::Step::role, SetupMode::edit(AppSettings::firstAssistantID)), false, nullptr},
      {"AnotherServerChangesNothing", backendAt("openai", presetAddress("Gemini"), "m"),
       fields([](BackendFields& f) {
         f.chooseServer("Another server");
         f.chooseServer(BackendFields::otherRowTag);
       }),
       false, nullptr},
      {"APresetSetsItsAddressAndEmptiesTheModel", backendAt("openai", "http://10.1.1.1/v1", "m"),
       fields([](BackendFields& f) { f.chooseServer("Groq"); }), true,
       [](const AppSettings& s) {
         EXPECT_EQ(s.openAIBaseURL, presetAddress("Groq"));
         EXPECT_EQ(s.model, "");
       }},
      {"ThePresetAlreadySetStoresNothing", backendAt("openai", presetAddress("LM Studio")),
       fields([](BackendFields& f) { f.chooseServer("LM Studio"); }), false, nullptr},
      {"TypeANameChangesNothing", nullptr, fields([](BackendFields& f) { f.chooseModel(BackendFields::otherRowTag); }),
       false, nullptr},
      {"AModelRowStoresItsName", nullptr, fields([](BackendFields& f) { f.chooseModel("models/x-1"); }), true,
       [](const AppSettings& s) { EXPECT_EQ(s.model, "models/x-1"); }},
  };
}

class SetupPathTest : public SessionTest, public ::testing::WithParamInterface<Row> {};

TEST_P(SetupPathTest, StoresSavesAndTellsOnlyOnARealChange) {
  const Row& row = GetParam();
  Session& s = expectStoredOnlyOnChange(row.before, row.action, row.changes);
  if (row.check) row.check(s.settings());
}

INSTANTIATE_TEST_SUITE_P(Controls, SetupPathTest, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tovik::testing
