// The global talk key's press rules on a fake clock: tap under 0.3 s, hold at the 0.31 s
// check, nothing between; and what a tap and a hold do to the panel and the voice.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "TovikKit/shell/HotKeyPress.h"
#include "TovikKit/shell/TalkKey.h"

namespace tovik {
namespace {

using testing::FakeClock;

// One step of a press sequence: at time `at` (seconds after the start), the key goes down
// ('d') or up ('u'), or only time passes ('.').
struct Step {
  char what;
  double at;
};

struct PressCase {
  const char* name;
  std::vector<Step> steps;
  std::string heard;  // the hooks called, in order
};
void PrintTo(const PressCase& c, std::ostream* out) { *out << c.name; }


class HotKeyPressRules : public ::testing::TestWithParam<PressCase> {};

TEST_P(HotKeyPressRules, TellTapsFromHolds) {
  FakeClock fake;
  std::string heard;
  const double start = fake.now();
  HotKeyPress press({.onTap = [&] { heard += "tap "; },
                     .onHoldBegan = [&] { heard += "hold "; },
                     .onHoldEnded = [&] { heard += "end "; }},
                    fake.clock(), fake.scheduler());
  for (const Step& step : GetParam().steps) {
    fake.advanceTo(start + step.at);
    if (step.what == 'd') press.keyDown();
    if (step.what == 'u') press.keyUp();
  }
  fake.advanceTo(start + 10);
  EXPECT_EQ(heard, GetParam().heard);
}

INSTANTIATE_TEST_SUITE_P(
    Presses, HotKeyPressRules,
    ::testing::Values(
        PressCase{"TapJustUnderThreshold", {{'d', 0}, {'u', 0.299}}, "tap "},
        PressCase{"HoldAtTheCheck", {{'d', 0}, {'.', 0.309}, {'.', 0.31}, {'u', 2}}, "hold end "},
        PressCase{"ReleaseAtThresholdBeforeCheckIsNothing", {{'d', 0}, {'u', 0.3}}, ""},
        PressCase{"ReleaseBetweenThresholdAndCheckIsNothing", {{'d', 0}, {'u', 0.305}}, ""},
        PressCase{"SecondPressKeepsTheFirstTime", {{'d', 0}, {'d', 0.2}, {'.', 0.31}, {'u', 0.4}},
                  "hold end "},
        PressCase{"SecondPressChecksDoNotStartTwice", {{'d', 0}, {'d', 0.05}, {'.', 0.5}, {'u', 0.6}},
                  "hold end "},
        PressCase{"ReleaseWithoutPress", {{'u', 0.1}}, ""},
        PressCase{"TwoTaps", {{'d', 0}, {'u', 0.1}, {'d', 0.2}, {'u', 0.3}}, "tap tap "},
        // The first press's check runs at 0.31, during the second press (0.2 s old): no hold.
        PressCase{"CheckOfAnEarlierPressDoesNotHoldALaterOne", {{'d', 0}, {'u', 0.1}, {'d', 0.11}, {'u', 0.4}},
                  "tap tap "}),
    [](const ::testing::TestParamInfo<PressCase>& info) { return std::string(info.param.name); });

TEST(HotKeyPress, ACheckAfterTheKeyIsGoneDoesNothing) {
  FakeClock fake;
  bool held = false;
  auto press = std::make_unique<HotKeyPress>(HotKeyPress::Hooks{.onHoldBegan = [&] { held = true; }},
                                             fake.clock(), fake.scheduler());
  press->keyDown();
  press.reset();
  fake.advanceTo(fake.now() + 1);
  EXPECT_FALSE(held);
}

struct TalkCase {
  const char* name;
  bool panelVisible;
  double releaseAt;
  std::string heard;
};
void PrintTo(const TalkCase& c, std::ostream* out) { *out << c.name; }


class TalkKeyActions : public ::testing::TestWithParam<TalkCase> {};

TEST_P(TalkKeyActions, TapTogglesAndHoldTalks) {
  FakeClock fake;
  std::string heard;
  TalkKey key({.togglePanel = [&] { heard += "toggle "; },
               .panelVisible = [&] { return GetParam().panelVisible; },
               .presentPanel = [&] { heard += "present "; },
               .talkPressed = [&] { heard += "talk "; },
               .talkReleased = [&] { heard += "released "; }},
              fake.clock(), fake.scheduler());
  const double start = fake.now();
  key.keyDown();
  fake.advanceTo(start + GetParam().releaseAt);
  key.keyUp();
  fake.advanceTo(start + 5);
  EXPECT_EQ(heard, GetParam().heard);
  EXPECT_FALSE(key.isTalking());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TalkKeyActions,
    ::testing::Values(TalkCase{"TapOnHiddenPanel", false, 0.1, "toggle "},
                      TalkCase{"TapOnVisiblePanel", true, 0.1, "toggle "},
                      TalkCase{"HoldShowsAHiddenPanelAndTalks", false, 1.0, "present talk released "},
                      TalkCase{"HoldKeepsAVisiblePanel", true, 1.0, "talk released "},
                      TalkCase{"LateReleaseBeforeCheck", false, 0.305, ""}),
    [](const ::testing::TestParamInfo<TalkCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovik
