/*
 * Runs LiveGit, and the developer tools on top of it, against real repositories to check that
 * reading a repository starts no program its configuration names. Two tests look only at the
 * arguments and environment handed to git; the others start git and watch the effects. The marker
 * tests share one order: spy programs that append to a marker file are configured, plain git runs
 * to show that they do get started, the marker is deleted, and then the tools run and must not
 * bring it back. Without the plain run, a missing marker would prove nothing.
 */
#include "DeveloperFixture.h"

#include <chrono>
#include <functional>

#include "AssistantCore/Text.h"
#include "BuiltinTools/DeveloperMessages.h"
#include "support/TestHTTPServer.h"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(LiveGitArguments, SafetyOptionsThenFolderThenTheCallersArguments) {
  auto list = LiveGit::argumentList({"status", "--short"}, "/p");
  // Git takes these options only ahead of the subcommand, and a -c value outranks the repository's
  // own configuration files. Literal pathspecs make a path such as "*.txt" a plain name, not a
  // pattern.
  std::vector<std::string> expected = {"--no-pager",
                                       "--no-optional-locks",
                                       "--literal-pathspecs",
                                       "-c", "core.fsmonitor=false",
                                       "-c", "core.hooksPath=/dev/null",
                                       "-c", "diff.external=",
                                       "-c", "core.pager=cat",
                                       "-c", "credential.helper=",
                                       "-c", "core.quotePath=false",
                                       "-c", "log.showSignature=false",
                                       "-C", "/p",
                                       "status", "--short"};
  EXPECT_EQ(list, expected);
}

TEST(LiveGitArguments, FilterDriversAreSwitchedOffThroughTheEnvironment) {
  // Without filter names there are no GIT_CONFIG entries, just the two fixed variables.
  EXPECT_EQ(LiveGit::environment(), (std::map<std::string, std::string>{{"GIT_OPTIONAL_LOCKS", "0"},
                                                                        {"GIT_TERMINAL_PROMPT", "0"}}));
  // The second name holds "=" and a dot on purpose. Git splits a -c argument at its first "=", so
  // such a key could not be passed that way; as a variable it needs no splitting.
  auto variables = LiveGit::environment({"lfs", "odd=name.x"});
  // Four settings for each filter, so two filters make eight entries: 0 to 3 for lfs and 4 to 7
  // for the other, whose process key is 4 + 2 = 6.
  EXPECT_EQ(variables["GIT_CONFIG_COUNT"], "8");
  EXPECT_EQ(variables["GIT_CONFIG_KEY_0"], "filter.lfs.clean");
  EXPECT_EQ(variables["GIT_CONFIG_VALUE_0"], "");
  // Clearing the commands is not enough: git fails on a required filter that has no working
  // command, so the requirement is lifted too.
  EXPECT_EQ(variables["GIT_CONFIG_KEY_3"], "filter.lfs.required");
  EXPECT_EQ(variables["GIT_CONFIG_VALUE_3"], "false");
  EXPECT_EQ(variables["GIT_CONFIG_KEY_6"], "filter.odd=name.x.process");
}

class LiveGitTest : public DeveloperFixture {};

TEST_F(LiveGitTest, MissingGitStartsNothing) {
  // The relative "marker" would land in dir, the folder given to run, if this script were ever
  // started.
  put("not-executable", "#!/bin/sh\ntouch marker\n");
  // Three ways to have no usable program: a missing file, one without the execute bit, and a
  // folder, which does have that bit but cannot be run.
  for (std::string program : {(dir / "absent").string(), (dir / "not-executable").string(), dir.string()}) {
    auto result = LiveGit(program).run({"status"}, dir, {});
    ASSERT_FALSE(result) << program;
    EXPECT_EQ(result.error(), ToolError::failed(DeveloperMessages::gitMissing));
  }
  EXPECT_FALSE(fs::exists(dir / "marker"));
}

TEST_F(LiveGitTest, OutsideARepositoryIsAResultNotAnError) {
  fs::create_directories(dir / "plain");
  auto result = LiveGit().run({"status"}, dir / "plain", {});
  ASSERT_TRUE(result) << result.error().message;
  // Git exits with 128 on a fatal error. The exit status and the message come back as a result;
  // the error side is for a git that could not be started, as in the test above.
  EXPECT_EQ(result->status, 128);
  EXPECT_TRUE(text::startsWith(result->output, "fatal: ")) << result->output;
}

