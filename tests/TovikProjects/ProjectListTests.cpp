// The rules of the project list: checking a typed path against a real folder tree, and
// adding, removing and renaming projects.

#include "TovikKit/projects/ProjectList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "AssistantCore/UUID.h"

namespace tovik {
namespace {

namespace PL = ProjectList;

ProjectEntry entry(std::string name, std::string path, bool isDefault = false, std::string notes = "") {
  return ProjectEntry{std::move(name), std::move(path), isDefault, std::move(notes)};
}

// ---- typed ----

// A real tree: <root>/home/x, <root>/My Project, <root>/Odd\ Name (a backslash in the name),
// <root>/c and the file <root>/readme.md.
class TypedPathTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite. The tests only read the tree, so they can share it, and the
  // UUID in its name keeps runs at the same time apart.
  static void SetUpTestSuite() {
    root = new std::filesystem::path(std::filesystem::temp_directory_path() / ("tovik-projects-" + newUUID()));
    for (const char* folder : {"home/x", "My Project", "Odd\\ Name", "c"}) {
      std::filesystem::create_directories(*root / folder);
    }
    std::ofstream(*root / "readme.md") << "# hi\n";
  }
  static void TearDownTestSuite() {
    // With an error code remove_all reports a failure instead of throwing, so a folder that can't
    // be removed doesn't fail the suite.
    std::error_code ignored;
    std::filesystem::remove_all(*root, ignored);
    delete root;
    root = nullptr;
  }
  // "@" in a row stands for the tree's root.
  static std::string at(std::string_view text) {
    // The root's path is known only at run time, so the rows write "@" and are expanded just
    // before use. Any "@" is replaced, so a row can't use that character for itself.
    std::string out;
    for (char c : text) {
      if (c == '@') {
        out += root->string();
      } else {
        out += c;
      }
    }
    return out;
  }
  static inline std::filesystem::path* root = nullptr;
};

// The path in an expected result may hold "@" too; the loop over the rows expands it like the
// typed text.
struct TypedRow {
  const char* name;
  std::string typed;
  std::expected<PL::TypedPath, PL::TypedProblem> result;
};

// Wraps the path as a successful result. The false marks it as a folder; the one row about a file
// builds its TypedPath itself.
std::expected<PL::TypedPath, PL::TypedProblem> folder(std::string path) { return PL::TypedPath{std::move(path), false}; }
std::unexpected<PL::TypedProblem> problem(PL::TypedProblem kind) { return std::unexpected(kind); }

// Blanks are trimmed before the quotes come off and not again after, so "' '" becomes a single
// blank: not empty, but not a full path either. One pair of single quotes goes first, then one of
// double quotes. With the double quotes outside, the single ones are not at the ends when their
// turn comes; they stay, and the path no longer starts with a slash.
TEST_F(TypedPathTest, ChecksWhatWasTypedOrPasted) {
  using enum PL::TypedProblem;
  const std::vector<TypedRow> rows = {
      {"nothing", "", problem(empty)},
      {"blanks and a line break", "  \t\n ", problem(empty)},
      {"two single quotes", "''", problem(empty)},
      {"two double quotes", "\"\"", problem(empty)},
      {"quoted blanks stay blanks", "' '", problem(notFullPath)},
      {"tilde alone is home", "~", folder("@/home")},
      {"tilde slash is under home", "~/x", folder("@/home/x")},
      {"tilde with a user name is not expanded", "~other/x", problem(notFullPath)},
      {"a relative path", "My Project", problem(notFullPath)},
      {"single quotes and a trailing slash", "'@/My Project/'", folder("@/My Project")},
      {"blanks around the path", " \n@/My Project\t", folder("@/My Project")},
      {"single quotes go before double quotes", "'\"@/c\"'", folder("@/c")},
      {"double quotes outside single quotes leave the single ones", "\"'@/c'\"", problem(notFullPath)},
      {"a quote on one side only stays", "'@/c", problem(notFullPath)},
      {"shell escapes are dropped when only the plain name exists", "@/My\\ Project", folder("@/My Project")},
      {"a real backslash in a name is kept", "@/Odd\\ Name", folder("@/Odd\\ Name")},
      {"dot dot is resolved", "@/My Project/../c", folder("@/c")},
      {"dot and doubled slashes are tidied", "@/./c//", folder("@/c")},
      {"a file", "@/readme.md", PL::TypedPath{"@/readme.md", true}},
      {"nothing there", "@/no such folder", problem(missing)},
      {"dot dot to a missing place", "@/c/../nowhere", problem(missing)},
      {"a NUL byte never reaches the file system", std::string("@/c\0/x", 6) + "x", problem(missing)},
  };
  const std::string home = at("@/home");
  for (const TypedRow& row : rows) {
    SCOPED_TRACE(row.name);
    auto expected = row.result;
    // Only a success has a path to expand; reading one from a problem would be undefined.
    if (expected) expected->path = at(expected->path);
    // Compares the whole result: the kind of problem, or the path together with its file mark.
    EXPECT_EQ(PL::typed(at(row.typed), home), expected);
  }
}

TEST_F(TypedPathTest, HomeWithATrailingSlashStillGivesATidyPath) {
  // Plain joining would give "/home//x". The slash at the end of home must not show in the result,
  // nor when "~" stands alone.
  EXPECT_EQ(PL::typed("~/x", at("@/home/")), folder(at("@/home/x")));
  EXPECT_EQ(PL::typed("~", at("@/home/")), folder(at("@/home")));
}

// What the user reads for each kind of bad path they type.
TEST_F(TypedPathTest, EachBadPathIsToldWithItsSentence) {
  const std::pair<std::string, std::string_view> rows[] = {
      {"   ", "Type or paste a path first."},
      {"projects/x", "Give the full path, starting with / or ~."},
      {at("@/no such folder"), "Nothing is at that path. Check the spelling."},
  };
  for (const auto& [typed, said] : rows) {
    const auto result = PL::typed(typed, at("@/home"));
    // Has to stop the test here, since error() on a result that holds a path is undefined.
    ASSERT_FALSE(result.has_value()) << typed;
    EXPECT_EQ(PL::message(result.error()), said) << typed;
  }
}

// ---- adding, removing, renaming ----

struct ListRow {
  const char* name;
  std::vector<ProjectEntry> before;
  // One shape for all three operations. It takes the list by value, so the row's own list stays as
  // it was, and it returns an optional because a rename can be refused.
  std::function<std::optional<std::vector<ProjectEntry>>(std::vector<ProjectEntry>)> act;
  std::optional<std::vector<ProjectEntry>> after;  // none: refused
};

void PrintTo(const ListRow& row, std::ostream* out) { *out << row.name; }

// The path is captured by value, since the row runs long after this call has returned. The stated
// return type turns the plain list from adding into the optional that ListRow expects; remove does
// the same.
auto add(std::string path, bool isFile = false) {
  return [=](std::vector<ProjectEntry> list) -> std::optional<std::vector<ProjectEntry>> {
    return PL::adding(path, std::move(list), isFile);
  };
}
auto remove(std::string name) {
  return [=](std::vector<ProjectEntry> list) -> std::optional<std::vector<ProjectEntry>> {
    return PL::removing(name, std::move(list));
  };
}
// Needs no stated return type: renaming can refuse, and its answer is passed on as it is.
auto rename(std::string name, std::string newName) {
  return [=](std::vector<ProjectEntry> list) { return PL::renaming(name, newName, std::move(list)); };
}

// The same word in two spellings, one with a single é and one in capitals with a combining accent.
// They differ in bytes and in case, so they clash only if names are compared by canonical
// equivalence and without case.
const std::string kCafeComposed = "Caf\u00e9";
const std::string kCafeDecomposed = "CAFE\u0301";

// Adding compares paths exactly apart from trailing slashes, but names without case. So "/x/API"
// is a new project beside "/x/api", and its name, being taken, becomes "API 2"; numbers start at 2
// and go up to the first free one. Only a project added to an empty list becomes the default:
// adding to a list that has none leaves it without one.
std::vector<ListRow> listRows() {
  // Has the default mark and notes, so a row that loses either one on the way fails.
  const auto api = entry("api", "/x/api", true, "notes");
  // Removing takes out each entry of that name and then makes the first one left the default if
  // none is, even when nothing was removed. Renaming changes the first match alone. Its check for
  // a clash leaves out the project being renamed, which is why "api" may become "API" while " WEB
  // " is refused beside "web".
  return {
      // adding
      {"FirstProjectIsTheDefault", {}, add("/x/api/"), std::vector{entry("api", "/x/api", true)}},
      {"ALaterProjectIsNotTheDefault", {api}, add("/x/web"), std::vector{api, entry("web", "/x/web")}},
      {"AListedPathWithATrailingSlashChangesNothing", {api}, add("/x/api//"), std::vector{api}},
      {"AListedPathStoredWithASlashChangesNothing", {entry("a", "/x/a/")}, add("/x/a"), std::vector{entry("a", "/x/a/")}},
      {"PathsDifferingInCaseAreDifferent", {api}, add("/x/API"),
       std::vector{api, entry("API 2", "/x/API")}},
      {"ANameTakenInOtherCaseGetsANumber", {entry("API", "/x/api")}, add("/y/api"),
       std::vector{entry("API", "/x/api"), entry("api 2", "/y/api")}},
      {"NumbersCountOnUntilOneIsFree", {entry("API", "/x/api"), entry("api 2", "/z/api")}, add("/y/api"),
       std::vector{entry("API", "/x/api"), entry("api 2", "/z/api"), entry("api 3", "/y/api")}},
      {"CanonicallyEqualNamesAreTaken", {entry(kCafeDecomposed, "/x/cafe")}, add("/y/" + kCafeComposed),
       std::vector{entry(kCafeDecomposed, "/x/cafe"), entry(kCafeComposed + " 2", "/y/" + kCafeComposed)}},
      {"TheRootFolderIsCalledProject", {}, add("/"), std::vector{entry("project", "/", true)}},
      {"ANumberedProjectAfterTheRoot", {entry("Project", "/")}, add("//x/project"),
       std::vector{entry("Project", "/"), entry("project 2", "//x/project")}},
      {"AFileLosesItsExtension", {}, add("/x/readme.md", true), std::vector{entry("readme", "/x/readme.md", true)}},
      {"AFileLosesOnlyItsLastExtension", {}, add("/x/a.tar.gz", true), std::vector{entry("a.tar", "/x/a.tar.gz", true)}},
      {"AHiddenFileKeepsItsName", {}, add("/x/.bashrc", true), std::vector{entry(".bashrc", "/x/.bashrc", true)}},
      {"AFolderKeepsItsDot", {}, add("/x/site.io"), std::vector{entry("site.io", "/x/site.io", true)}},
      // removing
      {"RemovingTheDefaultMakesTheFirstRemainingOneIt",
       {entry("a", "/a"), entry("b", "/b", true), entry("c", "/c")}, remove("b"),
       std::vector{entry("a", "/a", true), entry("c", "/c")}},
      {"RemovingGoesByNameIgnoringCaseAndTakesAllOfThem",
       {entry("API", "/x/api", true), entry("web", "/w"), entry("api", "/y/api")}, remove("Api"),
       std::vector{entry("web", "/w", true)}},
      {"RemovingAnotherKeepsTheDefault", {entry("a", "/a"), entry("b", "/b", true)}, remove("a"),
       std::vector{entry("b", "/b", true)}},
      {"RemovingTheLastGivesAnEmptyList", {api}, remove("api"), std::vector<ProjectEntry>{}},
      {"RemovingAnUnknownNameOnlyRepairsTheDefault", {entry("a", "/a"), entry("b", "/b")}, remove("z"),
       std::vector{entry("a", "/a", true), entry("b", "/b")}},
      // renaming
      {"ARenameIsTrimmedAndKeepsPathDefaultAndNotes", {api}, rename("API", " \tService\n"),
       std::vector{entry("Service", "/x/api", true, "notes")}},
      {"ACaseOnlyRenameIsAllowed", {api, entry("web", "/w")}, rename("api", "API"),
       std::vector{entry("API", "/x/api", true, "notes"), entry("web", "/w")}},
      {"AnEmptyNameIsRefused", {api}, rename("api", ""), std::nullopt},
      {"ABlankNameIsRefused", {api}, rename("api", " \n\t"), std::nullopt},
      {"AnotherProjectsNameInOtherCaseIsRefused", {api, entry("web", "/w")}, rename("api", " WEB "), std::nullopt},
      {"AnUnknownProjectIsRefused", {api}, rename("web", "site"), std::nullopt},
      {"OnlyTheFirstOfTheNameIsRenamed", {entry("a", "/1"), entry("A", "/2")}, rename("a", "b"),
       std::vector{entry("b", "/1"), entry("A", "/2")}},
  };
}

class ProjectListRules : public ::testing::TestWithParam<ListRow> {};

TEST_P(ProjectListRules, GiveTheNewList) {
  const ListRow& row = GetParam();
  // Compares whole lists, so order, paths, default marks and notes all count, and a refusal equals
  // only a refusal.
  EXPECT_EQ(row.act(row.before), row.after);
}

// The row names become test names, so unlike those in the path table they can't have blanks.
INSTANTIATE_TEST_SUITE_P(Lists, ProjectListRules, ::testing::ValuesIn(listRows()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProjectListRules, NamesStayUniqueIgnoringCaseAsPathsAreAdded) {
  std::vector<ProjectEntry> list;
  // The names come out as app, App 2, APP 3 and app 4. The second "/a/app" is already listed and
  // adds nothing, which leaves five entries with the last path.
  for (const char* path : {"/a/app", "/b/App", "/c/APP/", "/d/app", "/a/app", "/e/app 2"}) list = PL::adding(path, list, false);
  ASSERT_EQ(list.size(), 5u);
  for (size_t i = 0; i < list.size(); ++i) {
    for (size_t j = i + 1; j < list.size(); ++j) {
      EXPECT_FALSE(PL::renaming(list[i].name, list[j].name, list)) << list[i].name << " / " << list[j].name;
    }
  }
  // The first path went into an empty list and got the mark; none of the later ones takes it over.
  EXPECT_EQ(std::ranges::count_if(list, &ProjectEntry::isDefault), 1);
  // The folder is itself called "app 2", which clashes with "App 2", so it gets a number of its
  // own after the one it has.
  EXPECT_EQ(list.back().name, "app 2 2");
}

}  // namespace
}  // namespace tovik
