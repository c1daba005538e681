// What the voice pane shows, from plain values: download rows, the automatic voice, the
// offer of a better voice.
#include "TovikKit/settings_window/VoiceRows.h"

#include <gtest/gtest.h>

namespace tovik::testing {
namespace {

TEST(VoiceRows, DownloadRowShowsTheFirstStateThatHolds) {
  using R = VoiceRows::RowState;
  struct Row {
    DownloadState state;
    R shown;
  } rows[] = {
      {{}, R::idle},
      {{.error = "x"}, R::failed},
      {{.downloaded = true}, R::downloaded},
      {{.error = "x", .downloaded = true}, R::downloaded},
      {{.progress = 0.0, .error = "x", .downloaded = true}, R::downloading},
  };
  for (const Row& row : rows) EXPECT_EQ(VoiceRows::rowState(row.state), row.shown);
}

TEST(VoiceRows, AutomaticChoiceAndBetterVoiceFollowTheBestVoice) {
  const std::vector<VoiceChoice> premium{{"ava", "Ava", "Ava (Premium, en-US)", 3},
                                         {"zoe", "Zoe", "Zoe (Enhanced, en-GB)", 2},
                                         {"fred", "Fred", "Fred (en-US)", 1}};
  const std::vector<VoiceChoice> basic{{"fred", "Fred", "Fred (en-US)", 1}, {"kit", "Kit", "Kit (en-US)", 1}};

  EXPECT_EQ(VoiceRows::automaticLabel(premium), "Automatic (Ava)");
  EXPECT_EQ(VoiceRows::automaticLabel(basic), "Automatic (system default)");
  EXPECT_EQ(VoiceRows::automaticLabel({}), "Automatic (system default)");

  EXPECT_EQ(VoiceRows::shownVoice("zoe", premium), std::optional<size_t>(1));
  EXPECT_FALSE(VoiceRows::shownVoice("", premium));
  EXPECT_FALSE(VoiceRows::shownVoice("removed", premium));

  EXPECT_EQ(VoiceRows::betterVoice("fred", premium)->id, "ava");
  EXPECT_EQ(VoiceRows::betterVoice("zoe", premium)->id, "ava");
  EXPECT_FALSE(VoiceRows::betterVoice("ava", premium));
  EXPECT_FALSE(VoiceRows::betterVoice("", premium));
  EXPECT_FALSE(VoiceRows::betterVoice("removed", premium));
  EXPECT_FALSE(VoiceRows::betterVoice("kit", basic)) << "same quality is not better";

  EXPECT_TRUE(VoiceRows::hasNaturalVoice(premium));
  EXPECT_FALSE(VoiceRows::hasNaturalVoice(basic));
}

TEST(VoiceRows, ChoicesAndCaptionsReadAsTheyAreStored) {
  ASSERT_EQ(VoiceRows::recognizers().size(), 2u);
  EXPECT_EQ(VoiceRows::recognizers()[0].value, "apple");
  EXPECT_EQ(VoiceRows::recognizers()[1].value, "whisper");
  EXPECT_EQ(VoiceRows::whisperLabel(VoiceRows::whisperModels()[0]), "base.en, about 150 MB");
  EXPECT_EQ(VoiceRows::whisperLabel(VoiceRows::whisperModels()[1]), "small.en, about 480 MB");
  EXPECT_NE(VoiceRows::naturalVoiceCaption(false, "about 130 MB").find("(about 130 MB)"), std::string::npos);
}

}  // namespace
}  // namespace tovik::testing
