#pragma once
// Turns push-to-talk recordings into text with one downloaded Whisper model. The model is
// loaded from the store's complete folder on first use and kept until this object goes;
// nothing is ever downloaded here. Thread-safe: the warm-up and a recording may meet, and
// both then use a loaded model.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "VoiceCore/VoiceContracts.h"
#include "WhisperEngine/WhisperModelStore.h"
#include "WhisperEngine/WhisperRecognizer.h"

namespace tovik {

struct WhisperTranscriberOptions {
  // The network's sizes; none for the model's own (whisper::dims).
  std::optional<WhisperDims> dims;
  // Passed to the recognizer (runtime library, threads, token limit).
  WhisperRecognizerOptions recognizer;
};

class WhisperTranscriber final : public Transcriber {
 public:
  using Options = WhisperTranscriberOptions;

  WhisperTranscriber(WhisperModelStore store, WhisperModel model, Options options = {});

  WhisperModel model() const { return m_model; }

  // Loads the model unless it is loaded. Errors: `modelNotDownloaded` when the store has no
  // complete folder for it, `modelLoadFailed` when the runtime can't load its files (the
  // next call tries again).
  std::expected<void, VoiceFailure> prepare(std::stop_token stop) override;

  // The samples' text (16 kHz mono): the texts of the 30-second windows joined by single
  // spaces and trimmed. Errors: those of `prepare`, `transcriptionFailed`, or a cancellation
  // once `stop` is requested.
  std::expected<std::string, VoiceFailure> transcribe(const std::vector<float>& samples, std::stop_token stop) override;

  // The window texts, each trimmed of white space, the empty ones left out, joined by single
  // spaces.
  static std::string joined(const std::vector<std::string>& texts);

 private:
  const WhisperModelStore m_store;
  const WhisperModel m_model;
  const Options m_options;

  std::mutex m_mutex;
  // Guarded by m_mutex; the recognizer itself serialises its runs.
  std::shared_ptr<WhisperRecognizer> m_recognizer;
};

}  // namespace tovik
