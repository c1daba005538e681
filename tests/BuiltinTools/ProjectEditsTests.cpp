/*
 * Checks edits and new files requested through tool calls, from the arguments to the bytes on
 * disk. ProjectEdits::plan works out the new content and a preview, or an error, without writing,
 * and ProjectEdits::apply plans again on the present file, writes it and records the change in the
 * journal. The fixture offers short helpers for both over one folder project, and tests replace
 * its project list when they need another shape. The last test takes the same calls through
 * DeveloperTools.
 */
#include "DeveloperFixture.h"

#include "AssistantCore/TurnScope.h"
#include "BuiltinTools/DeveloperMessages.h"
#include "BuiltinTools/EditJournal.h"
#include "BuiltinTools/ProjectEdits.h"

namespace tovik {
namespace {

namespace fs = std::filesystem;

class ProjectEditsTest : public DeveloperFixture {
 protected:
  // The base fixture is set up first because the project folder is created under its dir.
  void SetUp() override {
    DeveloperFixture::SetUp();
    fs::create_directories(dir / "p");
    projects = {project("P", "p")};
  }

  // The texts are JSONValue rather than strings so that a test can pass a wrong type, such as the
  // number 3.
  static ToolCall edit(const std::string& path, JSONValue oldText, JSONValue newText) {
    return call("project_edit", JSONValue::object({{"path", path}, {"old_text", oldText}, {"new_text", newText}}));
  }
  static ToolCall create(const std::string& path, const std::string& content) {
    return call("project_write", JSONValue::object({{"path", path}, {"content", content}}));
  }
  std::expected<ProjectEdits::Plan, ToolError> plan(const ToolCall& c) { return ProjectEdits::plan(c, projects); }
  // Only this helper passes the journal, so planning alone leaves no entry.
  std::expected<std::string, ToolError> apply(const ToolCall& c) { return ProjectEdits::apply(c, projects, journal); }
  fs::perms modeOf(const std::string& relative) { return fs::status(dir / relative).permissions(); }

