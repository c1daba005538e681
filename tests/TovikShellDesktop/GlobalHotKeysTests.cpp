// The global keys as X11 grabs on the test desktop's X server, pressed with xdotool (XTEST),
// as a person would press them in another program.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "TovikKit/shell/GlobalHotKeys.h"
#include "TovikKit/shell/HotKeyPreset.h"
#include "support/desktop/TestDesktop.h"

namespace tovik {
namespace {

using Slot = GlobalHotKeys::Slot;
using testing::TestDesktop;
using testing::waitUntil;
using namespace std::chrono_literals;

class GlobalHotKeysTest : public ::testing::Test {
 protected:
  void SetUp() override { TOVIK_REQUIRE_TEST_DESKTOP(); }

  // Registers a slot that records "<name>+" on press and "<name>-" on release.
  bool listen(GlobalHotKeys& keys, Slot slot, std::uint32_t keyCode, std::uint32_t modifiers,
              const std::string& name) {
    return keys.registerKey(slot, keyCode, modifiers, [this, name] { heard += name + "+ "; },
                            [this, name] { heard += name + "- "; });
  }

  static void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ASSERT_EQ(TestDesktop::run(args).exitCode, 0);
  }

  bool hear(const std::string& expected) {
    waitUntil([&] { return heard == expected; }, 3s);
    return heard == expected;
  }

