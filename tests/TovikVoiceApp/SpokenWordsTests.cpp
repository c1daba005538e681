/*
 * Checks two text steps that come before speech: respelling words from a table, and cutting a text
 * into pieces at its pauses. The respelling cases are rows fed to one parameterized test, while
 * the cutting cases build filler texts of exact lengths, so that each limit is met or missed by a
 * known count. Neither part needs a sound server.
 */
#include <gtest/gtest.h>

#include "AssistantCore/Text.h"
#include "TovikKit/voice/SpokenWords.h"

namespace tovik {
namespace {

struct RespellRow {
  const char* name;
  std::map<std::string, std::string> table;
  std::string text;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// `RespellRow`; a failure then shows the row's name.
void PrintTo(const RespellRow& row, std::ostream* os) { *os << row.name; }

class Respelling : public ::testing::TestWithParam<RespellRow> {};

TEST_P(Respelling, ReplacesWholeWordsOnly) {
  EXPECT_EQ(SpokenWords::respelled(GetParam().text, GetParam().table), GetParam().expected);
}

const std::map<std::string, std::string> kGif{{"gif", "jif"}};

// Matching ignores case, but the table's spelling goes in as written. Letters (accented ones too)
// and digits next to a word block the match, a hyphen does not. "New York" must win over "York",
// or the first row part would read "New Yoik". Words and replacements are literal text: the dot in
// "a.b" does not match "axb", and "$1" stays. Row names become test names, so they must be unique
// and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Table, Respelling,
    ::testing::Values(
        RespellRow{"alone", kGif, "gif", "jif"}, RespellRow{"capitalsAndPeriod", kGif, "A GIF.", "A jif."},
        RespellRow{"parentheses", kGif, "(gif)", "(jif)"},
        RespellRow{"lettersAndDigitsJoin", kGif, "gifts gif2 gif-maker", "gifts gif2 jif-maker"},
        RespellRow{"otherScriptsJoin", kGif, "égif gifé", "égif gifé"},
        RespellRow{"longerFirst", {{"New York", "Noo Yawk"}, {"York", "Yoik"}}, "New York City and York",
                   "Noo Yawk City and Yoik"},
        RespellRow{"dollarStaysLiteral", {{"cash", "$1 \\0 money"}}, "cash!", "$1 \\0 money!"},
        RespellRow{"punctuationInWord", {{"c++", "see plus plus"}, {"a.b", "ab"}}, "I like c++ and axb, a.b",
                   "I like see plus plus and axb, ab"},
        RespellRow{"emptyTable", {}, "gif", "gif"}, RespellRow{"emptyWord", {{"", "x"}}, "gif", "gif"}),
    [](const auto& info) { return std::string(info.param.name); });

std::string repeated(char c, size_t n) { return std::string(n, c); }

TEST(SpokenPieces, ShortTextsStayWhole) {
  // An empty text gives one empty piece, not an empty list.
  EXPECT_EQ(SpokenWords::pieces(""), std::vector<std::string>{""});
  const std::string sixty = repeated('a', 20) + ", " + repeated('b', 38);
  ASSERT_EQ(text::characterCount(sixty), 60u);
  EXPECT_EQ(SpokenWords::pieces(sixty), std::vector<std::string>{sixty});
  // 70 characters without a pause stay in one piece; only the outer spaces are dropped.
  const std::string noPause = "  " + repeated('a', 70) + "  ";
  EXPECT_EQ(SpokenWords::pieces(noPause), std::vector<std::string>{repeated('a', 70)});
}

TEST(SpokenPieces, CutsAfterAPauseFollowedByASpace) {
  // The comma stands at position 30 of 100 characters.
  const std::string text = repeated('a', 30) + ", " + repeated('b', 68);
  ASSERT_EQ(text.size(), 100u);
  EXPECT_EQ(SpokenWords::pieces(text), (std::vector<std::string>{repeated('a', 30) + ",", repeated('b', 68)}));
  // Dashes are pauses too, counted as one character each.
  const std::string dashes = repeated('a', 30) + "\u2014 " + repeated('b', 30) + "\u2013 " + repeated('c', 30);
  EXPECT_EQ(SpokenWords::pieces(dashes), (std::vector<std::string>{repeated('a', 30) + "\u2014",
                                                                  repeated('b', 30) + "\u2013", repeated('c', 30)}));
}

TEST(SpokenPieces, PausesTooEarlyTooLateOrWithoutASpaceAreNoCut) {
  const std::string earlyComma = repeated('a', 10) + ", " + repeated('b', 60);
  EXPECT_EQ(SpokenWords::pieces(earlyComma), std::vector<std::string>{earlyComma});
  const std::string lateComma = repeated('a', 60) + ", " + repeated('b', 20);
  EXPECT_EQ(SpokenWords::pieces(lateComma), std::vector<std::string>{lateComma});
  const std::string glued = repeated('a', 30) + "," + repeated('b', 40);
  EXPECT_EQ(SpokenWords::pieces(glued), std::vector<std::string>{glued});
  // A no-break space after the comma does not count as the space a cut needs.
  const std::string noBreakSpace = repeated('a', 30) + ",\u00a0" + repeated('b', 40);
  EXPECT_EQ(SpokenWords::pieces(noBreakSpace), std::vector<std::string>{noBreakSpace});
  // Exactly 24 characters after the mark is enough; 23 is not.
  const std::string edge = repeated('a', 40) + ", " + repeated('b', 23);
  // The space counts: 1 + 23 = 24 characters follow the comma here, and 1 + 22 = 23 below.
  EXPECT_EQ(SpokenWords::pieces(edge).size(), 2u);
  const std::string short1 = repeated('a', 40) + ", " + repeated('b', 22);
  EXPECT_EQ(SpokenWords::pieces(short1).size(), 1u);
}

}  // namespace
}  // namespace tovik
