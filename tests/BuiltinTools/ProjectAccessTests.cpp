/*
 * Checks the rules that turn a project name and a relative path into a place on disk, or into a
 * refusal. The first tests need only strings and Project values: choosing a project, normalizing a
 * path, and recognising protected and junk names. The ProjectAccessFiles tests build real trees
 * under the fixture's dir, because links, file kinds, sizes and encodings only show there. They
 * cover locating a file, reading its text and walking a folder.
 */
#include "DeveloperFixture.h"

#include <algorithm>

#include "BuiltinTools/DeveloperMessages.h"
#include "BuiltinTools/ProjectAccess.h"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using ProjectAccess::file;
using ProjectAccess::normalized;

// Leaving the project and touching a secret are separate refusals. A link can earn either one,
// depending on where it leads.
const ToolError kOutside = ToolError::refused(DeveloperMessages::outside);
const ToolError kProtected = ToolError::refused(DeveloperMessages::protectedFile);

// A missing name and an empty one both count as no name, which is enough only when there is a
// single project. An unknown name is a failure that lists the choices, and an empty project list
// fails even when a name is given.
TEST(ProjectAccessNames, ResolveByNameIgnoringCaseOrTheOnlyOne) {
  std::vector<Project> two = {{"A", "/a", false}, {"MyApp", "/m", true}};
  EXPECT_EQ(ProjectAccess::resolve("myapp", two)->path, "/m");
  EXPECT_EQ(ProjectAccess::resolve(std::nullopt, two).error(),
            ToolError::invalidArguments("Which project? Available: A, MyApp."));
  EXPECT_EQ(ProjectAccess::resolve("", two).error().kind, ToolError::Kind::invalidArguments);
  EXPECT_EQ(ProjectAccess::resolve("zed", two).error(),
            ToolError::failed("No project named 'zed'. Available: A, MyApp."));
  EXPECT_EQ(ProjectAccess::resolve(std::nullopt, {two[0]})->name, "A");
  EXPECT_EQ(ProjectAccess::resolve("A", {}).error(), ToolError::failed(DeveloperMessages::noProjects));
}

struct NormalCase {
  const char* input;
  const char* expected;  // nullptr: refused as outside
};

TEST(ProjectAccessNames, NormalizedPaths) {
  // Climbing is judged step by step: "a/.." lands on the root and gives an empty path, while
  // "a/../../x" goes one level above it and is refused. The ":(glob)*" row comes back unchanged,
  // although git reads that prefix as pathspec magic.
  const NormalCase cases[] = {
      {" src/./lib/../main.c ", "src/main.c"},
      {"a//b/", "a/b"},
      {"", ""},
      {".", ""},
      {"./", ""},
      {"a/..", ""},
      {"../x", nullptr},
      {"a/../../x", nullptr},
      {"/etc/hosts", nullptr},
      {"~/x", nullptr},
      {":(glob)*", ":(glob)*"},
  };
  for (const auto& c : cases) {
    auto result = normalized(c.input);
    if (c.expected) {
      ASSERT_TRUE(result) << c.input;
      EXPECT_EQ(*result, c.expected) << c.input;
    } else {
      EXPECT_EQ(result.error(), kOutside) << c.input;
    }
  }
}

TEST(ProjectAccessNames, ProtectedAndJunk) {
  // Case is ignored, and a protected folder covers what lies below it at any depth.
  for (const char* path : {".GIT/config", "sub/.ssh/known_hosts", "certs/Server.PEM", "login.keychain-db",
                           ".env.production", "Secrets.txt", ".npmrc", ".env", "a/id_rsa.pub", "credentials.json",
                           ".aws", "deep/.gnupg/x/y"}) {
    EXPECT_TRUE(ProjectAccess::isProtected(path)) << path;
  }
  // Near misses: "environment.txt" lacks the leading dot of ".env", and "git/config" that of
  // ".git".
  for (const char* path : {"environment.txt", "key.txt", "src/keys.c", ".gitignore", "", "git/config"}) {
    EXPECT_FALSE(ProjectAccess::isProtected(path)) << path;
  }
  for (const char* path : {"node_modules/a.js", "x/build/y", "web/node_modules/x/index.js"}) {
    EXPECT_TRUE(ProjectAccess::isJunk(path)) << path;
  }
  // Unlike protected names, junk names are case-sensitive, and "build" alone doesn't count because
  // nothing lies beneath it.
  for (const char* path : {"build", "Build/y", "vendors/y", "src/target.c"}) {
    EXPECT_FALSE(ProjectAccess::isJunk(path)) << path;
  }
}

