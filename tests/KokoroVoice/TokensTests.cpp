/*
 * Checks how text symbols become lists of token ids, at most 509 to a list, and how quiet edges
 * are cut from audio samples. The token tests build long inputs with `repeat` and reduce the
 * result to lengths with `sizes`, so a wrong cut shows up as a wrong length. The audio tests run
 * small tables through a parameterized suite, then check the lead and tail arithmetic on a longer
 * buffer.
 */
#include <gtest/gtest.h>

#include "KokoroVoice/KokoroAudio.h"
#include "KokoroVoice/KokoroTokens.h"

namespace tovik {
namespace {

std::string repeat(std::string_view symbol, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += symbol;
  return s;
}

std::vector<size_t> sizes(const std::vector<std::vector<int64_t>>& pieces) {
  std::vector<size_t> out;
  for (const auto& p : pieces) out.push_back(p.size());
  return out;
}

TEST(KokoroTokens, MapsSymbolsAndSkipsUnknownOnes) {
  EXPECT_EQ(KokoroTokens::pieces("həlˈO wˈɜɹld"),
            (std::vector<std::vector<int64_t>>{{50, 83, 54, 156, 31, 16, 65, 156, 87, 123, 54, 46}}));
  EXPECT_TRUE(KokoroTokens::pieces("").empty());
  EXPECT_TRUE(KokoroTokens::pieces("BGЖ").empty());  // none of these is in the table
  // A base with a combining mark is one unknown character; the tilde alone is known.
  EXPECT_EQ(KokoroTokens::ids("a\u0303"), std::vector<int64_t>{});
  EXPECT_EQ(KokoroTokens::ids("\u0303"), std::vector<int64_t>{17});
  EXPECT_EQ(KokoroTokens::ids("—…“”ᵻ"), (std::vector<int64_t>{9, 10, 14, 15, 177}));
}

TEST(KokoroTokens, IdsAreCutAtTheLimit) {
  // `ids` drops what lies beyond 509, while `pieces` carries it over into further lists.
  EXPECT_EQ(KokoroTokens::ids(repeat("a", 600)).size(), 509u);
  EXPECT_EQ(KokoroTokens::ids(repeat("a", 509)).size(), 509u);
}

TEST(KokoroTokens, CutsAfterTheLastPauseThatFits) {
  // The full stop is symbol 509, so it just fits and stays at the end of the first piece.
  const auto pieces = KokoroTokens::pieces(repeat("a", 508) + "." + repeat("b", 100));
  ASSERT_EQ(sizes(pieces), (std::vector<size_t>{509, 100}));
  EXPECT_EQ(pieces[0].back(), 4);
  EXPECT_EQ(pieces[1].front(), 44);
}

TEST(KokoroTokens, CutsAtASpaceWithoutPauses) {
  // 300 + 1 + 299 symbols give 599 ids: the space at the cut belongs to neither piece.
  const auto pieces = KokoroTokens::pieces(repeat("a", 300) + " " + repeat("b", 299));
  ASSERT_EQ(sizes(pieces), (std::vector<size_t>{300, 299}));
  EXPECT_EQ(pieces[0].back(), 43);
  EXPECT_EQ(pieces[1].front(), 44);
}

TEST(KokoroTokens, CutsAtTheLimitWithoutPausesOrSpaces) {
  EXPECT_EQ(sizes(KokoroTokens::pieces(repeat("a", 1200))), (std::vector<size_t>{509, 509, 182}));
}

TEST(KokoroTokens, RunsOfSpacesNeverEdgeAPiece) {
  const auto pieces = KokoroTokens::pieces(repeat("a", 400) + "    " + repeat("b", 300) + "   ");
  ASSERT_EQ(pieces.size(), 2u);
  for (const auto& p : pieces) {
    EXPECT_NE(p.front(), KokoroTokens::kSpaceID);
    EXPECT_NE(p.back(), KokoroTokens::kSpaceID);
  }
  EXPECT_EQ(sizes(pieces), (std::vector<size_t>{400, 300}));
}

struct Trim {
  const char* name;
  std::vector<float> samples;
  // Seconds kept before the first loud sample and after the last one.
  double lead, tail;
  std::vector<float> expected;
};

class Trimming : public ::testing::TestWithParam<Trim> {};

TEST_P(Trimming, KeepsTheLoudStretch) {
  EXPECT_EQ(KokoroAudio::trimmed(GetParam().samples, GetParam().lead, GetParam().tail, 0.01f), GetParam().expected);
}

// A sample equal to the floor is not loud, loudness goes by magnitude, and without a loud sample
// no lead or tail is kept either.
INSTANTIATE_TEST_SUITE_P(Audio, Trimming,
                         ::testing::Values(Trim{"floorIsNotLoud", {0, 0.005f, 0.5f, 0.01f, 0}, 0, 0, {0.5f}},
                                           Trim{"nothingLoud", {0, 0.01f, -0.01f}, 0.03, 0.2, {}},
                                           Trim{"empty", {}, 0.03, 0.2, {}},
                                           Trim{"negativeIsLoud", {0, -0.5f, 0}, 0, 0, {-0.5f}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KokoroAudio, LeadAndTailInSamples) {
  std::vector<float> samples(10'000, 0.0f);
  samples[1'000] = 1.0f;
  // At 24,000 samples a second the lead is 720 and the tail 4,800: 1,000 - 720 = 280 and 1,001 +
  // 4,800 = 5,801.
  auto kept = KokoroAudio::trimmed(samples, 0.03, 0.2, 0.01f);
  EXPECT_EQ(kept.size(), 5'521u);  // 280 ..< 5,801
  EXPECT_EQ(kept[720], 1.0f);
  samples[1'000] = 0.0f;
  // Only 100 samples precede this one, so the lead stops at the buffer's start.
  samples[100] = 1.0f;
  kept = KokoroAudio::trimmed(samples, 0.03, 0.2, 0.01f);
  EXPECT_EQ(kept.size(), 4'901u);  // 0 ..< 4,901
  EXPECT_EQ(kept[100], 1.0f);
}

}  // namespace
}  // namespace tovik
