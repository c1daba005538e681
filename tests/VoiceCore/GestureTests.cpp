/*
 * Feeds HeldKey and PressGesture made-up event times in seconds and checks what each call returns,
 * so the tests neither sleep nor read a clock. HeldKey is driven by a table: a parameterised test
 * plays a script's steps in order on one key and compares the result of each step. PressGesture is
 * called directly, mainly to pin down what happens around the threshold.
 */
#include <gtest/gtest.h>

#include "VoiceCore/HeldKey.h"
#include "VoiceCore/PressGesture.h"

namespace tovik {
namespace {

using Action = HeldKey::Action;
using Event = PressGesture::Event;

// One key event of a scripted sequence and what it must give.
struct Step {
  // repeat passes true as keyDown's first flag, ineligibleDown false as its second; a plain down
  // is a first press that may be tracked.
  enum Kind { down, repeat, ineligibleDown, timer, up } kind;
  double t;
  std::optional<Action> expected;
};

struct Script {
  const char* name;
  std::vector<Step> steps;
};

class HeldKeyScripts : public ::testing::TestWithParam<Script> {};

TEST_P(HeldKeyScripts, GivesTheExpectedActions) {
  // A new key for each script, so no state carries over. With 0.3 as the threshold, a timer at
  // 10.31 after a down at 10.0 starts talking, one at 10.2 gives nothing.
  HeldKey key(0.3);
  for (const auto& step : GetParam().steps) {
    std::optional<Action> got;
    switch (step.kind) {
      case Step::down: got = key.keyDown(false, true, step.t); break;
      case Step::repeat: got = key.keyDown(true, true, step.t); break;
      case Step::ineligibleDown: got = key.keyDown(false, false, step.t); break;
      case Step::timer: got = key.timerFired(step.t); break;
      case Step::up: got = key.keyUp(step.t); break;
    }
    EXPECT_EQ(got, step.expected) << "at t=" << step.t;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, HeldKeyScripts,
    ::testing::Values(
        Script{"tapTypes", {{Step::down, 10.0, Action::swallow}, {Step::up, 10.1, Action::typeKey}}},
        Script{"holdTalks",
               {{Step::down, 10.0, Action::swallow},
                {Step::timer, 10.31, Action::startTalking},
                {Step::repeat, 10.5, Action::swallow},
                {Step::timer, 10.6, std::nullopt},
                {Step::up, 12.0, Action::stopTalking}}},
        Script{"longPressWithoutTickIsSwallowed",
               {{Step::down, 10.0, Action::swallow}, {Step::timer, 10.2, std::nullopt}, {Step::up, 10.4, Action::swallow}}},
        Script{"ineligiblePassesThrough",
               {{Step::ineligibleDown, 10.0, Action::passThrough}, {Step::up, 10.1, Action::passThrough}}},
        Script{"repeatWhileNotTrackingPassesThrough",
               {{Step::repeat, 10.0, Action::passThrough}, {Step::timer, 10.4, std::nullopt}}},
        Script{"tickExactlyAtThreshold",
               {{Step::down, 1.0, Action::swallow}, {Step::timer, 1.3, Action::startTalking}, {Step::up, 1.5, Action::stopTalking}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PressGesture, SecondPressKeepsTheFirstStart) {
  PressGesture g(0.3);
  g.press(1.0);
  g.press(1.2);
  EXPECT_EQ(g.release(1.4), std::nullopt);  // 0.4 s counted from the first press
  EXPECT_EQ(g.release(1.5), std::nullopt);  // nothing pending
}

TEST(PressGesture, BoundaryOfTheThreshold) {
  // 0.25, 2.0 and 2.25 are exact in binary floating point, so 2.25 - 2.0 is precisely the
  // threshold and no rounding decides the result.
  PressGesture g(0.25);
  g.press(2.0);
  EXPECT_EQ(g.release(2.25), std::nullopt);  // exactly the threshold, no tick: not a tap
  g.press(3.0);
  EXPECT_EQ(g.release(3.24), Event::tap);
  g.press(4.0);
  EXPECT_EQ(g.tick(4.25), Event::holdBegan);
  EXPECT_EQ(g.tick(4.5), std::nullopt);
  EXPECT_EQ(g.release(4.6), Event::holdEnded);
}

}  // namespace
}  // namespace tovik
