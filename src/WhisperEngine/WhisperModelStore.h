#pragma once
// Where the Whisper models live and how a complete download is recognised. Below `root`, a
// model's files lie in a folder named after its variant ("openai_whisper-base.en"); the folder
// is complete when it holds the empty marker ".tovik-complete" (".crestwarden-complete", left
// by the former product, counts too and is never written). A value: copies share only the
// folder on disk. Thread-safe, but two downloads of one model at once are not supported.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

#include "KokoroVoice/KokoroFetching.h"
#include "KokoroVoice/KokoroStore.h"
#include "VoiceCore/VoiceTypes.h"
#include "WhisperEngine/WhisperModel.h"

namespace tovik {

// Fetches one model variant into a folder.
class WhisperDownloading {
 public:
  virtual ~WhisperDownloading() = default;
  // Downloads the variant's files below `into` and returns the folder that holds them.
  // `progress` gets fractions from 0 to 1 from any thread. Errors: any failure, or a
  // cancellation once `stop` is requested.
  [[nodiscard]] virtual std::expected<std::filesystem::path, VoiceFailure> download(
      const std::string& variant, const std::filesystem::path& into, const std::function<void(double)>& progress,
      std::stop_token stop) = 0;
};

struct WhisperModelDownloaderOptions {
  // The files of a model; null for the pinned table (whisper::files).
  std::function<std::vector<KokoroFile>(WhisperModel)> files;
  // Network and archive access; null for the platform's `KokoroFetcher`.
  std::shared_ptr<KokoroFetching> fetcher;
  // Folders outside the models' own that may hold a file of the set already (the natural
  // voice's, which has the same runtime library): a copy there whose digest checks is taken.
  std::vector<std::filesystem::path> otherCopies;
};

// Downloads a model's pinned files into "<into>/<variant>" with the natural voice's
// verified download: ".part" files, a size bound and the SHA-256 digest of each, the runtime
// library taken from its archive. A failure leaves no folder behind. Thread-safe.
class WhisperModelDownloader final : public WhisperDownloading {
 public:
  using Options = WhisperModelDownloaderOptions;
  WhisperModelDownloader() : WhisperModelDownloader(Options{}) {}
  explicit WhisperModelDownloader(Options options);

  std::expected<std::filesystem::path, VoiceFailure> download(const std::string& variant,
                                                              const std::filesystem::path& into,
                                                              const std::function<void(double)>& progress,
                                                              std::stop_token stop) override;

 private:
  const Options m_options;
};

class WhisperModelStore {
 public:
  // `downloader` null for a `WhisperModelDownloader` with the pinned files; `freeSpace` null
  // for KokoroStore::volumeFreeSpace.
  WhisperModelStore(std::filesystem::path root, std::shared_ptr<WhisperDownloading> downloader = nullptr,
                    FreeSpaceProbe freeSpace = nullptr);

  const std::filesystem::path& root() const { return m_root; }

  // The model's completely downloaded folder, or none.
  std::optional<std::filesystem::path> folder(WhisperModel model) const;
  bool isDownloaded(WhisperModel model) const { return folder(model).has_value(); }

  // Fetches the model and marks it complete. Errors: `notEnoughDiskSpace` when the known free
  // space is below whisper::requiredFreeSpace (nothing written), a cancellation once `stop`
  // is requested, else `modelDownloadFailed`. After any failure past the space check every
  // folder of the model is gone, an earlier complete one included.
  [[nodiscard]] std::expected<void, VoiceFailure> download(WhisperModel model,
                                                           const std::function<void(double)>& progress,
                                                           std::stop_token stop = {}) const;

  // Removes every folder of the model, complete or not; the first removal that fails ends
  // it with its error. Nothing outside those folders is touched.
  [[nodiscard]] std::expected<void, std::error_code> remove(WhisperModel model) const;

  // Every folder named after the model's variant below `root`, in enumeration order; the
  // inside of a found folder is not searched. Empty when `root` cannot be read.
  std::vector<std::filesystem::path> folders(WhisperModel model) const;

 private:
  std::filesystem::path m_root;
  std::shared_ptr<WhisperDownloading> m_downloader;
  FreeSpaceProbe m_freeSpace;
};

}  // namespace tovik
