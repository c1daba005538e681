/*
 * These tests check file search, desktop application launching, the ordering of recognized screen
 * text and the limits on picture recognition. The search and launch tests build a throwaway folder
 * tree, point the platform functions at it through their options structs, and compare the result
 * with exact paths, arguments or messages. Launched programs are small shell scripts that leave
 * their arguments in a marker file, which the tests poll for because the launcher does not wait
 * for the program to end. The screen reader tests feed in hand-made lines or change the display
 * variables, and the recognition test feeds generated noise to the picture helper.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "BuiltinTools/LiveScreenReader.h"
#include "BuiltinTools/LiveSystem.h"
#include "BuiltinTools/PermissionMessages.h"
#include "PictureModule/PictureReading.h"
#include "Platform/DesktopApps.h"
#include "Platform/FileLocator.h"
#include "Platform/Subprocess.h"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each object owns one uniquely named folder and deletes it with its contents when it goes out of
// scope, even when an ASSERT leaves the test early.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "tovik-platform-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so it needs the writable buffer of a std::string,
    // and the resulting name is copied into m_path before that string goes away.
    m_path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    // The error_code overload reports a failed removal instead of throwing, since an exception
    // leaving a destructor would end the test program.
    fs::remove_all(m_path, ec);
  }
  const fs::path& path() const { return m_path; }
  // Parent folders are created as needed, so a nested relative path works on an empty tree.
  fs::path write(const std::string& relative, const std::string& content = "", bool executable = false) const {
    fs::path p = m_path / relative;
    fs::create_directories(p.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the content is on disk
    // before the path is returned; Linux refuses to execute a file that is still open for writing.
    std::ofstream(p) << content;
    if (executable) fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
    return p;
  }

 private:
  fs::path m_path;
};

// Polls every 20 ms until the condition holds or the limit passes.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last check counts a condition that came true during the final sleep, and means the
  // condition is tested at least once even with a zero limit.
  return done();
}

// A file that does not exist reads as an empty string, so a test can poll for a marker before the
// program has created it.
std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FileLocator, WalksTheHomeFolderShallowFirstWithoutHiddenEntries) {
  TempFolder home;
  home.write("Report.txt");
  home.write("deep/er/old-report.md");
  home.write("deep/notes.txt");
  home.write(".hidden/report-secret.txt");
  home.write(".report-dotfile");
  home.write("REPORTS/x.txt");
  platform::FileLocatorOptions options{home.path().string(), "none"};
  auto found = platform::findFiles("report", 10, options);
  ASSERT_TRUE(found);
  const std::string h = home.path().string();
  // Matching ignores case and looks at the entry's own name, folders included: REPORTS is found
  // but REPORTS/x.txt is not. The two shallow matches come before the one two folders down, and
  // both hidden report entries are left out.
  EXPECT_EQ(*found, (std::vector<std::string>{h + "/REPORTS", h + "/Report.txt", h + "/deep/er/old-report.md"}));
  // Three entries match, so a limit of 2 must cut the list; a limit of 0 gives an empty list, not
  // an error.
  EXPECT_EQ(platform::findFiles("report", 2, options)->size(), 2u);
  EXPECT_TRUE(platform::findFiles("report", 0, options)->empty());
  EXPECT_TRUE(platform::findFiles("nothing-like-this", 5, options)->empty());
}

TEST(FileLocator, UsesThePlocateIndexKeepingOnlyTheHomeFolder) {
  if (!platform::findExecutable("updatedb") || !platform::findExecutable("plocate")) GTEST_SKIP() << "plocate missing";
  TempFolder root;
  root.write("home/user/a+b report.txt");
  root.write("home/user/sub/REPORT-2.txt");
  root.write("home/user/other.txt");
  root.write("elsewhere/report.txt");
  fs::path db = root.path() / "index.db";
  // The index covers the whole temporary root, so it also holds elsewhere/report.txt, which the
  // search must drop because it lies outside home/user.
  auto made = platform::runProcess(*platform::findExecutable("updatedb"),
                                   {"--output", db.string(), "--database-root", root.path().string(),
                                    "--require-visibility", "no"},
                                   {});
  ASSERT_TRUE(made);
  ASSERT_EQ(made->status, 0) << made->output;
  // Made after the index: only a walk would find it.
  root.write("home/user/late-report.txt");
  platform::FileLocatorOptions options{(root.path() / "home/user").string(), "", db.string()};
  auto found = platform::findFiles("report", 10, options);
  ASSERT_TRUE(found);
  // Sorted here because this test fixes which files are found, not the order in which the index
  // yields them.
  std::sort(found->begin(), found->end());
  const std::string h = (root.path() / "home/user").string();
  EXPECT_EQ(*found, (std::vector<std::string>{h + "/a+b report.txt", h + "/sub/REPORT-2.txt"}));
  // Regular-expression marks in the query are taken literally.
  EXPECT_EQ(platform::findFiles("a+b", 10, options)->size(), 1u);
  // As a pattern this would match every name; as plain text it occurs in none.
  EXPECT_TRUE(platform::findFiles(".*", 10, options)->empty());
}

TEST(DesktopApps, SplitsExecLinesAndExpandsFieldCodes) {
  using V = std::vector<std::string>;
  // With no files to pass, %U vanishes entirely and leaves no empty argument behind.
  EXPECT_EQ(platform::execArguments("gedit %U", "Text", "", "/a.desktop"), V{"gedit"});
  // %c becomes the name, %i becomes two arguments (--icon and the icon name), %k the path of the
  // desktop file, and %% a single percent sign. The quotes keep the space in "/opt/My App/run"
  // inside one argument.
  EXPECT_EQ(platform::execArguments("\"/opt/My App/run\" --name=%c %i %k 100%%", "Mine", "mine", "/m.desktop"),
            (V{"/opt/My App/run", "--name=Mine", "--icon", "mine", "/m.desktop", "100%"}));
  // Inside double quotes a backslash escapes the quote and the dollar sign, and $HOME is handed on
  // as text, not expanded.
  EXPECT_EQ(platform::execArguments(R"(sh -c "echo \"hi\" \$HOME")", "x", "", ""), (V{"sh", "-c", "echo \"hi\" $HOME"}));
  // An unclosed quote or a blank line yields nullopt, so the caller gets no half-parsed command.
  EXPECT_EQ(platform::execArguments("broken \"quote", "x", "", ""), std::nullopt);
  EXPECT_EQ(platform::execArguments("  ", "x", "", ""), std::nullopt);
}

// Gives each test a fresh user folder and system folder of desktop entries: one that works, one
// whose program fails, one whose program does not exist and one marked hidden.
class DesktopAppsTest : public testing::Test {
 protected:
  void SetUp() override {
    marker = folder.path() / "launched";
    // The script writes its arguments at once, then stays alive for five seconds, well past the
    // 500 ms watch time, so a launch that succeeds is one whose program is still running.
    script = folder.write("bin/recorder", "#!/bin/sh\necho \"$@\" > '" + marker.string() + "'\nsleep 5\n", true);
    // Exits with a non-zero status straight away, within the watch time, which is how a failed
    // start is recognized.
    failing = folder.write("bin/failing", "#!/bin/sh\nexit 3\n", true);
    folder.write("user/applications/recorder.desktop",
                 "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script.string() + " --from %c %U\n");
    folder.write("user/applications/broken.desktop",
                 "[Desktop Entry]\nType=Application\nName=Broken App\nExec=" + failing.string() + "\n");
    folder.write("user/applications/gone.desktop", "[Desktop Entry]\nType=Application\nName=Gone\nExec=/no/such/x\n");
    folder.write("user/applications/hidden.desktop",
                 "[Desktop Entry]\nType=Application\nName=Secret\nHidden=true\nExec=" + script.string() + "\n");
    // A system entry of the same id is shadowed by the user's.
    folder.write("system/applications/recorder.desktop",
                 "[Desktop Entry]\nType=Application\nName=Recorder\nExec=/bin/false\n");
    // Order matters: the user folder comes first, so its recorder.desktop wins over the system
    // one, which would run /bin/false.
    options.folders = {(folder.path() / "user/applications").string(), (folder.path() / "system/applications").string()};
    options.watchFor = 500ms;
  }

  TempFolder folder;
  fs::path marker, script, failing;
  platform::DesktopAppsOptions options;
};

TEST_F(DesktopAppsTest, LaunchesAnApplicationByNameDetached) {
  auto app = platform::findApplication("recorder", options);
  ASSERT_TRUE(app);
  // The lower-case query finds "Recorder", %c expands to that name and %U drops out. The script's
  // path shows that the user's entry was chosen.
  EXPECT_EQ(app->argv, (std::vector<std::string>{script.string(), "--from", "Recorder"}));
  LiveAppLauncher launcher(options);
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(launcher.launchApp("Recorder", {}));
  // It returns while the program still runs, and the program got its arguments.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // The whole content is compared, so a marker that the shell has created but not yet filled does
  // not count as done.
  EXPECT_TRUE(waitFor([&] { return readFile(marker) == "--from Recorder\n"; }));
}

TEST_F(DesktopAppsTest, ReportsMissingAndFailingApplications) {
  LiveAppLauncher launcher(options);
  // In order: no such entry, a program that exits with 3, a missing executable and a hidden entry.
  // They share one message, which repeats the name as it was asked for.
  for (const char* name : {"Nothing Here", "Broken App", "Gone", "Secret"}) {
    auto launched = launcher.launchApp(name, {});
    ASSERT_FALSE(launched) << name;
    EXPECT_EQ(launched.error(),
              ToolError::failed(std::string("Couldn't open ") + name + ". Check that the application is installed."));
  }
}

TEST_F(DesktopAppsTest, OpensAddressesWithTheDesktopOpener) {
  auto opener = options;
  // The recorder stands in for the desktop's opener, so the marker shows that the address arrives
  // unchanged as its only argument.
  opener.opener = script.string();
  ASSERT_TRUE(LiveAppLauncher(opener).openURL("https://example.com/a?b=1", {}));
  EXPECT_TRUE(waitFor([&] { return readFile(marker) == "https://example.com/a?b=1\n"; }));
  opener.opener = failing.string();
  auto failed = LiveAppLauncher(opener).openURL("https://example.com/", {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), ToolError::failed("Couldn't open https://example.com/."));
}

TEST(LiveScreenReader, OrdersLinesTopToBottomThenLeftToRight) {
  using L = platform::RecognizedLine;
  // The second field is the height, larger being further up, and the third is the horizontal
  // position. "right" at 0.800 and "left" at 0.805 are close enough to share a row, so 0.1 comes
  // before 0.6; the line with empty text is dropped.
  EXPECT_EQ(LiveScreenReader::orderedText({L{"right", 0.800, 0.6}, L{"bottom", 0.2, 0.1}, L{"left", 0.805, 0.1},
                                           L{"", 0.5, 0.0}, L{"top", 0.9, 0.5}}),
            "top\nleft\nright\nbottom");
  // A gap of 0.02 is already enough for separate rows, so "upper" comes first although it lies
  // further right.
  EXPECT_EQ(LiveScreenReader::orderedText({L{"lower", 0.50, 0.1}, L{"upper", 0.52, 0.9}}), "upper\nlower");
  EXPECT_EQ(LiveScreenReader::orderedText({}), "");
}

TEST(LiveScreenReader, SaysSoWhenTheScreenCannotBeCaptured) {
  // No display at all; then a Wayland session that also offers XWayland.
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  for (const char* display : {"", ":99"}) {
    // The empty name leaves both variables unset, which is why that case has to run before the one
    // that sets them.
    if (*display) {
      ::setenv("DISPLAY", display, 1);
      ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    }
    auto text = LiveScreenReader().frontWindowText({});
    ASSERT_FALSE(text) << display;
    EXPECT_EQ(text.error(), ToolError::failed(PermissionMessages::screenRecording)) << display;
  }
}

// Screen text is recognised in the picture helper: what a captured window holds costs the
// helper its limits, never the program, and the answer read back is bounded.
TEST(ScreenText, RecognitionStaysWithinTheHelpersLimits) {
  // A captured window of grey noise at the scale screen reading uses.
  const int width = 2432, height = 1552;
  // One byte per pixel, 2432 × 1552 = 3,774,464 in all: well over the 1,000,000 pixels allowed in
  // one case, and one row short of the height + 1 claimed in another.
  std::string noise(static_cast<size_t>(width) * height, '\0');
  uint32_t seed = 12345;
  for (char& pixel : noise) {
    // The fixed seed makes the noise identical on every run; the unsigned arithmetic wraps, and
    // the top byte is used because the low bits of such a generator repeat quickly.
    seed = seed * 1664525u + 1013904223u;
    pixel = static_cast<char>(seed >> 24);
  }
  using Code = picture::Failure::Code;
  // A case passes if the failure is any of its listed codes; limits that are not named keep their
  // defaults.
  struct Case {
    const char* what;
    int width, height;
    std::string pixels;
    picture::WordsLimits limits;
    std::vector<Code> codes;
  } cases[] = {
      {"the time limit", width, height, noise, {.time = 700ms}, {Code::tooSlow}},
      // Ended by its address-space limit, at loading or at recognition.
      {"the memory limit", width, height, noise, {.memoryBytes = 40ull << 20, .time = 60s},
       {Code::unreadable, Code::tooSlow}},
      {"more pixels than allowed", width, height, noise, {.mostSourcePixels = 1'000'000}, {Code::tooManyPixels}},
      {"bytes that are not the size told", width, height + 1, noise, {}, {Code::notPicture}},
      {"no pixels", 0, 0, "", {}, {Code::notPicture}},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    auto lines = picture::greyLines(c.width, c.height, c.pixels, 144, c.limits);
    ASSERT_FALSE(lines.has_value()) << c.what;
    EXPECT_THAT(c.codes, ::testing::Contains(lines.error().code)) << c.what << ": " << lines.error().message;
    // The time limit, with a second's grace to answer, bounds every case.
    EXPECT_LT(std::chrono::steady_clock::now() - start, c.limits.time + 4s) << c.what;
  }
}

}  // namespace
}  // namespace tovik
