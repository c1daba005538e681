#include <gtest/gtest.h>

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
  Units flushed;
};

class ChunkerFeeds : public ::testing::TestWithParam<Feed> {};

TEST_P(ChunkerFeeds, CutsUnitsAsTheyComplete) {
  SentenceChunker chunker;
  for (const auto& [fragment, expected] : GetParam().adds) {
    EXPECT_EQ(chunker.add(fragment), expected) << "after adding \"" << fragment << "\"";
  }
  EXPECT_EQ(chunker.flush(), GetParam().flushed);
  EXPECT_EQ(chunker.flush(), Units{});
}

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
        Feed{"emojiCountsAsOne", {{"Nice 👍🏽. Then ", {"Nice 👍🏽."}}}, {"Then"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SentenceChunker, FlushOfWhitespaceGivesNothing) {
  SentenceChunker chunker;
  EXPECT_TRUE(chunker.add(" \n ").empty());
  EXPECT_TRUE(chunker.flush().empty());
}

struct Speakable {
  const char* name;
  std::string in;
  std::string out;
};

class SpeakableRows : public ::testing::TestWithParam<Speakable> {};

TEST_P(SpeakableRows, MakesPlainWords) { EXPECT_EQ(SpeakableText::make(GetParam().in), GetParam().out); }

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

TEST(VoiceNotice, EqualityByCaseAndError) {
  EXPECT_EQ(VoiceNotice::failed(VoiceError::noMicrophone), VoiceNotice::failed(VoiceError::noMicrophone));
  EXPECT_NE(VoiceNotice::failed(VoiceError::noMicrophone), VoiceNotice::failed(VoiceError::microphoneDenied));
  EXPECT_EQ(VoiceNotice::didntCatch(), VoiceNotice::didntCatch());
  std::optional<VoiceNotice> none;
  EXPECT_NE(none, std::optional(VoiceNotice::didntCatch()));
  EXPECT_FALSE(VoiceNotice::failed(VoiceError::noMicrophone).isTimed());
  EXPECT_TRUE(VoiceNotice::recordingTooLong().isTimed());
}

}  // namespace
}  // namespace tovik
