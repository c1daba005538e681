/*
 * Each download passes from start through update to end on this object's thread, while its work
 * runs on the task's own. What is on disk is asked of the store, not inferred from an outcome.
 * Listeners hear changed first, then the owner's callback, then finished, which releases wait.
 */
#include "TovikKit/voice/WhisperDownloads.h"

#include <QEventLoop>

#include "TovikKit/voice/VoiceMessages.h"

namespace tovik {

namespace {

// The sentence for a failed download; none for a cancellation.
std::optional<std::string> sentence(const VoiceFailure& failure) {
  if (failure.isCancelled()) return std::nullopt;
  if (auto error = failure.voiceError()) return VoiceMessages::message(VoiceNotice::failed(*error)).text;
  return VoiceMessages::message(VoiceNotice::failed(VoiceError::modelDownloadFailed)).text;
}

}  // namespace

WhisperDownloads::WhisperDownloads(WhisperModelStore store, QObject* parent) : QObject(parent), m_store(std::move(store)) {
  for (auto model : whisper::kAllModels) {
    if (m_store.isDownloaded(model)) m_downloaded.insert(model);
  }
}

WhisperDownloads::~WhisperDownloads() { m_tasks.clear(); }

void WhisperDownloads::start(WhisperModel model) {
  if (m_tasks.contains(model)) return;
  m_errors.erase(model);
  m_progress[model] = 0;
  m_tasks[model] = std::make_unique<WhisperDownloadTask>(
      this,
      [store = m_store, model](const WhisperDownloadTask::Progress& progress, std::stop_token stop) {
        // Runs on the task's thread, so it uses its own copy of the store and no member.
        return store.download(model, progress, stop);
      },
      [this, model](double fraction) { update(model, fraction); },
      [this, model](const std::expected<void, VoiceFailure>& outcome) { end(model, outcome); });
  emit changed();
}

void WhisperDownloads::cancel(WhisperModel model) {
  // The entry stays until the outcome arrives, so a start right after this does nothing.
  if (auto it = m_tasks.find(model); it != m_tasks.end()) it->second->cancel();
}

void WhisperDownloads::wait(WhisperModel model) {
  if (!m_tasks.contains(model)) return;
  QEventLoop loop;
  auto connection = connect(this, &WhisperDownloads::finished, &loop, [&](WhisperModel ended) {
    if (ended == model) loop.quit();
  });
  // The outcome is a queued call on this thread, so it cannot slip in before the loop runs.
  loop.exec();
  disconnect(connection);
}

void WhisperDownloads::remove(WhisperModel model) {
  (void)m_store.remove(model);
  m_downloaded.erase(model);
  emit changed();
  if (m_onChange) m_onChange(model);
}

void WhisperDownloads::update(WhisperModel model, double fraction) {
  // A report that comes after the download has ended is dropped.
  auto it = m_progress.find(model);
  if (it == m_progress.end() || it->second == fraction) return;
  it->second = fraction;
  emit changed();
}

void WhisperDownloads::end(WhisperModel model, const std::expected<void, VoiceFailure>& outcome) {
  m_progress.erase(model);
  // Destroys the task from within its own queued call; outcome outlives it because that call holds
  // a copy.
  m_tasks.erase(model);
  const auto text = outcome ? std::nullopt : sentence(outcome.error());
  if (text) {
    m_errors[model] = *text;
  } else {
    m_errors.erase(model);
  }
  const bool was = m_downloaded.contains(model);
  const bool is = m_store.isDownloaded(model);
  if (is) {
    m_downloaded.insert(model);
  } else {
    m_downloaded.erase(model);
  }
  emit changed();
  // A failed re-download that lost the files gives was true, is false, and still reports; a
  // cancelled first download has both false and stays silent.
  if (m_onChange && (outcome || was != is)) m_onChange(model);
  emit finished(model);
}

}  // namespace tovik
