/*
 * Keeps one download task at a time and turns its reports into progress, an error sentence and the
 * installed state. The task made by start() reports fractions while it runs and its outcome to
 * end(), which clears the task, rereads the store and then signals. wait() depends on that last
 * signal to leave its event loop.
 */
#include "TovikKit/voice/NaturalVoiceDownload.h"

#include <cmath>

#include <QEventLoop>

#include "TovikKit/voice/VoiceHelper.h"

namespace tovik {

NaturalVoiceDownload::NaturalVoiceDownload(KokoroStore store, QObject* parent)
    : QObject(parent), m_store(std::move(store)), m_isDownloaded(m_store.isDownloaded()) {}

NaturalVoiceDownload::~NaturalVoiceDownload() { m_task.reset(); }

bool NaturalVoiceDownload::isSupported() { return VoiceHelper::bundled().has_value(); }

std::string NaturalVoiceDownload::sizeLabel(int64_t bytes) {
  // 325,000,000 bytes give 32.5, which rounds to 33 and reads "about 330 MB".
  const auto tens = std::llround(static_cast<double>(bytes) / 10'000'000.0);
  return "about " + std::to_string(tens * 10) + " MB";
}

void NaturalVoiceDownload::start() {
  if (m_task) return;
  m_error.reset();
  m_progress = 0.0;
  m_task = std::make_unique<WhisperDownloadTask>(
      this,
      [store = m_store](const WhisperDownloadTask::Progress& progress, std::stop_token stop) {
        return store.download(progress, stop);
      },
      [this](double fraction) {
        // Once end() has cleared the progress, a late report must not bring it back; a repeated
        // fraction signals nothing.
        if (!m_progress || *m_progress == fraction) return;
        m_progress = fraction;
        emit changed();
      },
      [this](const std::expected<void, VoiceFailure>& outcome) { end(outcome); });
  emit changed();
}

void NaturalVoiceDownload::cancel() {
  if (m_task) m_task->cancel();
}

void NaturalVoiceDownload::wait() {
  // With no task running, `finished` might never come and the loop below would not return.
  if (!m_task) return;
  QEventLoop loop;
  auto connection = connect(this, &NaturalVoiceDownload::finished, &loop, &QEventLoop::quit);
  loop.exec();
  disconnect(connection);
}

void NaturalVoiceDownload::remove() {
  (void)m_store.remove();
  m_isDownloaded = false;
  emit changed();
  if (m_onChange) m_onChange();
}

void NaturalVoiceDownload::end(const std::expected<void, VoiceFailure>& outcome) {
  std::optional<std::string> message;
  if (!outcome && !outcome.error().isCancelled()) {
    message = outcome.error().voiceError() == VoiceError::notEnoughDiskSpace
                  ? "Not enough disk space for the voice."
                  : "Couldn't download the voice. Check your connection.";
  }
  m_progress.reset();
  m_task.reset();
  m_error = message;
  const bool was = m_isDownloaded.load();
  m_isDownloaded = m_store.isDownloaded();
  // Progress, task and error are settled before this, so a slot already sees isDownloading() as
  // false.
  emit changed();
  if (m_onChange && (outcome || was != m_isDownloaded)) m_onChange();
  emit finished();
}

}  // namespace tovik
