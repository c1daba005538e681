/*
 * Checks text-art avatars from end to end: looking one up, the layout of its art, closing its
 * eyes, the frame drawn at a given time, and the mood chosen from the voice and the turn. Two
 * small helpers feed the tests, one fetching the art for an id and one cutting a single line out
 * of it. Blinks and frames are tables run through parameterized tests. The frame table takes its
 * expected art from the blinking call itself, so it checks when the eyes close, while the blink
 * table checks how.
 */
#include "TovikKit/looks/Avatar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace tovik {
namespace {

// Lines count from 0. On the last line find gives npos, and substr clamps the oversized length to
// the end. An index past the last line wraps to the start, since npos + 1 is 0, so callers must
// stay in range.
std::string line(std::string_view art, size_t index) {
  size_t start = 0;
  for (size_t i = 0; i < index; ++i) start = art.find('\n', start) + 1;
  return std::string(art.substr(start, art.find('\n', start) - start));
}

// An unknown id does not fail here: it yields the fallback avatar's art, so ids in the tables must
// be spelled exactly.
std::string artOf(std::string_view id) {
  return AvatarCatalog::avatar(id).art;
}

TEST(AvatarCatalog, LookupFallsBackToTheRobot) {
  ASSERT_EQ(AvatarCatalog::all().size(), 30u);
  EXPECT_EQ(AvatarCatalog::avatar("fish").name, "Finn");
  // Ids are case-sensitive: the capital F misses "fish" and gets the same fallback as an empty id.
  EXPECT_EQ(AvatarCatalog::avatar("Fish").name, "Bolt");
  EXPECT_EQ(AvatarCatalog::avatar("").name, "Bolt");
  EXPECT_EQ(AvatarCatalog::all().back().id, "cool");
}

TEST(AvatarCatalog, EveryArtFitsTheRoom) {
  for (const Avatar& a : AvatarCatalog::all()) {
    int lines = 0;
    size_t start = 0;
    for (;;) {
      const size_t end = a.art.find('\n', start);
      const std::string_view l = std::string_view(a.art).substr(start, end - start);
      EXPECT_LE(l.size(), 8u) << a.id;
      EXPECT_NE(l.back(), ' ') << a.id;
      ++lines;
      // Leaves only after counting, so a last line with no newline after it is measured too.
      if (end == std::string::npos) break;
      start = end + 1;
    }
    EXPECT_LE(lines, AvatarCatalog::maxLines) << a.id;
    EXPECT_EQ(AvatarCatalog::flushLeft(a.art), a.art) << a.id << " is flush already";
  }
}

TEST(AvatarCatalog, FlushLeft) {
  EXPECT_EQ(line(artOf("robot"), 1), "/|___|\\");
  EXPECT_EQ(line(artOf("robot"), 0), " [o_o]");
  EXPECT_EQ(line(artOf("wizard"), 0), "  /\\");
  EXPECT_EQ(line(artOf("fish"), 2), "><(o)>");
  // The empty middle line has no indent, so the common indent is 0 and nothing is cut.
  EXPECT_EQ(AvatarCatalog::flushLeft("  a\n\n  b"), "  a\n\n  b");
  EXPECT_EQ(AvatarCatalog::flushLeft(""), "");
  // A line of spaces counts as indented: the indents are 3 and 2, so 2 come off each and one space
  // remains.
  EXPECT_EQ(AvatarCatalog::flushLeft("   \n  x"), " \nx");
  EXPECT_EQ(AvatarCatalog::flushLeft("\tx\n  y"), "\tx\n  y");  // tabs are no spaces
}

TEST(AvatarCatalog, BuiltOnceFromManyThreads) {
  std::vector<std::thread> threads;
  std::vector<const Avatar*> seen(8);
  // The vector is sized beforehand and each thread writes only its own slot, so no lock is needed;
  // i is captured by value because the loop goes on changing it. Equal data pointers mean every
  // thread got the same list.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = AvatarCatalog::all().data(); });
  for (auto& t : threads) t.join();
  for (const Avatar* p : seen) EXPECT_EQ(p, seen.front());
}

struct BlinkRow {
  const char* id;
  size_t line;
  const char* closed;  // that line after blinking; nullptr: the art is unchanged
};

class Blinking : public ::testing::TestWithParam<BlinkRow> {};

TEST_P(Blinking, ClosesTheRightEyes) {
  const BlinkRow row = GetParam();
  const std::string art = artOf(row.id);
  const std::string blinked = AvatarMotion::blinking(art);
  if (!row.closed) {
    EXPECT_EQ(blinked, art);
    return;
  }
  EXPECT_EQ(line(blinked, row.line), row.closed);
  // Only that line changed.
  const size_t lines = size_t(std::ranges::count(art, '\n')) + 1;
  // The bound comes from the unblinked art, which keeps the line helper from wrapping round.
  for (size_t i = 0; i < lines; ++i) {
    if (i != row.line) {
      EXPECT_EQ(line(blinked, i), line(art, i)) << i;
    }
  }
}

// Rows with nullptr expect the art back untouched, and their line number is unused. The id becomes
// the test's name, so it must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Catalog, Blinking,
    ::testing::Values(BlinkRow{"robot", 0, " [-_-]"}, BlinkRow{"dog", 1, "/ - - \\"}, BlinkRow{"pig", 1, "(-  -)"},
                      BlinkRow{"star", 2, "( -_- )"}, BlinkRow{"bird", 1, "(->"}, BlinkRow{"fish", 2, "><(-)>"},
                      BlinkRow{"sun", 1, "- (-) -"}, BlinkRow{"mushroom", 0, " .---."},
                      BlinkRow{"sleepy", 2, "(  -  )"}, BlinkRow{"frog", 0, nullptr},
                      BlinkRow{"knight", 0, nullptr}, BlinkRow{"computer", 0, nullptr},
                      BlinkRow{"cool", 0, nullptr}),
    [](const auto& info) { return std::string(info.param.id); });

