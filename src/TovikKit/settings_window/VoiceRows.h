#pragma once
// What the voice pane shows, worked out from plain values: the recogniser and Whisper model
// choices, the state of a download row, the speaking-voice choices with the automatic one,
// the offer of a better installed voice and whether only basic voices are there. The pane's
// inputs (VoiceSources) are functions, so the voice stack's download models and voice list
// plug in without this library depending on them; an unset input leaves its rows out or
// does nothing. Pure; safe from any thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

// One download as its row shows it.
struct DownloadState {
  std::optional<double> progress;    // 0...1 while it runs
  std::optional<std::string> error;  // the words of the last failed download
  bool downloaded = false;
  bool operator==(const DownloadState&) const = default;
};

// One selectable system voice, best first (as the voice catalog orders them).
struct VoiceChoice {
  std::string id;
  std::string name;
  std::string label;  // "Name (en-US)", "Name (Enhanced, en-US)", ...
  int quality = 1;    // 1 default, 2 enhanced, 3 premium
};

// What the voice pane is given by the shell.
struct VoiceSources {
  // The download of a Whisper model by id ("base.en"); unset: every model reads as not
  // downloaded.
  std::function<DownloadState(std::string_view model)> whisper;
  std::function<void(std::string_view model)> startWhisper;
  std::function<void(std::string_view model)> cancelWhisper;
  std::function<void(std::string_view model)> deleteWhisper;
  // The natural voice's download; unset: the voice helper is missing and its rows go.
  std::function<DownloadState()> naturalVoice;
  std::function<void()> startNaturalVoice;
  std::function<void()> cancelNaturalVoice;
  std::function<void()> deleteNaturalVoice;
  // "about 130 MB": the size of the natural voice's download.
  std::string naturalVoiceSize;
  // The selectable English system voices, best first, as last listed; never waits.
  std::function<std::vector<VoiceChoice>()> voices;
  // Lists the system voices again in the background (a watcher hears of a change).
  std::function<void()> relistVoices;
  // Why nothing can speak now (the sample could not be heard, the system voices' service did
  // not answer), or none; never waits.
  std::function<std::optional<std::string>()> speechProblem;
  // Stops speech in progress (before the natural voice is switched).
  std::function<void()> stopSpeaking;
  // Hands the pane a function to call whenever a download's state or the voices changed.
  std::function<void(std::function<void()> changed)> watch;
};

namespace VoiceRows {

// The recogniser picker: label and stored value, in order.
struct Choice {
  std::string_view label;
  std::string_view value;
};
[[nodiscard]] const std::vector<Choice>& recognizers();
// The Whisper models: id and size label, in order.
struct WhisperChoice {
  std::string_view id;
  std::string_view size;
};
[[nodiscard]] const std::vector<WhisperChoice>& whisperModels();
// "base.en, about 150 MB".
[[nodiscard]] std::string whisperLabel(const WhisperChoice& model);

// What a download row ends with, the first that holds.
enum class RowState { downloading, downloaded, failed, idle };
[[nodiscard]] RowState rowState(const DownloadState& state);

// The automatic choice's label: "Automatic (Ava)" for an enhanced or better first voice,
// else "Automatic (system default)".
[[nodiscard]] std::string automaticLabel(const std::vector<VoiceChoice>& voices);
// The index among `voices` the picker shows for the stored voice; none shows the automatic
// choice (empty, removed or not English).
[[nodiscard]] std::optional<size_t> shownVoice(std::string_view stored, const std::vector<VoiceChoice>& voices);
// The better voice to offer: the first voice when the stored one is selectable and of a
// lower quality; else none.
[[nodiscard]] std::optional<VoiceChoice> betterVoice(std::string_view stored, const std::vector<VoiceChoice>& voices);
// Whether any voice is enhanced or better.
[[nodiscard]] bool hasNaturalVoice(const std::vector<VoiceChoice>& voices);

// The captions.
[[nodiscard]] std::string_view recognizerCaption(bool whisper);
[[nodiscard]] std::string naturalVoiceCaption(bool downloaded, std::string_view size);
// The lines shown when only basic voices are installed; `helper` when the natural voice
// can be downloaded.
[[nodiscard]] std::vector<std::string_view> basicVoicesGuidance(bool helper);

}  // namespace VoiceRows
}  // namespace tovik
