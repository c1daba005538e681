#pragma once
// The Whisper section of the voice settings as a model: for each model whether it is on
// disk, how far its download has come and the sentence of its last failed download; it
// starts, cancels and deletes downloads, one at a time per model, and tells its owner after
// a model has come or gone. Whether a model is on disk is read from the store after every
// download, so a failed re-download never shows as installed. Main thread only.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <QObject>

#include "TovikKit/voice/WhisperDownloadTask.h"
#include "WhisperEngine/WhisperModelStore.h"

namespace tovik {

class WhisperDownloads : public QObject {
  Q_OBJECT

 public:
  // Reads which models are on disk from the store.
  explicit WhisperDownloads(WhisperModelStore store, QObject* parent = nullptr);
  // Cancels running downloads and waits for them; their partial files are removed.
  ~WhisperDownloads() override;

  // Fraction 0 to 1 of each download in flight; a model is present exactly while it runs.
  const std::map<WhisperModel, double>& progress() const { return m_progress; }
  // The sentence of the last failed download of each model.
  const std::map<WhisperModel, std::string>& errors() const { return m_errors; }
  // The models completely on disk.
  const std::set<WhisperModel>& downloaded() const { return m_downloaded; }
  bool isDownloaded(WhisperModel model) const { return m_downloaded.contains(model); }
  bool isDownloading(WhisperModel model) const { return m_tasks.contains(model); }

  // Called after a model has been downloaded or deleted (the shell drops and warms up its
  // transcriber), and after a failed re-download has taken a model away.
  void setOnChange(std::function<void(WhisperModel)> onChange) { m_onChange = std::move(onChange); }

  // Starts downloading the model unless its download runs. Returns at once.
  void start(WhisperModel model);
  // Cancels the model's download, if any: it ends with no sentence.
  void cancel(WhisperModel model);
  // Runs the event loop until the model's download has ended; at once when none runs.
  void wait(WhisperModel model);
  // Deletes the model's files (a failure is ignored: the next deletion tries again), shows
  // it as not downloaded and reports the change. A running download is left alone.
  void remove(WhisperModel model);

 signals:
  // Any of progress, errors or downloaded changed.
  void changed();
  // A download ended, whatever its outcome.
  void finished(tovik::WhisperModel model);

 private:
  void update(WhisperModel model, double fraction);
  void end(WhisperModel model, const std::expected<void, VoiceFailure>& outcome);

  const WhisperModelStore m_store;
  std::function<void(WhisperModel)> m_onChange;
  std::map<WhisperModel, double> m_progress;
  std::map<WhisperModel, std::string> m_errors;
  std::set<WhisperModel> m_downloaded;
  std::map<WhisperModel, std::unique_ptr<WhisperDownloadTask>> m_tasks;
};

}  // namespace tovik
