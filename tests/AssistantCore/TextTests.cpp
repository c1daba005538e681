/*
 * Checks the text helpers on counting and cutting by user-perceived character, repairing invalid
 * UTF-8, trimming, line splitting and case mapping. Most expectations are fixed strings, often
 * held in tables of rows whose input is printed when a check fails. Plain ASCII is also tested
 * with generated strings, where characters() supplies the expected answer for the count and the
 * cuts. The tests share only constants, so they can run in any order.
 */
#include "AssistantCore/Text.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace tovik {
namespace {

using Strings = std::vector<std::string>;

// e + combining acute, a family emoji joined with ZWJ, a flag, "\r\n", and a Korean syllable
// made of jamo: each one user-perceived character.
const std::string kAccent = "e\xCC\x81";
const std::string kFamily = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
const std::string kFlag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
const std::string kJamo = "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8";

TEST(Text, CountsAndCutsGraphemeClusters) {
  // Six characters of differing byte lengths, so a cut made by bytes or code points would land
  // inside one of them.
  const std::string s = "a" + kAccent + kFamily + "\r\n" + kFlag + kJamo;
  EXPECT_EQ(text::characterCount(s), 6u);
  EXPECT_EQ(text::characterCount(""), 0u);
  EXPECT_EQ(text::prefix(s, 3), "a" + kAccent + kFamily);
  EXPECT_EQ(text::prefix(s, 4), "a" + kAccent + kFamily + "\r\n");
  EXPECT_EQ(text::prefix(s, 99), s);
  EXPECT_EQ(text::suffix(s, 2), kFlag + kJamo);
  EXPECT_EQ(text::characters(kAccent + "\r\n"), (Strings{kAccent, "\r\n"}));
  // The limit equals the count here, so no mark is added. With 5, five characters stay and the
  // mark comes on top of them; with 0 only the mark is left.
  EXPECT_EQ(text::truncated(s, 6, "…"), s);
  EXPECT_EQ(text::truncated(s, 5, "…"), "a" + kAccent + kFamily + "\r\n" + kFlag + "…");
  EXPECT_EQ(text::truncated(s, 0, "!"), "!");

  // Plain ASCII is counted without the break rules: it agrees with them, "\r\n" as one.
  EXPECT_EQ(text::characterCount("a\r\nb\n\rc\r\r\n"), 8u);
  // A fixed seed gives the same strings on each run, so a failure can be repeated.
  uint32_t seed = 5;
  for (int round = 0; round < 500; ++round) {
    std::string ascii;
    for (int i = 0; i < 10; ++i) {
      seed = seed * 1664525u + 1013904223u;
      // The high bits pick the character because the low bits of such a generator repeat after a
      // short cycle. The remainder stays within 0 to 5, which leaves out the literal's closing
      // null.
      ascii.push_back("a\r\n \t~"[(seed >> 16) % 6]);
    }
    EXPECT_EQ(text::characterCount(ascii), text::characters(ascii).size()) << ascii;
    // Cut without them too: as the characters the rules find.
    const Strings parts = text::characters(ascii);
    // Runs one past the count, so a request for more than there is gets tested too; k holds it to
    // the number of parts.
    for (size_t n = 0; n <= parts.size() + 1; ++n) {
      const size_t k = std::min(n, parts.size());
      std::string head, tail;
      for (size_t i = 0; i < k; ++i) head += parts[i];
      for (size_t i = parts.size() - k; i < parts.size(); ++i) tail += parts[i];
      EXPECT_EQ(text::prefix(ascii, n), head) << ascii;
      EXPECT_EQ(text::suffix(ascii, n), tail) << ascii;
      EXPECT_EQ(text::truncated(ascii, n, "~"), n >= parts.size() ? ascii : head + "~") << ascii;
    }
  }
}

TEST(Text, InvalidBytesAreReplacementCharacters) {
  // The literals are split because a hex escape would otherwise take the following "b" as another
  // digit. The cut-off two-byte sequence at the end becomes one replacement character, not two.
  EXPECT_EQ(text::validUTF8("a\xFF" "b\xE2\x82"), "a\uFFFD" "b\uFFFD");
  // No valid sequence starts with these first two bytes, so the three bytes are replaced one by
  // one.
  EXPECT_EQ(text::validUTF8("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");  // an encoded surrogate
  EXPECT_EQ(text::characterCount("a\xFF" "b"), 3u);
  EXPECT_EQ(text::validUTF8(kFamily), kFamily);
}

TEST(Text, TrimsFollowTheirOwnCharacterSets) {
  const std::string nbsp = "\u00A0", ideographic = "\u3000", lineSep = "\u2028";
  struct Row {
    std::string in, whitespace, spaces, spacesAndTabs;
  };
  // In the first row trimSpacesAndTabs takes the space and tab in front and stops at "\r"; at the
  // end it stops at "\n". The space between x and y stays in all three results.
  const Row rows[] = {
      {" \t\r\nx y\n\t ", "x y", "\t\r\nx y\n\t", "\r\nx y\n"},
      {nbsp + ideographic + "x" + lineSep, "x", nbsp + ideographic + "x" + lineSep,
       nbsp + ideographic + "x" + lineSep},
      {"   ", "", "", ""},
      {"\t", "", "\t", ""},
      {"", "", "", ""},
      {"\u200Bx", "\u200Bx", "\u200Bx", "\u200Bx"},  // a zero-width space is not white space
  };
  for (const auto& row : rows) {
    EXPECT_EQ(text::trimWhitespace(row.in), row.whitespace) << row.in;
    EXPECT_EQ(text::trimSpaces(row.in), row.spaces) << row.in;
    EXPECT_EQ(text::trimSpacesAndTabs(row.in), row.spacesAndTabs) << row.in;
  }
  EXPECT_TRUE(text::isBlank(" \n" + nbsp));
  EXPECT_FALSE(text::isBlank(" . "));
}

TEST(Text, LinesTreatCarriageReturnLineFeedAsOneBreak) {
  struct Row {
    std::string in;
    Strings lines;
  };
  // A break ends a line and does not open a new one, so "a\r\n" gives one line and "\n" gives one
  // empty line. In "a\n\r\nb" the line feed is one break and the pair after it a second, which
  // leaves one empty line between.
  const Row rows[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\r\n", {"a"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\rb", {"a", "", "b"}},
      {"a\n\r\nb", {"a", "", "b"}},
      {"\n", {""}},
      {"a\u2028b\u2029c\u0085d", {"a", "b", "c", "d"}},
  };
  for (const auto& row : rows) EXPECT_EQ(text::lines(row.in), row.lines) << row.in;
}

TEST(Text, CaseMappingAndHelpers) {
  // One letter may become two code points: the dotted capital turns into "i" plus a combining dot.
  EXPECT_EQ(text::lowercased("ÄBC İ"), "äbc i\xCC\x87");
  // The signs @ [ ` { sit just outside A-Z and a-z in ASCII, so a range check that is off by one
  // would change them.
  EXPECT_EQ(text::lowercased("Hello WORLD 12 @[`{"), "hello world 12 @[`{");
  EXPECT_EQ(text::uppercased("straße"), "STRASSE");
  EXPECT_EQ(text::uppercased("ı ſ"), "I S");
  EXPECT_EQ(text::uppercased("Hello world 12 @[`{ se1c-rdfa"), "HELLO WORLD 12 @[`{ SE1C-RDFA");
  EXPECT_EQ(text::split("a,,b", ','), (Strings{"a", "", "b"}));
  // Empty input still gives one empty piece, whereas lines() gives none.
  EXPECT_EQ(text::split("", ','), Strings{""});
  EXPECT_EQ(text::join({"a", "b", "c"}, ", "), "a, b, c");
}

}  // namespace
}  // namespace tovik
