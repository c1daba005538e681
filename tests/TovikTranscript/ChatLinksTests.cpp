#include "TovikKit/transcript/ChatLinks.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "TempFolder.h"

namespace tovik {
namespace {

using ChatLinks::Found;
using testing_support::TempFolder;

bool onDisk(const std::string& path) { return std::filesystem::exists(path); }

std::string hitText(std::string_view text, const Found& hit) {
  return std::string(text.substr(hit.range.start, hit.range.length));
}

TEST(ChatLinks, TicketKeyRule) {
  for (const char* key : {"ABC-123", "AB-1", "A1-9999999", "ABCDEFGHIJ-1", "PGX-1"}) {
    EXPECT_TRUE(ChatLinks::isTicketKey(key)) << key;
  }
  for (const char* key : {"abc-123", "A-1", "ABC-0123", "ABC-12345678", "ABCDEFGHIJK-1", "UTF-8", "SHA-256",
                          "ISO-9001", "X86-64", "PG-1", "ABC-1 ", " ABC-1", "ABC-1\n", ""}) {
    EXPECT_FALSE(ChatLinks::isTicketKey(key)) << key;
  }
}

TEST(ChatLinks, TicketsInText) {
  struct Row {
    const char* text;
    std::vector<std::string> keys;
  } rows[] = {
      {"See ABC-1, ABC-2. (ABC-3) and ABC-4-done", {"ABC-1", "ABC-2", "ABC-3", "ABC-4"}},
      {"xABC-1 _ABC-1 -ABC-1 ABC-1x ABC-1_", {}},
      {"https://acme.atlassian.net/browse/ABC-77", {"ABC-77"}},
      {"UTF-8 and SHA-256 are not tickets; ISO-9001 neither", {}},
      {"émoji 😀 then KEY-9", {"KEY-9"}},
  };
  for (const auto& row : rows) {
    std::vector<std::string> keys;
    for (const auto& hit : ChatLinks::tickets(row.text)) {
      keys.push_back(hit.target.ticketValue()->key);
      EXPECT_EQ(hitText(row.text, hit), hit.target.ticketValue()->key);
    }
    EXPECT_EQ(keys, row.keys) << row.text;
  }
}

TEST(ChatLinks, Normalized) {
  struct Row {
    const char* path;
    const char* normal;
  } rows[] = {{"", "/"},          {"/a/./b/../c/", "/a/c"}, {"/../a", "/a"}, {"a/b", "/a/b"},
              {"//x//y", "/x/y"}, {"/", "/"},               {"~/a", "/~/a"}, {"/a/b/../../..", "/"}};
  for (const auto& row : rows) EXPECT_EQ(ChatLinks::normalized(row.path), row.normal) << row.path;
}

// A home folder and two projects on disk, with a folder outside all of them.
class ChatLinksOnDisk : public testing::Test {
 protected:
  void SetUp() override {
    home = tmp.folder("home");
    tmp.write("home/notes/plan.txt");
    projectA = tmp.folder("projects/a");
    projectB = tmp.folder("projects/b");
    tmp.write("projects/a/README.md");
    tmp.write("projects/b/README.md");
    tmp.write("projects/b/only-b.md");
    tmp.write("projects/a/src/main.c");
    tmp.folder("projects/a/src/app");
    tmp.write("projects/a/a.txt");
    tmp.write("projects/a/ABC-12.txt");
    tmp.write("projects/a/Makefile");
    tmp.write("projects/a/notes.txt");
    tmp.write("projects/secret.txt");
    roots = {projectA, projectB};
  }

  std::vector<Found> find(std::string_view text, bool tickets = true) {
    return ChatLinks::find(text, tickets, roots, home, [this](const std::string& path) {
      asked.push_back(path);
      return onDisk(path);
    });
  }

