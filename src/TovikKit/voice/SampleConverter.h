#pragma once
// Turns captured audio of any rate, channel count and sample format into mono 32-bit float
// samples at one target rate, buffer by buffer: channels are averaged and the rate changed
// by linear interpolation, carrying what a buffer leaves over into the next. Not
// thread-safe: one converter per recording.

#include <cstddef>
#include <span>
#include <vector>

namespace tovik {

class SampleConverter {
 public:
  enum class Format { uint8, int16, int32, float32 };

  // Requires: inputRate > 0, channels > 0, targetRate > 0.
  SampleConverter(int inputRate, int channels, Format format, int targetRate);

  // The converted samples of the next captured bytes. A trailing partial frame is kept for
  // the next call.
  std::vector<float> convert(std::span<const std::byte> bytes);

  // The loudest absolute value of `samples`, at most 1; 0 for none.
  static float level(std::span<const float> samples);

 private:
  float frameValue(const std::byte* frame) const;

  const int m_channels;
  const Format m_format;
  const size_t m_frameBytes;
  const double m_step;  // input frames per output sample

  std::vector<std::byte> m_partial;  // bytes of an incomplete frame
  double m_position = 0;             // of the next output sample, in input frames from m_previous
  float m_previous = 0;              // the last input frame of the previous buffer
  bool m_havePrevious = false;
};

}  // namespace tovik
