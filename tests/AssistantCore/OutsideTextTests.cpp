#include "AssistantCore/OutsideText.h"

#include <cstdio>

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tovik {
namespace {

std::string utf8(UChar32 c) {
  char bytes[U8_MAX_LENGTH];
  int32_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, c);
  return {bytes, static_cast<size_t>(length)};
}

std::string sign(UChar32 c) {
  char s[16];
  std::snprintf(s, sizeof s, "<U+%04X>", static_cast<unsigned>(c));
  return s;
}

bool embedsOrOverrides(UChar32 c) {
  switch (u_charDirection(c)) {
    case U_LEFT_TO_RIGHT_EMBEDDING: case U_RIGHT_TO_LEFT_EMBEDDING: case U_LEFT_TO_RIGHT_OVERRIDE:
    case U_RIGHT_TO_LEFT_OVERRIDE: case U_POP_DIRECTIONAL_FORMAT: case U_LEFT_TO_RIGHT_ISOLATE:
    case U_RIGHT_TO_LEFT_ISOLATE: case U_FIRST_STRONG_ISOLATE: case U_POP_DIRECTIONAL_ISOLATE:
      return true;
    default:
      return false;
  }
}

bool lineBreak(UChar32 c) {
  return c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Every character Unicode calls a control or a bidirectional embedding, override or isolate
// shows as its code in ASCII, which every font draws and a screen reader reads as it is shown
// (the control pictures from U+2400 are boxes in common fonts); a line break or tab is kept as
// one or made a space; every other character is itself. The quick look agrees throughout.
TEST(OutsideText, EveryControlAndOverrideShowsAsItsCodeInAscii) {
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (U_IS_SURROGATE(c)) continue;
    const std::string held = "a" + utf8(c) + "b";
    const std::string lines = text::visibleControls(held, true);
    const std::string line = text::visibleControls(held, false);
    ASSERT_EQ(text::holdsHiddenControls(held), lines != held) << std::hex << c;
    if (c == '\t') {
      ASSERT_EQ(lines, held);
      ASSERT_EQ(line, "a b");
    } else if (lineBreak(c)) {
      const bool kept = c != '\r' && c != '\v' && c != '\f';  // a lone one would overwrite or jump
      ASSERT_EQ(lines, kept ? "a\nb" : "a" + sign(c) + "b") << std::hex << c;
      ASSERT_EQ(line, "a b") << std::hex << c;
    } else if (u_charType(c) == U_CONTROL_CHAR || embedsOrOverrides(c)) {
      ASSERT_EQ(lines, "a" + sign(c) + "b") << std::hex << c;
      ASSERT_EQ(line, lines) << std::hex << c;
    } else {
      ASSERT_EQ(lines, held) << std::hex << c;
      ASSERT_EQ(line, held) << std::hex << c;
    }
  }
}

TEST(OutsideText, ShowsWhatATextHolds) {
  struct Case {
    const char* name;
    std::string held;
    std::string lines;
    std::string line;
  };
  const std::vector<Case> cases{
      {"an override turning a name", "invoice_\u202Efdp.exe\u202C", "invoice_<U+202E>fdp.exe<U+202C>",
       "invoice_<U+202E>fdp.exe<U+202C>"},
      {"terminal controls", "run \x1b[31mred\x07 back\b\x01 done", "run <U+001B>[31mred<U+0007> back<U+0008><U+0001> done",
       "run <U+001B>[31mred<U+0007> back<U+0008><U+0001> done"},
      {"a NUL", std::string("a\0b", 3), "a<U+0000>b", "a<U+0000>b"},
      {"line ends of every kind", "a\r\nb\nc\u2028d\u2029e\xC2\x85" "f", "a\nb\nc\nd\ne\nf", "a b c d e f"},
      {"a carriage return alone overwriting a line", "safe\rrm -rf ~", "safe<U+000D>rm -rf ~", "safe rm -rf ~"},
      {"a C1 control sequence introducer", "x\xC2\x9B" "2J", "x<U+009B>2J", "x<U+009B>2J"},
      {"broken UTF-8", "a\xFF\xC3" "b", "a\uFFFD\uFFFDb", "a\uFFFD\uFFFDb"},
      {"plain text", "Grüße, 你好 👋", "Grüße, 你好 👋", "Grüße, 你好 👋"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text::visibleControls(c.held, true), c.lines);
    EXPECT_EQ(text::visibleControls(c.held, false), c.line);
  }
}

}  // namespace
}  // namespace tovik