  std::vector<Project> projects;
  EditJournal journal{std::nullopt};
};

// One replacement and what its plan must hold. Here `before` and `afterContext` are the lines
// around the change, at most three on each side, and `line` counts from 1. The plan's own `before`
// is something else: the whole old file.
struct EditCase {
  const char* name;
  const char* file;
  const char* oldText;
  const char* newText;
  const char* after;
  int line;
  std::vector<std::string> before;
  std::vector<std::string> afterContext;
};

TEST_F(ProjectEditsTest, PlansReplacementsWithLineAndContext) {
  const EditCase cases[] = {
      {"first of overlapping", "aaa", "aa", "X", "Xa", 1, {}, {}},
      {"inside a line", "a\nxb\nc\n", "b", "B", "a\nxB\nc\n", 2, {"a"}, {"c"}},
      {"ending in a line feed", "head\nold\nx\ny\nz\nw\n", "old\n", "new\n", "head\nnew\nx\ny\nz\nw\n", 2, {"head"},
       {"x", "y", "z"}},
      {"deep context", "1\n2\n3\n4\nT\n5\n", "T", "", "1\n2\n3\n4\n\n5\n", 5, {"2", "3", "4"}, {"5"}},
      {"line feeds become CR LF", "one\r\ntwo\r\nthree\r\n", "one\ntwo", "1\n2", "1\r\n2\r\nthree\r\n", 1, {},
       {"three"}},
      {"found unchanged, nothing converted", "a\nb\r\nc", "a\nb", "X\nY", "X\nY\r\nc", 1, {}, {"c"}},
      {"empty new text removes", "keep drop keep", " drop", "", "keep keep", 1, {}, {}},
  };
  for (const auto& c : cases) {
    put("p/f.txt", c.file);
    auto planned = plan(edit("f.txt", c.oldText, c.newText));
    ASSERT_TRUE(planned) << c.name << ": " << planned.error().message;
    EXPECT_EQ(planned->after, c.after) << c.name;
    EXPECT_EQ(planned->before, c.file) << c.name;
    // The preview carries both texts as the caller gave them, even where the file received CR LF.
    EXPECT_EQ(planned->preview, (EditPreview{"P", "f.txt", false, c.oldText, c.newText, c.line, c.before,
                                             c.afterContext}))
        << c.name;
    EXPECT_EQ(planned->url, dir / "p" / "f.txt");
  }
}

TEST_F(ProjectEditsTest, RefusesWhatCannotBePlanned) {
  put("p/f.txt", "twice twice\r\nb");
  put("p/build/out.js", "x");
  fs::create_directories(dir / "p" / "folder");
  fs::create_directories(dir / "outside");
  fs::create_symlink(dir / "outside", dir / "p" / "link");
  put("p/.env", "TOKEN=1");
  fs::create_directories(dir / "p" / ".git");
  put("p/.git/config", "[core]");
  // Both links stay inside the project but lead to protected places, so a check of the requested
  // name alone would let them through.
  fs::create_symlink(".env", dir / "p" / "cfg.txt");
  fs::create_symlink(".git", dir / "p" / "meta");
  struct Row {
    const char* name;
    ToolCall call;
    ToolError error;
  };
  // Each row has one expected error, kind and message together. For "half a CR LF" the bytes "\nb"
  // do occur in the file, but matching them would split a CR LF pair and leave a stray CR, so the
  // text counts as absent. The NUL row gives its length, 3, because a plain literal would end at
  // the NUL. An existing folder blocks project_write just as an existing file does.
  const Row rows[] = {
      {"empty path", edit("", "a", "b"), ToolError::invalidArguments("'path' must name a file.")},
      {"root", edit(".", "a", "b"), ToolError::invalidArguments("'path' must name a file.")},
      {"build output", edit("build/out.js", "x", "y"), ToolError::refused(DeveloperMessages::generated)},
      {"secret", edit(".env", "x", "y"), ToolError::refused(DeveloperMessages::protectedFile)},
      {"outside", edit("../f.txt", "x", "y"), ToolError::refused(DeveloperMessages::outside)},
      {"link to a secret", edit("cfg.txt", "TOKEN", "X"), ToolError::refused(DeveloperMessages::protectedFile)},
      {"through a link into .git", edit("meta/config", "core", "x"),
       ToolError::refused(DeveloperMessages::protectedFile)},
      {"new file through a link into .git", create("meta/hooks/pre-commit", "x"),
       ToolError::refused(DeveloperMessages::protectedFile)},
      {"through a link", create("link/new.txt", "x"), ToolError::refused(DeveloperMessages::outside)},
      {"empty old text", edit("f.txt", "", "y"), ToolError::invalidArguments("'old_text' must not be empty.")},
      {"same text", edit("f.txt", "b", "b"),
       ToolError::invalidArguments("'new_text' is the same as 'old_text'. There is nothing to change.")},
      {"old text a number", edit("f.txt", 3, "y"),
       ToolError::invalidArguments("Missing the text argument 'old_text'.")},
      {"missing file", edit("none.txt", "a", "b"), ToolError::failed("No file at 'none.txt' in P.")},
      {"folder", edit("folder", "a", "b"), ToolError::failed("No file at 'folder' in P.")},
      {"twice", edit("f.txt", "twice", "once"),
       ToolError::failed(
           "That text appears 2 times in f.txt. Include more of the surrounding lines so it matches once.")},
      {"absent", edit("f.txt", "thrice", "x"),
       ToolError::failed("That text isn't in f.txt. Read the file again and copy the text exactly.")},
      {"half a CR LF", edit("f.txt", "\nb", "x"),
       ToolError::failed("That text isn't in f.txt. Read the file again and copy the text exactly.")},
      {"existing file", create("f.txt", "x"),
       ToolError::failed("f.txt already exists. Use project_edit to change it.")},
      {"existing folder", create("folder", "x"),
       ToolError::failed("folder already exists. Use project_edit to change it.")},
      {"NUL content", create("n.txt", std::string("a\0b", 3)), ToolError::failed(DeveloperMessages::notText)},
      {"too large", create("big.txt", std::string(1000001, 'a')),
       ToolError::failed("That would make the file larger than 1 MB.")},
  };
  for (const auto& row : rows) {
    auto planned = plan(row.call);
    ASSERT_FALSE(planned) << row.name;
    EXPECT_EQ(planned.error(), row.error) << row.name;
  }
  // Exactly 1,000,000 bytes is still accepted, and the row above with one more byte is refused.
  EXPECT_TRUE(plan(create("exact.txt", std::string(1000000, 'a'))));
}

TEST_F(ProjectEditsTest, SingleFileProjects) {
  put("p/notes.md", "hello\n");
  projects = {project("Notes", "p/notes.md")};
  // With a single-file project an empty path means that file, whereas a folder project rejects it.
  auto planned = plan(edit("", "hello", "bye"));
  ASSERT_TRUE(planned) << planned.error().message;
  EXPECT_EQ(planned->preview.path, "notes.md");
  EXPECT_EQ(plan(create("other.md", "x")).error(), ToolError::refused(DeveloperMessages::outside));
  // Creating is refused even under the project's own file name, and as outside rather than as
  // already existing.
  EXPECT_EQ(plan(create("notes.md", "x")).error(), ToolError::refused(DeveloperMessages::outside));
  // A project name that is not text counts as none.
  auto named = plan(call("project_edit", JSONValue::object({{"project", 7}, {"path", "notes.md"},
                                                            {"old_text", "hello"}, {"new_text", "bye"}})));
  EXPECT_TRUE(named);
}

TEST_F(ProjectEditsTest, ApplyWritesKeepsModeAndRecords) {
  put("p/run.sh", "echo one\necho two\n");
  fs::permissions(dir / "p" / "run.sh", fs::perms(0750));
  // The counts describe the replaced and the new text, not the whole file: "echo one\n" is one
  // line and the empty text none.
  EXPECT_EQ(*apply(edit("run.sh", "echo one\n", "")), "Edited P/run.sh: 1 line removed, 0 added.");
  EXPECT_EQ(contentsOf("p/run.sh"), "echo two\n");
  // Writing new content must not reset the permissions, or an edited script would stop being
  // executable.
  EXPECT_EQ(modeOf("p/run.sh"), fs::perms(0750));

  // The missing folders a and b are created along the way.
  EXPECT_EQ(*apply(create("a/b/empty.txt", "")), "Created P/a/b/empty.txt: 0 lines.");
  EXPECT_EQ(*apply(create("one.txt", "x\n")), "Created P/one.txt: 1 line.");
  // "a\r\nb\nc" counts as three lines, since the last one needs no line ending.
  EXPECT_EQ(*apply(edit("one.txt", "x", "a\r\nb\nc")), "Edited P/one.txt: 1 line removed, 3 added.");
  EXPECT_TRUE(fs::is_regular_file(dir / "p" / "a" / "b" / "empty.txt"));

  // The four successful calls appear in the order they ran. An entry holds the full old and new
  // content, and a created file has no previous content, which sets it apart from one that was
  // empty.
  auto changes = journal.entries();
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[0].label, "P/run.sh");
  EXPECT_EQ(changes[0].path, (dir / "p" / "run.sh").string());
  EXPECT_EQ(changes[0].previous, "echo one\necho two\n");
  EXPECT_EQ(changes[0].written, "echo two\n");
  EXPECT_EQ(changes[1].previous, std::nullopt);
}

TEST_F(ProjectEditsTest, ApplyPlansAgainstThePresentFile) {
  put("p/f.txt", "alpha\nbeta\n");
  auto call = edit("f.txt", "beta", "BETA");
  ASSERT_TRUE(plan(call));
  // The file changes after the first plan. Writing that plan's stored result would bring back
  // "alpha", so apply has to read the file again, and the journal must hold the newer content as
  // the previous one.
  put("p/f.txt", "ALPHA\nbeta\n");
  EXPECT_TRUE(apply(call));
  EXPECT_EQ(contentsOf("p/f.txt"), "ALPHA\nBETA\n");
  EXPECT_EQ(journal.entries().back().previous, "ALPHA\nbeta\n");

  put("p/f.txt", "beta beta\n");
  // "beta" now occurs twice, so the call fails before anything is written and the journal keeps
  // its single entry.
  EXPECT_FALSE(apply(edit("f.txt", "beta", "gamma")));
  EXPECT_EQ(contentsOf("p/f.txt"), "beta beta\n");
  EXPECT_EQ(journal.entries().size(), 1u);
}

TEST_F(ProjectEditsTest, EditThroughALinkWritesItsTarget) {
  put("p/real.txt", "old\n");
  fs::create_symlink("real.txt", dir / "p" / "alias.txt");
  EXPECT_TRUE(apply(edit("alias.txt", "old", "new")));
  // Replacing the file at the link's own path would turn alias.txt into a regular file. The link
  // is resolved first, and the journal names the target.
  EXPECT_TRUE(fs::is_symlink(dir / "p" / "alias.txt"));
  EXPECT_EQ(contentsOf("p/real.txt"), "new\n");
  EXPECT_EQ(journal.entries().back().path, (dir / "p" / "real.txt").string());
}

TEST(ProjectEditsRules, LineCountAndDefinitions) {
  // A final line feed closes its line instead of opening another, so "a\n" is 1 and "\n" is 1 too.
  // A lone CR doesn't end a line, so "a\rb" is 1.
  for (auto [text, count] : std::vector<std::pair<std::string, int>>{
           {"", 0}, {"a", 1}, {"a\n", 1}, {"a\nb", 2}, {"\n", 1}, {"a\r\nb\r\n", 2}, {"a\rb", 1}}) {
    EXPECT_EQ(ProjectEdits::lineCount(text), count) << text;
  }
  EXPECT_EQ(ProjectEdits::toolNames(), (std::vector<std::string>{"project_edit", "project_write"}));
  EXPECT_EQ(ProjectEdits::definitions().at("project_edit").inputSchema.get("required")->serialized(),
            R"(["path","old_text","new_text"])");
  EXPECT_EQ(ProjectEdits::definitions().at("project_write").inputSchema.get("required")->serialized(),
            R"(["path","content"])");
}

TEST_F(ProjectEditsTest, PreviewThroughTheToolGroup) {
  put("p/f.txt", "a\n");
  DeveloperTools tools({[this] { return projects; }, std::make_shared<LiveGit>(),
                        std::make_shared<EditJournal>(std::nullopt)});
  // The result has two layers: it is empty for a tool that isn't an edit, and otherwise holds
  // either a preview or the planning error.
  EXPECT_FALSE(tools.previewEdit(call("open_app")));
  auto preview = tools.previewEdit(edit("f.txt", "a", "b"));
  ASSERT_TRUE(preview && *preview);
  EXPECT_EQ((*preview)->newText, "b");
  EXPECT_EQ(tools.previewEdit(edit("f.txt", "z", "b"))->error().message,
            "That text isn't in f.txt. Read the file again and copy the text exactly.");
  // Neither preview has touched the file.
  EXPECT_EQ(contentsOf("p/f.txt"), "a\n");
  // Running a call through the group does write, and its entry goes to the group's own journal,
  // not the fixture's.
  EXPECT_EQ(*tools.run(create("g.txt", "g"), {}), "Created P/g.txt: 1 line.");
}

}  // namespace
}  // namespace tovik
