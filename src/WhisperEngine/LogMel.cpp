#include "WhisperEngine/LogMel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tovik {

namespace {

// The Slaney mel scale: linear below 1 kHz, logarithmic above.
constexpr double kLinearStep = 200.0 / 3.0;
constexpr double kLogStartHz = 1000.0;
constexpr double kLogStartMel = kLogStartHz / kLinearStep;
const double kLogStep = std::log(6.4) / 27.0;

double hzToMel(double hz) {
  if (hz < kLogStartHz) return hz / kLinearStep;
  return kLogStartMel + std::log(hz / kLogStartHz) / kLogStep;
}

double melToHz(double mel) {
  if (mel < kLogStartMel) return mel * kLinearStep;
  return kLogStartHz * std::exp(kLogStep * (mel - kLogStartMel));
}

// Reflects an index into [0, n) as numpy's "reflect" padding does (the edge not repeated).
ptrdiff_t reflect(ptrdiff_t i, ptrdiff_t n) {
  while (i < 0 || i >= n) {
    if (i < 0) i = -i;
    if (i >= n) i = 2 * (n - 1) - i;
  }
  return i;
}

}  // namespace

LogMel::LogMel() : m_window(kWindow), m_filters(static_cast<size_t>(kBands) * kBins), m_twiddles(kWindow) {
  for (int n = 0; n < kWindow; ++n) {
    // Periodic Hann window.
    m_window[n] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / kWindow);
    m_twiddles[n] = std::polar(1.0, -2.0 * std::numbers::pi * n / kWindow);
  }
  int rest = kWindow;
  for (int f : {4, 2, 3, 5}) {
    while (rest % f == 0) {
      m_factors.push_back(f);
      rest /= f;
    }
  }
  for (int f = 7; rest > 1; ++f) {
    while (rest % f == 0) {
      m_factors.push_back(f);
      rest /= f;
    }
  }

  // Where each input lands before the first stage: its index with the factors' digits
  // reversed.
  m_order.resize(kWindow);
  for (int i = 0; i < kWindow; ++i) {
    int index = i;
    int reversed = 0;
    int stride = kWindow;
    for (int f : m_factors) {
      stride /= f;
      reversed += (index % f) * stride;
      index /= f;
    }
    m_order[i] = reversed;
  }

  // Triangles between kBands + 2 points evenly spaced in mel from 0 Hz to the Nyquist
  // frequency, each scaled to unit area (Slaney's normalisation).
  std::vector<double> points(kBands + 2);
  const double top = hzToMel(kSampleRate / 2.0);
  for (int i = 0; i < kBands + 2; ++i) points[i] = melToHz(top * i / (kBands + 1));
  for (int b = 0; b < kBands; ++b) {
    const double lowWidth = points[b + 1] - points[b];
    const double highWidth = points[b + 2] - points[b + 1];
    const double scale = 2.0 / (points[b + 2] - points[b]);
    for (int k = 0; k < kBins; ++k) {
      const double hz = static_cast<double>(k) * kSampleRate / kWindow;
      const double rising = (hz - points[b]) / lowWidth;
      const double falling = (points[b + 2] - hz) / highWidth;
      m_filters[static_cast<size_t>(b) * kBins + k] = std::max(0.0, std::min(rising, falling)) * scale;
    }
  }
}

// A mixed-radix decimation-in-time transform of kWindow points, stage by stage: at each
// stage the data holds `groups` interleaved transforms of length `span`, which are combined
// `radix` at a time into transforms `radix` times longer.
void LogMel::transform(std::vector<std::complex<double>>& data, std::vector<std::complex<double>>& scratch) const {
  const int n = kWindow;
  for (int i = 0; i < n; ++i) scratch[m_order[i]] = data[i];
  data.swap(scratch);

  int span = 1;
  for (auto it = m_factors.rbegin(); it != m_factors.rend(); ++it) {
    const int radix = *it;
    const int length = span * radix;
    const int twiddleStep = n / length;
    for (int start = 0; start < n; start += length) {
      for (int k = 0; k < span; ++k) {
        std::complex<double> in[8];
        std::complex<double>* values = in;
        std::vector<std::complex<double>> big;
        if (radix > 8) {
          big.resize(radix);
          values = big.data();
        }
        for (int r = 0; r < radix; ++r) {
          values[r] = data[start + r * span + k] * m_twiddles[(r * k * twiddleStep) % n];
        }
        for (int q = 0; q < radix; ++q) {
          std::complex<double> sum = 0.0;
          for (int r = 0; r < radix; ++r) sum += values[r] * m_twiddles[(r * q * (n / radix)) % n];
          scratch[start + q * span + k] = sum;
        }
      }
    }
    data.swap(scratch);
    span = length;
  }
}

std::vector<float> LogMel::features(std::span<const float> input) const {
  const size_t used = std::min(input.size(), kSamples);
  std::vector<double> padded(kSamples + kWindow, 0.0);
  // The window is centred on each hop: the signal is reflected by half a window at both ends.
  const ptrdiff_t half = kWindow / 2;
  const ptrdiff_t length = static_cast<ptrdiff_t>(kSamples);
  for (ptrdiff_t i = 0; i < static_cast<ptrdiff_t>(padded.size()); ++i) {
    const ptrdiff_t source = reflect(i - half, length);
    padded[i] = static_cast<size_t>(source) < used ? input[source] : 0.0;
  }

  std::vector<double> mel(static_cast<size_t>(kBands) * kFrames);
  std::vector<std::complex<double>> frame(kWindow), scratch(kWindow);
  std::vector<double> power(kBins);
  double peak = -1e300;
  for (int t = 0; t < kFrames; ++t) {
    const size_t offset = static_cast<size_t>(t) * kHop;
    for (int i = 0; i < kWindow; ++i) frame[i] = padded[offset + i] * m_window[i];
    transform(frame, scratch);
    for (int k = 0; k < kBins; ++k) power[k] = std::norm(frame[k]);
    for (int b = 0; b < kBands; ++b) {
      const double* weights = &m_filters[static_cast<size_t>(b) * kBins];
      double sum = 0.0;
      for (int k = 0; k < kBins; ++k) sum += weights[k] * power[k];
      const double value = std::log10(std::max(sum, 1e-10));
      mel[static_cast<size_t>(b) * kFrames + t] = value;
      peak = std::max(peak, value);
    }
  }
  std::vector<float> out(mel.size());
  for (size_t i = 0; i < mel.size(); ++i) out[i] = static_cast<float>((std::max(mel[i], peak - 8.0) + 4.0) / 4.0);
  return out;
}

}  // namespace tovik
