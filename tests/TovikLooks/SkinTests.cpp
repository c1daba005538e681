#include "TovikKit/looks/Skin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace tovik {
namespace {

void expectNear(const RGB& actual, const RGB& expected, double tolerance = 1e-9) {
  EXPECT_NEAR(actual.red, expected.red, tolerance);
  EXPECT_NEAR(actual.green, expected.green, tolerance);
  EXPECT_NEAR(actual.blue, expected.blue, tolerance);
}

CustomSkinEntry entry(std::vector<double> accent, std::vector<double> background, std::string design,
                      std::string bubble, std::string backdrop) {
  return CustomSkinEntry{std::move(accent), std::move(background), std::move(design), std::move(bubble),
                         std::move(backdrop)};
}

TEST(RGB, CheckedConstructorTakesOnlyThreeComponentsWithinRange) {
  EXPECT_EQ(RGB::checked(std::vector<double>{0, 0.5, 1}), (RGB{0, 0.5, 1}));
  EXPECT_FALSE(RGB::checked(std::vector<double>{0.1, 0.2}));
  EXPECT_FALSE(RGB::checked(std::vector<double>{0.1, 0.2, 0.3, 0.4}));
  EXPECT_FALSE(RGB::checked(std::vector<double>{0.1, 1.2, 0.3}));
  EXPECT_FALSE(RGB::checked(std::vector<double>{-0.01, 0.2, 0.3}));
  EXPECT_FALSE(RGB::checked(std::vector<double>{std::numeric_limits<double>::quiet_NaN(), 0.2, 0.3}));
}

TEST(RGB, NegativeZeroEqualsZeroAndHashesAlike) {
  EXPECT_EQ((RGB{-0.0, 0, 0}), (RGB{0, 0, 0}));
  EXPECT_EQ(std::hash<RGB>{}(RGB{-0.0, 0, -0.0}), std::hash<RGB>{}(RGB{0, 0, 0}));
}

TEST(RGB, ReadableWalksTowardTheContrastingEnd) {
  // Grey on itself: twelve steps toward black. Black on black: seven toward white.
  expectNear(RGB{0.5, 0.5, 0.5}.readable({0.5, 0.5, 0.5}, 3.0), {0.2, 0.2, 0.2});
  expectNear(RGB{0, 0, 0}.readable({0, 0, 0}, 3.0), {0.35, 0.35, 0.35});
  // Already readable: unchanged.
  EXPECT_EQ((RGB{0.55, 0.62, 1.0}.readable({0.1, 0.1, 0.13}, 3.0)), (RGB{0.55, 0.62, 1.0}));
  // An impossible minimum ends on the target after twenty steps.
  expectNear(RGB{0.5, 0.5, 0.5}.readable({0.5, 0.5, 0.5}, 100), {0, 0, 0});
}

TEST(Skin, OnAccentIsBlackOrWhite) {
  for (RGB accent : {RGB{0.85, 0.36, 0.15}, RGB{0.3, 0.95, 0.4}, RGB{0.55, 0.62, 1.0}}) {
    Skin skin = SkinCatalog::system();
    skin.accent = accent;
    EXPECT_EQ(skin.onAccent(), (RGB{0, 0, 0}));
  }
  EXPECT_EQ(SkinCatalog::system().onAccent(), (RGB{1, 1, 1}));
}

// The settings store a skin by its id: each built-in skin is found again by its own id, in the
// order the Looks pane lists them; "custom" gives the own skin of the entry; any other text,
// a different case among them, gives the system skin.
TEST(SkinCatalog, EachSkinIsFoundByItsStoredId) {
  std::vector<std::string> ids;
  std::set<std::string> names;
  CustomSkinEntry custom = entry({1.0, 0.8, 0.0}, {1, 1, 1}, "mono", "squared", "lines");
  for (const Skin& skin : SkinCatalog::all()) {
    ids.push_back(skin.id);
    names.insert(skin.name);
    EXPECT_EQ(SkinCatalog::skin(skin.id, custom), skin) << skin.id;
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"system", "sunrise", "candy", "paper", "ocean", "forest", "midnight",
                                           "terminal"}));
  EXPECT_EQ(names.size(), ids.size()) << "two skins share a name";
  EXPECT_EQ(SkinCatalog::skin("custom", custom), SkinCatalog::own(custom));
  EXPECT_EQ(SkinCatalog::skin("custom", custom).design, SkinDesign::mono) << "the entry is not read";
  for (const char* other : {"Ocean", "", "ocean ", "nope", "Custom"}) {
    EXPECT_EQ(SkinCatalog::skin(other, custom), SkinCatalog::system()) << other;
  }
  // The system skin follows the desktop: no accent or darkness of its own.
  EXPECT_FALSE(SkinCatalog::system().accent);
  EXPECT_FALSE(SkinCatalog::system().dark);
}

// An untouched entry gives the same skin as its colours and choices written out, and that skin
// is dark with an accent that reads on its surface.
TEST(SkinCatalog, AnUntouchedOwnSkinIsItsDefaultsWrittenOut) {
  const Skin skin = SkinCatalog::own(CustomSkinEntry{});
  EXPECT_EQ(skin, SkinCatalog::own(entry({0.55, 0.62, 1.0}, {0.1, 0.1, 0.13}, "standard", "rounded", "plain")));
  EXPECT_EQ(skin.id, "custom");
  EXPECT_EQ(skin.name, "My Own");
  EXPECT_EQ(skin.note, "Made by you");
  EXPECT_EQ(skin.dark, true);
  ASSERT_TRUE(skin.accent && skin.surface);
  EXPECT_GE(skin.accent->contrast(*skin.surface), 3.0);
}