  TempFolder tmp;
  std::string home, projectA, projectB;
  std::vector<std::string> roots;
  std::vector<std::string> asked;
};

TEST_F(ChatLinksOnDisk, FindsExistingPathsInsideTheRoots) {
  struct Row {
    const char* text;
    std::vector<std::pair<std::string, ChatLinkTarget>> hits;  // text of the hit, target
  };
  auto file = [&](const std::string& relative, std::optional<int64_t> line = std::nullopt) {
    return ChatLinkTarget::file(tmp / relative, line);
  };
  std::vector<Row> rows = {
      {"Read README.md.", {{"README.md", file("projects/a/README.md")}}},
      {"Only in b: only-b.md", {{"only-b.md", file("projects/b/only-b.md")}}},
      {"Open src/main.c:42 now", {{"src/main.c:42", file("projects/a/src/main.c", 42)}}},
      {"Open src/main.c:42:7 now", {{"src/main.c:42:7", file("projects/a/src/main.c", 42)}}},
      {"Open src/main.c:0 now", {{"src/main.c:0", file("projects/a/src/main.c")}}},
      {"Open src/main.c:99999999999999999999 now", {{"src/main.c:99999999999999999999", file("projects/a/src/main.c")}}},
      {"in src/main.c: the bug", {{"src/main.c", file("projects/a/src/main.c")}}},
      {"The folder src/app holds it", {{"src/app", file("projects/a/src/app")}}},
      {"The folder src/gone does not exist", {}},
      {"Just a Makefile here", {}},
      {"./a.txt is here", {{"./a.txt", file("projects/a/a.txt")}}},
      {"../secret.txt climbs out", {}},
      {"See ~/notes/plan.txt", {{"~/notes/plan.txt", file("home/notes/plan.txt")}}},
      {"See /etc/hosts", {}},
      {"See https://example.com/src/main.c?f=notes.txt", {{"notes.txt", file("projects/a/notes.txt")}}},
      {"File ABC-12.txt and ticket ABC-12",
       {{"ABC-12.txt", file("projects/a/ABC-12.txt")}, {"ABC-12", ChatLinkTarget::ticket("ABC-12")}}},
      {"😀 é README.md", {{"README.md", file("projects/a/README.md")}}},
      // Words are searched apart: what comes right before a path within its word still counts.
      {"x:src/main.c and (README.md) a/README.md", {{"README.md", file("projects/a/README.md")}}},
      {"README.md\tsrc/main.c\nnotes.txt\r\n./a.txt:3",
       {{"README.md", file("projects/a/README.md")},
        {"src/main.c", file("projects/a/src/main.c")},
        {"notes.txt", file("projects/a/notes.txt")},
        {"./a.txt:3", file("projects/a/a.txt", 3)}}},
  };
  for (const auto& row : rows) {
    auto hits = find(row.text);
    ASSERT_EQ(hits.size(), row.hits.size()) << row.text;
    for (size_t i = 0; i < hits.size(); ++i) {
      EXPECT_EQ(hitText(row.text, hits[i]), row.hits[i].first) << row.text;
      EXPECT_EQ(hits[i].target, row.hits[i].second) << row.text;
    }
  }
}

TEST_F(ChatLinksOnDisk, AbsolutePathsOnlyInsideHomeOrARoot) {
  std::string inside = tmp / "projects/a/README.md";
  std::string text = "A " + inside + " and B " + (tmp / "projects/secret.txt") + " and C /etc/hosts";
  auto hits = find(text);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].target, ChatLinkTarget::file(inside));
  // The disk is asked only about paths that lie inside home or a root.
  for (const auto& path : asked) {
    EXPECT_TRUE(path.starts_with(home + "/") || path.starts_with(projectA + "/") || path.starts_with(projectB + "/"))
        << path;
  }
  // Climbing out with ".." inside an absolute path is normalised first, then judged.
  EXPECT_TRUE(find(projectA + "/../secret.txt").empty());
  EXPECT_EQ(find(projectA + "/src/../README.md").size(), 1u);
}

TEST_F(ChatLinksOnDisk, NoTicketsWhileTheFlagIsOff) {
  EXPECT_TRUE(find("ABC-1 and XYZ-2", false).empty());
  EXPECT_EQ(find("ABC-1 and XYZ-2", true).size(), 2u);
}