TEST_F(LiveGitTest, NeverWaitsForAPassword) {
  // The Basic challenge makes git want a user name and password, for which it would normally
  // prompt.
  test::TestHTTPServer server([](const test::HTTPRequest&, test::HTTPResponder& responder) {
    responder.respond(401, "no", {{"WWW-Authenticate", "Basic realm=\"x\""}});
  });
  fs::create_directories(dir / "plain");
  auto started = std::chrono::steady_clock::now();
  auto result = LiveGit().run({"ls-remote", server.url() + "/repo.git"}, dir / "plain", {});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_NE(result->status, 0);
  // A prompt would block for good, so a bound on the time is what shows that git gave up by
  // itself.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
}

// A repository whose own configuration names programs for every hook git offers a read
// command; a marker file shows whether any of them ran.
TEST_F(LiveGitTest, TheRepositorysProgramsNeverRun) {
  fs::path marker = dir / "marker";
  // Writes its own name and arguments, so one marker file can tell which use of the script ran.
  fs::path script = put("bin/spy", "#!/bin/sh\necho \"$0 $*\" >> '" + marker.string() + "'\nexit 0\n");
  fs::permissions(script, fs::perms::owner_all);
  // Ends in cat because a filter has to hand the content on; without it git would see an empty
  // file.
  fs::path filter = put("bin/filter-spy", "#!/bin/sh\necho filter >> '" + marker.string() + "'\ncat\n");
  fs::permissions(filter, fs::perms::owner_all);
  makeRepository("repo");
  fs::create_directories(dir / "repo" / "hooks");
  // Hooks go both to git's default folder and to the one core.hooksPath will name, so neither
  // place is left untested.
  for (const char* hook : {"post-checkout", "post-index-change", "reference-transaction", "fsmonitor-watchman"}) {
    fs::copy_file(script, dir / "repo" / "hooks" / hook, fs::copy_options::overwrite_existing);
    fs::copy_file(script, dir / "repo" / ".git" / "hooks" / hook, fs::copy_options::overwrite_existing);
  }
  put("repo/a.txt", "one\n");
  // The dot in "spy.x" checks that the filter's name is read up to the last dot of a key such as
  // filter.spy.x.clean, not up to the first.
  put("repo/.gitattributes", "*.txt diff=spy filter=spy.x\n");
  commitAll("repo", "Start");
  const std::string spy = script.string();
  // Set after the commit, so a.txt is stored without passing through the filter. The leading "!"
  // makes git run the credential helper as a shell command.
  for (auto [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"core.fsmonitor", spy},
           {"core.hooksPath", (dir / "repo" / "hooks").string()},
           {"diff.external", spy},
           {"diff.spy.command", spy},
           {"diff.spy.textconv", spy},
           {"core.pager", spy},
           {"pager.log", spy},
           {"pager.diff", spy},
           {"credential.helper", "!" + spy},
           {"log.showSignature", "true"},
           {"gpg.program", spy},
           {"filter.spy.x.clean", filter.string()},
           {"filter.spy.x.smudge", filter.string()},
           {"filter.spy.x.required", "true"}}) {
    git("repo", {"config", key, value});
  }
  // A commit that carries a signature, so a signature check would start gpg.program.
  std::string tree = text::trimWhitespace(git("repo", {"rev-parse", "HEAD^{tree}"}));
  std::string parent = text::trimWhitespace(git("repo", {"rev-parse", "HEAD"}));
  // Continuation lines of the gpgsig header start with a space, and the empty line ends the
  // headers. The signature need not be valid, since it only has to make git start the checking
  // program.
  std::string signedCommit = "tree " + tree + "\nparent " + parent +
                             "\nauthor Ada Tester <ada@example.invalid> 1700000000 +0000\n"
                             "committer Ada Tester <ada@example.invalid> 1700000000 +0000\n"
                             "gpgsig -----BEGIN PGP SIGNATURE-----\n \n abcd\n -----END PGP SIGNATURE-----\n\nSigned\n";
  put("commit.txt", signedCommit);
  std::string id =
      text::trimWhitespace(git("repo", {"hash-object", "-t", "commit", "-w", (dir / "commit.txt").string()}));
  // Moves the branch without touching index or working files. The new commit reuses its parent's
  // tree, so it adds no difference of its own.
  git("repo", {"update-ref", "refs/heads/main", id});
  // Gives diff something to show, which is what brings the filter and the diff program into play.
  put("repo/a.txt", "two\n");

  // Plain git does run them: the marker works.
  git("repo", {"diff"});
  git("repo", {"log", "-n", "1"});
  std::string ran = contentsOf("marker");
  EXPECT_NE(ran.find("--verify"), std::string::npos) << ran;  // the signature check
  EXPECT_NE(ran.find(" a.txt "), std::string::npos) << ran;   // the diff program
  EXPECT_NE(ran.find("filter\n"), std::string::npos) << ran;  // the content filter
  // From here on, a marker can only come from the tools.
  fs::remove(marker);

  DeveloperTools tools({[&] { return std::vector<Project>{project("Repo", "repo")}; }, std::make_shared<LiveGit>(),
                        std::make_shared<EditJournal>(std::nullopt)});
  for (auto [name, arguments] : std::vector<std::pair<std::string, JSONValue>>{
           {"project_list", JSONValue::object()},
           {"project_files", JSONValue::object()},
           {"project_search", JSONValue::object({{"query", "one"}})},
           {"git_status", JSONValue::object()},
           {"git_diff", JSONValue::object()},
           {"git_diff", JSONValue::object({{"path", "a.txt"}, {"staged", false}})},
           {"git_log", JSONValue::object()},
           {"git_log", JSONValue::object({{"path", "a.txt"}})}}) {
    auto result = tools.run(call(name, arguments), {});
    ASSERT_TRUE(result) << name << ": " << result.error().message;
    // A diff that came back empty would leave no marker either, so the real change has to be in
    // the output.
    if (name == "git_diff") { EXPECT_NE(result->find("+two"), std::string::npos) << *result; }
  }
  EXPECT_FALSE(fs::exists(marker)) << contentsOf("marker");
}

