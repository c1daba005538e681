// The projects section's and the project notes sheet's changes through a real Session: a
// control that is refused shows its sentence and makes no call; a change is stored, saved
// and told only when it really changes the record.

#include "TovikKit/session/ProjectChanges.h"

#include <gtest/gtest.h>

#include "SessionFixture.h"
#include "TovikKit/projects/ProjectList.h"

namespace tovik::testing {
namespace {

namespace C = SettingsChanges;
using Change = C::Change;
using Made = std::expected<std::optional<Change>, std::string>;
using Maker = std::function<Made(const AppSettings&)>;

const std::string kActive = AppSettings::firstAssistantID;
const std::string kRefused(ProjectList::kRenameRefused);

ProjectEntry project(std::string name, std::string path, bool isDefault = false, std::string notes = "") {
  return ProjectEntry{std::move(name), std::move(path), isDefault, std::move(notes)};
}

// Controls that always make their call.
Maker always(Change change) {
  // Ignores the settings it is given and hands out a copy of the change, so it can neither refuse
  // nor decide that no call is needed.
  return [change = std::move(change)](const AppSettings&) -> Made { return std::optional<Change>(change); };
}
// Unlike the draft name below, a rename has two outcomes: the sentence or a change. Typing the
// project's own name again still gives a change, which then leaves the record as it was.
Maker rename(std::string name, std::string typed) {
  return [=](const AppSettings& now) -> Made {
    auto change = C::renameProject(now.projects, name, typed);
    if (!change) return std::unexpected(change.error());
    return std::optional<Change>(*change);
  };
}
// Three outcomes: the sentence, a change, or an empty optional when the name is unchanged or the
// project isn't new, so there is nothing to call.
Maker draftName(std::string name, bool isNew, std::string typed) {
  return [=](const AppSettings& now) { return C::draftProjectName(now.projects, name, isNew, typed); };
}

struct Case {
  std::string name;
  std::function<void(AppSettings&)> before;  // brings the record into the row's starting state
  Maker control;
  std::string refusal;  // the sentence shown; empty when the control is not refused
  // False both for rows that make no call and for rows whose change runs but alters nothing.
  bool changes;
  std::function<void(const AppSettings&)> check;
};

void PrintTo(const Case& row, std::ostream* out) { *out << row.name; }

// api comes first, is the default and has notes, so rows can see the default move on removal and
// the notes survive a rename.
void twoProjects(AppSettings& s) { s.projects = {project("api", "/x/api", true, "old"), project("web", "/x/web")}; }

// The active assistant and a second one both choose their own projects.
void ownLists(AppSettings& s) {
  twoProjects(s);
  s.assignProjects({"/x/api"}, kActive);
  s.addAssistant("Other", {}, "", "other");
  // An empty list means no projects, which is not the same as an absent one. The second assistant
  // must still have its empty list after the active one gains a path.
  s.assignProjects({}, "other");
}

// `count` user-perceived characters of two code points each.
std::string accented(int count) {
  // Each turn adds three UTF-8 bytes, so 4,100 characters are 8,200 code points and 12,300 bytes.
  // A limit of 4,000 counted in code points would keep just 2,000 of them, which tells the ways of
  // counting apart.
  std::string out;
  for (int i = 0; i < count; ++i) out += "e\u0301";
  return out;
}

std::vector<Case> cases() {
  return {
      // Adding
      {"AddingToAnEmptyListMakesTheDefault", nullptr, always(C::addProject("/x/api/", false)), "", true,
       [](const AppSettings& s) {
         // The trailing slash is dropped, the name comes from the last path part, and the first
         // project becomes the default. The assistant had no list of its own and gets none.
         EXPECT_EQ(s.projects, std::vector{project("api", "/x/api", true)});
         EXPECT_EQ(s.assignedProjectPaths(kActive), std::nullopt);
       }},
      {"AddingGivesTheNewPathToTheActiveAssistantOnly", ownLists, always(C::addProject("/y/api", false)), "", true,
       [](const AppSettings& s) {
         ASSERT_EQ(s.projects.size(), 3u);
         // The name api is taken, so the new project becomes "api 2"; it does not take over the
         // default either.
         EXPECT_EQ(s.projects[2], project("api 2", "/y/api"));
         EXPECT_EQ(s.assignedProjectPaths(kActive), (std::vector<std::string>{"/x/api", "/y/api"}));
         EXPECT_EQ(s.assignedProjectPaths("other"), std::vector<std::string>{});
       }},
      {"AddingAFileNamesItWithoutItsExtension", twoProjects, always(C::addProject("/x/notes.md", true)), "", true,
       [](const AppSettings& s) { EXPECT_EQ(s.projects.back(), project("notes", "/x/notes.md")); }},
      {"AddingAListedPathGivesNothing", ownLists, always(C::addProject("/x/web//", false)), "", false, nullptr},
      // Removing
      {"RemovingTheDefaultMovesIt", twoProjects, always(C::removeProject("API")), "", true,
       [](const AppSettings& s) { EXPECT_EQ(s.projects, std::vector{project("web", "/x/web", true)}); }},
      {"RemovingAnUnknownProjectStoresNothing", twoProjects, always(C::removeProject("site")), "", false, nullptr},
      // A project row's rename
      {"RenamingStoresTheTrimmedName", twoProjects, rename("api", "  Service\n"), "", true,
       [](const AppSettings& s) { EXPECT_EQ(s.projects[0], project("Service", "/x/api", true, "old")); }},
      {"RenamingInOtherCaseOnly", twoProjects, rename("API", "API"), "", true,
       [](const AppSettings& s) { EXPECT_EQ(s.projects[0].name, "API"); }},
      {"RenamingToItsOwnNameStoresNothing", twoProjects, rename("api", " api "), "", false, nullptr},
      {"RenamingToAnotherProjectsNameIsRefused", twoProjects, rename("api", "WEB"), kRefused, false, nullptr},
      {"RenamingToABlankNameIsRefused", twoProjects, rename("api", " \n "), kRefused, false, nullptr},
      {"RenamingAnUnknownProjectIsRefused", twoProjects, rename("site", "x"), kRefused, false, nullptr},
      // The notes sheet's first step
      {"DraftNameOfANewProjectRenamesIt", twoProjects, draftName("web", true, " Site "), "", true,
       [](const AppSettings& s) { EXPECT_EQ(s.projects[1], project("Site", "/x/web")); }},
      {"DraftNameInOtherCaseRenamesIt", twoProjects, draftName("web", true, "Web"), "", true,
       [](const AppSettings& s) { EXPECT_EQ(s.projects[1].name, "Web"); }},
      {"DraftNameUnchangedMakesNoCall", twoProjects, draftName("web", true, "\tweb\n"), "", false, nullptr},
      {"DraftNameOfAnOlderProjectMakesNoCall", twoProjects, draftName("web", false, "Site"), "", false, nullptr},
      {"DraftNameTakenIsRefused", twoProjects, draftName("web", true, "Api"), kRefused, false, nullptr},
      {"DraftNameBlankIsRefused", twoProjects, draftName("web", true, "  "), kRefused, false, nullptr},
      // The notes sheet's "Save Notes"
      {"SaveNotesTrimsThenCutsTo4000Characters", twoProjects,
       always(C::projectNotes("web", " \n" + accented(4100) + "\n ", true)), "", true,
       [](const AppSettings& s) { EXPECT_EQ(s.projects[1].notes, accented(4000)); }},
      {"SaveNotesReplacesTheNotes", twoProjects, always(C::projectNotes("api", "\n New notes.\n", true)), "", true,
       [](const AppSettings& s) { EXPECT_EQ(s.projects[0].notes, "New notes."); }},
      {"SaveNotesNeedsTheExactName", twoProjects, always(C::projectNotes("API", "New notes.", true)), "", false,
       nullptr},
  };
}

class ProjectChangesTest : public SessionTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ProjectChangesTest, ShowsARefusalOrStoresOnlyARealChange) {
  const Case& row = GetParam();
  int runs = 0;
  bool called = false;
  Session& s = expectStoredOnlyOnChange(row.before, [&](Session& s) {
    // The control is asked about the settings as they stand, before any change is sent, so a
    // refusal can come without altering the Session.
    Made made = row.control(s.settings());
    if (!row.refusal.empty()) {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error(), row.refusal);
    } else {
      ASSERT_TRUE(made) << made.error();
    }
    // A refusal or an empty optional ends here with no call made; called then stays false and the
    // run count below must be 0.
    if (!made || !*made) return;
    called = true;
    // The first star opens the expected, the second the optional. The change is captured by value,
    // while the counter is shared with the test body.
    s.updateSettings([&, change = **made](AppSettings& settings) {
      ++runs;
      change(settings);
    });
  }, row.changes);

