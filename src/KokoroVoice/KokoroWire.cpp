/*
 * Builds and parses length-prefixed frames. The writers return a whole frame as one string; the
 * readers pull theirs from a byte source in frame order, checking the count before they ask for
 * the payload. No state is kept between calls, so after a malformed frame the source stands
 * wherever reading stopped.
 */
#include "KokoroVoice/KokoroWire.h"

#include <bit>
#include <cassert>

#include "AssistantCore/Text.h"

namespace tovik::KokoroWire {

namespace {

// Shifts make the byte order independent of the machine: 300 becomes 2C 01 00 00.
void putU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t getU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// A source may give less than asked, so this asks again for what is missing. For n of 0 it returns
// without a read, because an empty piece means end of input.
std::expected<std::string, WireError> exactly(const ByteSource& read, size_t n) {
  std::string data;
  if (n < 1) return data;
  data.reserve(n);
  while (data.size() < n) {
    auto piece = read(n - data.size());
    if (!piece) return std::unexpected(piece.error());
    if (piece->empty()) return std::unexpected(WireError::closed);
    data += *piece;
  }
  return data;
}

std::expected<uint32_t, WireError> readLength(const ByteSource& read) {
  auto bytes = exactly(read, 4);
  if (!bytes) return std::unexpected(bytes.error());
  const uint32_t count = getU32(reinterpret_cast<const unsigned char*>(bytes->data()));
  if (count > kMaxCount) return std::unexpected(WireError::malformed);
  return count;
}

}  // namespace

std::string request(std::string_view text) {
  assert(text.size() <= UINT32_MAX);
  std::string out;
  out.reserve(4 + text.size());
  putU32(out, static_cast<uint32_t>(text.size()));
  out += text;
  return out;
}

std::string reply(const Reply& r) {
  std::string out;
  if (r.kind == Reply::Kind::samples) {
    assert(r.samples.size() <= UINT32_MAX);
    // Five bytes of header, the kind and the count, then four per sample.
    out.reserve(5 + 4 * r.samples.size());
    out.push_back(0);
    putU32(out, static_cast<uint32_t>(r.samples.size()));
    for (float s : r.samples) putU32(out, std::bit_cast<uint32_t>(s));
  } else {
    assert(r.failure.size() <= UINT32_MAX);
    out.reserve(5 + r.failure.size());
    out.push_back(1);
    putU32(out, static_cast<uint32_t>(r.failure.size()));
    out += r.failure;
  }
  return out;
}

std::expected<std::string, WireError> readRequest(const ByteSource& read) {
  auto count = readLength(read);
  if (!count) return std::unexpected(count.error());
  auto bytes = exactly(read, *count);
  if (!bytes) return std::unexpected(bytes.error());
  return text::validUTF8(*bytes);
}

// The kind is judged only after the count is read, so input ending in between gives closed even
// for an unknown kind.
std::expected<Reply, WireError> readReply(const ByteSource& read) {
  auto kind = exactly(read, 1);
  if (!kind) return std::unexpected(kind.error());
  auto count = readLength(read);
  if (!count) return std::unexpected(count.error());
  switch ((*kind)[0]) {
    case 0: {
      // Tighter than the shared limit because each sample takes four bytes: 16,000,000 samples are
      // 64,000,000 bytes.
      if (*count > kMaxSamples) return std::unexpected(WireError::malformed);
      auto bytes = exactly(read, 4 * static_cast<size_t>(*count));
      if (!bytes) return std::unexpected(bytes.error());
      std::vector<float> samples(*count);
      const auto* p = reinterpret_cast<const unsigned char*>(bytes->data());
      // Assembled byte by byte, so the buffer needs no float alignment.
      for (size_t i = 0; i < samples.size(); ++i) samples[i] = std::bit_cast<float>(getU32(p + 4 * i));
      return Reply::ofSamples(std::move(samples));
    }
    case 1: {
      auto bytes = exactly(read, *count);
      if (!bytes) return std::unexpected(bytes.error());
      return Reply::ofFailure(text::validUTF8(*bytes));
    }
    default:
      return std::unexpected(WireError::malformed);
  }
}

}  // namespace tovik::KokoroWire
