#include "TovikKit/transcript/DesktopFileOpener.h"
#include "TovikKit/transcript/PathChecks.h"
#include "TovikKit/transcript/PreviewFolder.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "TempFolder.h"

namespace tovik {
namespace {

using testing_support::TempFolder;

TEST(PathChecks, AnswersFromMemoryForFiveSeconds) {
  TempFolder tmp;
  PathChecks::Clock::time_point now{};
  PathChecks checks(PathChecks::Options{[&] { return now; }});
  std::string path = tmp / "later.txt";

  EXPECT_FALSE(checks.exists(path));
  tmp.write("later.txt");
  now += std::chrono::milliseconds(4999);
  EXPECT_FALSE(checks.exists(path)) << "fresh answer comes from memory";
  now += std::chrono::milliseconds(1);
  EXPECT_TRUE(checks.exists(path)) << "an answer 5 seconds old is taken again";
  std::filesystem::remove(path);
  EXPECT_TRUE(checks.exists(path));
  EXPECT_TRUE(checks.exists(tmp.path().string())) << "folders exist too";
}

TEST(PathChecks, EmptiesItsMemoryPastFourThousandAnswers) {
  TempFolder tmp;
  PathChecks::Clock::time_point now{};
  PathChecks checks(PathChecks::Options{[&] { return now; }});
  std::string watched = tmp / "watched.txt";
  EXPECT_FALSE(checks.exists(watched));
  tmp.write("watched.txt");
  for (int i = 0; i < 3999; ++i) checks.exists(tmp / ("none-" + std::to_string(i)));
  // 4,000 answers held: not yet past the limit, so the stale "no" stays.
  checks.exists(tmp / "one-more");
  EXPECT_FALSE(checks.exists(watched));
  // 4,001 answers: the next disk check empties the memory before storing its own answer.
  checks.exists(tmp / "and-another");
  EXPECT_TRUE(checks.exists(watched));
}

// A disk that answers some paths at once and holds others, as a mount whose server went away
// holds every stat under it.
struct HeldDisk {
  std::mutex mutex;
  std::condition_variable let;
  bool released = false;
  int inside = 0;
  int mostInside = 0;

