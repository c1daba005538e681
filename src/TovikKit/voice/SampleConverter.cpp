/*
 * Mixes each whole frame to one float, then walks a fractional read position over those values to
 * produce the target rate. convert() carries the incomplete frame, the last mono value and the
 * read position from call to call, so buffers must arrive in capture order. level() is independent
 * of that state.
 */
#include "TovikKit/voice/SampleConverter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tovik {

namespace {

size_t bytesOf(SampleConverter::Format format) {
  switch (format) {
    case SampleConverter::Format::uint8: return 1;
    case SampleConverter::Format::int16: return 2;
    case SampleConverter::Format::int32:
    case SampleConverter::Format::float32: return 4;
  }
  return 4;
}

}  // namespace

SampleConverter::SampleConverter(int inputRate, int channels, Format format, int targetRate)
    : m_channels(channels),
      m_format(format),
      m_frameBytes(bytesOf(format) * static_cast<size_t>(channels)),
      m_step(static_cast<double>(inputRate) / targetRate) {}

float SampleConverter::frameValue(const std::byte* frame) const {
  float sum = 0;
  for (int c = 0; c < m_channels; ++c) {
    const std::byte* p = frame + static_cast<size_t>(c) * bytesOf(m_format);
    switch (m_format) {
      case Format::uint8:
        // Unsigned samples have silence at 128: 0 becomes -1, 128 becomes 0 and 255 about 0.992.
        sum += (static_cast<float>(std::to_integer<uint8_t>(*p)) - 128.0f) / 128.0f;
        break;
      case Format::int16: {
        int16_t v;
        // Copied rather than cast, since the bytes need not be aligned for the sample type.
        std::memcpy(&v, p, 2);
        sum += static_cast<float>(v) / 32768.0f;
        break;
      }
      case Format::int32: {
        int32_t v;
        std::memcpy(&v, p, 4);
        sum += static_cast<float>(static_cast<double>(v) / 2147483648.0);
        break;
      }
      case Format::float32: {
        float v;
        std::memcpy(&v, p, 4);
        sum += v;
        break;
      }
    }
  }
  return sum / static_cast<float>(m_channels);
}

std::vector<float> SampleConverter::convert(std::span<const std::byte> bytes) {
  std::vector<std::byte> joined;
  if (!m_partial.empty()) {
    // A copy, so m_partial can be overwritten below while `bytes` still views the joined data.
    joined = m_partial;
    joined.insert(joined.end(), bytes.begin(), bytes.end());
    bytes = joined;
  }
  // For 16-bit stereo a frame is 4 bytes: 10 bytes give 2 frames and leave 2 bytes for the next
  // call.
  const size_t frames = bytes.size() / m_frameBytes;
  m_partial.assign(bytes.begin() + static_cast<std::ptrdiff_t>(frames * m_frameBytes), bytes.end());

  std::vector<float> input;
  input.reserve(frames + 1);
  // The previous buffer's last frame becomes index 0, so interpolation runs across the boundary
  // without a gap.
  if (m_havePrevious) input.push_back(m_previous);
  for (size_t i = 0; i < frames; ++i) input.push_back(frameValue(bytes.data() + i * m_frameBytes));
  // Reached only before the first whole frame has arrived; it also keeps size() - 1 from wrapping
  // around.
  if (input.empty()) return {};

  // Output samples lie at m_position, m_position + step, ... along `input`; one that needs
  // the frame after the last waits for the next buffer.
  std::vector<float> out;
  out.reserve(static_cast<size_t>(static_cast<double>(frames) / m_step) + 16);
  const double last = static_cast<double>(input.size() - 1);
  // With a step of 1.5 and a first buffer of 4 frames, samples fall at 0, 1.5 and 3. The position
  // is then 4.5, less 3 is 1.5, which in the next buffer counts from the carried frame.
  while (m_position <= last) {
    const auto index = static_cast<size_t>(m_position);
    const double fraction = m_position - static_cast<double>(index);
    const float a = input[index];
    const float b = index + 1 < input.size() ? input[index + 1] : a;
    if (fraction > 0 && index + 1 >= input.size()) break;
    out.push_back(a + static_cast<float>(fraction) * (b - a));
    m_position += m_step;
  }
  m_position -= last;  // now counted from the last frame, which leads the next buffer
  m_previous = input.back();
  m_havePrevious = true;
  return out;
}

float SampleConverter::level(std::span<const float> samples) {
  float peak = 0;
  for (const float s : samples) peak = std::max(peak, std::fabs(s));
  // Float input may exceed full scale, so the peak is capped.
  return std::min(peak, 1.0f);
}

}  // namespace tovik