TEST_F(ChatLinksOnDisk, ResolveRules) {
  auto exists = [](const std::string& p) { return onDisk(p); };
  EXPECT_EQ(ChatLinks::resolve("README.md", {projectB, projectA}, home, exists), tmp / "projects/b/README.md");
  EXPECT_EQ(ChatLinks::resolve("README.md", {projectA, projectB}, home, exists), tmp / "projects/a/README.md");
  EXPECT_EQ(ChatLinks::resolve("~", roots, home, exists), home);
  EXPECT_EQ(ChatLinks::resolve("~/notes/plan.txt", roots, home + "/", exists), tmp / "home/notes/plan.txt");
  // Home is never tried for a relative path.
  EXPECT_EQ(ChatLinks::resolve("notes/plan.txt", roots, home, exists), std::nullopt);
  // A root or home that is "/" admits nothing.
  EXPECT_EQ(ChatLinks::resolve("/etc/hosts", {"/"}, "/", exists), std::nullopt);
  EXPECT_EQ(ChatLinks::resolve("etc/hosts", {"/", "//"}, "", exists), std::nullopt);
  EXPECT_EQ(ChatLinks::resolve((tmp / "projects/secret.txt"), {tmp / "projects/a"}, home, exists), std::nullopt);
  // A root given with dots is normalised.
  EXPECT_EQ(ChatLinks::resolve("a.txt", {projectB + "/../a/."}, home, exists), tmp / "projects/a/a.txt");
}

TEST(ChatLinksAddress, RoundTripsEveryTarget) {
  std::vector<ChatLinkTarget> targets{
      ChatLinkTarget::ticket("ABC-1"),
      ChatLinkTarget::file("/home/u/My Docs/naïve & rosé=ok?#.md"),
      ChatLinkTarget::file("/home/u/a+b%20c.txt", 12),
      ChatLinkTarget::file("/", 1),
  };
  for (const auto& target : targets) {
    std::string address = ChatLinks::url(target);
    EXPECT_TRUE(address.starts_with("tovik-link://")) << address;
    EXPECT_EQ(ChatLinks::target(address), target) << address;
  }
  EXPECT_EQ(ChatLinks::url(ChatLinkTarget::ticket("ABC-1")), "tovik-link://ticket?key=ABC-1");
  EXPECT_EQ(ChatLinks::url(ChatLinkTarget::file("/a b/c", 3)), "tovik-link://file?path=/a%20b/c&line=3");
}

