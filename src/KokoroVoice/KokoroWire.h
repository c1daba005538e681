#pragma once
// The framing between the app and the voice helper over the helper's standard input and
// output. A request carries the text to speak; the reply carries 24 kHz mono samples or a
// failure text. Little-endian counts and floats. Stateless functions; thread-safe.
//
// Request: u32 byte count N (at most 64,000,000), N bytes of UTF-8.
// Reply:   u8 kind (0 samples, 1 failure), u32 count C (at most 64,000,000; for samples at
//          most 16,000,000 samples), then C floats or C bytes of UTF-8.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::KokoroWire {

inline constexpr uint32_t kMaxCount = 64'000'000;
inline constexpr uint32_t kMaxSamples = 16'000'000;

struct Reply {
  enum class Kind { samples, failure };
  Kind kind = Kind::samples;
  std::vector<float> samples;  // for `samples`
  std::string failure;         // for `failure`

  static Reply ofSamples(std::vector<float> s) { return {Kind::samples, std::move(s), {}}; }
  static Reply ofFailure(std::string text) { return {Kind::failure, {}, std::move(text)}; }
  friend bool operator==(const Reply&, const Reply&) = default;
};

enum class WireError {
  closed,     // the source ended before a frame was complete
  malformed,  // a count over its limit, or an unknown reply kind
  readFailed, // the source itself failed
};

// Gives between 1 and n bytes (n >= 1, the bytes still missing), or no bytes at end of input.
// Its error passes through the readers unchanged.
using ByteSource = std::function<std::expected<std::string, WireError>(size_t n)>;

// The whole request frame. Requires: text shorter than 2^32 bytes.
std::string request(std::string_view text);
// The whole reply frame. Requires: payload count below 2^32.
std::string reply(const Reply& reply);

// Reads one request frame; ill-formed UTF-8 becomes U+FFFD.
[[nodiscard]] std::expected<std::string, WireError> readRequest(const ByteSource& read);
// Reads one reply frame. A failure reply is a value, not an error.
[[nodiscard]] std::expected<Reply, WireError> readReply(const ByteSource& read);

}  // namespace tovik::KokoroWire
