/*
 * Compares the wording and links of voice notices with a table, then checks that each link can be
 * acted on and that recognizer names survive storage. Notices go through VoiceMessages::message,
 * and a link it returns is passed to VoiceMessages::settingsCommand, which yields a command line
 * or nothing. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <set>

#include "TovikKit/voice/VoiceMessages.h"

namespace tovik {
namespace {

// One expected result: the exact sentence for a notice and its link, where nullopt means the
// notice must carry no link at all.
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
      {VoiceNotice::naturalVoiceDamaged(),
       "The natural voice's files are damaged, so a system voice reads replies. Download the natural voice again in "
       "Voice settings.",
       VoiceLink::appSettings},
  };
  // Collects the sentences actually returned, so that duplicates collapse: the 14 rows must leave
  // 14 entries, and two notices with the same wording would leave 13.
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
  // Availability depends on the machine running the test: `sh` is expected to be found there, the
  // made-up program is not, and an empty command must give false although it has no program name
  // to look up.
  EXPECT_TRUE(VoiceMessages::settingsCommandAvailable(std::vector<std::string>{"sh"}));
  EXPECT_FALSE(VoiceMessages::settingsCommandAvailable(std::vector<std::string>{"no-such-settings-program"}));
  EXPECT_FALSE(VoiceMessages::settingsCommandAvailable(std::vector<std::string>{}));
}

// A link under a notice leads somewhere: the app's own settings or a desktop settings
// command; never one that opens nothing here.
TEST(VoiceMessages, EveryNoticesLinkLeadsSomewhere) {
  std::vector<VoiceNotice> notices{VoiceNotice::didntCatch(), VoiceNotice::stillWorking(),
                                   VoiceNotice::recordingTooLong(), VoiceNotice::cannotSpeak(),
                                   VoiceNotice::naturalVoiceDamaged()};
  // Walks the errors by number, which relies on VoiceError counting up from 0 without gaps and on
  // transcriptionFailed being its last value. An error added after that one would not be visited
  // until this bound is moved.
  for (int error = 0; error <= static_cast<int>(VoiceError::transcriptionFailed); ++error) {
    notices.push_back(VoiceNotice::failed(static_cast<VoiceError>(error)));
  }
  for (const VoiceNotice& notice : notices) {
    const VoiceMessage message = VoiceMessages::message(notice);
    EXPECT_FALSE(message.text.empty());
    // No link needs no target, and appSettings is handled without a command, as settingsCommand
    // gives nullopt for it. Whatever remains must have a command, so a notice linking to
    // speechPrivacy would fail here.
    if (!message.link || *message.link == VoiceLink::appSettings) continue;
    EXPECT_TRUE(VoiceMessages::settingsCommand(*message.link)) << message.text;
  }
}

// The stored text and the shown name of each recognizer; a stored text is read back only as
// written.
TEST(SpeechRecognizerKind, StoredTextsReadBackAndNames) {
  struct Row {
    SpeechRecognizerKind kind;
    const char* raw;
    const char* name;
  };
  const Row rows[] = {{SpeechRecognizerKind::apple, "apple", "Built-in"},
                      {SpeechRecognizerKind::whisper, "whisper", "Whisper"}};
  // Stops the test on a size mismatch, because the loop below indexes allCases() by row and would
  // otherwise read past its end if it were shorter.
  ASSERT_EQ(SpeechRecognizers::allCases().size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    EXPECT_EQ(SpeechRecognizers::allCases()[i], row.kind) << row.raw;
    EXPECT_EQ(SpeechRecognizers::rawValue(row.kind), row.raw);
    EXPECT_EQ(SpeechRecognizers::displayName(row.kind), row.name);
    EXPECT_EQ(SpeechRecognizers::fromRawValue(SpeechRecognizers::rawValue(row.kind)), row.kind) << row.raw;
  }
  // Matching is exact: a capital letter, a trailing space, an empty text or the shown name instead
  // of the stored one gives nullopt, not a nearest guess.
  for (const char* bad : {"Whisper", "Apple", "", "whisper ", "Built-in"})
    EXPECT_EQ(SpeechRecognizers::fromRawValue(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace tovik
