#pragma once
// The shell's choice of transcriber for each recording: with the recognizer setting
// "whisper", the cached Whisper transcriber when it was made for the chosen model, else a
// new one for that model, cached; otherwise a new system transcriber, and the cached Whisper
// one is dropped. Also the readiness problem of that choice and the warm-up that loads the
// model ahead of the first recording. Thread-safe; the destructor waits for warm-ups.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "VoiceCore/VoiceContracts.h"
#include "WhisperEngine/WhisperTranscriber.h"

namespace tovik {

class WhisperTranscribers {
 public:
  using SystemMaker = std::function<std::shared_ptr<Transcriber>()>;

  // `makeSystem` makes the system recognizer's transcriber; `options` go to every Whisper
  // transcriber made.
  WhisperTranscribers(WhisperModelStore store, SystemMaker makeSystem, WhisperTranscriberOptions options = {});
  ~WhisperTranscribers();
  WhisperTranscribers(const WhisperTranscribers&) = delete;
  WhisperTranscribers& operator=(const WhisperTranscribers&) = delete;

  // The model a stored setting names: small.en for "small.en", base.en for anything else.
  static WhisperModel modelOf(std::string_view setting);

  // The transcriber for the next recording under these settings (AppSettings'
  // speechRecognizer and whisperModel).
  std::shared_ptr<Transcriber> current(std::string_view recognizer, std::string_view model);
  // `modelNotDownloaded` when Whisper is chosen and its model has no complete folder.
  std::optional<VoiceError> problem(std::string_view recognizer, std::string_view model) const;
  // When Whisper is chosen and its model is on disk, loads it on a thread of its own and
  // ignores the outcome; otherwise does nothing.
  void prewarm(std::string_view recognizer, std::string_view model);
  // Forgets the cached Whisper transcriber (after a model was downloaded or deleted).
  void drop();
  // Returns when every warm-up started so far has ended.
  void waitForWarmUps();

 private:
  struct WarmUp {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  const WhisperModelStore m_store;
  const SystemMaker m_makeSystem;
  const WhisperTranscriberOptions m_options;

  mutable std::mutex m_mutex;
  // Guarded by m_mutex:
  std::shared_ptr<WhisperTranscriber> m_cached;
  std::vector<WarmUp> m_warmUps;
};

}  // namespace tovik
