// The screen text and the UTF-8 carry as tables of fed text and the screen or text that
// results.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AssistantCore/Text.h"
#include "TovikKit/terminal/TerminalText.h"
#include "TovikKit/terminal/UTF8Carry.h"

using tovik::terminal::TerminalText;
using tovik::terminal::UTF8Carry;

namespace {

struct ScreenCase {
  const char* name;
  std::string fed;
  std::string text;  // TerminalText::text() afterwards
  size_t column;
};

std::ostream& operator<<(std::ostream& out, const ScreenCase& c) { return out << c.name; }

class ScreenTable : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenTable, FedTextGivesTheScreen) {
  const ScreenCase& c = GetParam();
  TerminalText screen;
  screen.takeAll(c.fed);
  EXPECT_EQ(screen.text(), c.text);
  EXPECT_EQ(screen.column(), c.column);
  EXPECT_EQ(screen.mode(), TerminalText::Mode::text);
}

// Each character of an escape sequence may arrive in a chunk of its own.
TEST_P(ScreenTable, OneCharacterAtATimeGivesTheSameScreen) {
  const ScreenCase& c = GetParam();
  TerminalText whole, split;
  whole.takeAll(c.fed);
  for (char byte : c.fed) split.takeAll(std::string(1, byte));
  if (std::ranges::all_of(c.fed, [](char b) { return static_cast<unsigned char>(b) < 0x80; })) {
    EXPECT_EQ(split, whole);
  }
}

const std::string ESC = "\x1b";

INSTANTIATE_TEST_SUITE_P(
    Terminal, ScreenTable,
    ::testing::Values(
        ScreenCase{"PlainLines", "one\ntwo\n", "one\ntwo\n", 0},
        ScreenCase{"CRLFIsOneLineBreak", "one\r\ntwo", "one\ntwo", 3},
        ScreenCase{"CarriageReturnOverwrites", "ab\rX", "Xb", 1},
        ScreenCase{"BackspaceMovesBack", "abc\b\bX", "aXc", 2},
        ScreenCase{"BackspaceAtColumnZero", "\bX", "X", 1},
        ScreenCase{"TabToColumnEight", "a\tb", "a       b", 9},
        ScreenCase{"TabOverwritesWhatItPasses", "abcdefghij\r\tX", "        Xj", 9},
        ScreenCase{"ColourDropped", ESC + "[31mred" + ESC + "[0m plain", "red plain", 9},
        ScreenCase{"EraseWholeLine", "abc" + ESC + "[2K", "", 0},
        ScreenCase{"EraseToEndAfterReturn", "abcdef\r" + ESC + "[K", "", 0},
        ScreenCase{"EraseStartIsTreatedAsToEnd", "abc" + ESC + "[1K", "abc", 3},
        ScreenCase{"EraseAfterMovingBack", "abcdef\b\b" + ESC + "[K", "abcd", 4},
        ScreenCase{"TitleEndedByBell", ESC + "]0;my title\x07" + "x", "x", 1},
        ScreenCase{"TitleEndedByEscapeBackslash", ESC + "]0;title" + ESC + "\\x", "x", 1},
        ScreenCase{"CharsetChoice", ESC + "(Bx", "x", 1},
        ScreenCase{"OtherEscape", ESC + "=x", "x", 1},
        ScreenCase{"CursorMovementIgnored", ESC + "[2;5Hx" + ESC + "[?25l", "x", 1},
        ScreenCase{"ControlCharactersHidden", std::string("a\x07" "b") + '\0' + "c\x7f" "d", "abcd", 4},
        ScreenCase{"GraphemeIsOneColumn", "e\xCC\x81x\bY", "e\xCC\x81Y", 2},
        ScreenCase{"WideLetterOverwrite", "\xC3\xA9t\xC3\xA9\rE", "Et\xC3\xA9", 1},
        ScreenCase{"NarrowLetterOverWide", "\xC3\xA9t\xC3\xA9\r\bx\xE2\x82\xAC", "x\xE2\x82\xAC\xC3\xA9", 2},
        ScreenCase{"LineBreakInsideASequenceBreaksTheLine", "a" + ESC + "[1\n2mb", "a\nb", 1},
        ScreenCase{"LongestArgumentsStillRead", "abc\r" + ESC + "[" + std::string(32, '0') + "K", "", 0},
        ScreenCase{"OverlongSequenceIsAbandonedAndShown", "abc\r" + ESC + "[" + std::string(33, '0') + "K", "0Kc", 2},
        ScreenCase{"EscapeInsideASequenceStartsAnother", ESC + "[1" + ESC + "[2Kx", "x", 1},
        ScreenCase{"AccentAfterATwoByteLetterJoinsIt", "\xC3\xA9\xCC\x81x\bY", "\xC3\xA9\xCC\x81Y", 2},
        ScreenCase{"BrokenBytesAreOneReplacementEach", "a\xC3" "b\xFF\xC3\xA9", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xC3\xA9", 5}),
    [](const auto& info) { return std::string(info.param.name); });

// Fed whole, any output gives the screen of its characters fed one by one as the break
// rules cut them: letters of one and two bytes, accents, joiners, flags, CR LF, escapes and
// broken bytes, mixed at random; and bytes at random.
TEST(TerminalText, AnyOutputIsCutIntoTheCharactersOfTheBreakRules) {
  const std::vector<std::string> parts = {"a", " ", "\r", "\n", "\t", "\x1b[1m", "\xC3\xA9", "\xCB\xBF", "\xC2\x85",
                                          "\xCC\x81", "\xE2\x80\x8D", "\xF0\x9F\x91\x8D", "\xF0\x9F\x87\xAB",
                                          "\xE0\xB8\xB3", "\xE1\x84\x80", "\xE1\x85\xA1", "\xC3", "\xFF", "\x80",
                                          "\xE2\x82", "\xCD\x8F", "\xD8\x80", "\xE0\xA4\xBF",
                                          "\xC0", "\xF5", "\xDF", "\xF4\x8F", "\xED\xA0\x80"};
  uint32_t seed = 72;
  for (int round = 0; round < 300; ++round) {
    std::string fed;
    for (int k = 0; k < 40; ++k) {
      seed = seed * 1664525u + 1013904223u;
      // Every other round is bytes at random, as from /dev/urandom.
      fed += round % 2 ? std::string(1, static_cast<char>(seed >> 24)) : parts[(seed >> 8) % parts.size()];
    }
    TerminalText whole, ruled;
    whole.takeAll(fed);
    for (const std::string& c : tovik::text::characters(fed)) ruled.take(c);
    ASSERT_EQ(whole, ruled) << "round " << round;
  }
}

TEST(TerminalText, KeepsTheLast1999Lines) {
  TerminalText screen;
  for (int i = 0; i < 2500; ++i) screen.takeAll("line " + std::to_string(i) + "\n");
  screen.takeAll("tail");
  ASSERT_EQ(screen.lines().size(), TerminalText::kLineLimit);
  EXPECT_EQ(screen.lines().front(), "line 501");
  EXPECT_EQ(screen.lines().back(), "line 2499");
  EXPECT_EQ(screen.currentLine(), "tail");
}

// Output that never ends its line keeps the line's start and a note that it was cut; what
// comes after the line's end is shown as ever.
TEST(TerminalText, AnOverlongLineIsCutWithANote) {
  const size_t limit = TerminalText::kLineLengthLimit;
  const std::string note(TerminalText::kCutNote);
  TerminalText endless;
  for (int i = 0; i < 1000; ++i) endless.takeAll(std::string(8192, 'x'));
  EXPECT_TRUE(endless.lines().empty());
  EXPECT_EQ(endless.currentLine(), std::string(limit, 'x') + note);
  EXPECT_EQ(endless.column(), limit);
  endless.takeAll("\nnext");
  EXPECT_EQ(endless.text(), std::string(limit, 'x') + note + "\nnext");

  // A tab past the limit; a return that writes over the start; a backspace at the limit.
  TerminalText tabbed;
  tabbed.takeAll(std::string(limit - 1, 'a') + "\t!\t\rAB");
  EXPECT_EQ(tabbed.currentLine(), "AB" + std::string(limit - 3, 'a') + " " + note);
  tabbed.takeAll("\r" + std::string(limit, 'c') + "\bZ!");
  EXPECT_EQ(tabbed.currentLine(), std::string(limit - 1, 'c') + "Z" + note);

  // Erasing from the cursor takes the note with the rest; a cut comes back with it.
  TerminalText erased;
  erased.takeAll(std::string(limit + 5, 'e') + "\x1b[K");
  EXPECT_EQ(erased.currentLine(), std::string(limit, 'e'));
  erased.takeAll("f");
  EXPECT_EQ(erased.currentLine(), std::string(limit, 'e') + note);
  erased.takeAll("\r\x1b[2Kg");
  EXPECT_EQ(erased.currentLine(), "g");
}

// Long lines are kept to a total of bytes, the newest staying, as short ones are to a count.
TEST(TerminalText, LongLinesAreKeptToTheTextLimit) {
  TerminalText screen;
  for (int i = 0; i < 1000; ++i) {
    const std::string number = std::to_string(i);
    screen.takeAll(number + std::string(4000 - number.size(), 'x') + "\n");
  }
  EXPECT_EQ(screen.lines().size(), TerminalText::kTextLimit / 4000);
  EXPECT_TRUE(screen.lines().back().starts_with("999x"));
  EXPECT_TRUE(screen.lines().front().starts_with(std::to_string(1000 - TerminalText::kTextLimit / 4000) + "x"));
  screen.clear();
  for (int i = 0; i < 2500; ++i) screen.takeAll("short\n");
  EXPECT_EQ(screen.lines().size(), TerminalText::kLineLimit) << "cleared, the bytes counted afresh";
}

// A control sequence that never ends holds no more than a few bytes, and neither its
// arguments nor its line breaks get past the screen's limits.
TEST(TerminalText, EndlessControlSequenceKeepsTheLimits) {
  TerminalText digits;
  digits.takeAll("\x1b[" + std::string(1'000'000, '1'));
  EXPECT_EQ(digits.mode(), TerminalText::Mode::text);
  EXPECT_TRUE(digits.lines().empty());
  EXPECT_EQ(digits.currentLine(), std::string(TerminalText::kLineLengthLimit, '1') + std::string(TerminalText::kCutNote));

  TerminalText breaks;
  breaks.takeAll("\x1b[1;" + std::string(3000, '\n') + "mafter");
  EXPECT_EQ(breaks.lines().size(), TerminalText::kLineLimit);
  EXPECT_EQ(breaks.currentLine(), "after");
}

// The counts a view follows: finished lines go on counting past the kept ones; clearing
// empties the screen and is counted.
TEST(TerminalText, CountsFinishedLinesAndClears) {
  TerminalText screen;
  for (int i = 0; i < 2100; ++i) screen.takeAll("x\n");
  EXPECT_EQ(screen.finishedCount(), 2100u);
  screen.clear();
  EXPECT_TRUE(screen.isEmpty());
  EXPECT_EQ(screen.clearCount(), 1u);
  screen.takeAll("\x1b[3");
  screen.clear();
  screen.takeAll("ok");
  EXPECT_EQ(screen.text(), "ok");
}

TEST(TerminalText, EmptyScreenAndFinalLineBreak) {
  TerminalText screen;
  EXPECT_EQ(screen.text(), "");
  EXPECT_TRUE(screen.isEmpty());
  screen.takeAll("x\n");
  EXPECT_EQ(screen.text(), "x\n");
  EXPECT_FALSE(screen.isEmpty());
  EXPECT_TRUE(screen.currentIsEmpty());
}

// A sequence cut by a chunk boundary is finished by the next chunk.
TEST(TerminalText, EscapeStateCarriesOverChunks) {
  TerminalText screen;
  screen.takeAll("a\x1b[3");
  EXPECT_EQ(screen.mode(), TerminalText::Mode::control);
  screen.takeAll("1mb");
  EXPECT_EQ(screen.text(), "ab");
}

struct CarryCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> texts;  // decode's answer per chunk
  std::string held;                // held after the last chunk
};

std::ostream& operator<<(std::ostream& out, const CarryCase& c) { return out << c.name; }

class CarryTable : public ::testing::TestWithParam<CarryCase> {};

TEST_P(CarryTable, ChunksDecode) {
  const CarryCase& c = GetParam();
  UTF8Carry carry;
  for (size_t i = 0; i < c.chunks.size(); ++i) {
    EXPECT_EQ(carry.decode(c.chunks[i]), c.texts[i]) << "chunk " << i;
  }
  EXPECT_EQ(carry.held(), c.held);
}

const std::string FFFD = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Terminal, CarryTable,
    ::testing::Values(
        CarryCase{"Ascii", {"abc"}, {"abc"}, ""},
        CarryCase{"TwoByteSplit", {"caf\xC3", "\xA9!"}, {"caf", "\xC3\xA9!"}, ""},
        CarryCase{"FourByteSplitThreeWays", {"\xF0\x9F", "\x98", "\x80."}, {"", "", "\xF0\x9F\x98\x80."}, ""},
        CarryCase{"InvalidByteHeldWithTwoAfter", {"a\xFF" "bc"}, {"a"}, "\xFF" "bc"},
        CarryCase{"InvalidByteWithThreeAfterDecodes", {"a\xFF" "bcd"}, {"a" + FFFD + "bcd"}, ""},
        CarryCase{"HeldInvalidThenMore", {"\xFF" "b", "cd"}, {"", FFFD + "bcd"}, ""},
        CarryCase{"LoneContinuationByte", {"\x80" "abcd"}, {FFFD + "abcd"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// What is still held when a command ends is shown as U+FFFD, never dropped.
TEST(UTF8Carry, FinishShowsHeldBytes) {
  UTF8Carry carry;
  EXPECT_EQ(carry.decode("ok\xC3"), "ok");
  EXPECT_EQ(carry.finish(), FFFD);
  EXPECT_EQ(carry.held(), "");
  EXPECT_EQ(carry.finish(), "");
}

TEST(UTF8Carry, RejectsOverlongAndSurrogates) {
  EXPECT_TRUE(tovik::terminal::isValidUTF8("\xF4\x8F\xBF\xBF"));
  EXPECT_FALSE(tovik::terminal::isValidUTF8("\xC0\xAF"));          // overlong "/"
  EXPECT_FALSE(tovik::terminal::isValidUTF8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(tovik::terminal::isValidUTF8("\xF4\x90\x80\x80"));  // above U+10FFFF
}

}  // namespace
