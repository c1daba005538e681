/*
 * Runs the same signals through LogMel and through the Python script mel_reference.py, and
 * compares the two feature arrays value by value. Samples and reference features pass between the
 * processes as float files in a scratch folder. A separate test shows that audio after the first
 * thirty seconds changes nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "WhisperEngine/LogMel.h"
#include "WhisperFixtures.h"

namespace tovik {
namespace {

struct SignalCase {
  const char* name;
  std::vector<float> (*make)();
};

std::vector<float> toneAndNoise() { return test::tone(7.3); }
std::vector<float> longerThanTheWindow() { return test::tone(31.5, 0.6f); }
std::vector<float> silence() { return std::vector<float>(16'000, 0.0f); }
// 150 samples at 16 kHz, under 10 ms of sound, so nearly the whole window has to be padding.
std::vector<float> fewerThanAFrame() { return test::tone(150.0 / 16'000); }
std::vector<float> clippedChirp() {
  std::vector<float> samples(16'000 * 3);
  for (size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / 16'000;
    // Doubling the sine before the clamp flattens its peaks. The phase (100 + 1200t)t gives an
    // instantaneous frequency of 100 + 2400t, so three seconds sweep from 100 to 7300 Hz, below
    // the 8000 Hz limit of 16 kHz audio.
    samples[i] = static_cast<float>(std::clamp(2.0 * std::sin(2 * 3.14159265358979 * (100 + 1200 * t) * t), -1.0, 1.0));
  }
  return samples;
}

class FrontEndMatchesNumpy : public ::testing::TestWithParam<SignalCase> {};

// The features of each signal agree with an independent numpy computation of Whisper's
// definition, value by value.
TEST_P(FrontEndMatchesNumpy, WithinOneTenThousandth) {
  test::Scratch scratch("whisper-mel");
  const auto samples = GetParam().make();
  ASSERT_TRUE(test::writeFloats(scratch.path() / "samples.f32", samples));
  ASSERT_TRUE(test::runPython("mel_reference.py", {(scratch.path() / "samples.f32").string(),
                                                   (scratch.path() / "features.f32").string()}));
  const auto expected = test::readFloats(scratch.path() / "features.f32");
  const auto actual = LogMel().features(samples);
  ASSERT_EQ(expected.size(), static_cast<size_t>(LogMel::kBands) * LogMel::kFrames);
  ASSERT_EQ(actual.size(), expected.size());
  double worst = 0;
  size_t where = 0;
  for (size_t i = 0; i < actual.size(); ++i) {
    const double d = std::abs(static_cast<double>(actual[i]) - expected[i]);
    if (d > worst) {
      worst = d;
      where = i;
    }
  }
  // Features lie band after band: with 3000 frames to a band, index 6005 is band 2, frame 5.
  EXPECT_LT(worst, 1e-4) << "band " << where / LogMel::kFrames << ", frame " << where % LogMel::kFrames;
}

INSTANTIATE_TEST_SUITE_P(Signals, FrontEndMatchesNumpy,
                         ::testing::Values(SignalCase{"toneAndNoise", toneAndNoise},
                                           SignalCase{"longerThanTheWindow", longerThanTheWindow},
                                           SignalCase{"silence", silence},
                                           SignalCase{"fewerThanAFrame", fewerThanAFrame},
                                           SignalCase{"clippedChirp", clippedChirp}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FrontEnd, OnlyTheFirstThirtySecondsCount) {
  auto samples = test::tone(30.0);
  const auto first = LogMel().features(samples);
  // Five loud seconds follow a full window; the comparison is exact because both calls must
  // compute on identical input.
  samples.resize(samples.size() + 16'000 * 5, 0.9f);
  EXPECT_EQ(LogMel().features(samples), first);
}

}  // namespace
}  // namespace tovik
