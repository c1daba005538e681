#pragma once
// SystemTranscriber is the built-in speech recognizer: it turns one finished push-to-talk
// recording (16 kHz mono float samples) into text with PocketSphinx and its US English
// model, on the device; nothing leaves the computer. Linux asks no permission for speech
// recognition, so `prepare` only checks that the model is there and loads it.
//
// Thread-safe. The loaded model is shared by every transcriber of the same model folder and
// used by one recognition at a time. PocketSphinx is opened at the first `prepare` or
// `transcribe`, not linked: an app that never recognizes with it never loads it.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "VoiceCore/VoiceContracts.h"

namespace tovik {

class LazyLibrary;

class SystemTranscriber final : public Transcriber {
 public:
  // The PocketSphinx and SphinxBase functions the recognizer calls.
  struct Library;
  // Gives the library's functions, or null when they cannot be had.
  using LibraryOpener = std::function<std::shared_ptr<const Library>()>;

  // The folder of the installed US English model ("en-us" inside it).
  static std::filesystem::path defaultModelFolder();
  // The system's PocketSphinx, opened at the first call; null when it cannot be opened.
  static std::shared_ptr<const Library> systemLibrary();
  // The functions out of the two libraries; null when either or one of its functions is missing.
  static std::shared_ptr<const Library> openLibrary(LazyLibrary& pocketsphinx, LazyLibrary& sphinxbase);

  SystemTranscriber();
  explicit SystemTranscriber(std::filesystem::path modelFolder, LibraryOpener library = &systemLibrary);

  // Loads the model unless it is loaded. Errors: `onDeviceRecognitionUnavailable` when the
  // recognizer's library or the model is missing or cannot be loaded.
  [[nodiscard]] std::expected<void, VoiceFailure> prepare(std::stop_token stop) override;
  // The recognized words, lower case and separated by single spaces; empty when no speech
  // was found. Errors: `onDeviceRecognitionUnavailable` (no library or model), `transcriptionFailed`
  // (the recognizer failed, or `stop` was requested before it finished).
  [[nodiscard]] std::expected<std::string, VoiceFailure> transcribe(const std::vector<float>& samples,
                                                                  std::stop_token stop) override;

 private:
  const std::filesystem::path m_modelFolder;
  const LibraryOpener m_library;
};

}  // namespace tovik
