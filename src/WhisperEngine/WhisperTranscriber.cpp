/*
 * Puts a recognizer behind a mutex and turns its output into one string. transcribe() calls
 * prepare() first, so a caller need not warm up; it then copies the shared pointer under m_mutex,
 * runs the recognizer with the lock released and hands the window texts to joined(). m_mutex
 * covers only the pointer, so a long load or run does not hold up another caller's look at it.
 */
#include "WhisperEngine/WhisperTranscriber.h"

#include "AssistantCore/Log.h"
#include "AssistantCore/Text.h"

namespace tovik {

WhisperTranscriber::WhisperTranscriber(WhisperModelStore store, WhisperModel model, Options options)
    : m_store(std::move(store)), m_model(model), m_options(std::move(options)) {}

// The stop token is not read: a load once begun runs to its end, and a stop is seen by the
// recognizer's run afterwards.
std::expected<void, VoiceFailure> WhisperTranscriber::prepare(std::stop_token) {
  {
    std::lock_guard lock(m_mutex);
    if (m_recognizer) return {};
  }
  const auto folder = m_store.folder(m_model);
  if (!folder) return std::unexpected(VoiceFailure::voice(VoiceError::modelNotDownloaded));
  // Loaded without the lock: a load takes seconds, and two that meet both succeed.
  auto loaded = WhisperRecognizer::load(*folder, m_options.dims.value_or(whisper::dims(m_model)), m_options.recognizer);
  if (!loaded) {
    log().warn("Whisper model load failed: {}", loaded.error().detail);
    return std::unexpected(VoiceFailure::voice(VoiceError::modelLoadFailed, loaded.error().detail));
  }
  std::lock_guard lock(m_mutex);
  // When two loads meet, the later one replaces the earlier. A run already on the earlier
  // recognizer keeps it alive through its own shared pointer.
  m_recognizer = std::move(*loaded);
  return {};
}

std::expected<std::string, VoiceFailure> WhisperTranscriber::transcribe(const std::vector<float>& samples,
                                                                       std::stop_token stop) {
  if (auto ready = prepare(stop); !ready) return std::unexpected(ready.error());
  std::shared_ptr<WhisperRecognizer> recognizer;
  {
    std::lock_guard lock(m_mutex);
    recognizer = m_recognizer;
  }
  if (!recognizer) return std::unexpected(VoiceFailure::voice(VoiceError::modelLoadFailed));
  auto texts = recognizer->transcribe(samples, stop);
  if (!texts) {
    // Sorted out before the log line, so a cancelled recording is not logged as a failure.
    if (texts.error().code == WhisperFailure::Code::cancelled) return std::unexpected(VoiceFailure::cancelled());
    log().warn("Whisper transcription failed: {}", texts.error().detail);
    return std::unexpected(VoiceFailure::voice(VoiceError::transcriptionFailed, texts.error().detail));
  }
  return joined(*texts);
}

std::string WhisperTranscriber::joined(const std::vector<std::string>& texts) {
  // Each window's text starts with the space of its first word; windows that heard nothing
  // add nothing.
  std::string all;
  for (const auto& window : texts) {
    const std::string trimmed = text::trimWhitespace(window);
    if (trimmed.empty()) continue;
    // The space goes in only after some text: {" ", " Hello.", " Bye."} gives "Hello. Bye." with
    // no space in front.
    if (!all.empty()) all += ' ';
    all += trimmed;
  }
  return all;
}

}  // namespace tovik
