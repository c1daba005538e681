/*
 * Checks the byte layout of request and reply frames, and how the readers treat split, short,
 * oversized and failing input. Frames are written to a string and read back through `Source`,
 * whose offset carries over from one read to the next, so several frames can follow each other and
 * a test can tell exactly how much was consumed. The table of broken frames uses that to check
 * both the error and the point where reading stopped.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "KokoroVoice/KokoroWire.h"

namespace tovik {
namespace {

using KokoroWire::Reply;
using KokoroWire::WireError;

// Takes ints so that values such as 0xFF need no cast, and keeps zero bytes, at which a plain
// string literal would end.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// A source over fixed bytes that hands out at most `chunk` bytes a call and counts the bytes
// it gave.
struct Source {
  std::string data;
  size_t chunk = SIZE_MAX;
  size_t offset = 0;

  // The returned function points back at this object, which must outlive it. Readers made from one
  // `Source` share its offset.
  KokoroWire::ByteSource reader() {
    return [this](size_t n) -> std::expected<std::string, WireError> {
      // With at least one byte asked for, an empty result can only mean the end of the data.
      EXPECT_GE(n, 1u);
      const size_t take = std::min({n, chunk, data.size() - offset});
      std::string out = data.substr(offset, take);
      offset += take;
      return out;
    };
  }
};

TEST(KokoroWire, EmptyFramesAreExact) {
  // A request is a four-byte count and its text; a reply has a kind byte in front, 0 for samples
  // and 1 for a failure.
  EXPECT_EQ(KokoroWire::request(""), bytes({0, 0, 0, 0}));
  EXPECT_EQ(KokoroWire::reply(Reply::ofSamples({})), bytes({0, 0, 0, 0, 0}));
  EXPECT_EQ(KokoroWire::reply(Reply::ofFailure("")), bytes({1, 0, 0, 0, 0}));

  Source s{KokoroWire::request("") + "next"};
  EXPECT_EQ(KokoroWire::readRequest(s.reader()), "");
  EXPECT_EQ(s.offset, 4u);  // nothing read past the count
}

TEST(KokoroWire, RoundTripsWholeOrByteByByte) {
  const std::vector<float> samples{-1.0f, 0.5f, 1.0f, 1e-30f, -0.0f};
  // One byte at a time splits the counts, the floats and the two-byte letters, so the readers must
  // gather partial results.
  for (size_t chunk : {size_t(1), size_t(3), SIZE_MAX}) {
    Source s{KokoroWire::request("héllo wörld") + KokoroWire::reply(Reply::ofSamples(samples)) +
                 KokoroWire::reply(Reply::ofFailure("model failed")),
             chunk};
    EXPECT_EQ(KokoroWire::readRequest(s.reader()), "héllo wörld");
    auto reply = KokoroWire::readReply(s.reader());
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->samples.size(), samples.size());
    // Comparing floats with == would let -0.0f come back as 0.0f unnoticed.
    EXPECT_EQ(std::memcmp(reply->samples.data(), samples.data(), samples.size() * 4), 0);  // bit for bit
    EXPECT_EQ(KokoroWire::readReply(s.reader()), Reply::ofFailure("model failed"));
    EXPECT_EQ(KokoroWire::readReply(s.reader()).error(), WireError::closed);
  }
}

TEST(KokoroWire, LittleEndianLayout) {
  EXPECT_EQ(KokoroWire::request("ab"), bytes({2, 0, 0, 0, 'a', 'b'}));
  // The count is in samples, not bytes: 1, then 1.0f = 0x3F800000 with its lowest byte first.
  EXPECT_EQ(KokoroWire::reply(Reply::ofSamples({1.0f})), bytes({0, 1, 0, 0, 0, 0, 0, 0x80, 0x3F}));
}

struct Broken {
  const char* name;
  std::string data;
  bool reply;
  WireError error;
  size_t consumed;  // bytes read before the error
};

class BrokenFrames : public ::testing::TestWithParam<Broken> {};

TEST_P(BrokenFrames, AreRefused) {
  Source s{GetParam().data};
  auto error = GetParam().reply ? KokoroWire::readReply(s.reader()).error() : KokoroWire::readRequest(s.reader()).error();
  EXPECT_EQ(error, GetParam().error);
  EXPECT_EQ(s.offset, GetParam().consumed);
}

// A count over the limit is refused before any of the body is read, so the bytes after it stay
// unconsumed. An unknown kind is refused only after its count, hence 5.
INSTANTIATE_TEST_SUITE_P(
    Frames, BrokenFrames,
    ::testing::Values(Broken{"emptyRequest", "", false, WireError::closed, 0},
                      Broken{"halfACount", bytes({5, 0}), false, WireError::closed, 2},
                      Broken{"shortText", bytes({5, 0, 0, 0}) + "abc", false, WireError::closed, 7},
                      // 64,000,001 = 0x03D09001
                      Broken{"requestTooLong", bytes({0x01, 0x90, 0xD0, 0x03}) + "xx", false, WireError::malformed, 4},
                      // 16,000,001 = 0x00F42401
                      Broken{"tooManySamples", bytes({0, 0x01, 0x24, 0xF4, 0x00}) + "xxxx", true, WireError::malformed, 5},
                      Broken{"failureTooLong", bytes({1, 0x01, 0x90, 0xD0, 0x03}), true, WireError::malformed, 5},
                      Broken{"unknownKind", bytes({2, 1, 0, 0, 0}) + "x", true, WireError::malformed, 5},
                      Broken{"emptyReply", "", true, WireError::closed, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Each count is one below its refused twin in the table above, which turns the error from
// malformed to closed.
TEST(KokoroWire, LimitsThemselvesAreAccepted) {
  // 64,000,000 = 0x03D09000: the count is accepted, then the missing text makes it closed.
  Source request{bytes({0x00, 0x90, 0xD0, 0x03})};
  EXPECT_EQ(KokoroWire::readRequest(request.reader()).error(), WireError::closed);
  // 16,000,000 = 0x00F42400
  Source reply{bytes({0, 0x00, 0x24, 0xF4, 0x00})};
  EXPECT_EQ(KokoroWire::readReply(reply.reader()).error(), WireError::closed);
}

TEST(KokoroWire, IllFormedTextBecomesReplacementCharacters) {
  Source s{bytes({3, 0, 0, 0, 'a', 0xFF, 'b'})};
  // The count of 3 covers the bytes as sent; the text grows to 5 because U+FFFD takes three. The
  // literal is split since the b would otherwise be read as another hex digit.
  EXPECT_EQ(KokoroWire::readRequest(s.reader()), "a\xEF\xBF\xBD" "b");
}

TEST(KokoroWire, SourceErrorsPassThrough) {
  KokoroWire::ByteSource failing = [](size_t) -> std::expected<std::string, WireError> {
    return std::unexpected(WireError::readFailed);
  };
  // The source's own error must come back, not be taken for a closed stream.
  EXPECT_EQ(KokoroWire::readRequest(failing).error(), WireError::readFailed);
}

}  // namespace
}  // namespace tovik
