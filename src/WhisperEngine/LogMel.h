#pragma once
// Whisper's log-mel front end: 16 kHz mono samples to the 80 x 3000 features of one
// 30-second window (400-sample periodic Hann window, hop 160, reflect-padded centred frames,
// power spectrum through Slaney mel filters, log10 clamped 8 below its peak and scaled).
// A LogMel holds only tables made at construction; one object may serve many threads.

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace tovik {

class LogMel {
 public:
  static constexpr int kSampleRate = 16'000;
  static constexpr int kWindow = 400;   // samples in one frame (the transform's size)
  static constexpr int kHop = 160;
  static constexpr int kBands = 80;
  static constexpr int kFrames = 3'000;  // 30 seconds
  static constexpr size_t kSamples = static_cast<size_t>(kSampleRate) * 30;
  static constexpr int kBins = kWindow / 2 + 1;

  LogMel();

  // The features of the first 30 seconds of `samples` (shorter input is padded with
  // silence), band-major: band b of frame t at [b * kFrames + t].
  std::vector<float> features(std::span<const float> samples) const;

  // The mel filter bank, band-major: weight of bin k in band b at [b * kBins + k].
  const std::vector<double>& filters() const { return m_filters; }

 private:
  void transform(std::vector<std::complex<double>>& data, std::vector<std::complex<double>>& scratch) const;

  std::vector<double> m_window;
  std::vector<double> m_filters;
  std::vector<int> m_factors;                   // of kWindow, applied in order
  std::vector<int> m_order;                     // input position of each first-stage slot
  std::vector<std::complex<double>> m_twiddles;  // e^(-2 pi i k / kWindow)
};

}  // namespace tovik
