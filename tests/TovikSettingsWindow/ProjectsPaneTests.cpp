// The projects pane's model: adding typed and chosen paths, refusals with their sentences,
// renames, removal, notes and the queue of drafting sheets, all through the real Session.
#include "TovikKit/settings_window/ProjectsPane.h"

#include <fstream>

#include <gtest/gtest.h>

#include "SessionFixture.h"

namespace tovik::testing {
namespace {

class ProjectsPaneTest : public SessionTest {
 protected:
  void SetUp() override {
    home = folder / "home";
    std::filesystem::create_directories(home / "dev" / "app");
    std::filesystem::create_directories(home / "work" / "app");
    std::filesystem::create_directories(home / "site" / ".git");
    std::ofstream(home / "notes.md") << "# notes";
    pane = std::make_unique<ProjectsPane>(start(), home.string());
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const ProjectEntry& project : session->settings().projects) out.push_back(project.name);
    return out;
  }

  std::string at(const char* relative) const { return (home / relative).string(); }

  std::filesystem::path home;
  std::unique_ptr<ProjectsPane> pane;
};

TEST_F(ProjectsPaneTest, TypedHomePathIsAddedNamedAfterItsFolderAndOffersADraft) {
  pane->setProjectPath("  ~/dev/app/  ");
  ASSERT_TRUE(pane->canAdd());
  pane->addTyped();
  EXPECT_EQ(names(), std::vector<std::string>{"app"});
  EXPECT_EQ(session->settings().projects[0].path, at("dev/app"));
  EXPECT_TRUE(session->settings().projects[0].isDefault);
  EXPECT_EQ(pane->projectPath(), "");
  EXPECT_EQ(pane->message(), "");
  EXPECT_EQ(pane->draftQueue(), (std::vector<DraftTarget>{{"app", true}}));
}

struct TypedRow {
  std::string name;
  std::string typed;
  std::string message;
};

class TypedRefusals : public ProjectsPaneTest, public ::testing::WithParamInterface<TypedRow> {};

TEST_P(TypedRefusals, KeepTheTextStoreNothingAndSaySo) {
  pane->setProjectPath("~/dev/app");
  pane->addTyped();
  const auto before = session->settings();
  pane->setProjectPath(GetParam().typed);
  pane->addTyped();
  EXPECT_EQ(pane->message(), GetParam().message);
  EXPECT_EQ(pane->projectPath(), GetParam().typed);
  EXPECT_EQ(session->settings(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, TypedRefusals,
    ::testing::Values(TypedRow{"Relative", "dev/app", "Give the full path, starting with / or ~."},
                      TypedRow{"OnlySpaces", "   ", "Type or paste a path first."},
                      TypedRow{"Missing", "~/dev/nothing-here", "Nothing is at that path. Check the spelling."},
                      TypedRow{"AlreadyListed", "'~/dev/app'", "That path is already in the list."}),
    [](const auto& info) { return info.param.name; });

TEST_F(ProjectsPaneTest, AddIsOffWhileOnlySpacesAndTabsAreTyped) {
  for (const char* text : {"", " ", "\t \t"}) {
    pane->setProjectPath(text);
    EXPECT_FALSE(pane->canAdd()) << '"' << text << '"';
  }
  pane->setProjectPath(" /x ");
  EXPECT_TRUE(pane->canAdd());
}

TEST_F(ProjectsPaneTest, ChosenPathsAddOnlyTheNewOnesAndQueueTheirSheetsInOrder) {
  pane->setProjectPath("~/dev/app");
  pane->addTyped();
  pane->setProjectPath("~/nowhere");
  pane->addTyped();
  ASSERT_FALSE(pane->message().empty());

  pane->addChosen({{at("site"), false}, {at("dev/app"), false}, {at("notes.md"), true}, {at("work/app"), false}});
  EXPECT_EQ(pane->message(), "") << "confirming the chooser clears the last refusal";
  EXPECT_EQ(names(), (std::vector<std::string>{"app", "site", "notes", "app 2"}));
  EXPECT_EQ(pane->draftQueue(), (std::vector<DraftTarget>{{"site", true}, {"notes", true}, {"app 2", true}}));
  pane->draftDone();
  EXPECT_EQ(pane->draftQueue().front(), (DraftTarget{"notes", true}));
  pane->draftClosed();
  EXPECT_TRUE(pane->draftQueue().empty());

  pane->addChosen({{at("site"), false}});
  EXPECT_TRUE(pane->draftQueue().empty()) << "a listed path changes nothing and queues nothing";
}

TEST_F(ProjectsPaneTest, NewProjectGoesToAnActiveAssistantWithItsOwnList) {
  session->updateSettings([&](AppSettings& s) { s.assignProjects({}, s.activeAssistantID); });
  pane->addChosen({{at("site"), false}});
  const AppSettings& s = session->settings();
  EXPECT_EQ(s.assignedProjectPaths(s.activeAssistantID), std::optional(std::vector<std::string>{at("site")}));
}

TEST_F(ProjectsPaneTest, RenameRefusalsStoreNothingAndKeepTheDraft) {
  pane->addChosen({{at("site"), false}, {at("dev/app"), false}});
  const auto before = session->settings();
  for (const char* name : {"APP", "   ", "\n"}) {
    pane->setNameDraft("site", name);
    pane->rename("site");
    EXPECT_EQ(pane->message(), "That name is empty or already used by another project.") << name;
    EXPECT_EQ(pane->shownName("site"), name);
    EXPECT_EQ(session->settings(), before);
  }
  pane->setNameDraft("site", "  Website ");
  pane->rename("site");
  EXPECT_EQ(pane->message(), "");
  EXPECT_EQ(names(), (std::vector<std::string>{"Website", "app"}));
  EXPECT_EQ(pane->shownName("Website"), "Website");
  EXPECT_EQ(pane->shownName("site"), "site") << "the draft went with the rename";
}

TEST_F(ProjectsPaneTest, RemoveMovesTheDefaultAndDropsTheDraft) {
  pane->addChosen({{at("site"), false}, {at("dev/app"), false}});
  pane->setNameDraft("site", "half typed");
  pane->remove("site");
  EXPECT_EQ(names(), std::vector<std::string>{"app"});
  EXPECT_TRUE(session->settings().projects[0].isDefault);
  EXPECT_EQ(pane->shownName("site"), "site");
}

TEST_F(ProjectsPaneTest, NotesAreStoredByPathAndCutTo4000Characters) {
  pane->addChosen({{at("site"), false}});
  pane->setNotes(at("site"), std::string(4100, 'x') + "é");
  EXPECT_EQ(session->settings().projects[0].notes, std::string(4000, 'x'));
  const auto before = session->settings();
  pane->setNotes(at("gone"), "nobody");
  EXPECT_EQ(session->settings(), before);

  EXPECT_EQ(ProjectsPane::notesLabel(""), "Notes");
  std::string notes;
  for (int i = 0; i < 104; ++i) notes += "éa\r\n";  // 3 characters each
  EXPECT_EQ(ProjectsPane::notesLabel(notes), "Notes (312 characters)");
}

TEST_F(ProjectsPaneTest, DraftButtonReplacesTheQueueWithThatProject) {
  pane->addChosen({{at("site"), false}, {at("dev/app"), false}});
  pane->draft("app");
  EXPECT_EQ(pane->draftQueue(), (std::vector<DraftTarget>{{"app", false}}));
  pane->draftDone();
  pane->draftDone();
  EXPECT_TRUE(pane->draftQueue().empty());
}

TEST_F(ProjectsPaneTest, KindIsReadFromDiskEachTime) {
  EXPECT_EQ(ProjectsPane::kind(at("site")), "git repository");
  EXPECT_EQ(ProjectsPane::kind(at("dev/app")), "folder");
  EXPECT_EQ(ProjectsPane::kind(at("notes.md")), "single file");
  EXPECT_EQ(ProjectsPane::kind(at("gone")), "not found");
  std::filesystem::remove_all(home / "site");
  EXPECT_EQ(ProjectsPane::kind(at("site")), "not found");
}

TEST_F(ProjectsPaneTest, ReadersLineShowsOnlyWithTwoAssistants) {
  pane->addChosen({{at("site"), false}});
  const ProjectEntry site = session->settings().projects[0];
  EXPECT_FALSE(ProjectsPane::readers(session->settings(), site));

  session->updateSettings([](AppSettings& s) {
    s.assistants.push_back(AssistantEntry("second", "  Bea  ", "", {}, "", ""));
    s.assignProjects({}, s.activeAssistantID);
  });
  auto line = ProjectsPane::readers(session->settings(), site);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->text, "Read by: Bea");
  EXPECT_FALSE(line->warning);

  session->updateSettings([](AppSettings& s) { s.assignProjects({}, "second"); });
  line = ProjectsPane::readers(session->settings(), site);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->text, "No assistant reads this. Give it to one in the Tovik tab.");
  EXPECT_TRUE(line->warning);
}

TEST_F(ProjectsPaneTest, PrivacyCaptionFollowsWhereTheBackendSends) {
  session->updateSettings([](AppSettings& s) { s.backend = "claude"; });
  EXPECT_NE(ProjectsPane::privacyCaption(session->settings()).find("sent to your model provider"), std::string::npos);
  session->updateSettings([](AppSettings& s) {
    s.backend = "ollama";
    s.ollamaBaseURL = "http://127.0.0.1:11434";
  });
  EXPECT_NE(ProjectsPane::privacyCaption(session->settings()).find("stays on this computer"), std::string::npos);
}

}  // namespace
}  // namespace tovik::testing
