/*
 * Hands out shared transcribers and keeps one Whisper transcriber cached, so a warm-up and the
 * next recording with the same model use the same object. A change of model or recognizer replaces
 * or drops the cache, while holders of the old one keep it alive. One mutex guards the cache and
 * the list of warm-up threads; prepare runs outside it.
 */
#include "TovikKit/voice/WhisperTranscribers.h"

#include <algorithm>

namespace tovik {

namespace {

bool whisperChosen(std::string_view recognizer) { return recognizer == "whisper"; }

}  // namespace

WhisperTranscribers::WhisperTranscribers(WhisperModelStore store, SystemMaker makeSystem,
                                         WhisperTranscriberOptions options)
    : m_store(std::move(store)), m_makeSystem(std::move(makeSystem)), m_options(std::move(options)) {}

WhisperTranscribers::~WhisperTranscribers() { waitForWarmUps(); }

WhisperModel WhisperTranscribers::modelOf(std::string_view setting) {
  return setting == whisper::id(WhisperModel::smallEn) ? WhisperModel::smallEn : WhisperModel::baseEn;
}

std::shared_ptr<Transcriber> WhisperTranscribers::current(std::string_view recognizer, std::string_view model) {
  std::lock_guard lock(m_mutex);
  if (!whisperChosen(recognizer)) {
    m_cached.reset();
    // Called with the mutex held, so the maker must not call back into this object.
    return m_makeSystem ? m_makeSystem() : nullptr;
  }
  const WhisperModel chosen = modelOf(model);
  if (!m_cached || m_cached->model() != chosen) {
    m_cached = std::make_shared<WhisperTranscriber>(m_store, chosen, m_options);
  }
  return m_cached;
}

std::optional<VoiceError> WhisperTranscribers::problem(std::string_view recognizer, std::string_view model) const {
  if (whisperChosen(recognizer) && !m_store.isDownloaded(modelOf(model))) return VoiceError::modelNotDownloaded;
  return std::nullopt;
}

void WhisperTranscribers::prewarm(std::string_view recognizer, std::string_view model) {
  if (!whisperChosen(recognizer) || problem(recognizer, model)) return;
  // Takes and releases the mutex itself, so it must come before the lock below: std::mutex is not
  // recursive.
  auto transcriber = current(recognizer, model);
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(m_mutex);
  // Finished warm-ups are let go; their join is immediate.
  std::erase_if(m_warmUps, [](const WarmUp& w) { return w.done->load(); });
  m_warmUps.push_back(WarmUp{std::jthread([transcriber, done](std::stop_token stop) {
                               (void)transcriber->prepare(stop);
                               *done = true;
                             }),
                             done});
}

void WhisperTranscribers::drop() {
  std::lock_guard lock(m_mutex);
  m_cached.reset();
}

void WhisperTranscribers::waitForWarmUps() {
  std::vector<WarmUp> running;
  {
    std::lock_guard lock(m_mutex);
    running.swap(m_warmUps);
  }
  // Clearing outside the lock lets other calls go on during the joins; each jthread also asks its
  // prepare to stop first.
  running.clear();  // joins
}

}  // namespace tovik