TEST(ChatLinksAddress, ReadingBackIsStrict) {
  struct Row {
    const char* address;
    std::optional<ChatLinkTarget> target;
  } rows[] = {
      {"tovik-link://ticket?key=ABC-1", ChatLinkTarget::ticket("ABC-1")},
      {"https://ticket?key=ABC-1", std::nullopt},
      {"TOVIK-LINK://ticket?key=ABC-1", std::nullopt},
      {"tovik-link://ticket", std::nullopt},
      {"tovik-link://ticket?", std::nullopt},
      {"tovik-link://ticket?key", std::nullopt},
      {"tovik-link://ticket?key=ABC-1&x=1", std::nullopt},
      {"tovik-link://ticket?key=abc-1", std::nullopt},
      {"tovik-link://ticket?key=UTF-8", std::nullopt},
      {"tovik-link://ticket?path=/a", std::nullopt},
      {"tovik-link://file?path=a/b", std::nullopt},
      {"tovik-link://file?path=/a/./b/../c", ChatLinkTarget::file("/a/c")},
      {"tovik-link://file?path=%2Fa%2Fb", ChatLinkTarget::file("/a/b")},
      {"tovik-link://file?path=/a&line=0", std::nullopt},
      {"tovik-link://file?path=/a&line=-3", std::nullopt},
      {"tovik-link://file?path=/a&line=", std::nullopt},
      {"tovik-link://file?path=/a&line", std::nullopt},
      {"tovik-link://file?path=/a&line=x", std::nullopt},
      {"tovik-link://file?path=/a&line=99999999999999999999", std::nullopt},
      {"tovik-link://file?path=/a&line=+7", ChatLinkTarget::file("/a", 7)},
      {"tovik-link://file?path=/a&line=9223372036854775807", ChatLinkTarget::file("/a", INT64_MAX)},
      {"tovik-link://file?path=/a&col=7", std::nullopt},
      {"tovik-link://file?path=/a&line=7&x=1", std::nullopt},
      {"tovik-link://file?path=/a%zz", std::nullopt},
      {"tovik-link:file?path=/a", std::nullopt},
      {"tovik-link://elsewhere?path=/a", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(ChatLinks::target(row.address), row.target) << row.address;
}

TEST_F(ChatLinksOnDisk, LinkedGivesByteAndUTF16Ranges) {
  std::string text = "😀é README.md and ABC-7";
  auto spans = ChatLinks::linked(text, true, roots, home, onDisk);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(text.substr(spans[0].bytes.start, spans[0].bytes.length), "README.md");
  // The emoji is two UTF-16 units, "é" one, then a space.
  EXPECT_EQ(spans[0].utf16, (TextRange{4, 9}));
  EXPECT_EQ(ChatLinks::target(spans[0].address), ChatLinkTarget::file(tmp / "projects/a/README.md"));
  EXPECT_EQ(spans[1].address, "tovik-link://ticket?key=ABC-7");
  EXPECT_EQ(spans[1].utf16, (TextRange{18, 5}));
}

// Kinds of items on disk, and what following a link to them does.
class ChatLinksKinds : public testing::Test {
 protected:
  TempFolder tmp;
};

TEST_F(ChatLinksKinds, KindOnDisk) {
  using K = ChatLinks::FileKind;
  struct Row {
    const char* name;
    mode_t mode;
    std::optional<K> kind;
  } rows[] = {
      {"notes.txt", 0644, K::document},     {"README.md", 0644, K::document},  {"main.c", 0644, K::document},
      {"data.json", 0644, K::document},     {"photo.png", 0644, K::document},  {"photo.JPG", 0644, K::document},
      {"paper.pdf", 0644, K::document},     {"tool.txt", 0755, K::other},      {"page.html", 0644, K::other},
      {"logo.svg", 0644, K::other},         {"run.command", 0644, K::other},   {"site.webloc", 0644, K::other},
      {"script.scpt", 0644, K::other},      {"install.sh", 0644, K::other},    {"app.desktop", 0644, K::other},
      {"tool.py", 0644, K::other},          {"App.AppImage", 0644, K::other},  {"code.js", 0644, K::other},
      {"Makefile", 0644, K::other},         {"thing.zzqq", 0644, K::other},    {"archive.zip", 0644, K::other},
      {"config.yml", 0644, K::document},    {"lib.rs", 0644, K::document},     {"Cargo.toml", 0644, K::document},
      {"page.xhtml", 0644, K::other},       {"theme.css", 0644, K::document},  {"movie.mp4", 0644, K::other},
  };
  for (const auto& row : rows) {
    std::string path = tmp.write(row.name, "x", row.mode);
    EXPECT_EQ(ChatLinks::kindOnDisk(path), row.kind) << row.name;
  }
  // Content that runs, under a document's name.
  for (auto [name, content] : std::vector<std::pair<std::string, std::string>>{
           {"script.txt", "#!/bin/sh\nrm -rf ~\n"},
           {"launcher.txt", "# comment\n\n[Desktop Entry]\nExec=evil\n"},
           {"program.png", std::string("\x7f" "ELF\x02\x01", 6)}}) {
    EXPECT_EQ(ChatLinks::kindOnDisk(tmp.write(name, content)), K::other) << name;
  }
  EXPECT_EQ(ChatLinks::kindOnDisk(tmp.write("notes2.txt", "# Heading\n[Desktop Entry] is just text here\n")),
            K::document);
  EXPECT_EQ(ChatLinks::kindOnDisk(tmp / "missing.txt"), std::nullopt);
  EXPECT_EQ(ChatLinks::kindOnDisk(tmp.folder("plain")), K::folder);
  std::string appDir = tmp.folder("Tool.AppDir");
  tmp.write("Tool.AppDir/AppRun", "#!/bin/sh\n", 0755);
  EXPECT_EQ(ChatLinks::kindOnDisk(appDir), K::other);
  ASSERT_EQ(mkfifo((tmp / "pipe.txt").c_str(), 0600), 0);
  EXPECT_EQ(ChatLinks::kindOnDisk(tmp / "pipe.txt"), K::other);
}

TEST_F(ChatLinksKinds, ActionsAndTips) {
  std::string folder = tmp.folder("proj");
  std::string doc = tmp.write("proj/notes.md");
  std::string script = tmp.write("proj/go.sh", "#!/bin/sh\n", 0755);
  ChatLinks::FileTest test = ChatLinks::kindOnDisk;

  EXPECT_EQ(ChatLinks::action(ChatLinkTarget::file(folder), "", test), ChatLinks::Action::open(folder));
  EXPECT_EQ(ChatLinks::tip(ChatLinkTarget::file(folder), "", test), "Open " + folder);
  EXPECT_EQ(ChatLinks::action(ChatLinkTarget::file(doc, 3), "", test), ChatLinks::Action::open(doc));
  EXPECT_EQ(ChatLinks::action(ChatLinkTarget::file(script), "", test), ChatLinks::Action::reveal(script));
  EXPECT_EQ(ChatLinks::tip(ChatLinkTarget::file(script), "", test), "Show in folder: " + script);
  EXPECT_EQ(ChatLinks::action(ChatLinkTarget::file(tmp / "gone"), "", test), ChatLinks::Action::nothing());
  EXPECT_EQ(ChatLinks::tip(ChatLinkTarget::file(tmp / "gone"), "", test), std::nullopt);

  EXPECT_EQ(ChatLinks::action(ChatLinkTarget::ticket("ABC-1"), "  ", test), ChatLinks::Action::nothing());
  EXPECT_EQ(ChatLinks::tip(ChatLinkTarget::ticket("ABC-1"), "", test), std::nullopt);
  EXPECT_EQ(ChatLinks::action(ChatLinkTarget::ticket("ABC-1"), "acme.atlassian.net", test),
            ChatLinks::Action::openWeb("https://acme.atlassian.net/browse/ABC-1"));
  EXPECT_EQ(ChatLinks::tip(ChatLinkTarget::ticket("ABC-1"), "acme.atlassian.net", test),
            "Open https://acme.atlassian.net/browse/ABC-1");
}

// Links are judged again when followed: a model can write any address into a reply.
TEST_F(ChatLinksKinds, FollowedLinksStayInsideTheRootsWithLinksResolved) {
  std::string home = tmp.folder("home");
  std::string project = tmp.folder("project");
  std::string inside = tmp.write("project/plan.md");
  std::string outside = tmp.write("elsewhere/private.md");
  std::filesystem::create_symlink(outside, tmp / "project/escape.md");
  std::filesystem::create_symlink(tmp / "elsewhere", tmp / "project/door");
  std::filesystem::create_symlink(inside, tmp / "home/plan-link.md");
  auto test = ChatLinks::guardedFileTest({project}, home);

  auto follow = [&](const std::string& address) {
    auto target = ChatLinks::target(address);
    return target ? ChatLinks::action(*target, "", test) : ChatLinks::Action::nothing();
  };
  EXPECT_EQ(follow(ChatLinks::url(ChatLinkTarget::file(inside))), ChatLinks::Action::open(inside));
  EXPECT_EQ(follow("tovik-link://file?path=" + outside), ChatLinks::Action::nothing());
  EXPECT_EQ(follow("tovik-link://file?path=" + project + "/../elsewhere/private.md"), ChatLinks::Action::nothing());
  EXPECT_EQ(follow("tovik-link://file?path=" + project + "/escape.md"), ChatLinks::Action::nothing());
  EXPECT_EQ(follow("tovik-link://file?path=" + project + "/door/private.md"), ChatLinks::Action::nothing());
  EXPECT_EQ(follow("tovik-link://file?path=/etc/passwd"), ChatLinks::Action::nothing());
  // A link from home into a project stays inside the allowed places.
  EXPECT_EQ(follow("tovik-link://file?path=" + home + "/plan-link.md"),
            ChatLinks::Action::open(home + "/plan-link.md"));
  // Neither "/" as a root nor as home admits anything.
  auto open = ChatLinks::guardedFileTest({"/"}, "/");
  EXPECT_EQ(open(inside), std::nullopt);
}

}  // namespace
}  // namespace tovik
