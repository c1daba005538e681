// The setup journey over a real Session: its steps, its buttons, and what it stores for a
// new assistant, an edited one and the first run.

#include <gtest/gtest.h>

#include "SessionFixture.h"
#include "TovikKit/setup/SetupJourney.h"

namespace tovik::testing {
namespace {

using Step = SetupJourney::Step;
using Steps = std::vector<Step>;

const std::vector<std::string> kAvatars{"fox", "owl", "cat"};
const std::vector<std::string> kAccents{"coral", "amber", "leaf", "teal", "sky", "indigo", "violet", "rose"};

ProjectEntry project(std::string name, std::string path) { return ProjectEntry{std::move(name), std::move(path), false, ""}; }

ConnectionEntry connection(std::string id) {
  ConnectionEntry entry;
  entry.id = std::move(id);
  return entry;
}

TEST(SetupJourneySteps, JourneysByModeAndSettings) {
  AppSettings bare;
  AppSettings busy;
  busy.projects = {project("A", "/a")};
  busy.connections = {connection("c")};
  struct Row {
    const char* name;
    SetupMode mode;
    bool recovered;
    const AppSettings& settings;
    Steps expected;
  };
  const std::vector<Row> rows{
      {"first run, nothing to choose", SetupMode::firstRun(), false, bare,
       {Step::welcome, Step::name, Step::look, Step::role, Step::model, Step::talk, Step::ready}},
      {"first run recovered", SetupMode::firstRun(), true, busy, {Step::welcome, Step::model, Step::talk, Step::ready}},
      {"first run with projects and connections", SetupMode::firstRun(), false, busy,
       {Step::welcome, Step::name, Step::look, Step::role, Step::projects, Step::connections, Step::model, Step::talk,
        Step::ready}},
      {"new assistant", SetupMode::newAssistant(), false, bare, {Step::name, Step::look, Step::role}},
      {"edit, recovered plays no part", SetupMode::edit("x"), true, busy,
       {Step::name, Step::look, Step::role, Step::projects, Step::connections}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(SetupJourney::journey(row.mode, row.recovered, SetupJourney::ownSteps(row.settings)), row.expected)
        << row.name;
  }
  EXPECT_EQ(SetupJourney::stepNumbered(8), Step::ready);
  EXPECT_FALSE(SetupJourney::stepNumbered(9));
  EXPECT_EQ(SetupJourney::allSteps().size(), 9u);
}

class JourneyTest : public SessionTest {
 protected:
  SetupJourney journey(SetupMode mode, bool recovered = false) {
    return SetupJourney(*session, {.mode = std::move(mode),
                                   .recovered = recovered,
                                   .finish = [this] { ++finished; },
                                   .avatarIDs = kAvatars,
                                   .accentIDs = kAccents});
  }
  void withProjectsAndConnections() {
    session->updateSettings([](AppSettings& s) {
      s.projects = {project("A", "/a"), project("B", "/b"), project("C", "/c")};
      s.connections = {connection("x"), connection("y")};
    });
  }
  const AssistantEntry* assistant(const std::string& id) const {
    for (const auto& entry : session->settings().assistants) {
      if (entry.id == id) return &entry;
    }
    return nullptr;
  }
  int finished = 0;
};

TEST_F(JourneyTest, ButtonsFollowTheStepAndMode) {
  start();
  auto first = journey(SetupMode::firstRun());
  first.load();
  EXPECT_EQ(first.step, Step::welcome);
  EXPECT_FALSE(first.showsBack());
  EXPECT_FALSE(first.showsCancel());
  EXPECT_EQ(first.continueTitle(), "Continue");
  first.step = Step::model;
  EXPECT_TRUE(first.showsSkip());
  first.step = Step::ready;
  EXPECT_EQ(first.continueTitle(), "Start");

  auto added = journey(SetupMode::newAssistant());
  added.load();
  EXPECT_EQ(added.step, Step::name);
  EXPECT_TRUE(added.showsCancel());
  EXPECT_FALSE(added.showsBack());
  added.step = Step::role;
  EXPECT_EQ(added.continueTitle(), "Create");
  EXPECT_TRUE(added.showsBack());
  EXPECT_FALSE(added.showsSkip());

  auto edited = journey(SetupMode::edit(AppSettings::firstAssistantID));
  edited.step = Step::role;
  EXPECT_EQ(edited.continueTitle(), "Save");
  withProjectsAndConnections();
  EXPECT_EQ(edited.continueTitle(), "Continue");  // the steps follow the settings
}

TEST_F(JourneyTest, ANewAssistantGetsExactlyWhatWasTicked) {
  Session& s = start();
  withProjectsAndConnections();
  s.updateAssistant(AppSettings::firstAssistantID, [](AssistantEntry& e) {
    e.avatar = "fox";
    e.accent = "coral";
  });
  auto j = journey(SetupMode::newAssistant());
  j.load();
  EXPECT_EQ(j.avatar, "owl");
  EXPECT_EQ(j.accent, "amber");
  EXPECT_EQ(j.name, "");
  EXPECT_TRUE(j.ownProjects.empty());

  j.name = "  Ada\nL ";
  j.role = "  Be brief.  ";
  j.ownProjects = {"/c", "/a", "/gone"};
  for (Step step : {Step::name, Step::look, Step::role, Step::projects}) {
    j.step = step;
    j.advance();
    EXPECT_EQ(s.settings().assistants.size(), 1u) << "nothing is stored before the last step";
  }
  EXPECT_EQ(j.step, Step::connections);
  j.advance();

  ASSERT_EQ(s.settings().assistants.size(), 2u);
  const AssistantEntry& made = s.settings().assistants.back();
  EXPECT_EQ(s.settings().activeAssistantID, made.id);
  EXPECT_EQ(made.name, "Ada L");
  EXPECT_EQ(made.avatar, "owl");
  EXPECT_EQ(made.role, "Be brief.");
  EXPECT_EQ(made.accent, "amber");
  EXPECT_EQ(made.projectPaths, (std::vector<std::string>{"/a", "/c"}));
  EXPECT_EQ(made.connectionIDs, std::vector<std::string>{});  // explicit, empty
  EXPECT_FALSE(made.backendChoice);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(stored(), s.settings());
}

TEST_F(JourneyTest, ANewAssistantWithEverythingTickedStillGetsExplicitLists) {
  Session& s = start();
  withProjectsAndConnections();
  auto j = journey(SetupMode::newAssistant());
  j.load();
  j.ownProjects = {"/a", "/b", "/c"};
  j.ownConnections = {"y", "x"};
  j.step = Step::connections;
  j.advance();
  const AssistantEntry& made = s.settings().assistants.back();
  EXPECT_EQ(made.projectPaths, (std::vector<std::string>{"/a", "/b", "/c"}));
  EXPECT_EQ(made.connectionIDs, (std::vector<std::string>{"x", "y"}));
}

TEST_F(JourneyTest, ColoursAndBadgesRunOut) {
  Session& s = start();
  s.updateSettings([](AppSettings& settings) {
    settings.assistants.clear();
    for (size_t i = 0; i < kAccents.size(); ++i) {
      AssistantEntry entry("a" + std::to_string(i), "A", "", {}, i < kAvatars.size() ? kAvatars[i] : "unknown", "");
      entry.accent = kAccents[i];
      settings.assistants.push_back(entry);
    }
    settings.activeAssistantID = "a0";
  });
  auto j = journey(SetupMode::newAssistant());
  j.load();
  EXPECT_EQ(j.accent, "");       // the skin's own colour
  EXPECT_EQ(j.avatar, "fox");    // all used: the first
}

TEST_F(JourneyTest, CancelStoresNothing) {
  Session& s = start();
  const AppSettings before = s.settings();
  auto j = journey(SetupMode::newAssistant());
  j.load();
  j.name = "Bob";
  j.step = Step::look;
  j.cancel();
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(s.settings(), before);
}

TEST_F(JourneyTest, EditingKeepsAnAssistantThatUsesAllUsingAll) {
  Session& s = start();
  withProjectsAndConnections();
  const std::string id = AppSettings::firstAssistantID;
  auto j = journey(SetupMode::edit(id));
  j.load();
  EXPECT_EQ(j.name, "");  // the default name asks for one
  EXPECT_EQ(j.ownProjects, (std::set<std::string>{"/a", "/b", "/c"}));
  EXPECT_EQ(j.ownConnections, (std::set<std::string>{"x", "y"}));
  j.name = "Nova";
  j.accent = "teal";
  j.step = Step::connections;
  j.advance();
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(assistant(id)->name, "Nova");
  EXPECT_EQ(assistant(id)->accent, "teal");
  EXPECT_FALSE(assistant(id)->projectPaths);
  EXPECT_FALSE(assistant(id)->connectionIDs);

  // Unticking one stores the explicit rest; ticking it again keeps the explicit list.
  j.ownProjects.erase("/b");
  j.apply(id);
  EXPECT_EQ(assistant(id)->projectPaths, (std::vector<std::string>{"/a", "/c"}));
  EXPECT_FALSE(assistant(id)->connectionIDs);
  j.ownProjects.insert("/b");
  j.apply(id);
  EXPECT_EQ(assistant(id)->projectPaths, (std::vector<std::string>{"/a", "/b", "/c"}));
  EXPECT_EQ(stored(), s.settings());
}

TEST_F(JourneyTest, WithoutAProjectsStepTheListStaysAsItIs) {
  Session& s = start();
  const std::string id = AppSettings::firstAssistantID;
  s.updateSettings([&](AppSettings& settings) { settings.assignProjects({"/old"}, id); });
  auto j = journey(SetupMode::edit(id));
  j.load();
  j.step = Step::role;
  j.advance();
  EXPECT_EQ(assistant(id)->projectPaths, std::vector<std::string>{"/old"});
}

TEST_F(JourneyTest, EditingAnAssistantThatIsGoneStoresNothing) {
  Session& s = start();
  const AppSettings before = s.settings();
  auto j = journey(SetupMode::edit("gone"));
  j.load();
  EXPECT_EQ(j.avatar, "owl");  // opened like a new one
  j.name = "Ghost";
  j.step = Step::role;
  j.advance();
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(s.settings(), before);
}

TEST_F(JourneyTest, TheFirstRunSavesOnLeavingTheOwnStepsAndFinishesOnReady) {
  Session& s = start();
  auto j = journey(SetupMode::firstRun());
  j.load();
  j.name = "Juno";
  j.advance();
  EXPECT_EQ(j.step, Step::name);
  j.advance();
  j.advance();
  EXPECT_EQ(j.step, Step::role);
  EXPECT_EQ(s.settings().activeAssistant().name, "Tovik");
  j.advance();
  EXPECT_EQ(j.step, Step::model);
  EXPECT_EQ(s.settings().activeAssistant().name, "Juno");
  EXPECT_EQ(s.settings().backend, "openai");  // the proposal of the model step

  // Back to role and forward again: saved again with the values now held.
  j.back();
  EXPECT_EQ(j.step, Step::role);
  EXPECT_FALSE(j.forward);
  j.name = "Juno Two";
  j.advance();
  EXPECT_EQ(s.settings().activeAssistant().name, "Juno Two");
  EXPECT_TRUE(j.forward);

  j.advance();
  j.advance();
  EXPECT_EQ(j.step, Step::ready);
  EXPECT_FALSE(s.settings().setupDone);
  EXPECT_EQ(finished, 0);
  j.advance();
  EXPECT_TRUE(s.settings().setupDone);
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(stored().setupDone);
}

// The assistant a recovered memory brought back is neither asked for again nor written: the
// journey goes from the welcome to the model, and leaves it as it came, even when the name
// field was changed.
TEST_F(JourneyTest, ARecoveredFirstRunNeverWritesAnAssistant) {
  Session& s = start();
  s.setAPIKey("sk-ant-kept", "claude");  // so the model step proposes nothing
  const auto assistants = s.settings().assistants;
  auto j = journey(SetupMode::firstRun(), true);
  j.load();
  j.name = "Changed";
  std::vector<Step> visited{j.step};
  while (j.step != Step::ready) {
    j.advance();
    visited.push_back(j.step);
  }
  EXPECT_EQ(visited, (std::vector<Step>{Step::welcome, Step::model, Step::talk, Step::ready}));
  j.advance();
  EXPECT_EQ(s.settings().assistants, assistants);
  EXPECT_TRUE(s.settings().setupDone);
  EXPECT_EQ(finished, 1);
}

}  // namespace
}  // namespace tovik::testing