class ProjectAccessFiles : public DeveloperFixture {};

TEST_F(ProjectAccessFiles, RootAndKind) {
  put("p/a.txt", "a");
  EXPECT_EQ(ProjectAccess::kind(project("P", "p")), ProjectAccess::Kind::folder);
  EXPECT_EQ(ProjectAccess::kind(project("F", "p/a.txt")), ProjectAccess::Kind::file);
  EXPECT_EQ(ProjectAccess::kind(project("M", "gone")), ProjectAccess::Kind::missing);
  // A project that is one file is rooted at the folder holding it, with the file's name kept
  // separately.
  auto single = ProjectAccess::root(project("F", "p/a.txt"));
  EXPECT_EQ(single->url, dir / "p");
  EXPECT_EQ(single->singleFile, "a.txt");
  EXPECT_EQ(ProjectAccess::root(project("M", "gone")).error(),
            ToolError::failed("The project 'M' can't be found at its path. Check Settings \u203A Projects."));
}

TEST_F(ProjectAccessFiles, SingleFileProjectNamesOnlyItsFile) {
  put("p/notes.md", "n");
  Project notes = project("Notes", "p/notes.md");
  for (const char* path : {"", "notes.md", "./notes.md"}) {
    auto located = file(path, notes);
    ASSERT_TRUE(located) << path;
    EXPECT_EQ(located->path, "notes.md");
    EXPECT_EQ(located->url, dir / "p" / "notes.md");
  }
  EXPECT_EQ(file("other.md", notes).error(), kOutside);
}

TEST_F(ProjectAccessFiles, LinksLeadingOutOrToSecretsAreRefused) {
  put("p/src/a.c", "int a;");
  put("p/.env", "TOKEN=1");
  put("outside/secret.txt", "secret");
  fs::create_symlink(dir / "outside" / "secret.txt", dir / "p" / "out.txt");
  fs::create_symlink("../outside", dir / "p" / "outdir");
  fs::create_symlink(".env", dir / "p" / "config.txt");
  fs::create_symlink("src/a.c", dir / "p" / "inside.c");
  fs::create_symlink(dir / "outside" / "not-yet", dir / "p" / "dangling");
  Project p = project("P", "p");

  // The link's target decides, not its name. "dangling" points outside at something that doesn't
  // exist yet, and it must still be refused, or a write could create a file out there.
  EXPECT_EQ(file("out.txt", p).error(), kOutside);
  EXPECT_EQ(file("outdir/secret.txt", p).error(), kOutside);
  EXPECT_EQ(file("dangling", p).error(), kOutside);
  EXPECT_EQ(file("dangling/new.txt", p).error(), kOutside);
  EXPECT_EQ(file("config.txt", p).error(), kProtected);
  EXPECT_EQ(file(".env", p).error(), kProtected);
  // Normalizing gives ".ENV", which then matches without regard to case.
  EXPECT_EQ(file("src/../.ENV", p).error(), kProtected);
  EXPECT_TRUE(file("inside.c", p));
  // A path that doesn't exist yet is accepted, since new files are located this way too.
  EXPECT_TRUE(file("new/folder/file.txt", p));

  auto listed = ProjectAccess::walk(dir / "p");
  std::sort(listed.begin(), listed.end());
  // The walk leaves out links that lead outside but does list ".env" and the link to it, so a
  // listed name may still be refused by file().
  EXPECT_EQ(listed, (std::vector<std::string>{".env", "config.txt", "inside.c", "src/a.c"}));
}

