/*
 * Maps a voice notice to one fixed sentence and, where settings can help, a link; a failed notice
 * is resolved further by its error. A link can then be turned into a command line, whose program
 * is looked up on PATH before the caller runs it. The second half converts recognizer kinds to and
 * from text, with one array behind both the listing and the parsing. No state is kept between
 * calls.
 */
#include "TovikKit/voice/VoiceMessages.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>

namespace tovik {

namespace VoiceMessages {

namespace {

VoiceMessage failure(VoiceError error) {
  switch (error) {
    case VoiceError::microphoneDenied:
      return {"Tovik can't use the microphone. Check the input device in your desktop's sound settings.",
              VoiceLink::microphonePrivacy};
    case VoiceError::speechRecognitionDenied:
      return {"Tovik can't use speech recognition. Switch to Whisper in Settings.", VoiceLink::appSettings};
    case VoiceError::noMicrophone:
      return {"No microphone found. Connect one or choose it in your desktop's sound settings.",
              VoiceLink::microphonePrivacy};
    case VoiceError::onDeviceRecognitionUnavailable:
      return {"Built-in speech recognition isn't available on this computer. Switch to Whisper in Settings.",
              VoiceLink::appSettings};
    case VoiceError::modelNotDownloaded:
      return {"The Whisper model isn't downloaded. Download it in Settings, or switch to built-in recognition.",
              VoiceLink::appSettings};
    case VoiceError::modelDownloadFailed:
      return {"Couldn't download the speech model. Check your connection.", VoiceLink::appSettings};
    case VoiceError::notEnoughDiskSpace:
      return {"Not enough disk space for the speech model.", std::nullopt};
    case VoiceError::modelLoadFailed:
      return {"The speech model couldn't be loaded. Delete it and download it again in Settings.",
              VoiceLink::appSettings};
    case VoiceError::transcriptionFailed:
      return {"Couldn't understand the recording. Try again.", std::nullopt};
  }
  // Reached by a value with no case above. The switch has no default, so compilers that warn about
  // unhandled enumerators can still point out a missing one.
  return {"Couldn't understand the recording. Try again.", std::nullopt};
}

}  // namespace

// `message` takes its text from here too, so an edit changes both.
std::string naturalVoiceDamaged() {
  return "The natural voice's files are damaged, so a system voice reads replies. Download the natural voice again "
         "in Voice settings.";
}

VoiceMessage message(const VoiceNotice& notice) {
  switch (notice.kind) {
    // `notice.error` is read for this kind only.
    case VoiceNotice::Kind::failed:
      return failure(notice.error);
    case VoiceNotice::Kind::didntCatch:
      return {"Didn't catch that.", std::nullopt};
    case VoiceNotice::Kind::stillWorking:
      return {"Still working\u2026", std::nullopt};
    case VoiceNotice::Kind::recordingTooLong:
      return {"That recording was too long. Hold the key only while you speak.", std::nullopt};
    case VoiceNotice::Kind::cannotSpeak:
      return {"Tovik can't read replies aloud: no speech service or sound output answered. Check your "
              "desktop's sound settings.",
              VoiceLink::microphonePrivacy};
    case VoiceNotice::Kind::naturalVoiceDamaged:
      return {naturalVoiceDamaged(), VoiceLink::appSettings};
  }
  return {"Didn't catch that.", std::nullopt};
}

// The program comes first, since `settingsCommandAvailable` looks up the front element; its
// argument is a separate element.
std::optional<std::vector<std::string>> settingsCommand(VoiceLink link) {
  if (link == VoiceLink::microphonePrivacy) return std::vector<std::string>{"gnome-control-center", "sound"};
  return std::nullopt;
}

bool settingsCommandAvailable(std::span<const std::string> command) {
  if (command.empty() || command.front().empty()) return false;
  const char* path = std::getenv("PATH");
  if (!path) return false;
  // With "/usr/local/bin:/usr/bin" the first pass finds the colon at 14, tries "/usr/local/bin"
  // and drops 15 characters; the second finds no colon, tries "/usr/bin" and ends.
  std::string_view rest = path;
  while (true) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // An empty entry, as in "/bin::/usr/bin", is skipped, so it does not stand for the current
    // directory.
    if (!dir.empty()) {
      const auto candidate = std::filesystem::path(dir) / command.front();
      if (::access(candidate.c_str(), X_OK) == 0) return true;
    }
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace VoiceMessages

namespace SpeechRecognizers {

namespace {
// Static storage keeps the span from `allCases` valid for callers. A kind left out here is neither
// listed nor parsed.
constexpr std::array kAll{SpeechRecognizerKind::apple, SpeechRecognizerKind::whisper};
}

std::span<const SpeechRecognizerKind> allCases() { return kAll; }

std::string_view rawValue(SpeechRecognizerKind kind) {
  return kind == SpeechRecognizerKind::whisper ? "whisper" : "apple";
}

std::string_view displayName(SpeechRecognizerKind kind) {
  return kind == SpeechRecognizerKind::whisper ? "Whisper" : "Built-in";
}

// Compares through `rawValue`, so reading and writing agree. Case matters: "whisper" matches,
// "Whisper" gives none.
std::optional<SpeechRecognizerKind> fromRawValue(std::string_view raw) {
  for (const auto kind : kAll)
    if (rawValue(kind) == raw) return kind;
  return std::nullopt;
}

}  // namespace SpeechRecognizers

}  // namespace tovik
