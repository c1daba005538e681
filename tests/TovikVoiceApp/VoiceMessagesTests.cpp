#include <gtest/gtest.h>

#include <set>

#include "TovikKit/voice/VoiceMessages.h"

namespace tovik {
namespace {

struct Row {
  VoiceNotice notice;
  std::string text;
  std::optional<VoiceLink> link;
};

TEST(VoiceMessages, EveryNoticeHasItsSentenceAndLink) {
  const std::vector<Row> rows{
      {VoiceNotice::failed(VoiceError::microphoneDenied),
       "Tovik can't use the microphone. Check the input device in your desktop's sound settings.",
       VoiceLink::microphonePrivacy},
      {VoiceNotice::failed(VoiceError::speechRecognitionDenied),
       "Tovik can't use speech recognition. Switch to Whisper in Settings.", VoiceLink::appSettings},
      {VoiceNotice::failed(VoiceError::noMicrophone),
       "No microphone found. Connect one or choose it in your desktop's sound settings.",
       VoiceLink::microphonePrivacy},
      {VoiceNotice::failed(VoiceError::onDeviceRecognitionUnavailable),
       "Built-in speech recognition isn't available on this computer. Switch to Whisper in Settings.",
       VoiceLink::appSettings},
      {VoiceNotice::failed(VoiceError::modelNotDownloaded),
       "The Whisper model isn't downloaded. Download it in Settings, or switch to built-in recognition.",
       VoiceLink::appSettings},
      {VoiceNotice::failed(VoiceError::modelDownloadFailed), "Couldn't download the speech model. Check your connection.",
       VoiceLink::appSettings},
      {VoiceNotice::failed(VoiceError::notEnoughDiskSpace), "Not enough disk space for the speech model.", std::nullopt},
      {VoiceNotice::failed(VoiceError::modelLoadFailed),
       "The speech model couldn't be loaded. Delete it and download it again in Settings.", VoiceLink::appSettings},
      {VoiceNotice::failed(VoiceError::transcriptionFailed), "Couldn't understand the recording. Try again.",
       std::nullopt},
      {VoiceNotice::didntCatch(), "Didn't catch that.", std::nullopt},
      {VoiceNotice::stillWorking(), "Still working\u2026", std::nullopt},
      {VoiceNotice::recordingTooLong(), "That recording was too long. Hold the key only while you speak.",
       std::nullopt},
      {VoiceNotice::cannotSpeak(),
       "Tovik can't read replies aloud: no speech service or sound output answered. Check your desktop's sound "
       "settings.",
       VoiceLink::microphonePrivacy},
  };
  std::set<std::string> texts;
  for (const auto& row : rows) {
    const VoiceMessage message = VoiceMessages::message(row.notice);
    EXPECT_EQ(message.text, row.text);
    EXPECT_EQ(message.link, row.link) << row.text;
    texts.insert(message.text);
  }
  EXPECT_EQ(texts.size(), rows.size()) << "two notices share a sentence";
}

TEST(VoiceMessages, OnlyTheMicrophoneLinkOpensTheDesktopsSettings) {
  EXPECT_EQ(VoiceMessages::settingsCommand(VoiceLink::microphonePrivacy),
            (std::vector<std::string>{"gnome-control-center", "sound"}));
  EXPECT_EQ(VoiceMessages::settingsCommand(VoiceLink::appSettings), std::nullopt);
  EXPECT_EQ(VoiceMessages::settingsCommand(VoiceLink::speechPrivacy), std::nullopt);
  EXPECT_TRUE(VoiceMessages::settingsCommandAvailable(std::vector<std::string>{"sh"}));
  EXPECT_FALSE(VoiceMessages::settingsCommandAvailable(std::vector<std::string>{"no-such-settings-program"}));
  EXPECT_FALSE(VoiceMessages::settingsCommandAvailable(std::vector<std::string>{}));
}

TEST(VoiceMessages, MessagesCompareByTextAndLink) {
  EXPECT_EQ((VoiceMessage{"a", VoiceLink::appSettings}), (VoiceMessage{"a", VoiceLink::appSettings}));
  EXPECT_NE((VoiceMessage{"a", VoiceLink::appSettings}), (VoiceMessage{"a", std::nullopt}));
}

TEST(SpeechRecognizerKind, RawValuesAndNames) {
  ASSERT_EQ(SpeechRecognizers::allCases().size(), 2u);
  EXPECT_EQ(SpeechRecognizers::allCases()[0], SpeechRecognizerKind::apple);
  EXPECT_EQ(SpeechRecognizers::rawValue(SpeechRecognizerKind::apple), "apple");
  EXPECT_EQ(SpeechRecognizers::rawValue(SpeechRecognizerKind::whisper), "whisper");
  EXPECT_EQ(SpeechRecognizers::displayName(SpeechRecognizerKind::apple), "Built-in");
  EXPECT_EQ(SpeechRecognizers::displayName(SpeechRecognizerKind::whisper), "Whisper");
  EXPECT_EQ(SpeechRecognizers::fromRawValue("whisper"), SpeechRecognizerKind::whisper);
  EXPECT_EQ(SpeechRecognizers::fromRawValue("apple"), SpeechRecognizerKind::apple);
  for (const char* bad : {"Whisper", "Apple", "", "whisper "})
    EXPECT_EQ(SpeechRecognizers::fromRawValue(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace tovik
