/*
 * Scans real folders on disk and pins the text that comes back: project heading, layout, guide and
 * manifest files, then commits or sources. Each test writes a small tree with the fixture's put,
 * runs a scan, and checks the text and the counters. Section order is proved by comparing find
 * positions, and limits by input that sits just at or just past them. The full flag adds source
 * files, and a focus narrows those to the files that mention its words.
 */
#include "DeveloperFixture.h"

#include "AssistantCore/Text.h"
#include "BuiltinTools/ProjectSurvey.h"

namespace tovik {
namespace {

namespace fs = std::filesystem;

class ProjectSurveyTest : public DeveloperFixture {
 protected:
  // A failed scan is reported here and replaced by an empty one, so the calling test carries on to
  // its own checks. The project is always named P; tests that expect a failure or need another
  // name call ProjectSurvey::scan directly.
  ProjectSurvey::Scan scan(const std::string& folder, bool full = false, const std::string& focus = "") {
    auto result = ProjectSurvey::scan(project("P", folder), git, full, focus);
    EXPECT_TRUE(result) << result.error().message;
    return result.value_or(ProjectSurvey::Scan{});
  }
  static bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

  LiveGit git;
};

TEST_F(ProjectSurveyTest, OverviewWithGuidesManifestsAndCommits) {
  makeRepository("p");
  put("p/README.md", std::string(7000, 'r'));
  put("p/CLAUDE.md", "claude notes");
  put("p/package.json", std::string(3000, 'j'));
  put("p/Makefile", "all:\n");
  put("p/docs/readme.md", "nested readme");
  put("p/.env", "SECRET=1");
  put("p/node_modules/x/index.js", "junk");
  put("p/src/deep/er/file.c", "int x;");
  commitAll("p", "Add things");

  auto survey = scan("p");
  const std::string& t = survey.text;
  EXPECT_TRUE(text::startsWith(t, "Project: P\n\n## Layout\n")) << t.substr(0, 200);
  // Entries sort by byte value, so capitals come before lowercase. src/deep/er/file.c is folded
  // into src/deep/, and .env and node_modules are left out.
  EXPECT_TRUE(has(t, "## Layout\nCLAUDE.md\nMakefile\nREADME.md\ndocs/readme.md\npackage.json\nsrc/deep/\n\n"))
      << t.substr(0, 300);
  EXPECT_LT(t.find("## File: CLAUDE.md\nclaude notes"), t.find("## File: README.md\n"));
  // 7000 characters are cut to 6000 plus a marker line, while the 3000 of package.json pass whole.
  EXPECT_TRUE(has(t, "## File: README.md\n" + std::string(6000, 'r') + "\n[cut]\n\n"));
  // Manifests have an order of their own: package.json precedes Makefile here, though the layout
  // lists them the other way round.
  EXPECT_TRUE(has(t, "## File: package.json\n" + std::string(3000, 'j') + "\n\n## File: Makefile\nall:"));
  EXPECT_TRUE(text::endsWith(t, "\n\n## Recent commits\nAdd things"));
  EXPECT_FALSE(has(t, "SECRET") || has(t, "junk") || has(t, "nested readme") || has(t, ".env"));
  EXPECT_EQ(survey.sourceFilesRead, 0);
  EXPECT_EQ(survey.estimatedTokens(), text::characterCount(t) / 4);

  // Without a repository the heading goes too, rather than standing over an empty list.
  fs::remove_all(dir / "p" / ".git");
  EXPECT_FALSE(has(scan("p").text, "## Recent commits"));
  EXPECT_FALSE(ProjectSurvey::scan(project("Gone", "gone"), git, false, ""));
}

TEST_F(ProjectSurveyTest, LayoutShowsAtMost150Entries) {
  // Counting from 1000 gives names of equal length, so text order equals number order: f1000 to
  // f1149 fill the 150 places, and f9999 sorts last and is the one dropped.
  for (int i = 0; i < 150; ++i) put("p/f" + std::to_string(1000 + i), "");
  EXPECT_FALSE(has(scan("p").text, "more not shown"));
  put("p/f9999", "");
  auto t = scan("p").text;
  EXPECT_TRUE(has(t, "f1149\n[1 more not shown]")) << t.substr(t.size() - 100);
}

TEST_F(ProjectSurveyTest, SourcesInOrderWithinTheBudget) {
  put("p/README.md", "guide");
  put("p/tests/a.c", "test a");
  put("p/login_spec.c", "login checks");
  put("p/src/util/io.c", "io");
  put("p/src/main.c", "main");
  put("p/package-lock.json", "lock");
  put("p/app.min.js", "min");
  put("p/logo.svg", "svg");
  put("p/.env", "TOKEN=secret");
  fs::create_symlink(".env", dir / "p" / "settings.txt");
  auto survey = scan("p", true);
  const std::string& t = survey.text;
  size_t main = t.find("## Source: src/main.c"), io = t.find("## Source: src/util/io.c"),
         test = t.find("## Source: tests/a.c"), specFile = t.find("## Source: login_spec.c");
  // find gives npos, the largest size_t, for a missing heading. Once the last position is known to
  // be real, the chain of less-than checks proves that the other three exist as well.
  ASSERT_NE(test, std::string::npos);
  EXPECT_LT(main, io);
  EXPECT_LT(io, specFile);
  EXPECT_LT(specFile, test);
  EXPECT_FALSE(has(t, "secret"));
  // These names may still appear in the layout or as a guide, so the check looks for the source
  // heading and not for the bare name.
  for (const char* name : {"README.md", "package-lock.json", "app.min.js", "logo.svg", "settings.txt"}) {
    EXPECT_FALSE(has(t, std::string("## Source: ") + name)) << name;
  }
  // Read are main.c, io.c, login_spec.c and tests/a.c; settings.txt makes the fifth candidate.
  EXPECT_EQ(survey.sourceFilesRead, 4);
  EXPECT_EQ(survey.sourceFilesTotal, 5);  // the link to the secret is a candidate that is never read

  // Thirty files of 20000 characters hold 600000 in all, more than one survey takes, so reading
  // stops after 19 and a closing note says so.
  for (int i = 0; i < 30; ++i) put("big/f" + std::to_string(10 + i) + ".c", std::string(20000, 'x'));
  auto big = scan("big", true);
  EXPECT_EQ(big.sourceFilesRead, 19);
  EXPECT_EQ(big.sourceFilesTotal, 30);
  EXPECT_TRUE(text::endsWith(big.text, "\n\n[Read 19 of 30 files. The rest did not fit.]"));
}

TEST_F(ProjectSurveyTest, FocusReadsOnlyWhatMentionsIt) {
  // Words are lowercased, kept in order of first use and listed once, and filler such as 'please',
  // 'the' and 'code' is dropped. An underscore separates words; letters like ö and ü do not.
  EXPECT_EQ(ProjectSurvey::focusWords("please look at the auth and the login code, AUTH again"),
            (std::vector<std::string>{"look", "auth", "login", "again"}));
  EXPECT_TRUE(ProjectSurvey::focusWords("the code ui").empty());
  EXPECT_EQ(ProjectSurvey::focusWords("Größe_und Zürich"), (std::vector<std::string>{"größe", "und", "zürich"}));

  // OAuth.c matches 'auth' by its path alone, ignoring case, and a.c matches 'login' by its
  // content. b.c matches neither.
  put("p/src/OAuth.c", "tokens");
  put("p/src/a.c", "calls login()");
  put("p/src/b.c", "unrelated");
  auto survey = scan("p", true, "please look at the auth and the login code");
  const std::string& t = survey.text;
  EXPECT_LT(t.find("## Source: src/OAuth.c"), t.find("## Source: src/a.c"));
  EXPECT_FALSE(has(t, "unrelated"));
  EXPECT_TRUE(text::endsWith(t, "\n\n[Only files that mention one of these were read: look, auth, login. 2 found.]"));
  EXPECT_EQ(survey.focusWords, (std::vector<std::string>{"look", "auth", "login"}));
  EXPECT_EQ(survey.sourceFilesRead, 2);

  // A focus made only of filler leaves no words, which means no filter rather than no files.
  auto unfocused = scan("p", true, "the code");
  EXPECT_TRUE(has(unfocused.text, "unrelated"));
  EXPECT_TRUE(unfocused.focusWords.empty());
}

TEST_F(ProjectSurveyTest, SingleFileProject) {
  put("one/notes.md", "  notes body  \n");
  // The project path is a file here. Its trimmed text appears once as a guide, and neither the
  // full flag nor the focus has any effect.
  auto result = ProjectSurvey::scan(project("Notes", "one/notes.md"), git, true, "notes auth");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "Project: Notes\n\n## Layout\nnotes.md\n\n## File: notes.md\nnotes body");
  EXPECT_EQ(result->sourceFilesRead, 0);
  EXPECT_TRUE(result->focusWords.empty());
}

}  // namespace
}  // namespace tovik
