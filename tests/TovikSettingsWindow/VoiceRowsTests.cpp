// What the voice pane shows, from plain values: download rows, the automatic voice, the
// offer of a better voice.
#include "TovikKit/settings_window/VoiceRows.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "Storage/AppSettings.h"
#include "WhisperEngine/WhisperModel.h"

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

// The pane's choices are what the settings file keeps and the voice engines read: each value
// survives the stored form, a fresh record's values are among them (so one is shown chosen),
// and every Whisper model listed is one the engine knows, in its order.
TEST(VoiceRows, ChoicesSurviveTheStoredFormAndNameWhatTheEnginesKnow) {
  const AppSettings fresh;
  std::vector<std::string> recognizerValues;
  for (const auto& choice : VoiceRows::recognizers()) recognizerValues.emplace_back(choice.value);
  EXPECT_NE(std::ranges::find(recognizerValues, fresh.speechRecognizer), recognizerValues.end());
  EXPECT_NE(std::ranges::find(recognizerValues, "whisper"), recognizerValues.end());

  std::vector<std::string> modelIDs;
  for (const auto& model : VoiceRows::whisperModels()) modelIDs.emplace_back(model.id);
  EXPECT_NE(std::ranges::find(modelIDs, fresh.whisperModel), modelIDs.end());
  std::vector<std::string> engine;
  for (WhisperModel model : whisper::kAllModels) engine.emplace_back(whisper::id(model));
  EXPECT_EQ(modelIDs, engine);

  for (const auto& recognizer : recognizerValues) {
    for (const auto& model : modelIDs) {
      AppSettings chosen;
      chosen.speechRecognizer = recognizer;
      chosen.whisperModel = model;
      const auto text = chosen.toJSONText();
      ASSERT_TRUE(text);
      const auto back = AppSettings::fromJSONText(*text);
      ASSERT_TRUE(back);
      EXPECT_EQ(back->speechRecognizer, recognizer);
      EXPECT_EQ(back->whisperModel, model);
    }
  }
  for (const auto& model : VoiceRows::whisperModels()) {
    EXPECT_TRUE(VoiceRows::whisperLabel(model).starts_with(std::string(model.id) + ", about ")) << model.id;
  }
  EXPECT_NE(VoiceRows::naturalVoiceCaption(false, "about 130 MB").find("(about 130 MB)"), std::string::npos);
}

}  // namespace
}  // namespace tovik::testing
