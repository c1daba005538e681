#include "TovikKit/looks/Skin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

TEST(SkinCatalog, BuiltInTableAndLookup) {
  ASSERT_EQ(SkinCatalog::all().size(), 8u);
  std::vector<std::string> ids;
  for (const Skin& s : SkinCatalog::all()) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"system", "sunrise", "candy", "paper", "ocean", "forest", "midnight",
                                           "terminal"}));
  const Skin& terminal = SkinCatalog::all()[7];
  EXPECT_EQ(terminal.design, SkinDesign::mono);
  EXPECT_EQ(terminal.radius, 0);
  EXPECT_EQ(terminal.density, SkinDensity::compact);
  EXPECT_EQ(terminal.backdrop, SkinBackdrop::lines());

  CustomSkinEntry custom;
  EXPECT_EQ(SkinCatalog::skin("ocean", custom).name, "Ocean");
  EXPECT_EQ(SkinCatalog::skin("Ocean", custom), SkinCatalog::system());
  EXPECT_EQ(SkinCatalog::skin("", custom), SkinCatalog::system());
  EXPECT_EQ(SkinCatalog::skin("custom", custom), SkinCatalog::own(custom));
  EXPECT_FALSE(SkinCatalog::system().accent);
  EXPECT_FALSE(SkinCatalog::system().dark);
}

TEST(SkinCatalog, DefaultOwnSkin) {
  const Skin skin = SkinCatalog::own(CustomSkinEntry{});
  EXPECT_EQ(skin.id, "custom");
  EXPECT_EQ(skin.name, "My Own");
  EXPECT_EQ(skin.note, "Made by you");
  EXPECT_EQ(skin.dark, true);
  EXPECT_EQ(skin.accent, (RGB{0.55, 0.62, 1.0}));
  expectNear(*skin.surface, {0.07, 0.07, 0.091});
  EXPECT_EQ(skin.radius, 14);
  EXPECT_EQ(skin.design, SkinDesign::standard);
  EXPECT_EQ(skin.density, SkinDensity::regular);
  EXPECT_EQ(skin.backdrop, SkinBackdrop::plain());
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