TEST(SkinCatalog, OwnSkinOnWhiteWithGradient) {
  const Skin skin = SkinCatalog::own(entry({1.0, 0.8, 0.0}, {1, 1, 1}, "standard", "squared", "gradient"));
  EXPECT_EQ(skin.dark, false);
  expectNear(*skin.accent, {0.7, 0.56, 0.0});
  EXPECT_GE(skin.accent->contrast({1, 1, 1}), 3.0);
  expectNear(*skin.surface, {0.94, 0.94, 0.94});
  EXPECT_EQ(skin.radius, 3);
  EXPECT_EQ(skin.bubble, BubbleShape::squared);
  ASSERT_EQ(skin.backdrop.kind, SkinBackdrop::Kind::gradient);
  expectNear(skin.backdrop.to, {0.976, 0.9648, 0.92});
}

TEST(SkinCatalog, OwnSkinOnBlackMonoLines) {
  const Skin skin = SkinCatalog::own(entry({0.2, 0.2, 0.2}, {0, 0, 0}, "mono", "rounded", "lines"));
  EXPECT_EQ(skin.dark, true);
  expectNear(*skin.accent, {0.36, 0.36, 0.36});
  expectNear(*skin.surface, {0.06, 0.06, 0.06});
  EXPECT_EQ(skin.design, SkinDesign::mono);
  EXPECT_EQ(skin.backdrop, SkinBackdrop::lines());
}

TEST(SkinCatalog, OwnSkinFallsBackOnBadStoredValues) {
  const Skin skin = SkinCatalog::own(entry({0.2, 0.2}, {0.1, 1.2, 0.1}, "Serif", "Tailed", "Grain"));
  EXPECT_EQ(skin.accent, (RGB{0.55, 0.62, 1.0}));
  EXPECT_EQ(skin.background, (RGB{0.1, 0.1, 0.13}));
  EXPECT_EQ(skin.design, SkinDesign::standard);
  EXPECT_EQ(skin.bubble, BubbleShape::rounded);
  EXPECT_EQ(skin.backdrop, SkinBackdrop::plain());
}

TEST(AccentPalette, LookupIsExact) {
  ASSERT_EQ(AccentPalette::all().size(), 8u);
  EXPECT_EQ(AccentPalette::choice("teal")->name, "Teal");
  EXPECT_FALSE(AccentPalette::choice("Teal"));
  EXPECT_FALSE(AccentPalette::choice(""));
}

TEST(Skin, AssistantAccentOverSkin) {
  CustomSkinEntry custom;
  const Skin paper = SkinCatalog::skin("paper", custom);
  EXPECT_EQ(paper.withAssistantAccent("teal", true).accent, (RGB{0.0, 0.5, 0.52}));  // skin says light
  const Skin& system = SkinCatalog::system();
  EXPECT_EQ(system.withAssistantAccent("teal", true).accent, (RGB{0.35, 0.85, 0.85}));
  EXPECT_EQ(system.withAssistantAccent("teal", false).accent, (RGB{0.0, 0.5, 0.52}));
  EXPECT_EQ(paper.withAssistantAccent("nope", false), paper);
  EXPECT_EQ(paper.withAssistantAccent("", false), paper);
  // Everything but the accent stays.
  Skin changed = paper.withAssistantAccent("rose", false);
  changed.accent = paper.accent;
  EXPECT_EQ(changed, paper);
  // Made readable on a background it would vanish on: amber's light colour on the paper.
  const Skin sunrise = SkinCatalog::skin("sunrise", custom);
  EXPECT_GE(sunrise.withAssistantAccent("amber", false).accent->contrast(*sunrise.background), 3.0);
}

TEST(Greeting, PrefixByHour) {
  struct Row { int hour; const char* text; };
  for (Row row : {Row{4, "Up late? I'm Tovik."}, Row{5, "Good morning, I'm Tovik."}, Row{9, "Good morning, I'm Tovik."},
                  Row{11, "Good morning, I'm Tovik."}, Row{12, "Good afternoon, I'm Tovik."},
                  Row{17, "Good afternoon, I'm Tovik."}, Row{18, "Good evening, I'm Tovik."},
                  Row{21, "Good evening, I'm Tovik."}, Row{22, "Up late? I'm Tovik."}, Row{-1, "Up late? I'm Tovik."},
                  Row{24, "Up late? I'm Tovik."}}) {
    EXPECT_EQ(Greeting::hello("Tovik", row.hour), row.text) << row.hour;
  }
}

TEST(Skin, TextForms) {
  for (BubbleShape s : kAllBubbleShapes) EXPECT_EQ(bubbleShapeFrom(toString(s)), s);
  for (SkinDensity d : kAllSkinDensities) EXPECT_EQ(skinDensityFrom(toString(d)), d);
  EXPECT_FALSE(bubbleShapeFrom("Rounded"));
}

}  // namespace
}  // namespace tovik