TEST(AvatarMotion, BlinkingOfOddArts) {
  EXPECT_EQ(AvatarMotion::blinking(""), "");
  EXPECT_EQ(AvatarMotion::blinking("oo"), "oo");              // adjacent circles are no pair, two are not one
  EXPECT_EQ(AvatarMotion::blinking("o o o"), "o o o");       // three eyes never qualify
  EXPECT_EQ(AvatarMotion::blinking("^ ^"), "^ ^");           // the first line's carets don't count
  EXPECT_EQ(AvatarMotion::blinking("x\n^ ^"), "x\n- -");
}

struct FrameRow {
  const char* name;
  AvatarMood mood;
  double time;
  bool reduceMotion;
  bool blinks;
  const char* bubble;
  double lift;
};

class Frames : public ::testing::TestWithParam<FrameRow> {};

TEST_P(Frames, FollowTheClock) {
  const FrameRow row = GetParam();
  const std::string art = artOf("robot");
  const AvatarFrame f = AvatarMotion::frame(art, row.mood, row.time, row.reduceMotion);
  EXPECT_EQ(f.art, row.blinks ? AvatarMotion::blinking(art) : art);
  EXPECT_EQ(f.bubble, row.bubble);
  // Compared with a tolerance because the sine of a computed half turn, as at 0.5 s, is not
  // exactly 0.
  EXPECT_NEAR(f.lift, row.lift, 1e-9);
}

// Thinking shows two dots at 0.5, three at 1.0 and one again at 1.3. Its lift is a one-second
// sine: 0.14 at 0.25, -0.14 at 0.75. Speaking at 0.6 is 1.33 turns of 0.45 s, so 0.07 * sin(120°),
// about 0.061. Reduced motion drops the blink and the lift but keeps the bubble.
INSTANTIATE_TEST_SUITE_P(
    Table, Frames,
    ::testing::Values(FrameRow{"idleFirstPeriod", AvatarMood::idle, 2.1, false, false, "", 0},
                      FrameRow{"idleBlinks", AvatarMood::idle, 8.1, false, true, "", 0},
                      FrameRow{"idleAfterBlink", AvatarMood::idle, 8.25, false, false, "", 0},
                      FrameRow{"idleReduced", AvatarMood::idle, 8.1, true, false, "", 0},
                      FrameRow{"thinkingHalf", AvatarMood::thinking, 0.5, false, false, "..", 0},
                      FrameRow{"thinkingOne", AvatarMood::thinking, 1.0, false, false, "...", 0},
                      FrameRow{"thinkingWrap", AvatarMood::thinking, 1.3, false, false, ".", 0.14 * std::sin(2 * M_PI * 1.3)},
                      FrameRow{"thinkingUp", AvatarMood::thinking, 0.25, false, false, ".", 0.14},
                      FrameRow{"thinkingDown", AvatarMood::thinking, 0.75, false, false, "..", -0.14},
                      FrameRow{"thinkingBlinks", AvatarMood::thinking, 3.25, false, true, "...", 0.14},
                      FrameRow{"thinkingReduced", AvatarMood::thinking, 3.25, true, false, "...", 0},
                      FrameRow{"listening", AvatarMood::listening, 0.65, false, false, ")))", 0},
                      FrameRow{"speaking", AvatarMood::speaking, 0.6, false, false, "~~~", 0.07 * std::sin(2 * M_PI * 0.6 / 0.45)},
                      FrameRow{"speakingReduced", AvatarMood::speaking, 0.6, true, false, "~~~", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A busy voice outranks the turn: transcribing during a turn is still listening. Only with the
// voice idle does the turn decide between thinking and idle.
TEST(AvatarMood, FromVoiceAndTurn) {
  EXPECT_EQ(currentMood(VoiceState::transcribing, true), AvatarMood::listening);
  EXPECT_EQ(currentMood(VoiceState::listening, false), AvatarMood::listening);
  EXPECT_EQ(currentMood(VoiceState::speaking, true), AvatarMood::speaking);
  EXPECT_EQ(currentMood(VoiceState::idle, true), AvatarMood::thinking);
  EXPECT_EQ(currentMood(VoiceState::idle, false), AvatarMood::idle);
  EXPECT_FALSE(label(AvatarMood::idle));
  EXPECT_EQ(label(AvatarMood::thinking), "thinking\u2026");
}

}  // namespace
}  // namespace tovik