  std::string heard;
};

TEST_F(GlobalHotKeysTest, PresetKeyReachesPressAndRelease) {
  GlobalHotKeys keys;
  ASSERT_TRUE(keys.isAvailable());
  const HotKeyPreset panel = HotKeyPreset::fromStored("option-space");
  const CaptureKeyPreset capture = CaptureKeyPreset::fromStored("option-command-k");
  ASSERT_TRUE(listen(keys, Slot::panel, panel.keyCode(), panel.carbonModifiers(), "panel"));
  ASSERT_TRUE(listen(keys, Slot::capture, capture.keyCode(), capture.carbonModifiers(), "capture"));

  xdotool({"key", "alt+space"});
  EXPECT_TRUE(hear("panel+ panel- ")) << heard;
  heard.clear();
  xdotool({"key", "alt+super+k"});
  EXPECT_TRUE(hear("capture+ capture- ")) << heard;
  heard.clear();
  // Another combination of the same key is not ours.
  xdotool({"key", "ctrl+space"});
  testing::settle(300ms);
  EXPECT_EQ(heard, "");
}

TEST_F(GlobalHotKeysTest, NumLockAndCapsLockDoNotHideTheKey) {
  GlobalHotKeys keys;
  ASSERT_TRUE(listen(keys, Slot::panel, hotkeys::kSpaceKey, hotkeys::kControl, "panel"));
  xdotool({"key", "Num_Lock"});
  xdotool({"key", "ctrl+space"});
  EXPECT_TRUE(hear("panel+ panel- ")) << heard;
  heard.clear();
  xdotool({"key", "Caps_Lock"});
  xdotool({"key", "ctrl+space"});
  EXPECT_TRUE(hear("panel+ panel- ")) << heard;
  xdotool({"key", "Caps_Lock"});
  xdotool({"key", "Num_Lock"});
}

TEST_F(GlobalHotKeysTest, AHeldKeyIsOnePressAndOneRelease) {
  GlobalHotKeys keys;
  ASSERT_TRUE(listen(keys, Slot::panel, hotkeys::kSpaceKey, hotkeys::kOption, "panel"));
  xdotool({"keydown", "alt+space"});
  // Long enough for the server to repeat the key many times.
  testing::settle(1200ms);
  EXPECT_EQ(heard, "panel+ ");
  xdotool({"keyup", "space"});
  xdotool({"keyup", "alt"});
  EXPECT_TRUE(hear("panel+ panel- ")) << heard;
}

TEST_F(GlobalHotKeysTest, AKeyTakenByAnotherProgramFailsUntilItIsFree) {
  GlobalHotKeys other;
  ASSERT_TRUE(other.registerKey(Slot::panel, hotkeys::kSpaceKey, hotkeys::kOption, [] {}));
  GlobalHotKeys keys;
  EXPECT_FALSE(listen(keys, Slot::panel, hotkeys::kSpaceKey, hotkeys::kOption, "panel"));
  // A failed registration leaves none of its variants behind: the other program keeps the key.
  other.unregister(Slot::panel);
  EXPECT_TRUE(listen(keys, Slot::panel, hotkeys::kSpaceKey, hotkeys::kOption, "panel"));
  xdotool({"key", "alt+space"});
  EXPECT_TRUE(hear("panel+ panel- ")) << heard;
}

TEST_F(GlobalHotKeysTest, ReRegisteringOrUnregisteringASlotReleasesItsOldKey) {
  GlobalHotKeys keys;
  ASSERT_TRUE(listen(keys, Slot::panel, hotkeys::kSpaceKey, hotkeys::kOption, "old"));
  ASSERT_TRUE(listen(keys, Slot::panel, hotkeys::kSpaceKey, hotkeys::kControl, "new"));
  // The old combination is free for others again.
  GlobalHotKeys other;
  EXPECT_TRUE(other.registerKey(Slot::panel, hotkeys::kSpaceKey, hotkeys::kOption, [] {}));
  xdotool({"key", "ctrl+space"});
  EXPECT_TRUE(hear("new+ new- ")) << heard;
  heard.clear();
  keys.unregister(Slot::panel);
  xdotool({"key", "ctrl+space"});
  testing::settle(300ms);
  EXPECT_EQ(heard, "");
}

// Moved onto a key another program holds, the slot keeps the key it had: the panel still opens
// with it until one that works is picked.
TEST_F(GlobalHotKeysTest, AMoveOntoATakenKeyKeepsTheOldOne) {
  GlobalHotKeys other;
  ASSERT_TRUE(other.registerKey(Slot::panel, hotkeys::kSpaceKey, hotkeys::kControl, [] {}));
  GlobalHotKeys keys;
  ASSERT_TRUE(listen(keys, Slot::panel, hotkeys::kSpaceKey, hotkeys::kOption, "old"));
  EXPECT_FALSE(listen(keys, Slot::panel, hotkeys::kSpaceKey, hotkeys::kControl, "new"));
  xdotool({"key", "alt+space"});
  EXPECT_TRUE(hear("old+ old- ")) << heard;
  heard.clear();
  // Registered again with the same key, the slot keeps its grab and takes the new calls.
  ASSERT_TRUE(listen(keys, Slot::panel, hotkeys::kSpaceKey, hotkeys::kOption, "same"));
  xdotool({"key", "alt+space"});
  EXPECT_TRUE(hear("same+ same- ")) << heard;
}

TEST_F(GlobalHotKeysTest, WithoutAnXServerTheKeysAreOff) {
  const std::string display = std::getenv("DISPLAY");
  unsetenv("DISPLAY");
  GlobalHotKeys keys;
  setenv("DISPLAY", display.c_str(), 1);
  EXPECT_FALSE(keys.isAvailable());
  EXPECT_FALSE(keys.registerKey(Slot::panel, hotkeys::kSpaceKey, hotkeys::kOption, [] {}));
}

TEST(HotKeyPresets, StoredValuesAndFallbacks) {
  EXPECT_EQ(HotKeyPreset::fromStored("control-option-space").carbonModifiers(),
            hotkeys::kControl | hotkeys::kOption);
  EXPECT_EQ(HotKeyPreset::fromStored("nonsense").rawValue(), "option-space");
  EXPECT_FALSE(HotKeyPreset::fromRawValue("nonsense"));
  EXPECT_EQ(CaptureKeyPreset::fromStored("").rawValue(), "option-shift-space");
  EXPECT_EQ(CaptureKeyPreset::fromStored("option-command-k").keyCode(), hotkeys::kKKey);
  EXPECT_EQ(CaptureKeyPreset::fromStored("off").carbonModifiers(), 0u);
  std::vector<std::string> titles;
  for (const auto preset : CaptureKeyPreset::allCases()) titles.emplace_back(preset.title());
  EXPECT_EQ(titles, (std::vector<std::string>{"Alt+Shift+Space", "Ctrl+Shift+Space", "Alt+Super+K", "Off"}));
  for (const auto preset : HotKeyPreset::allCases()) {
    EXPECT_EQ(HotKeyPreset::fromRawValue(preset.rawValue()), preset);
  }
}

}  // namespace
}  // namespace tovik
