#pragma once
// The speech model's output rate and the trimming of silence around each synthesized piece.
// Pure functions; thread-safe.

#include <span>
#include <vector>

namespace tovik::KokoroAudio {

inline constexpr int kSampleRate = 24'000;

// The stretch from `lead` seconds before the first loud sample (|s| > floor) to `tail`
// seconds after the last one; empty when no sample is loud.
// Requires: lead and tail finite and non-negative.
std::vector<float> trimmed(std::span<const float> samples, double lead, double tail, float floor);

}  // namespace tovik::KokoroAudio