  // One call must apply the change exactly once, even when it alters nothing.
  EXPECT_EQ(runs, called ? 1 : 0);
  if (row.check) row.check(s.settings());
}

INSTANTIATE_TEST_SUITE_P(Projects, ProjectChangesTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// The settings window adds several chosen paths with one change each; a path already
// listed among them stores nothing.
TEST_F(SessionTest, AddingSeveralPathsStoresOneChangePerNewPath) {
  Session& s = start();
  // With an explicit empty list the new paths have to be added to it; an absent list would stay
  // absent and show nothing.
  s.updateSettings([](AppSettings& settings) { settings.assignProjects({}, kActive); });
  // The flag says whether the file is written again. The third path is the first one with a
  // trailing slash, so it counts as listed; the second shares just its last part and is named "api
  // 2".
  const std::vector<std::pair<std::string, bool>> chosen = {
      {"/x/api", true}, {"/y/api/", true}, {"/x/api/", false}, {"/z/readme.txt", true}};
  for (const auto& [path, stores] : chosen) {
    SCOPED_TRACE(path);
    // A write still under way from the step before would put the file back after the removal and
    // be taken for this round's.
    settleSettings();
    std::filesystem::remove(folder / "Preferences.json");
    s.updateSettings(C::addProject(path, path.ends_with(".txt")));
    settleSettings();
    EXPECT_EQ(std::filesystem::exists(folder / "Preferences.json"), stores);
  }
  const AppSettings saved = stored();
  EXPECT_EQ(saved.projects, (std::vector{project("api", "/x/api", true), project("api 2", "/y/api"),
                                         project("readme", "/z/readme.txt")}));
  EXPECT_EQ(saved.assignedProjectPaths(kActive), (std::vector<std::string>{"/x/api", "/y/api", "/z/readme.txt"}));
  EXPECT_EQ(saved, s.settings());
}

}  // namespace
}  // namespace tovik::testing
