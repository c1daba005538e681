#pragma once
// The natural voice's files as a model for the settings and the setup journey: whether they
// are complete, how far a download has come and why the last one failed; it starts, cancels
// and deletes the download and tells its owner when the files have changed. Whether the
// voice is complete is read from the store after every download, so a failed re-download
// never shows as installed. Main thread only, but for `isDownloaded`, which the speech
// thread reads too.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>

#include "KokoroVoice/KokoroStore.h"
#include "TovikKit/voice/WhisperDownloadTask.h"

namespace tovik {

class NaturalVoiceDownload : public QObject {
  Q_OBJECT

 public:
  // Reads whether the voice is complete from the store.
  explicit NaturalVoiceDownload(KokoroStore store, QObject* parent = nullptr);
  // Cancels a running download and waits for it; its partial files are removed.
  ~NaturalVoiceDownload() override;

  // Whether the natural voice can run on this installation: the voice helper is installed.
  static bool isSupported();
  // "about N MB", N the download's decimal megabytes rounded to tens (a half goes up).
  static std::string sizeLabel(int64_t bytes);
  // The label of the pinned voice files.
  static std::string sizeLabel() { return sizeLabel(KokoroStore::downloadBytes()); }

  // The fraction done while a download runs, else none.
  std::optional<double> progress() const { return m_progress; }
  // The sentence about the last failed download; none after a success, a cancellation or
  // the start of a new download.
  const std::optional<std::string>& error() const { return m_error; }
  // Any thread.
  bool isDownloaded() const { return m_isDownloaded.load(); }
  bool isDownloading() const { return m_task != nullptr; }

  // Called after a successful download and after every deletion (the shell stops the voice
  // helper and stores the new state in the settings), and after a failed re-download has
  // taken the voice away.
  void setOnChange(std::function<void()> onChange) { m_onChange = std::move(onChange); }

  // Begins a download unless one runs.
  void start();
  // Cancels the running download, if any: it ends with no sentence.
  void cancel();
  // Deletes the voice folder (a failure is ignored), shows the voice as gone and reports it.
  void remove();
  // Runs the event loop until the running download has ended; at once when none runs.
  void wait();

 signals:
  // Any of progress, error or isDownloaded changed.
  void changed();
  void finished();

 private:
  void end(const std::expected<void, VoiceFailure>& outcome);

  const KokoroStore m_store;
  std::function<void()> m_onChange;
  std::optional<double> m_progress;
  std::optional<std::string> m_error;
  std::atomic<bool> m_isDownloaded = false;  // written on the main thread only
  std::unique_ptr<WhisperDownloadTask> m_task;
};

}  // namespace tovik