// Filters set where the repository's configuration pulls in more: an included file, a file
// included on a condition, the worktree's own file. Each is switched off too.
TEST_F(LiveGitTest, FiltersFromIncludedAndWorktreeConfigurationNeverRun) {
  fs::path marker = dir / "marker";
  fs::path filter = put("bin/filter-spy", "#!/bin/sh\necho filter >> '" + marker.string() + "'\ncat\n");
  fs::permissions(filter, fs::perms::owner_all);
  const std::string section = "[filter \"spy\"]\n\tclean = " + filter.string() + "\n\tsmudge = " + filter.string() +
                              "\n\trequired = true\n";
  // Each row adds the filter by another route. The functions run inside the loop, after the
  // repository has been rebuilt and committed.
  const std::vector<std::pair<std::string, std::function<void()>>> rows{
      {"include.path", [&] { git("repo", {"config", "include.path", put("extra.cfg", section).string()}); }},
      {"includeIf",
       [&] {
         // The slash at the end of the gitdir pattern makes it match whatever lies below the
         // folder, and so the repository's .git.
         git("repo", {"config", "includeIf.gitdir:" + (dir / "repo").string() + "/.path", put("when.cfg", section).string()});
       }},
      {"config.worktree",
       [&] {
         // Has to come first: with this extension off, --worktree writes to the ordinary
         // repository configuration and the row would test nothing new.
         git("repo", {"config", "extensions.worktreeConfig", "true"});
         git("repo", {"config", "--worktree", "filter.spy.clean", filter.string()});
         git("repo", {"config", "--worktree", "filter.spy.required", "true"});
       }},
  };
  for (const auto& [name, configure] : rows) {
    // Starts afresh so that one row's configuration cannot set off the filter in the next.
    fs::remove_all(dir / "repo");
    makeRepository("repo");
    put("repo/a.txt", "one\n");
    put("repo/.gitattributes", "*.txt filter=spy\n");
    commitAll("repo", "Start");
    configure();
    // As long as the committed text, four bytes, so size alone does not give the change away and
    // git has to look at the content.
    put("repo/a.txt", "two\n");
    // Clears what the setup may have left, so the next check speaks for this diff alone. Removing
    // a missing file is no error.
    fs::remove(marker);
    git("repo", {"diff"});
    EXPECT_NE(contentsOf("marker").find("filter"), std::string::npos) << name << ": plain git runs it";
    fs::remove(marker);
    DeveloperTools tools({[&] { return std::vector<Project>{project("Repo", "repo")}; }, std::make_shared<LiveGit>(),
                          std::make_shared<EditJournal>(std::nullopt)});
    for (const char* tool : {"git_status", "git_diff"}) {
      auto result = tools.run(call(tool), {});
      ASSERT_TRUE(result) << name << " " << tool << ": " << result.error().message;
      if (std::string(tool) == "git_diff") { EXPECT_NE(result->find("+two"), std::string::npos) << *result; }
    }
    EXPECT_FALSE(fs::exists(marker)) << name << ": " << contentsOf("marker");
  }
}

}  // namespace
}  // namespace tovik
