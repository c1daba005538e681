#pragma once
// SystemTranscriber is the built-in speech recognizer: it turns one finished push-to-talk
// recording (16 kHz mono float samples) into text with PocketSphinx and its US English
// model, on the device; nothing leaves the computer. Linux asks no permission for speech
// recognition, so `prepare` only checks that the model is there and loads it.
//
// Thread-safe. The loaded model is shared by every transcriber of the same model folder and
// used by one recognition at a time.

#include <filesystem>
#include <string>

#include "VoiceCore/VoiceContracts.h"

namespace tovik {

class SystemTranscriber final : public Transcriber {
 public:
  // The folder of the installed US English model ("en-us" inside it).
  static std::filesystem::path defaultModelFolder();

  SystemTranscriber();
  explicit SystemTranscriber(std::filesystem::path modelFolder);

  // Loads the model unless it is loaded. Errors: `onDeviceRecognitionUnavailable` when the
  // model is missing or cannot be loaded.
  [[nodiscard]] std::expected<void, VoiceFailure> prepare(std::stop_token stop) override;
  // The recognized words, lower case and separated by single spaces; empty when no speech
  // was found. Errors: `onDeviceRecognitionUnavailable` (no model), `transcriptionFailed`
  // (the recognizer failed, or `stop` was requested before it finished).
  [[nodiscard]] std::expected<std::string, VoiceFailure> transcribe(const std::vector<float>& samples,
                                                                  std::stop_token stop) override;

 private:
  const std::filesystem::path m_modelFolder;
};

}  // namespace tovik
