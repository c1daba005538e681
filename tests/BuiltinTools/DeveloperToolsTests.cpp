/*
 * Runs the developer tools by name against real files and real git repositories in the fixture's
 * temporary folder, and compares the exact text or `ToolError` that comes back. The tool group
 * asks a callback for its projects, and that callback reads the `projects` member, so a test sets
 * up its files, assigns `projects` and then calls, and may assign again between calls. Git runs
 * through a recorder that passes everything on to the live git. The tests near the end build
 * groups of their own: one behind the live provider, one over a git that hangs, and one to check
 * schemas against the arguments asked for.
 */
#include "DeveloperFixture.h"

#include <condition_variable>
#include <algorithm>
#include <iterator>
#include <mutex>
#include <regex>
#include <thread>

#include "AssistantCore/Text.h"
#include "BuiltinTools/BuiltinToolProvider.h"
#include "BuiltinTools/DeveloperMessages.h"
#include "BuiltinTools/ProjectEdits.h"
#include "BuiltinTools/LiveBuiltinTools.h"

namespace tovik {
namespace {

namespace fs = std::filesystem;

// The tool group over the fixture's projects, with git recorded.
class DeveloperToolsTest : public DeveloperFixture {
 protected:
  // The base goes first: it makes the temporary folder and points HOME and git's environment at
  // it. The callback captures `this` and copies `projects` when it is called, not here, so the
  // list may still be empty now.
  void SetUp() override {
    DeveloperFixture::SetUp();
    recorder = std::make_shared<RecordingGit>();
    tools = std::make_unique<DeveloperTools>(DeveloperToolsOptions{
        [this] { return projects; }, recorder, std::make_shared<EditJournal>(std::nullopt)});
  }

  std::expected<std::string, ToolError> run(const std::string& name, JSONValue arguments = JSONValue::object()) {
    return tools->run(call(name, std::move(arguments)), {});
  }

  // For calls that should succeed. A failure is recorded with the tool's message and the test goes
  // on with an empty text; the message is built only when the check fails, so `error()` is not
  // touched on a success.
  std::string ok(const std::string& name, JSONValue arguments = JSONValue::object()) {
    auto result = run(name, std::move(arguments));
    EXPECT_TRUE(result) << name << ": " << result.error().message;
    return result.value_or("");
  }

  // A repository "repo" with tracked, untracked, ignored and deleted files, a secret, a
  // dependency folder and a tracked file named "*".
  void makeMixedRepository() {
    makeRepository("repo");
    put("repo/src/main.c", "int main() { return 0; }\n");
    put("repo/README.md", "# Repo\n");
    put("repo/.gitignore", "*.log\n.env\n");
    put("repo/gone.txt", "soon gone\n");
    put("repo/*", "a file named star\n");
    commitAll("repo", "First commit");
    // Removed after the commit, so git's index still holds it while the disk does not. Status must
    // report it and the file list must leave it out.
    fs::remove(dir / "repo" / "gone.txt");
    put("repo/new.txt", "untracked\n");
    put("repo/debug.log", "ignored\n");
    put("repo/.env", "TOKEN=secret\n");
    // The .gitignore does not name this folder, so to git it is plain untracked content; its
    // absence from the file list is the tool's own doing.
    put("repo/node_modules/dep/index.js", "module.exports = 1;\n");
    projects = {project("Repo", "repo")};
  }

