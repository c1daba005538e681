// The screen saver's signal on the test desktop's session bus closes the private-items gate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ShellTestSupport.h"
#include "TovikKit/memory/PrivateAccess.h"
#include "TovikKit/shell/ScreenLockWatch.h"
#include "support/desktop/TestDesktop.h"

namespace tovik {
namespace {

using testing::TestDesktop;
using testing::waitUntil;
using namespace std::chrono_literals;

void emitScreenSaver(const std::string& path, const std::string& interface, bool active) {
  const auto result = TestDesktop::run({"gdbus", "emit", "--session", "--object-path", path, "--signal",
                                        interface + ".ActiveChanged", active ? "true" : "false"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
}

TEST(ScreenLockWatch, ALockingScreenSaverClosesThePrivateItems) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  PrivateAccess gate([](const std::string&, std::function<void(bool)> done) { done(true); });
  ScreenLockWatch watch([&gate] { gate.lock(); });
  struct Row {
    const char* path;
    const char* interface;
  } rows[] = {{"/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
              {"/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"}};
  for (const Row& row : rows) {
    gate.unlock("test", [](bool) {});
    ASSERT_TRUE(gate.isOpen());
    // The screen saver going away unlocks nothing and closes nothing.
    emitScreenSaver(row.path, row.interface, false);
    EXPECT_FALSE(waitUntil([&] { return !gate.isOpen(); }, 500ms)) << row.interface;
    emitScreenSaver(row.path, row.interface, true);
    EXPECT_TRUE(waitUntil([&] { return !gate.isOpen(); }, 5s)) << row.interface;
  }
}

// What moves for the eye alone rests while the screen saver is up and goes on when it goes.
TEST(ScreenLockWatch, TellsWhenTheScreenIsCoveredAndUncovered) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  ScreenLockWatch watch([] {});
  std::vector<bool> told;
  watch.onCovered([&told](bool covered) { told.push_back(covered); });
  for (const char* name : {"freedesktop", "gnome"}) {
    const std::string interface = std::string("org.") + name + ".ScreenSaver";
    const std::string path = std::string("/org/") + name + "/ScreenSaver";
    told.clear();
    emitScreenSaver(path, interface, true);
    ASSERT_TRUE(waitUntil([&] { return told.size() == 1; }, 5s)) << name;
    EXPECT_TRUE(told.back()) << name;
    emitScreenSaver(path, interface, false);
    ASSERT_TRUE(waitUntil([&] { return told.size() == 2; }, 5s)) << name;
    EXPECT_FALSE(told.back()) << name;
  }
}

}  // namespace
}  // namespace tovik
