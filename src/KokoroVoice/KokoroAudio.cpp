/*
 * Cuts audio down to its loud stretch plus margins, found in one pass over the samples.
 */
#include "KokoroVoice/KokoroAudio.h"

#include <cmath>

namespace tovik::KokoroAudio {

std::vector<float> trimmed(std::span<const float> samples, double lead, double tail, float floor) {
  // Stays at the sample count until a loud sample is found.
  size_t first = samples.size();
  size_t last = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) > floor) {
      if (first == samples.size()) first = i;
      last = i;
    }
  }
  if (first == samples.size()) return {};
  const auto leadSamples = static_cast<size_t>(lead * kSampleRate);
  const auto tailSamples = static_cast<size_t>(tail * kSampleRate);
  // With `first` at 5,000 and a lead of 12,000 samples, the unsigned subtraction would wrap, so
  // the start is 0.
  const size_t start = first > leadSamples ? first - leadSamples : 0;
  const size_t end = std::min(samples.size(), last + 1 + tailSamples);
  return {samples.begin() + static_cast<std::ptrdiff_t>(start), samples.begin() + static_cast<std::ptrdiff_t>(end)};
}

}  // namespace tovik::KokoroAudio