  bool ask(const std::string& path) {
    if (!path.starts_with("/held/")) return path.starts_with("/here/");
    std::unique_lock lock(mutex);
    mostInside = std::max(mostInside, ++inside);
    let.wait(lock, [&] { return released; });
    --inside;
    return true;
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    let.notify_all();
  }
};

bool answersWithin(PathChecks& checks, const std::string& path, bool wanted) {
  for (int i = 0; i < 500; ++i) {
    if (checks.exists(path) == wanted) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(PathChecks, AStatThatNeverReturnsIsNotWaitedOn) {
  auto disk = std::make_shared<HeldDisk>();
  // Read by the asking threads, which may outlive the test.
  auto now = std::make_shared<std::atomic<PathChecks::Clock::time_point>>();
  PathChecks checks(
      PathChecks::Options{[now] { return now->load(); }, [disk](const std::string& p) { return disk->ask(p); }});

  EXPECT_TRUE(checks.exists("/here/known")) << "a disk that answers is waited for";
  // Each of these returns although its stat never does: the words stay plain meanwhile.
  for (int i = 0; i < 3 * PathChecks::kMaxAskers; ++i)
    EXPECT_FALSE(checks.exists("/held/" + std::to_string(i) + "/file.txt")) << i;
  EXPECT_FALSE(checks.exists("/held/0/file.txt")) << "asked again, still not waited on";
  {
    std::lock_guard lock(disk->mutex);
    EXPECT_LE(disk->mostInside, PathChecks::kMaxAskers) << "one thread per stuck path without end";
  }
  // What was known stays known while the disk is stuck, even once it is old.
  now->store(now->load() + std::chrono::seconds(6));
  EXPECT_TRUE(checks.exists("/here/known"));

  // Once the mount answers, every path held gets its answer.
  disk->release();
  EXPECT_TRUE(answersWithin(checks, "/held/0/file.txt", true));
  EXPECT_TRUE(answersWithin(checks, "/held/" + std::to_string(3 * PathChecks::kMaxAskers - 1) + "/file.txt", true));
  EXPECT_TRUE(answersWithin(checks, "/here/new", true)) << "a path asked after the mount came back";
}

TEST(PreviewFolder, PrivateFolderUnderTheRuntimeFolder) {
  TempFolder tmp;
  std::string runtime = tmp.folder("run");
  chmod(runtime.c_str(), 0700);
  std::filesystem::path made;
  {
    PreviewFolder previews(PreviewFolder::Options{runtime, tmp / "cache"});
    auto path = previews.path();
    ASSERT_TRUE(path) << path.error().message();
    made = *path;
    EXPECT_EQ(made, std::filesystem::path(runtime) / "tovik-memory-previews");
    struct stat st{};
    ASSERT_EQ(lstat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    tmp.write("run/tovik-memory-previews/copy.png");
    tmp.write("run/tovik-memory-previews/sub/copy.txt");
  }
  // Emptied when the owner goes (the app quits); the folder itself stays.
  EXPECT_TRUE(std::filesystem::is_directory(made));
  EXPECT_TRUE(std::filesystem::is_empty(made));
}

TEST(PreviewFolder, FallsBackWhenTheRuntimeFolderIsMissingOrShared) {
  TempFolder tmp;
  std::string shared = tmp.folder("shared");
  chmod(shared.c_str(), 01777);
  for (std::optional<std::string> runtime : {std::optional<std::string>(""), std::optional<std::string>(shared),
                                             std::optional<std::string>(tmp / "missing")}) {
    PreviewFolder previews(PreviewFolder::Options{runtime, tmp / "cache/deep"});
    auto path = previews.path();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, std::filesystem::path(tmp / "cache/deep") / "tovik-memory-previews");
    struct stat st{};
    ASSERT_EQ(lstat((tmp / "cache").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "made parents are private";
  }
}

TEST(PreviewFolder, RefusesALinkAndNarrowsAWideFolder) {
  TempFolder tmp;
  std::string runtime = tmp.folder("run");
  chmod(runtime.c_str(), 0700);
  std::string elsewhere = tmp.folder("elsewhere");
  std::filesystem::create_symlink(elsewhere, std::filesystem::path(runtime) / "tovik-memory-previews");
  {
    PreviewFolder previews(PreviewFolder::Options{runtime, std::nullopt});
    auto path = previews.path();
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error(), std::errc::operation_not_permitted);
  }
  std::filesystem::remove(std::filesystem::path(runtime) / "tovik-memory-previews");
  std::string wide = tmp.folder("run/tovik-memory-previews");
  chmod(wide.c_str(), 0777);
  tmp.write("run/tovik-memory-previews/leftover.txt");
  PreviewFolder previews(PreviewFolder::Options{runtime, std::nullopt});
  ASSERT_TRUE(previews.path());
  struct stat st{};
  ASSERT_EQ(lstat(wide.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(std::filesystem::exists(wide + "/leftover.txt")) << "copies of an unclean earlier run are cleared";
}

// Stand-ins for gdbus and xdg-open: scripts that record their arguments, one per line.
class DesktopFileOpenerTest : public testing::Test {
 protected:
  void SetUp() override {
    log = tmp / "calls.log";
    dbus = fakeProgram("fake-gdbus", dbusExit);
    opener = fakeProgram("fake-open", 0);
    tmp.folder("place");
  }

  std::string fakeProgram(const std::string& name, int exitCode) {
    return tmp.write(name,
                     "#!/bin/sh\n{ echo \"" + name + "\"; for a in \"$@\"; do echo \"[$a]\"; done; } >> '" + log +
                         "'\nexit " + std::to_string(exitCode) + "\n",
                     0755);
  }

  std::string calls() { return TempFolder::readAll(log); }
  // What the stand-ins recorded once `done` holds of it, or after ten seconds.
  std::string callsOnce(const std::function<bool(const std::string&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::filesystem::exists(log) && done(calls())) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::filesystem::exists(log) ? calls() : std::string();
  }
  std::string callsOnceEqual(const std::string& expected) {
    return callsOnce([&](const std::string& c) { return c == expected; });
  }

  DesktopFileOpener::Options options() {
    DesktopFileOpener::Options o;
    o.dbusCaller = dbus;
    o.opener = opener;
    return o;
  }

  TempFolder tmp;
  int dbusExit = 0;
  std::string log, dbus, opener;
};

TEST_F(DesktopFileOpenerTest, RevealsThroughTheFileManager) {
  std::string item = tmp.write("place/it's a \"file\".txt");
  { DesktopFileOpener(options()).reveal(item); }
  std::string expectedURI = "file://" + tmp.path().string() + "/place/it%27s%20a%20%22file%22.txt";
  const std::string expected = "fake-gdbus\n[call]\n[--session]\n[--timeout]\n[5]\n[--dest]\n"
                               "[org.freedesktop.FileManager1]\n[--object-path]\n[/org/freedesktop/FileManager1]\n"
                               "[--method]\n[org.freedesktop.FileManager1.ShowItems]\n[['" + expectedURI + "']]\n[]\n";
  EXPECT_EQ(callsOnceEqual(expected), expected);
}

TEST_F(DesktopFileOpenerTest, OpensTheFolderWhenTheFileManagerCallFails) {
  std::filesystem::remove(dbus);
  dbus = fakeProgram("fake-gdbus", 1);
  std::string item = tmp.write("place/a.txt");
  { DesktopFileOpener(options()).reveal(item); }
  const std::string opened = "fake-open\n[" + tmp / "place" + "]\n";
  EXPECT_TRUE(callsOnce([&](const std::string& c) { return c.ends_with(opened); }).ends_with(opened)) << calls();
}

TEST_F(DesktopFileOpenerTest, OpensOnlyDocumentsAndFolders) {
  std::string doc = tmp.write("place/notes.md");
  std::string script = tmp.write("place/run.sh", "#!/bin/sh\n", 0644);
  std::filesystem::create_symlink(script, tmp / "place/innocent.md");
  {
    DesktopFileOpener desktop(options());
    desktop.open(doc);
  }
  EXPECT_EQ(callsOnceEqual("fake-open\n[" + doc + "]\n"), "fake-open\n[" + doc + "]\n");
  std::filesystem::remove(log);
  {
    DesktopFileOpener desktop(options());
    desktop.open(tmp / "place/innocent.md");
  }
  // The link's real target is a script: it is only shown.
  EXPECT_TRUE(callsOnce([](const std::string& c) { return c.ends_with("[]\n"); }).starts_with("fake-gdbus\n"))
      << calls();
  EXPECT_EQ(calls().find("fake-open"), std::string::npos);
  std::filesystem::remove(log);
  {
    DesktopFileOpener desktop(options());
    desktop.open(tmp / "place/missing.md");
    desktop.openAddress("javascript:alert(1)");
    desktop.openAddress("file:///etc/passwd");
  }
  EXPECT_FALSE(std::filesystem::exists(log));
  {
    DesktopFileOpener desktop(options());
    desktop.openAddress("https://acme.atlassian.net/browse/ABC-1");
  }
  EXPECT_EQ(callsOnceEqual("fake-open\n[https://acme.atlassian.net/browse/ABC-1]\n"),
            "fake-open\n[https://acme.atlassian.net/browse/ABC-1]\n");
}

// An opener that runs the application in the foreground until the user closes it: neither
// opening nor letting the opener go waits for it.
TEST_F(DesktopFileOpenerTest, NothingWaitsForTheOpenedApplication) {
  const std::string pidFile = tmp / "editor.pid";
  const std::string editor = tmp.write("fake-editor", "#!/bin/sh\necho $$ > '" + pidFile + ".part'; mv '" + pidFile +
                                                          ".part' '" + pidFile + "'\nexec sleep 60\n", 0755);
  DesktopFileOpener::Options o = options();
  o.opener = editor;
  const std::string doc = tmp.write("place/notes.md");
  const auto before = std::chrono::steady_clock::now();
  { DesktopFileOpener(o).open(doc); }
  const auto took = std::chrono::steady_clock::now() - before;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(pidFile) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(std::filesystem::exists(pidFile));
  const pid_t editorPid = std::stoi(TempFolder::readAll(pidFile));
  EXPECT_EQ(::kill(editorPid, 0), 0) << "the application still runs after the opener went";
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_EQ(::getsid(editorPid), editorPid) << "it runs in a session of its own";
  ::kill(editorPid, SIGKILL);
}

}  // namespace
}  // namespace tovik