TEST_F(ProjectAccessFiles, InsideComparesWholePieces) {
  fs::create_directories(dir / "p" / "app");
  fs::create_directories(dir / "p" / "application");
  EXPECT_TRUE(ProjectAccess::isInside(dir / "p" / "app", dir / "p" / "app"));
  EXPECT_TRUE(ProjectAccess::isInside(dir / "p" / "app" / "x" / ".." / "y", dir / "p" / "app"));
  // As plain strings "application" starts with "app", so a bare prefix test would wrongly accept
  // it.
  EXPECT_FALSE(ProjectAccess::isInside(dir / "p" / "application", dir / "p" / "app"));
  EXPECT_FALSE(ProjectAccess::isInside(dir / "p" / "app" / ".." / "application", dir / "p" / "app"));
}

TEST_F(ProjectAccessFiles, TextLimitsAndEncoding) {
  Project p = project("P", "p");
  auto read = [&](const std::string& name) { return ProjectAccess::text(dir / "p" / name, name, p); };
  put("p/exact.txt", std::string(1000000, 'a'));
  put("p/over.txt", std::string(1500000, 'a'));
  std::string lateZero(9000, 'a');
  // The search for a NUL covers the first 8192 bytes, indexes 0 to 8191. A NUL at 8192 goes
  // unnoticed, and one at 8191 makes the file count as not text.
  lateZero[8192] = '\0';
  put("p/late-zero.txt", lateZero);
  std::string earlyZero(9000, 'a');
  earlyZero[8191] = '\0';
  put("p/early-zero.txt", earlyZero);
  // Byte 0xE9 starts a multi-byte UTF-8 sequence that is never completed, so this isn't valid
  // text.
  put("p/latin1.txt", "caf\xE9");
  put("p/utf8.txt", "caf\xC3\xA9\r\n");
  fs::create_directories(dir / "p" / "folder");

  EXPECT_EQ(read("exact.txt")->size(), 1000000u);
  EXPECT_EQ(read("over.txt").error(), ToolError::failed("That file is too large to read (1.5 MB)."));
  EXPECT_EQ(read("late-zero.txt")->size(), 9000u);
  EXPECT_EQ(read("early-zero.txt").error(), ToolError::failed(DeveloperMessages::notText));
  EXPECT_EQ(read("latin1.txt").error(), ToolError::failed(DeveloperMessages::notText));
  EXPECT_EQ(*read("utf8.txt"), "caf\xC3\xA9\r\n");
  EXPECT_EQ(read("folder").error(), ToolError::failed("No file at 'folder' in P."));
  EXPECT_EQ(read("missing").error(), ToolError::failed("No file at 'missing' in P."));
  // A blocking open for reading would wait for a writer that never comes, so the pipe has to be
  // recognised without one.
  ASSERT_EQ(::mkfifo((dir / "p" / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(read("pipe").error(), ToolError::failed(DeveloperMessages::notText));
}

TEST_F(ProjectAccessFiles, WalkSkipsJunkAndSecretFoldersAndStopsAtTheLimit) {
  put("p/a.txt", "");
  put("p/node_modules/x.js", "");
  put("p/.git/config", "");
  put("p/sub/.SSH/id", "");
  put("p/web/build/out.js", "");
  // This "build" is a plain file and stays in the listing, unlike the folder web/build.
  put("p/build", "");
  auto listed = ProjectAccess::walk(dir / "p");
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"a.txt", "build"}));

  // There must be more files than kWalkLimit. If that constant is raised above 20010, this count
  // has to grow with it.
  for (int i = 0; i < 20010; ++i) put("big/f" + std::to_string(i), "");
  EXPECT_EQ(ProjectAccess::walk(dir / "big").size(), ProjectAccess::kWalkLimit);
}

}  // namespace
}  // namespace tovik