  // Declared before `tools` and so destroyed after it, because the group's callback reads this
  // member.
  std::vector<Project> projects;
  std::shared_ptr<RecordingGit> recorder;
  std::unique_ptr<DeveloperTools> tools;
};

TEST_F(DeveloperToolsTest, DefinitionsRisksAndTraits) {
  for (const auto& name : DeveloperTools::developerToolNames()) {
    ASSERT_TRUE(tools->definition(name)) << name;
    EXPECT_EQ(tools->riskLevel(name), RiskLevel::read) << name;
    EXPECT_EQ(tools->traits(name), (ToolTraits{true, false})) << name;
  }
  for (const char* name : {"project_edit", "project_write"}) {
    ASSERT_TRUE(tools->definition(name)) << name;
    EXPECT_EQ(tools->riskLevel(name), RiskLevel::danger) << name;
    EXPECT_EQ(tools->traits(name), ToolTraits{}) << name;
  }
  // For a name outside the group, `definition` and `riskLevel` give nothing, while `run` answers
  // with an error that repeats the name.
  EXPECT_FALSE(tools->definition("memory_search"));
  EXPECT_FALSE(tools->riskLevel("memory_search"));
  auto read = tools->definition("project_read");
  EXPECT_EQ(read->inputSchema.get("required")->serialized(), R"(["path"])");
  EXPECT_EQ(*read->inputSchema.get("properties")->get("start_line")->get("type")->stringValue(), "integer");
  EXPECT_EQ(run("project_foo").error(), ToolError::failed("Unknown tool: project_foo"));
}

// Starts with no projects, which gives a sentence rather than an empty text. The list then keeps
// the order of `projects`; "vanished" is never created and is still listed, as not found.
TEST_F(DeveloperToolsTest, ProjectListNamesEachKind) {
  EXPECT_EQ(ok("project_list"), DeveloperMessages::noProjects);
  makeRepository("repo");
  put("plain/a.txt", "a");
  put("single.md", "s");
  projects = {project("Repo", "repo"), project("Plain", "plain"), project("One", "single.md"),
              project("Lost", "vanished")};
  EXPECT_EQ(ok("project_list"), "Repo  git repository\nPlain  folder\nOne  single file\nLost  not found");
}

TEST_F(DeveloperToolsTest, ProjectFilesListsWhatGitWouldKeep) {
  makeMixedRepository();
  // Sorted by byte value: '*', '.', 'R', 'n', 's'. Missing are gone.txt (not on disk), debug.log
  // and .env (ignored) and node_modules.
  EXPECT_EQ(ok("project_files"), "*\n.gitignore\nREADME.md\nnew.txt\nsrc/main.c");
  // A trailing slash on the path is accepted and the pattern ignores case, so "*.C" finds main.c.
  // The next call shows that a pattern may also match the path from the project's root.
  EXPECT_EQ(ok("project_files", JSONValue::object({{"path", "src/"}, {"pattern", "*.C"}})), "src/main.c");
  EXPECT_EQ(ok("project_files", JSONValue::object({{"pattern", "src/*"}})), "src/main.c");
  // 'path' narrows to a folder, so naming a file gives an empty list and not an error.
  EXPECT_EQ(ok("project_files", JSONValue::object({{"path", "README.md"}})), "No files.");
  EXPECT_EQ(run("project_files", JSONValue::object({{"path", "../x"}})).error(),
            ToolError::refused(DeveloperMessages::outside));
  EXPECT_EQ(run("project_files", JSONValue::object({{"pattern", 3}})).error(),
            ToolError::invalidArguments("'pattern' must be text."));
}

TEST_F(DeveloperToolsTest, ProjectFilesInAnEmptyRepositoryAndAFolder) {
  makeRepository("empty");
  put("empty/draft.txt", "d");
  // 201 files, one over the 200 that are shown. Numbering from 1000 keeps all names equally long,
  // so text order is number order and the last one shown is f1199.txt.
  for (int i = 0; i < 201; ++i) put("many/f" + std::to_string(1000 + i) + ".txt", "");
  // Protected files must not be counted either: with this one counted, the note below would say 2
  // more files, not 1.
  put("many/.env.local", "x");
  projects = {project("Empty", "empty"), project("Many", "many")};
  // The repository has no commit yet, so the draft is listed as an untracked file. The project
  // "Empty" is found as "empty", so names match without regard to case.
  EXPECT_EQ(ok("project_files", JSONValue::object({{"project", "empty"}})), "draft.txt");
  auto listed = text::split(ok("project_files", JSONValue::object({{"project", "Many"}})), '\n');
  ASSERT_EQ(listed.size(), 201u);
  EXPECT_EQ(listed[199], "f1199.txt");
  EXPECT_EQ(listed[200], "[1 more files not shown. Use 'path' or 'pattern' to narrow.]");
  // With exactly 200 files left there are 200 lines and no note, which pins the limit from the
  // other side.
  fs::remove(dir / "many" / "f1200.txt");
  EXPECT_EQ(text::split(ok("project_files", JSONValue::object({{"project", "Many"}})), '\n').size(), 200u);
}

TEST_F(DeveloperToolsTest, ProjectSearchFindsPlainTextIgnoringCase) {
  put("p/src/a.txt", std::string(11, '\n') + "    let x = FOO + foo; " + std::string(300, 'z') + "\n");
  put("p/b.txt", "nothing here\nfOo again\n");
  put("p/.env", "FOO=secret\n");
  // The explicit length of 4 keeps the NUL byte, which a plain literal would lose. It marks the
  // file as binary, and the search skips it even when a pattern picks it out.
  put("p/bin.dat", std::string("foo\0", 4));
  // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody does
  // here.
  ASSERT_EQ(::mkfifo((dir / "p" / "foo.pipe").c_str(), 0600), 0);  // must not hang the search
  projects = {project("P", "p")};
  auto found = ok("project_search", JSONValue::object({{"query", "  Foo "}}));
  EXPECT_EQ(found,
            "b.txt:2: fOo again\nsrc/a.txt:12: " + text::prefix("let x = FOO + foo; " + std::string(300, 'z'), 200));
  EXPECT_EQ(ok("project_search", JSONValue::object({{"query", "foo"}, {"pattern", "*.dat"}})), "No matches.");
  EXPECT_EQ(run("project_search", JSONValue::object({{"query", "   "}})).error(),
            ToolError::invalidArguments("'query' must not be empty."));
  EXPECT_EQ(run("project_search").error(), ToolError::invalidArguments("Missing the text argument 'query'."));
}

TEST_F(DeveloperToolsTest, ProjectSearchStopsAfterFiftyMatches) {
  std::string fifty;
  // Exactly 50 matches give 50 lines and no note. Two more matches in b.txt make 52 in all, which
  // gives 51 lines: 50 matches and the note.
  for (int i = 0; i < 50; ++i) fifty += "hit\n";
  put("p/a.txt", fifty);
  projects = {project("P", "p")};
  auto exactly = text::split(ok("project_search", JSONValue::object({{"query", "hit"}})), '\n');
  EXPECT_EQ(exactly.size(), 50u);
  put("p/b.txt", "hit\nhit\n");
  auto more = text::split(ok("project_search", JSONValue::object({{"query", "hit"}})), '\n');
  ASSERT_EQ(more.size(), 51u);
  EXPECT_EQ(more.back(), "[More matches not shown. Narrow the query or use 'pattern'.]");
}

TEST_F(DeveloperToolsTest, ProjectReadNumbersLinesAndNotesTheRest) {
  std::string thousand;
  for (int i = 1; i <= 1000; ++i) thousand += "line " + std::to_string(i) + "\n";
  put("p/big.txt", thousand);
  put("p/three.txt", "a\nb\r\nc\n");
  put("p/empty.txt", "");
  projects = {project("P", "p")};
  auto read = [&](JSONValue arguments) { return ok("project_read", std::move(arguments)); };

  // Only "\n" ends a line, so the "\r" of the second line stays in the output. The last line break
  // does not start a fourth line.
  EXPECT_EQ(read(JSONValue::object({{"path", "three.txt"}})), "1\ta\n2\tb\r\n3\tc");
  EXPECT_EQ(read(JSONValue::object({{"path", "empty.txt"}, {"start_line", 1}})), "");
  auto first = text::split(read(JSONValue::object({{"path", "big.txt"}})), '\n');
  // 400 numbered lines and the note, which is the last element.
  ASSERT_EQ(first.size(), 401u);
  EXPECT_EQ(first[399], "400\tline 400");
  EXPECT_EQ(first[400], "[Lines 1-400 of 1000. Use start_line and end_line to read more.]");
  EXPECT_EQ(read(JSONValue::object({{"path", "big.txt"}, {"start_line", 390}, {"end_line", 395}})),
            "390\tline 390\n391\tline 391\n392\tline 392\n393\tline 393\n394\tline 394\n395\tline 395");
  auto tail = text::split(read(JSONValue::object({{"path", "big.txt"}, {"start_line", 900}})), '\n');
  EXPECT_EQ(tail.size(), 101u);
  EXPECT_EQ(tail.back(), "1000\tline 1000");

  // Bytes are held too: one line of 900 KB comes cut, and wide lines stop before 400.
  std::string wide;
  // Each line is 1000 bytes with its line break, 400,000 bytes in all. The limit of 400 lines
  // would let the whole file through, so only the byte limit can stop it early.
  for (int i = 1; i <= 400; ++i) wide += std::string(999, 'w') + "\n";
  put("p/one-line.txt", std::string(900'000, 'x') + "\u00e9\n");
  put("p/wide.txt", wide);
  const std::string cut = read(JSONValue::object({{"path", "one-line.txt"}}));
  // The limit of 100,000 bytes holds for the line's text; the 100 bytes of slack cover the "1\t"
  // in front and the note behind, 35 bytes together.
  EXPECT_LT(cut.size(), 100'100u);
  EXPECT_TRUE(cut.starts_with("1\txxx"));
  EXPECT_TRUE(cut.ends_with("\n[Line 1 is cut at 100000 bytes.]")) << cut.substr(cut.size() - 80);
  const auto some = text::split(read(JSONValue::object({{"path", "wide.txt"}})), '\n');
  ASSERT_GT(some.size(), 2u);
  EXPECT_LT(some.size(), 401u);
  // The note must name the lines really shown, which is one less than the split parts because the
  // note itself is one of them.
  EXPECT_EQ(some.back(), "[Lines 1-" + std::to_string(some.size() - 1) + " of 400. Use start_line and end_line to read more.]");

  const ToolError bad = ToolError::invalidArguments("'start_line' must be 1 or more and not after 'end_line'.");
  for (JSONValue arguments : {JSONValue::object({{"path", "three.txt"}, {"start_line", 4}}),
                              JSONValue::object({{"path", "three.txt"}, {"start_line", 5}, {"end_line", 2}}),
                              JSONValue::object({{"path", "three.txt"}, {"start_line", 0}}),
                              JSONValue::object({{"path", "three.txt"}, {"start_line", 2.5}}),
                              JSONValue::object({{"path", "empty.txt"}, {"start_line", 2}})}) {
    EXPECT_EQ(run("project_read", arguments).error(), bad) << arguments.serialized();
  }
  // In a folder project a missing path is read as '' and names no file. In the single-file project
  // at the end of this test the same call reads the file itself.
  EXPECT_EQ(run("project_read").error(), ToolError::failed("No file at '' in P."));
  // The file does not exist yet, so the refusal comes from the name alone and does not tell
  // whether such a file is there.
  EXPECT_EQ(run("project_read", JSONValue::object({{"path", ".env"}})).error(),
            ToolError::refused(DeveloperMessages::protectedFile));
  put("p/.env", "TOKEN=secret\n");
  // The link has a harmless name, so a check of the given name would let it through; the tool must
  // judge the file it leads to. Search and file list leave it out as well.
  fs::create_symlink(".env", dir / "p" / "env.txt");
  EXPECT_EQ(run("project_read", JSONValue::object({{"path", "env.txt"}})).error(),
            ToolError::refused(DeveloperMessages::protectedFile));
  EXPECT_EQ(ok("project_search", JSONValue::object({{"query", "secret"}})), "No matches.");
  EXPECT_EQ(ok("project_files", JSONValue::object({{"pattern", "env*"}})), "No files.");

  projects = {project("Notes", "p/three.txt")};
  EXPECT_EQ(ok("project_read"), "1\ta\n2\tb\r\n3\tc");
}

TEST_F(DeveloperToolsTest, GitStatusShowsBranchAndChanges) {
  makeMixedRepository();
  put("plain/a.txt", "a");
  put("one.txt", "1");
  auto status = ok("git_status");
  EXPECT_TRUE(text::startsWith(status, "## main\n")) << status;
  // In git's short status the first column is the index and the second the working folder: a blank
  // and then D is a file deleted on disk but not yet staged.
  EXPECT_NE(status.find(" D gone.txt"), std::string::npos) << status;
  EXPECT_NE(status.find("?? new.txt"), std::string::npos) << status;
  EXPECT_EQ(status.find("debug.log"), std::string::npos) << status;

  git("repo", {"add", "-A"});
  git("repo", {"commit", "-q", "-m", "Second"});
  // Git prints just the branch line for an unchanged repository; the second line is added by the
  // tool.
  EXPECT_EQ(ok("git_status"), "## main\nNo changes.");

  for (const char* name : {"Plain", "One"}) {
    projects = {project("Plain", "plain"), project("One", "one.txt")};
    EXPECT_EQ(run("git_status", JSONValue::object({{"project", name}})).error(),
              ToolError::failed(std::string(name) + " is not a git repository."));
  }
}

TEST_F(DeveloperToolsTest, GitDiffNeverShowsProtectedFiles) {
  makeRepository("repo");
  put("repo/a.txt", "one\n");
  // Committed on purpose: git ignores nothing here, so its own diff would show the changed secret,
  // and only the tool's filter keeps it out.
  put("repo/.env", "TOKEN=old\n");
  put("repo/*", "star\n");
  put("repo/.eslintrc", "x\n");
  commitAll("repo", "Start");
  projects = {project("Repo", "repo")};

  put("repo/.env", "TOKEN=new-secret\n");
  recorder->calls.clear();
  EXPECT_EQ(ok("git_diff"), "No changes.");
  // Pins the number of git runs for one diff to two, even when the only changed file is a
  // protected one.
  EXPECT_EQ(recorder->calls.size(), 2u);

  put("repo/a.txt", "two\n");
  put("repo/*", "star changed\n");
  // Changed so that the ".e*" check below means something: read as a glob, it would match this
  // file and give a diff instead of "No changes."
  put("repo/.eslintrc", "y\n");
  auto all = ok("git_diff");
  EXPECT_NE(all.find("+two"), std::string::npos);
  EXPECT_NE(all.find("+star changed"), std::string::npos);
  EXPECT_EQ(all.find("new-secret"), std::string::npos);

  // Paths reach git as plain names: no globs, no magic, no folder that holds a secret.
  auto star = ok("git_diff", JSONValue::object({{"path", "*"}}));
  EXPECT_NE(star.find("+star changed"), std::string::npos);
  EXPECT_EQ(star.find("+two"), std::string::npos);
  // Git would read these as globs or as pathspec magic, such as "everything but a.txt" or "from
  // the top of the repository". Taken as plain names they match no file, so the answer is "No
  // changes." and not an error.
  for (const char* path : {".e*", ":(glob)**", ":!a.txt", ":(top)", "?env"}) {
    auto result = run("git_diff", JSONValue::object({{"path", path}}));
    ASSERT_TRUE(result) << path << ": " << result.error().message;
    EXPECT_EQ(result->find("secret"), std::string::npos) << path;
    EXPECT_EQ(*result, "No changes.") << path;
  }
  // Naming the whole project is allowed, but the protected files are still left out of the diff.
  // Naming .env itself, below, is refused outright.
  auto whole = ok("git_diff", JSONValue::object({{"path", "."}}));
  EXPECT_EQ(whole.find("new-secret"), std::string::npos);
  EXPECT_NE(whole.find("+two"), std::string::npos);

  EXPECT_EQ(run("git_diff", JSONValue::object({{"path", ".env"}})).error(),
            ToolError::refused(DeveloperMessages::protectedFile));
  EXPECT_EQ(run("git_diff", JSONValue::object({{"path", "../x"}})).error(),
            ToolError::refused(DeveloperMessages::outside));
}

TEST_F(DeveloperToolsTest, GitDiffStagedAndLong) {
  makeRepository("repo");
  put("repo/a.txt", "one\n");
  commitAll("repo", "Start");
  projects = {project("Repo", "repo")};
  put("repo/a.txt", "one\nstaged\n");
  git("repo", {"add", "a.txt"});
  // Three states now differ: the commit has "one", the index adds "staged", the disk adds
  // "unstaged". In the unstaged diff "staged" is an unchanged context line without a plus, so
  // "+staged" must not be found there.
  put("repo/a.txt", "one\nstaged\nunstaged\n");

  auto staged = ok("git_diff", JSONValue::object({{"staged", true}}));
  EXPECT_NE(staged.find("+staged"), std::string::npos);
  EXPECT_EQ(staged.find("+unstaged"), std::string::npos);
  // A null argument counts as one left out, so this is the unstaged diff. The text "true" is not
  // taken for a boolean.
  auto unstaged = ok("git_diff", JSONValue::object({{"staged", nullptr}}));
  EXPECT_NE(unstaged.find("+unstaged"), std::string::npos);
  EXPECT_EQ(unstaged.find("+staged"), std::string::npos);
  EXPECT_EQ(run("git_diff", JSONValue::object({{"staged", "true"}})).error(),
            ToolError::invalidArguments("'staged' must be true or false."));

  put("repo/a.txt", std::string(25000, 'x') + "\n");
  auto capped = ok("git_diff");
  EXPECT_EQ(text::characterCount(text::split(capped, '\n').back()) > 0, true);
  // The expected text is git's own diff, trimmed and put through the same `capped`, so the test
  // holds whatever the cap is, as long as 25,000 characters exceed it.
  EXPECT_EQ(capped, BuiltinToolProvider::capped(text::trimWhitespace(git("repo", {"diff", "--no-color"}))));
  EXPECT_NE(capped.find("[Truncated."), std::string::npos);
}

TEST_F(DeveloperToolsTest, ProjectInASubfolderOfARepository) {
  makeRepository("mono");
  put("mono/top.txt", "top\n");
  put("mono/app/x.txt", "x\n");
  put("mono/app/lib/y.txt", "y\n");
  commitAll("mono", "Start");
  projects = {project("App", "mono/app")};
  put("mono/top.txt", "top changed\n");
  put("mono/app/x.txt", "x changed\n");
  put("mono/app/.env", "SECRET=1\n");

  // Paths count from the project's folder, not from the repository's root, and top.txt outside the
  // project is absent. The same holds for the diff: "a/x.txt", never "app/x.txt".
  EXPECT_EQ(ok("project_files"), "lib/y.txt\nx.txt");
  auto diff = ok("git_diff");
  EXPECT_NE(diff.find("a/x.txt"), std::string::npos) << diff;
  EXPECT_EQ(diff.find("app/x.txt"), std::string::npos) << diff;
  EXPECT_EQ(diff.find("top changed"), std::string::npos) << diff;
  EXPECT_NE(ok("git_diff", JSONValue::object({{"path", "x.txt"}})).find("+x changed"), std::string::npos);
  EXPECT_EQ(ok("git_log", JSONValue::object({{"path", "lib/y.txt"}})).find("Start") != std::string::npos, true);
  // The folder has no .git of its own; lying inside a repository is enough.
  EXPECT_EQ(ok("project_list"), "App  git repository");
}

TEST_F(DeveloperToolsTest, GitLogLimitsAndFormat) {
  makeRepository("repo");
  projects = {project("Repo", "repo")};
  // No commit exists yet, so there is no HEAD to compare with. Status and both kinds of diff must
  // still work; only the log fails, and it passes on git's "fatal:" message.
  EXPECT_EQ(ok("git_status"), "## No commits yet on main\nNo changes.");
  EXPECT_EQ(ok("git_diff"), "No changes.");
  put("repo/first.txt", "first\n");
  git("repo", {"add", "first.txt"});
  EXPECT_NE(ok("git_diff", JSONValue::object({{"staged", true}})).find("+first"), std::string::npos);
  auto empty = run("git_log");
  ASSERT_FALSE(empty);
  EXPECT_TRUE(text::startsWith(empty.error().message, "Git couldn't complete that (fatal: ")) << empty.error().message;

  // 35 commits are more than the largest limit, so the count of 30 below comes from the cap and
  // not from running out of commits.
  for (int i = 1; i <= 35; ++i) {
    put("repo/f.txt", std::to_string(i));
    commitAll("repo", "Commit " + std::to_string(i));
  }
  auto count = [&](JSONValue arguments) { return text::split(ok("git_log", std::move(arguments)), '\n').size(); };
  // Each commit is one line, so lines count commits: 10 by default or for null, 0 is raised to 1,
  // and 50 is lowered to 30. A fraction or a text is refused, not rounded or converted.
  EXPECT_EQ(count(JSONValue::object()), 10u);
  EXPECT_EQ(count(JSONValue::object({{"limit", 0}})), 1u);
  EXPECT_EQ(count(JSONValue::object({{"limit", 50}})), 30u);
  EXPECT_EQ(count(JSONValue::object({{"limit", nullptr}})), 10u);
  for (JSONValue bad : {JSONValue(2.5), JSONValue("5")}) {
    EXPECT_EQ(run("git_log", JSONValue::object({{"limit", bad}})).error(),
              ToolError::invalidArguments("'limit' must be a whole number."));
  }
  auto newest = ok("git_log", JSONValue::object({{"limit", 1}}));
  // The hash and the date change from run to run, so only their form is checked. The author comes
  // from the environment the fixture sets.
  EXPECT_TRUE(std::regex_match(newest, std::regex(R"([0-9a-f]{7,}  \d{4}-\d{2}-\d{2}  Ada Tester  Commit 35)")))
      << newest;
}

}  // namespace
}  // namespace tovik

namespace tovik {
namespace {

// The group as the live provider consults it: after the system and everyday tools.
TEST_F(DeveloperToolsTest, ReachedThroughTheLiveProvider) {
  put("p/f.txt", "a\n");
  projects = {project("P", "p")};
  std::shared_ptr<DeveloperTools> group = std::make_shared<DeveloperTools>(DeveloperToolsOptions{
      [this] { return projects; }, recorder, std::make_shared<EditJournal>(std::nullopt)});
  auto provider = makeLiveBuiltinToolProvider({.more = group, .timeZone = {}});
  EXPECT_EQ(provider->riskLevel("project_edit"), RiskLevel::danger);
  EXPECT_EQ(provider->riskLevel("git_log"), RiskLevel::read);
  EXPECT_EQ(provider->run(call("project_list"), {}).value_or(""), "P  folder");
  EXPECT_EQ(provider->run(call("git_blame"), {}).error().message, "Unknown tool: git_blame");

  // The result has two layers. An empty outer one means the tool is no edit tool; otherwise the
  // inner one holds the preview or the error, so `preview && *preview` asks for both.
  EXPECT_FALSE(provider->previewEdit(call("open_app")));
  auto preview = provider->previewEdit(call("project_edit", JSONValue::object({{"path", "f.txt"}, {"old_text", "a"},
                                                                             {"new_text", "b"}})));
  ASSERT_TRUE(preview && *preview);
  EXPECT_EQ((*preview)->line, 1);
  auto refused = provider->previewEdit(call("project_write", JSONValue::object({{"path", ".env"}, {"content", "x"}})));
  ASSERT_TRUE(refused && !*refused);
  EXPECT_EQ(refused->error(), ToolError::refused(DeveloperMessages::protectedFile));
}

// A project folder on a mount that stopped answering holds every file system call, and git's
// start (it waits for the child's chdir), past any stop. Git is held here, ignoring its stop:
// the call ends at the answer limit with the sentence, or at once on a stop, and is left
// behind.
TEST_F(DeveloperToolsTest, AProjectFolderThatDoesNotAnswer) {
  // Stands in for a git that hangs: it takes no notice of the stop token and returns once `open`
  // is set. `held` counts the calls inside, and `changed` signals every change of it; both flags
  // are guarded by `mutex`. The limit of 30 seconds keeps a failing test from hanging forever.
  struct HeldGit : GitRunning {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int held = 0;
    std::expected<GitResult, ToolError> run(const std::vector<std::string>&, const std::filesystem::path&,
                                            std::stop_token) override {
      std::unique_lock lock(mutex);
      ++held;
      changed.notify_all();
      changed.wait_for(lock, std::chrono::seconds(30), [&] { return open; });
      --held;
      changed.notify_all();
      return GitResult{0, "true\n"};
    }
    int waiting() {
      std::lock_guard lock(mutex);
      return held;
    }
  };
  auto git = std::make_shared<HeldGit>();
  put("p/f.txt", "a\n");
  projects = {project("P", "p")};
  // The last option is the answer limit, cut to 300 ms so that the first call below ends quickly.
  DeveloperTools held(DeveloperToolsOptions{[this] { return projects; }, git, std::make_shared<EditJournal>(std::nullopt),
                                            std::chrono::milliseconds(300)});

  // Nobody stops it: the limit ends it, while git is still held.
  auto timedOut = held.run(call("project_list"), {});
  EXPECT_EQ(timedOut, std::unexpected(ToolError::failed(DeveloperMessages::folderDidNotAnswer)));
  // The call has returned but its git run has not: the work was left behind, not waited for.
  EXPECT_EQ(git->waiting(), 1);

  // A stop ends it at once.
  std::stop_source stop;
  std::jthread stopper([&] {
    std::unique_lock lock(git->mutex);
    // Two, because the first call is still held. The stop thus comes only when the second call is
    // inside git, and it must end that call as cancelled, not as a folder that did not answer.
    git->changed.wait(lock, [&] { return git->held == 2; });
    stop.request_stop();
  });
  auto stopped = held.run(call("git_status", JSONValue::object({{"project", "P"}})), stop.get_token());
  EXPECT_EQ(stopped, std::unexpected(ToolError::cancelled()));
  EXPECT_EQ(git->waiting(), 2);

  {
    // Lets the abandoned runs go and waits until both have left git, so that they do not linger
    // into later tests.
    std::lock_guard lock(git->mutex);
    git->open = true;
  }
  git->changed.notify_all();
  std::unique_lock lock(git->mutex);
  git->changed.wait(lock, [&] { return git->held == 0; });
}

// Each argument a developer or edit tool's schema requires is one the tool asks for.
TEST_F(DeveloperFixture, TheirToolsAskForWhatTheSchemaRequires) {
  std::vector<std::string> names = DeveloperTools::developerToolNames();
  std::ranges::copy(ProjectEdits::toolNames(), std::back_inserter(names));
  // One project with a file, so each call gets as far as its arguments.
  put("p/f.txt", "x\n");
  // Runs on the plain fixture, which has no `projects` member, so the callback carries its own
  // copy of the project and returns a new list on each call.
  DeveloperTools withProject({[p = project("P", "p")] { return std::vector<Project>{p}; },
                              std::make_shared<LiveGit>(), std::make_shared<EditJournal>(std::nullopt)});
  expectRequiredArgumentsAskedFor(withProject, names, [&](const std::string& name, JSONValue arguments) {
    return withProject.run(call(name, std::move(arguments)), {});
  });
}

}  // namespace
}  // namespace tovik
