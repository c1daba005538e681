/*
 * Checks the two steps between a streamed reply and speech: SentenceChunker cuts the incoming text
 * into units, and SpeakableText turns Markdown into plain words. Each is tested by itself, mostly
 * with tables of named rows. The chunker keeps state between calls: add() returns the units
 * completed so far, and flush() gives the rest at the end. The central rule is that the units
 * depend on the text alone and not on where its pieces were cut.
 */
#include <gtest/gtest.h>

#include "AssistantCore/Text.h"
#include "VoiceCore/SentenceChunker.h"
#include "VoiceCore/SpeakableText.h"
#include "VoiceCore/VoiceTypes.h"

namespace tovik {
namespace {

using Units = std::vector<std::string>;

// Feeds fragments in turn; each row gives what every `add` must return.
struct Feed {
  const char* name;
  std::vector<std::pair<std::string, Units>> adds;
  // What the first flush() must return after all the pieces: the text that no add() had given out
  // yet.
  Units flushed;
};

class ChunkerFeeds : public ::testing::TestWithParam<Feed> {};

TEST_P(ChunkerFeeds, CutsUnitsAsTheyComplete) {
  SentenceChunker chunker;
  for (const auto& [fragment, expected] : GetParam().adds) {
    EXPECT_EQ(chunker.add(fragment), expected) << "after adding \"" << fragment << "\"";
  }
  EXPECT_EQ(chunker.flush(), GetParam().flushed);
  // The first flush empties the chunker, so a second one must not repeat the last unit.
  EXPECT_EQ(chunker.flush(), Units{});
}

// A stop ends a unit only once the character after it is known to be whitespace: "Stop!" gives
// nothing until " Go" arrives, and "3.14" never splits. A line feed ends a unit by itself, so "1."
// is cut there, although "1. Open it." stays whole. A carriage return with line feed is mere
// whitespace: it ends "two." but not "one". Text inside a fence is held back until the closing
// backticks, even when these arrive in two pieces.
INSTANTIATE_TEST_SUITE_P(
    Streams, ChunkerFeeds,
    ::testing::Values(
        Feed{"periodThenSpace", {{"Hello there", {}}, {".", {}}, {" How are", {"Hello there."}}, {" you", {}}}, {"How are you"}},
        Feed{"bangWaitsForNextCharacter", {{"Stop!", {}}, {" Go", {"Stop!"}}}, {"Go"}},
        Feed{"questionBeforeLetterStays", {{"What?", {}}, {"x y", {}}}, {"What?x y"}},
        Feed{"abbreviationsDoNotEnd",
             {{"Ask Dr. Smith, Mr. Jones, MRS. Lee, ms. Kay, vs. them, etc. and e.g. this, (i.e. that. Next ", {"Ask Dr. Smith, Mr. Jones, MRS. Lee, ms. Kay, vs. them, etc. and e.g. this, (i.e. that."}}},
             {"Next"}},
        Feed{"numberedItemKeepsItsNumber", {{"Steps: 1. Open it. ", {"Steps: 1. Open it."}}}, {}},
        Feed{"otherWordsEnd", {{"In the U.S. now. ", {"In the U.S.", "now."}}}, {}},
        Feed{"decimalAndFileNames", {{"Pi is 3.14 in main.cpp ok", {}}}, {"Pi is 3.14 in main.cpp ok"}},
        Feed{"lineFeedEndsEvenAfterNumber", {{"1.\nNext", {"1."}}}, {"Next"}},
        Feed{"crlfIsNotALineFeed", {{"one\r\ntwo.\r\nthree", {"one\r\ntwo."}}}, {"three"}},
        Feed{"fenceWaitsWhole",
             {{"Look: ```", {"Look:"}},
              {"code", {}},
              {" here. More.\n", {}},
              {"``", {}},
              {"` After. ", {"```code here. More.\n```", "After."}}},
             {}},
        Feed{"backtickNearEndHolds", {{"Use `x", {}}, {"` now. ", {"Use `x` now."}}}, {}},
        Feed{"emptyUnitsLeftOut", {{"  \n \n", {}}}, {}},
        Feed{"emojiCountsAsOne", {{"Nice 👍🏽. Then ", {"Nice 👍🏽."}}}, {"Then"}},
        Feed{"pieceEndsInsideACharacter", {{"Caf\xC3", {}}, {"\xA9 \xF0\x9F", {}}, {"\x91\x8D. Next ", {"Café 👍."}}}, {"Next"}},
        Feed{"abbreviationAcrossPieces", {{"Ask Dr", {}}, {".", {}}, {" Smith now. ", {"Ask Dr. Smith now."}}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Where a piece ends must not change the units: a text fed one character at a time, and
// a long reply (past the point where given-out text is let go) fed in pieces of seven.
TEST(SentenceChunker, PiecesOfAnySizeCutTheSameUnits) {
  // Cuts the text with a new chunker, fed `step` characters at a time, and puts the flushed rest
  // last, so results for different steps can be compared directly.
  const auto units = [](const std::string& text, size_t step) {
    SentenceChunker chunker;
    Units out;
    const std::vector<std::string> characters = text::characters(text);
    for (size_t at = 0; at < characters.size(); at += step) {
      std::string piece;
      // The min() shortens the last piece when the characters do not divide evenly by the step.
      for (size_t i = at; i < std::min(characters.size(), at + step); ++i) piece += characters[i];
      for (auto& unit : chunker.add(piece)) out.push_back(std::move(unit));
    }
    for (auto& unit : chunker.flush()) out.push_back(std::move(unit));
    return out;
  };
  std::vector<std::string> texts;
  std::string longReply = "```\nint a = 1. b;\n``` ";
  // Adds over 100,000 bytes in all. Each round mixes real ends with stops that must not cut, such
  // as "Dr.", "e.g." and "3.5".
  for (int i = 0; i < 3000; ++i) longReply += "Item " + std::to_string(i) + ". Dr. Who is e.g. 3.5 big! ";
  texts.push_back(longReply);
  texts.push_back("Ask Dr. Smith, (i.e. that. Next ```code. here``` after. U.S. now.\r\nok. 1.\nNext 👍🏽. Then");
  for (const std::string& text : texts) {
    // The size in bytes is at least the number of characters, so this step feeds everything in one
    // piece and serves as the reference.
    const Units whole = units(text, text.size());
    // Guards the comparisons below, which would also hold if every run gave nothing.
    EXPECT_GT(whole.size(), 3U);
    EXPECT_EQ(units(text, 7), whole);
    // The finest steps run on the short text only. The long one is compared in pieces of seven
    // characters.
    if (text.size() < 1000) {
      EXPECT_EQ(units(text, 1), whole);
      // Pieces cut between bytes, inside characters.
      for (size_t step : {1, 2, 5}) {
        // Here the steps count bytes, so the four-byte characters of the emoji are split over
        // several calls. The chunker must hold an incomplete character until its remaining bytes
        // come.
        SentenceChunker chunker;
        Units out;
        for (size_t at = 0; at < text.size(); at += step) {
          for (auto& unit : chunker.add(std::string_view(text).substr(at, step))) out.push_back(std::move(unit));
        }
        for (auto& unit : chunker.flush()) out.push_back(std::move(unit));
        EXPECT_EQ(out, whole) << "in pieces of " << step << " bytes";
      }
    }
  }
}

TEST(SentenceChunker, FlushOfWhitespaceGivesNothing) {
  SentenceChunker chunker;
  // The line feed completes a unit here, but it is empty once trimmed, so neither call may return
  // it.
  EXPECT_TRUE(chunker.add(" \n ").empty());
  EXPECT_TRUE(chunker.flush().empty());
}

// One row: Markdown as a model writes it, and the words that should be spoken for it.
struct Speakable {
  const char* name;
  std::string in;
  std::string out;
};

class SpeakableRows : public ::testing::TestWithParam<Speakable> {};

TEST_P(SpeakableRows, MakesPlainWords) { EXPECT_EQ(SpeakableText::make(GetParam().in), GetParam().out); }

// Marks go and their words stay, while some parts are replaced: a whole fence becomes "code
// omitted", a bare address becomes "link", and a named link keeps its name alone. A memory
// reference vanishes with its backticks, and the spaces around it shrink to one, which gives "Kept
// it ." Lines are joined by a space, as the bullets show. Text of marks alone, like "****", gives
// an empty string, so callers must expect one.
INSTANTIATE_TEST_SUITE_P(
    Markdown, SpeakableRows,
    ::testing::Values(Speakable{"fence", "  ```swift\nlet x = 1\n```", "code omitted"},
                      Speakable{"link", "See [the docs](https://example.com/a) now.", "See the docs now."},
                      Speakable{"bareAddress", "Go to https://example.com/x?y=1 today", "Go to link today"},
                      Speakable{"memoryReference", "Kept it `memory-item:AB12/cd-3` .", "Kept it ."},
                      Speakable{"inlineCode", "Run `make all` first", "Run make all first"},
                      Speakable{"heading", "## Plan for today", "Plan for today"},
                      Speakable{"bullets", "- one\n* two\n+ three", "one two three"},
                      Speakable{"emphasis", "**bold** and __under__ and *it*", "bold and under and it"},
                      Speakable{"table", "| a | b |", "a b"},
                      Speakable{"onlyMarks", "****", ""},
                      Speakable{"numbersAndEmoji", "It costs $5 🎉!", "It costs $5 🎉!"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovik
