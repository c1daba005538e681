/*
 * Checks how a drawn face's eyes move, by calling timing functions with explicit moments in
 * seconds, so no test waits on a real clock or opens a window. A mood, a moment and the hovering,
 * asleep and reduced-motion flags go in; a pose of openness, gaze, widening, lift and bubble text
 * comes out. One long test joins the parts as a drawing loop would: it asks for the next change,
 * advances its own time to it, and compares the pose shown there with the last one. The last test
 * settles which pose differences are too small to count.
 */
#include "TovikKit/looks/EyeMotion.h"
#include "TovikKit/looks/FaceView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

namespace tovik {
namespace {

using M = AvatarMood;

TEST(EyeMotion, BlinkCurve) {
  struct Row { double t; double openness; };
  // Blinks start every 3.7 s from 0, last 0.16 s and bottom out at 0.08 rather than zero. The
  // second one, at 7.4, is double: its repeat starts at 7.688, so 7.768 is shut. The row at 4.028
  // lies 0.328 s after the blink at 3.7, where a repeat would be half closed, and so proves that
  // blink single.
  for (Row row : {Row{0, 1}, Row{0.04, 0.5}, Row{0.08, 0.08}, Row{0.12, 0.5}, Row{0.16, 1}, Row{0.2, 1},
                  Row{7.768, 0.08}, Row{4.028, 1}, Row{3.7 + 0.08, 0.08}}) {
    EXPECT_NEAR(EyeMotion::blink(row.t), row.openness, 1e-9) << row.t;
  }
}

TEST(EyeMotion, AsleepWinsOverEverything) {
  for (M mood : {M::idle, M::thinking, M::listening, M::speaking}) {
    for (bool rm : {false, true}) {
      // The first flag is hovering, the second asleep: hovering is on here too, so sleep must beat
      // it as well as the mood.
      EXPECT_EQ(EyeMotion::frame(mood, 12.3, true, true, rm), (EyeFrame{0.12, {0, 0.3}, 1, 0, ""}));
    }
  }
}

TEST(EyeMotion, ReducedMotionHoldsTheEyesStill) {
  EXPECT_EQ(EyeMotion::frame(M::listening, 5, false, false, true).widen, 1.1);
  // Hovering does not widen the eyes under reduced motion; without it the same hover gives 1.08.
  EXPECT_EQ(EyeMotion::frame(M::idle, 5, true, false, true).widen, 1);
  const char* bubbles[] = {".", "..", "..."};
  for (int i = 0; i < 3; ++i) {
    // The bubble gains a dot every 0.4 s; sampling at 0.1, 0.5 and 0.9 stays clear of the step
    // edges, where rounding could pick either text.
    const EyeFrame f = EyeMotion::frame(M::thinking, 0.1 + 0.4 * i, false, false, true);
    EXPECT_EQ(f.openness, 1);
    EXPECT_EQ(f.gaze, Gaze{});
    EXPECT_EQ(f.lift, 0);
    EXPECT_EQ(f.bubble, bubbles[i]);
  }
}

TEST(EyeMotion, MoodsOverTime) {
  // Idle blinks and wanders; hovered looks straight and wide.
  EXPECT_NEAR(EyeMotion::frame(M::idle, 0.08, false, false, false).openness, 0.08, 1e-9);
  // The moment 0.08 is the shut middle of a blink, so an openness of 1 shows that hovering
  // suppresses blinking.
  const EyeFrame hovered = EyeMotion::frame(M::idle, 0.08, true, false, false);
  EXPECT_EQ(hovered.openness, 1);
  EXPECT_EQ(hovered.widen, 1.08);
  EXPECT_EQ(hovered.gaze, Gaze{});
  EXPECT_EQ(EyeMotion::frame(M::listening, 3, false, false, false).widen, 1.12);
  EXPECT_NEAR(EyeMotion::frame(M::thinking, 0.05, false, false, false).openness, 0.08, 1e-9);
  // Steps of 13 ms over 40 s sample many phases of the motion, so the limits below are tested as
  // ranges, not at chosen peaks.
  for (double t = 0; t < 40; t += 0.013) {
    const EyeFrame thinking = EyeMotion::frame(M::thinking, t, false, false, false);
    EXPECT_LE(thinking.openness, 0.92);
    EXPECT_GE(thinking.gaze.dy, -0.67 - 1e-9);
    EXPECT_LE(thinking.gaze.dy, -0.43 + 1e-9);
    const EyeFrame speaking = EyeMotion::frame(M::speaking, t, false, false, false);
    EXPECT_GE(speaking.openness, 0.78);
    EXPECT_LE(speaking.openness, 1);
    EXPECT_EQ(speaking.gaze.dy, 0.05);
  }
}

TEST(EyeMotion, FaceClockCountsFromTheReferenceDateModuloAnHour) {
  EXPECT_EQ(faceClock(978307200.0), 0);
  // Five whole hours drop out and 12.5 s remain; both sides are exact in a double, so no tolerance
  // is needed.
  EXPECT_EQ(faceClock(978307200.0 + 3600 * 5 + 12.5), 12.5);
  EXPECT_GE(faceClock(0), 0);
}

TEST(EyeMotion, AFaceWakesOnlyWhenItsPoseCanChange) {
  struct Case {
    const char* name;
    AvatarMood mood;
    double t;
    bool hovering, asleep, reduced, bubble;
    // A delay in seconds counted from `t`, not a moment; empty means the face needs no wake of its
    // own.
    std::optional<double> next;
    // Wandering is reported apart from `next`, because the beat that moves the eyes is kept
    // outside the face's own timing.
    bool wanders;
  };
  using M = AvatarMood;
  // Each delay is the coming moment less `t`: from 1.0 to the shut middle at 3.78 is 2.78, and
  // from 3.8 to the end at 3.86 is 0.06. Busy moods wake on a fixed grid of thirtieths, so a wake
  // at 1.01 waits only until 31/30 and lateness does not add up. A bubble changes at multiples of
  // 0.4, hence 0.2 from 1.0 to 1.2.
  const std::vector<Case> cases = {
      // Between blinks the idle eyes wander at the beat; of its own, the next blink.
      {"idle between blinks: the next blink's shut middle", M::idle, 1.0, false, false, false, false, 2.78, true},
      {"idle just before a blink: its shut middle", M::idle, 3.65, false, false, false, false, 0.13, true},
      {"idle blinking: shut at its middle", M::idle, 3.75, false, false, false, false, 0.03, true},
      {"thinking, woken late", M::thinking, 1.01, false, false, false, false, 1.0 / 30 - 0.01, false},
      {"idle shut: open at the blink's end", M::idle, 3.8, false, false, false, false, 0.06, true},
      {"idle before the double blink's second", M::idle, 3.7 * 2 + 0.2, false, false, false, false, 0.168, true},
      {"idle hovered: wide and still", M::idle, 1.0, true, false, false, false, std::nullopt, false},
      {"asleep", M::idle, 1.0, false, true, false, false, std::nullopt, false},
      {"thinking", M::thinking, 1.0, false, false, false, false, 1.0 / 30, false},
      {"speaking", M::speaking, 1.0, false, false, false, false, 1.0 / 30, false},
      {"listening without a bubble holds still", M::listening, 1.0, false, false, false, false, std::nullopt, false},
      {"listening with its bubble", M::listening, 1.0, false, false, false, true, 0.2, false},
      {"reduced motion, idle", M::idle, 1.0, false, false, true, true, std::nullopt, false},
      {"reduced motion, thinking: only the bubble", M::thinking, 1.0, false, false, true, true, 0.2, false},
      {"reduced motion, speaking, no bubble", M::speaking, 1.0, false, false, true, false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    const auto next = EyeMotion::nextChange(c.mood, c.t, c.hovering, c.asleep, c.reduced, c.bubble);
    ASSERT_EQ(next.has_value(), c.next.has_value()) << c.name;
    if (next) {
      EXPECT_NEAR(*next, *c.next, 1e-9) << c.name;
    }
    EXPECT_EQ(EyeMotion::wanders(c.mood, c.hovering, c.asleep, c.reduced), c.wanders) << c.name;
  }
}

// A face woken only when `nextChange` says, a millisecond late each time as timers are, and
// at whole beats of another clock's phase, over six seconds of an idle face: each blink is
// two frames, shut from its middle to its end (the double one too), the eyes wander at every
// beat, and nothing else wakes it.
TEST(EyeMotion, AnIdleFaceWokenAtItsMomentsBlinksInTwoFramesAndWandersAtTheBeat) {
  // The phase must keep beats out of the shut spans (3.78 to 3.86, 7.48 to 7.56, 7.768 to 7.848).
  // A beat inside one would move the gaze of a shut face, add a drawn frame and upset the count of
  // shut frames.
  const double phase = 0.37;  // the beat's whole seconds fall here on the face's clock
  std::vector<std::pair<double, EyeFrame>> drawn;
  EyeFrame last = EyeMotion::shown(AvatarMood::idle, 3.0, false, false, false);
  int wakes = 0;
  int beats = 0;
  for (double t = 3.0; t < 9.0;) {
    // Gives the first beat after `t`: 3.37 from 3.0, then 4.37 from 3.371. Waking a millisecond
    // late puts `t` past the beat, so the same one is not found twice.
    const double nextBeat = std::floor(t - phase) + 1 + phase;
    const double own = t + *EyeMotion::nextChange(AvatarMood::idle, t, false, false, false, false) + 0.001;
    // Both wakes carry the same lateness, so the earlier one wins fairly. The loop tests `t`
    // before advancing it, which is why the beat at 9.37 still runs and is counted.
    const bool beat = nextBeat + 0.001 < own;
    t = beat ? nextBeat + 0.001 : own;
    beats += beat;
    ++wakes;
    const EyeFrame now = EyeMotion::shown(AvatarMood::idle, t, false, false, false);
    if (beat) {
      EXPECT_NE(now.gaze, last.gaze) << "the eyes stood still at the beat at " << t;
    }
    // Only a changed pose counts as a drawn frame; a wake that alters nothing shows up in `wakes`
    // alone.
    if (now != last) drawn.emplace_back(t, now);
    last = now;
  }
  int shut = 0;
  double openedAt = 0;
  for (size_t i = 0; i < drawn.size(); ++i) {
    const auto& [t, pose] = drawn[i];
    // Only the step from shut to open counts; later open frames come from wandering.
    const bool opened = i > 0 && pose.openness == 1 && drawn[i - 1].second.openness < 1;
    if (pose.openness < 1) {
      ++shut;
      EXPECT_EQ(pose.openness, EyeMotion::blink(3.7 + 0.08)) << "shut at the blink's floor";
      // The 3 ms tolerance takes in the millisecond of lateness.
      EXPECT_NEAR(*EyeMotion::intoBlink(t), 0.08, 0.003) << "shut at " << t;
    } else if (opened) {
      openedAt = t;
      EXPECT_FALSE(EyeMotion::intoBlink(t)) << "opened within the blink at " << t;
      // Inside a blink the time until one is zero, so a zero 10 ms earlier shows that the eyes
      // opened within 10 ms of the blink's end.
      EXPECT_NEAR(EyeMotion::untilBlink(t - 0.01), 0, 1e-12) << "opened late at " << t;
    }
  }
  EXPECT_EQ(shut, 3) << "blinks at 3.7 and 7.4, the second one doubled";
  // The last opening must follow the start of the double blink's repeat, so its first half alone
  // would not pass.
  EXPECT_GT(openedAt, 7.688);
  // Seven beats (3.37 to 9.37), three shut and three open frames, and nothing more.
  EXPECT_EQ(beats, 7);
  EXPECT_LE(wakes, 7 + 6);
}

// Busy and hovered faces are drawn as the curve says, at once.
TEST(EyeMotion, BusyFacesShowTheCurveItself) {
  // At 0.05 a blink is still closing, a part the two-frame idle blink leaves out, so a busy face
  // drawn that way would fail here.
  for (const double t : {0.05, 1.234, 2.5}) {
    EXPECT_EQ(EyeMotion::shown(AvatarMood::speaking, t, false, false, false),
              EyeMotion::frame(AvatarMood::speaking, t, false, false, false));
    EXPECT_EQ(EyeMotion::shown(AvatarMood::thinking, t, false, false, false),
              EyeMotion::frame(AvatarMood::thinking, t, false, false, false));
    EXPECT_EQ(EyeMotion::shown(AvatarMood::idle, t, true, false, false),
              EyeMotion::frame(AvatarMood::idle, t, true, false, false));
  }
}

TEST(LiveFace, PosesWithinAQuarterPixelLookTheSame) {
  const EyeFrame still{1, {0.1, 0.2}, 1, 0, {}};
  struct Case {
    const char* name;
    EyeFrame other;
    double size;
    bool same;
  };
  // A sideways drift of 0.08 moves the pupils about 0.08 × 2.3 = 0.18 pixels at size 38, under the
  // quarter pixel, but about 0.74 at size 152.
  const std::vector<Case> cases = {
      {"the same pose", still, 38, true},
      // The pupils of a 38-pixel face travel about 2.3 pixels either way.
      {"a drift under a quarter pixel", EyeFrame{1, {0.18, 0.2}, 1, 0, {}}, 38, true},
      {"the same drift on a face four times larger", EyeFrame{1, {0.18, 0.2}, 1, 0, {}}, 152, false},
      {"a blink", EyeFrame{0.08, {0.1, 0.2}, 1, 0, {}}, 38, false},
      {"a glance down", EyeFrame{1, {0.1, 0.4}, 1, 0, {}}, 38, false},
      {"widened eyes", EyeFrame{1, {0.1, 0.2}, 1.1, 0, {}}, 38, false},
      {"a lift", EyeFrame{1, {0.1, 0.2}, 1, 0.02, {}}, 38, false},
      {"a bubble", EyeFrame{1, {0.1, 0.2}, 1, 0, "z"}, 38, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LiveTovikFace::looksTheSame(still, c.other, c.size), c.same) << c.name;
    // The comparison must not depend on which pose is the older one.
    EXPECT_EQ(LiveTovikFace::looksTheSame(c.other, still, c.size), c.same) << c.name << ", the other way";
  }
}

}  // namespace
}  // namespace tovik
