/*
 * Turns plain voice and download data into the choices, row states and captions of the voice pane.
 * The functions hold no changing state. Several rely on the voice list coming best first, so that
 * its front is the best voice there is.
 */
#include "TovikKit/settings_window/VoiceRows.h"

#include <algorithm>

namespace tovik::VoiceRows {

// The second text is what the settings store and what VoiceSection compares with "whisper", so a
// label can change freely but a value cannot.
const std::vector<Choice>& recognizers() {
  static const std::vector<Choice> choices{{"Built-in", "apple"}, {"Whisper", "whisper"}};
  return choices;
}

const std::vector<WhisperChoice>& whisperModels() {
  static const std::vector<WhisperChoice> models{{"base.en", "about 150 MB"}, {"small.en", "about 480 MB"}};
  return models;
}

std::string whisperLabel(const WhisperChoice& model) { return std::string(model.id) + ", " + std::string(model.size); }

// The order decides between fields set together: a retry that still carries its old error reads as
// downloading, and a finished download with an error as downloaded.
RowState rowState(const DownloadState& state) {
  if (state.progress) return RowState::downloading;
  if (state.downloaded) return RowState::downloaded;
  if (state.error) return RowState::failed;
  return RowState::idle;
}

// Looking at the front is enough in a list that is best first. A front of quality 2 gives its
// name; a front of quality 1, or no voice, gives "system default".
std::string automaticLabel(const std::vector<VoiceChoice>& voices) {
  const bool good = !voices.empty() && voices.front().quality >= 2;
  return "Automatic (" + (good ? voices.front().name : std::string("system default")) + ")";
}

std::optional<size_t> shownVoice(std::string_view stored, const std::vector<VoiceChoice>& voices) {
  if (stored.empty()) return std::nullopt;
  const auto found = std::find_if(voices.begin(), voices.end(), [&](const VoiceChoice& v) { return v.id == stored; });
  if (found == voices.end()) return std::nullopt;
  return static_cast<size_t>(found - voices.begin());
}

// An index from shownVoice means the list is not empty, so front() is valid. A stored voice of
// quality 1 behind a front of quality 2 yields the front; equal qualities yield none.
std::optional<VoiceChoice> betterVoice(std::string_view stored, const std::vector<VoiceChoice>& voices) {
  const auto shown = shownVoice(stored, voices);
  if (!shown || voices[*shown].quality >= voices.front().quality) return std::nullopt;
  return voices.front();
}

bool hasNaturalVoice(const std::vector<VoiceChoice>& voices) {
  return std::any_of(voices.begin(), voices.end(), [](const VoiceChoice& v) { return v.quality >= 2; });
}

std::string_view recognizerCaption(bool whisper) {
  return whisper ? "Whisper runs on this computer. Each model is downloaded once. It changes how Tovik hears you, not "
                   "how it sounds."
                 : "Built-in recognition runs on this computer and needs no download. This setting is about how Tovik "
                   "hears you; it speaks with your desktop's system voice.";
}

std::string naturalVoiceCaption(bool downloaded, std::string_view size) {
  if (downloaded) {
    return "The natural voice runs on this computer and sends nothing anywhere. The voice chosen above speaks if it "
           "ever cannot.";
  }
  return "A voice that sounds like a person, running on this computer. It downloads once (" + std::string(size) +
         "), and the voice chosen above speaks until it has.";
}

// VoiceSection reads entries 0 and 1 by index, so the list must keep two lines. The views point at
// literals and stay valid.
std::vector<std::string_view> basicVoicesGuidance(bool helper) {
  return {"Only basic voices are installed, which sound robotic.",
          helper ? "Download the natural voice above for one that sounds like a person, or install another English "
                   "voice for speech-dispatcher with your package manager and choose it here."
                 : "Install another English voice for speech-dispatcher with your package manager, then choose it "
                   "here."};
}

}  // namespace tovik::VoiceRows
