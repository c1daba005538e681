#include "TovikKit/looks/OrbGeometry.h"
#include "TovikKit/looks/OrbLook.h"
#include "TovikKit/looks/OrbPresence.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tovik {
namespace {

using Edge = OrbPeek::Edge;
const Rect kScreen{0, 0, 1440, 900};

std::optional<OrbPeek::Settled> settle(Point origin, std::vector<Rect> screens = {kScreen}) {
  return OrbPeek::settled(origin, screens, 64);
}

TEST(OrbPeek, SettlesOnlyPastAQuarter) {
  EXPECT_FALSE(OrbPeek::settled({0, 0}, {}, 64));
  EXPECT_FALSE(settle({100, 100}));
  EXPECT_FALSE(settle({-15, 300}));
  const auto left = settle({-16, 300});
  ASSERT_TRUE(left);
  EXPECT_EQ(left->edge, Edge::left);
  EXPECT_NEAR(left->origin.x, -28.8, 1e-9);
  EXPECT_EQ(left->origin.y, 300);
  // 20 past the right edge: 28.8 beyond it.
  const auto right = settle({1440 - 44, 300});
  ASSERT_TRUE(right);
  EXPECT_EQ(right->edge, Edge::right);
  EXPECT_NEAR(right->origin.x + 64 - 1440, 28.8, 1e-9);
}

TEST(OrbPeek, TiesAndCornersAndNeighbours) {
  EXPECT_EQ(settle({-20, -20})->edge, Edge::left);
  EXPECT_EQ(settle({1440 - 44, 900 - 44})->edge, Edge::right);
  // Pushed past the left edge near the top: moved down to fit along the edge.
  EXPECT_EQ(settle({-40, 870})->edge, Edge::left);
  EXPECT_EQ(settle({-40, 870})->origin.y, 900 - 64);
  // Two displays sharing an edge.
  EXPECT_FALSE(settle({1440 - 40, 300}, {kScreen, Rect{1440, 0, 1280, 900}}));
  // The top edge is the greatest y.
  const auto top = settle({300, 900 - 40});
  ASSERT_TRUE(top);
  EXPECT_EQ(top->edge, Edge::top);
  EXPECT_NEAR(top->origin.y, 900 - 0.55 * 64, 1e-9);
  // Outside every screen: the nearest; equally near: the first listed.
  const std::vector<Rect> apart{Rect{0, 0, 100, 100}, Rect{300, 0, 100, 100}};
  EXPECT_EQ(OrbPeek::nearestScreen({200, 50}, apart), 0u);
  EXPECT_EQ(OrbPeek::nearestScreen({210, 50}, apart), 1u);
}

TEST(OrbPeek, EdgeTextForms) {
  for (Edge e : OrbPeek::kAllEdges) EXPECT_EQ(OrbPeek::edgeFrom(OrbPeek::toString(e)), e);
  EXPECT_FALSE(OrbPeek::edgeFrom("Left"));
  EXPECT_FALSE(OrbPeek::edgeFrom(""));
}

TEST(PeekingEye, Centres) {
  struct Row { Edge edge; Point a; Point b; };
  for (Row row : {Row{Edge::left, {16, 0}, {-3.2, 0}}, Row{Edge::right, {-16, 0}, {3.2, 0}},
                  Row{Edge::top, {-9.6, 11.2}, {9.6, 11.2}}, Row{Edge::bottom, {-9.6, -11.2}, {9.6, -11.2}}}) {
    const auto [a, b] = PeekingEye::centres(row.edge, 64);
    EXPECT_NEAR(a.x, row.a.x, 1e-9);
    EXPECT_NEAR(a.y, row.a.y, 1e-9);
    EXPECT_NEAR(b.x, row.b.x, 1e-9);
    EXPECT_NEAR(b.y, row.b.y, 1e-9);
  }
}

TEST(OrbPlacement, FirstShowingAndClamping) {
  EXPECT_EQ(OrbPlacement::origin(std::nullopt, std::vector<Rect>{kScreen}), (Point{1440 - 88, 24}));
  EXPECT_EQ(OrbPlacement::origin(std::nullopt, std::vector<Rect>{}), (Point{0, 0}));
  EXPECT_EQ(OrbPlacement::origin(Point{-10, 2000}, std::vector<Rect>{kScreen}), (Point{0, 900 - 64}));
  EXPECT_EQ(OrbPlacement::pointFromText(OrbPlacement::pointText({-28.8, 300})), (Point{-28.8, 300}));
  EXPECT_EQ(OrbPlacement::pointFromText("{12, 34}"), (Point{12, 34}));
  EXPECT_EQ(OrbPlacement::pointFromText("garbage"), (Point{0, 0}));
  EXPECT_EQ(OrbPlacement::pointFromText(""), (Point{0, 0}));
}

// The settings offer each idle choice by its title and store its seconds: each choice reads
// back as itself under a title of its own; any other stored number falls back to a minute.
TEST(IdleClock, EachChoiceReadsBackUnderItsOwnTitle) {
  const std::pair<int, const char*> choices[] = {{30, "30 seconds"}, {60, "1 minute"},   {120, "2 minutes"},
                                                 {300, "5 minutes"}, {600, "10 minutes"}, {1800, "30 minutes"}};
  ASSERT_EQ(std::size(IdleClock::kChoices), std::size(choices));
  for (size_t i = 0; i < std::size(choices); ++i) {
    const auto& [seconds, title] = choices[i];
    EXPECT_EQ(IdleClock::kChoices[i], seconds);
    EXPECT_EQ(IdleClock::title(seconds), title);
    EXPECT_EQ(IdleClock::effective(seconds), seconds);
  }
  for (int stored : {0, -30, 45, 59, 61, 119, 3600}) EXPECT_EQ(IdleClock::effective(stored), 60) << stored;
  // Between choices a title counts whole minutes.
  EXPECT_EQ(IdleClock::title(59), "59 seconds");
  EXPECT_EQ(IdleClock::title(119), "1 minute");
  EXPECT_EQ(IdleClock::title(179), "2 minutes");
}

TEST(CapturePlacement, BesideTheOrb) {
  using T = CapturePlacement::Tail;
  EXPECT_EQ(CapturePlacement::beside({1300, 400, 64, 64}, 570, 130, {0, 0, 1440, 875}),
            (CapturePlacement::Beside{{724, 367}, T::trailing}));
  EXPECT_EQ(CapturePlacement::beside({100, 10, 64, 64}, 570, 130, {0, 30, 1440, 845}),
            (CapturePlacement::Beside{{170, 30}, T::leading}));
  EXPECT_EQ(CapturePlacement::beside({100, 850, 64, 64}, 570, 130, {0, 0, 1440, 875}).origin.y, 745);
  EXPECT_EQ(CapturePlacement::beside({688, 400, 64, 64}, 570, 130, {0, 0, 1440, 875}).tail, T::leading);
  EXPECT_EQ(CapturePlacement::beside({100, 400, 64, 64}, 570, 1000, {0, 0, 1440, 875}).origin.y, 875 - 1000);
  EXPECT_EQ(CapturePlacement::centred({0, 0, 1440, 875}, 560, 120), (Point{440, 510}));
}

// A screen too narrow for the panel beside the orb: above it, else below it, never off the screen.
TEST(CapturePlacement, WithoutRoomBesideTheOrbAboveOrBelowIt) {
  using T = CapturePlacement::Tail;
  const Rect narrow{0, 0, 1024, 768};
  EXPECT_EQ(CapturePlacement::beside({470, 300, 64, 64}, 570, 130, narrow),
            (CapturePlacement::Beside{{217, 370}, T::leading}));
  EXPECT_EQ(CapturePlacement::beside({470, 700, 64, 64}, 570, 130, narrow),
            (CapturePlacement::Beside{{217, 564}, T::leading}));
  // The orb near the right edge of a panel-wide screen: the panel stays on it, tail towards the orb.
  EXPECT_EQ(CapturePlacement::beside({520, 20, 64, 64}, 570, 130, {0, 0, 600, 768}),
            (CapturePlacement::Beside{{30, 90}, T::trailing}));
  // No room above or below either: on the screen, level with the orb.
  EXPECT_EQ(CapturePlacement::beside({470, 100, 64, 64}, 570, 200, {0, 0, 1024, 300}).origin, (Point{217, 32}));
}

// ---- The look, a state table on a fake clock ----

struct LookRow {
  const char* name;
  OrbInputs in;
  OrbLook look;
};

class OrbLooks : public ::testing::TestWithParam<LookRow> {};

TEST_P(OrbLooks, Table) {
  const LookRow& row = GetParam();
  const OrbLook look = OrbLook::of(row.in);
  EXPECT_EQ(look.word, row.look.word);
  EXPECT_NEAR(look.scale, row.look.scale, 1e-9);
  EXPECT_NEAR(look.bounce, row.look.bounce, 1e-9);
  EXPECT_EQ(look.asleep, row.look.asleep);
  EXPECT_EQ(look.wantsAttention, row.look.wantsAttention);
}

OrbInputs rest(double sinceShown = 10, double sinceTouched = 10) {
  OrbInputs in;
  in.sinceShown = sinceShown;
  in.sinceTouched = sinceTouched;
  in.t = 0.3;  // bounce |sin(pi/2)| = 1 -> 0.18
  return in;
}

OrbInputs with(OrbInputs in, auto change) {
  change(in);
  return in;
}

INSTANTIATE_TEST_SUITE_P(
    States, OrbLooks,
    ::testing::Values(
        LookRow{"popIn", rest(0), {"here!", 0.5, 0, false, false}},
        LookRow{"here", rest(1), {"here!", 1, 0, false, false}},
        LookRow{"resting", rest(), {"", 1, 0, false, false}},
        LookRow{"dozing", rest(10, 180), {"z", 1, 0, true, false}},
        LookRow{"hovered", with(rest(10, 500), [](OrbInputs& i) { i.hovering = true; i.hour = 9; }), {"morning!", 1.08, 0, false, false}},
        LookRow{"hoveredReduced", with(rest(), [](OrbInputs& i) { i.hovering = true; i.hour = 22; i.reduceMotion = true; }), {"still up?", 1, 0, false, false}},
        LookRow{"noteHops", with(rest(), [](OrbInputs& i) { i.attention = OrbAttention::note("your day ahead"); }), {"your day ", 1, 0.18, false, true}},
        LookRow{"label", with(rest(), [](OrbInputs& i) { i.attention = OrbAttention::label("in 5 min"); }), {"in 5 min", 1, 0, false, false}},
        LookRow{"done", with(rest(), [](OrbInputs& i) { i.attention = OrbAttention::done(); }), {"done!", 1, 0.18, false, true}},
        LookRow{"question", with(rest(), [](OrbInputs& i) { i.attention = OrbAttention::question(); }), {"need you", 1, 0.18, false, true}},
        LookRow{"questionReduced", with(rest(), [](OrbInputs& i) { i.attention = OrbAttention::question(); i.reduceMotion = true; }), {"need you", 1, 0, false, true}},
        LookRow{"talkingBeatsNote", with(rest(), [](OrbInputs& i) { i.mood = AvatarMood::speaking; i.attention = OrbAttention::note("x"); }), {"~~", 1, 0, false, false}},
        LookRow{"thinking", with(rest(), [](OrbInputs& i) { i.mood = AvatarMood::thinking; }), {".", 1, 0, false, false}},
        LookRow{"plainNote", with(rest(0), [](OrbInputs& i) { i.lively = false; i.attention = OrbAttention::note("twelve chars"); }), {"twelve ch", 1, 0, false, true}},
        LookRow{"plainDone", with(rest(), [](OrbInputs& i) { i.lively = false; i.attention = OrbAttention::done(); }), {"", 1, 0, false, true}},
        LookRow{"plainDoneTalking", with(rest(), [](OrbInputs& i) { i.lively = false; i.mood = AvatarMood::speaking; i.attention = OrbAttention::done(); }), {"", 1, 0, false, false}},
        LookRow{"plainDozeless", with(rest(0, 500), [](OrbInputs& i) { i.lively = false; i.hovering = true; }), {"", 1, 0, false, false}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OrbLook, GreetingHours) {
  struct Row { int hour; const char* word; };
  for (Row row : {Row{4, "still up?"}, Row{5, "morning!"}, Row{11, "morning!"}, Row{12, "hi!"}, Row{17, "hi!"},
                  Row{18, "evening!"}, Row{21, "evening!"}, Row{22, "still up?"}}) {
    EXPECT_EQ(orbGreeting(row.hour), row.word);
  }
  EXPECT_EQ(firstCharacters("héllo wörld", 7), "héllo w");
}

TEST(OrbGlow, FalloffAndIntensity) {
  for (OrbGlow::Level level : OrbGlow::kAllLevels) {
    const auto stops = OrbGlow::falloff(32, OrbGlow::reach(level), 0.8);
    EXPECT_EQ(stops[0], (OrbGlow::Stop{0, 0.8}));
    EXPECT_NEAR(stops[1].location, 32 / (32 + OrbGlow::reach(level)), 1e-12);
    EXPECT_NEAR(stops[1].opacity, 0.8, 1e-12);
    EXPECT_EQ(stops[9], (OrbGlow::Stop{1, 0}));
  }
  EXPECT_EQ(OrbGlow::levelFrom("loud"), OrbGlow::Level::normal);
  EXPECT_EQ(OrbGlow::levelFrom("strong"), OrbGlow::Level::strong);
  EXPECT_EQ(OrbGlow::intensity(OrbGlow::Level::strong, true, 0.275, false), 1.0);  // capped
  EXPECT_NEAR(OrbGlow::intensity(OrbGlow::Level::subtle, false, 2.4, false), 0.25, 1e-9);  // calm minimum
  EXPECT_EQ(OrbGlow::intensity(OrbGlow::Level::normal, false, 0.8, true), 0.5);
  EXPECT_TRUE(OrbLook::glowActive(OrbLook{}, AvatarMood::listening));
  EXPECT_FALSE(OrbLook::glowActive(OrbLook{}, AvatarMood::idle));
}

TEST(OrbPresence, AnEqualValueTellsNobody) {
  OrbPresence presence(100);
  QSignalSpy spy(&presence, &OrbPresence::changed);
  presence.setAttention(OrbAttention::done());
  presence.setAttention(OrbAttention::done());
  EXPECT_EQ(spy.count(), 1);
  presence.setAttention(OrbAttention::note("a"));
  presence.setAttention(OrbAttention::note("b"));
  EXPECT_EQ(spy.count(), 3);
  presence.setHovering(false);
  presence.setPeek(std::nullopt);
  presence.setShownAt(100);
  EXPECT_EQ(spy.count(), 3);
  presence.setPeek(Edge::left);
  presence.setTouchedAt(101);
  EXPECT_EQ(spy.count(), 5);
}

}  // namespace
}  // namespace tovik

namespace tovik {
namespace {

TEST(OrbFrames, DrawnOnlyWhenSomethingCanChange) {
  // Calm: its slow motions at the beat; of its own, a blink's two frames and the doze.
  OrbInputs calm = rest();
  calm.t = 1.0;  // between blinks: the next one's shut middle
  EXPECT_NEAR(*nextOrbFrame(calm), 2.78, 1e-9);
  EXPECT_TRUE(orbOnBeat(calm));
  calm.t = 3.76;  // a blink begun 0.06 s ago: shut at its middle
  EXPECT_NEAR(*nextOrbFrame(calm), 0.02, 1e-9);
  calm.t = 3.80;  // shut: open again at its end
  EXPECT_NEAR(*nextOrbFrame(calm), 0.06, 1e-9);
  calm.t = 1.0;
  calm.sinceTouched = 179;  // the doze begins in a second
  EXPECT_NEAR(*nextOrbFrame(calm), 1, 1e-9);
  calm.sinceTouched = 200;  // dozing: no blink, the "z" at the beat
  calm.t = 3.76;
  EXPECT_FALSE(nextOrbFrame(calm));
  EXPECT_TRUE(orbOnBeat(calm));
  OrbInputs talking = rest();
  talking.mood = AvatarMood::speaking;
  EXPECT_NEAR(*nextOrbFrame(talking), 1.0 / 30, 1e-9);
  EXPECT_FALSE(orbOnBeat(talking));

  // Reduced motion: only words change, at known moments; nothing at all with a standing word.
  OrbInputs still = rest(1, 10);
  still.reduceMotion = true;
  EXPECT_NEAR(*nextOrbFrame(still), 1, 1e-9);  // "here!" goes at 2 s
  still.sinceShown = 10;
  EXPECT_NEAR(*nextOrbFrame(still), 170, 1e-9);  // the doze
  EXPECT_FALSE(orbOnBeat(still)) << "a still orb follows the beat";
  still.sinceTouched = 200;
  EXPECT_FALSE(nextOrbFrame(still));
  EXPECT_TRUE(orbOnBeat(still)) << "the dozing \"z\" stood still";
  still.sinceTouched = 10;
  still.attention = OrbAttention::label("in 5 min");
  EXPECT_FALSE(nextOrbFrame(still));
  still.attention.reset();
  still.lively = false;
  EXPECT_FALSE(nextOrbFrame(still));
}

}  // namespace
}  // namespace tovik
