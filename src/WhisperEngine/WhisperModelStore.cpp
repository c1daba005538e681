#include "WhisperEngine/WhisperModelStore.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace tovik {

namespace fs = std::filesystem;

namespace {

std::optional<WhisperModel> modelOfVariant(const std::string& variant) {
  for (auto model : whisper::kAllModels) {
    if (whisper::variant(model) == variant) return model;
  }
  return std::nullopt;
}

bool present(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

}  // namespace

WhisperModelDownloader::WhisperModelDownloader(Options options) : m_options(std::move(options)) {}

std::expected<fs::path, VoiceFailure> WhisperModelDownloader::download(const std::string& variant, const fs::path& into,
                                                                     const std::function<void(double)>& progress,
                                                                     std::stop_token stop) {
  const auto model = modelOfVariant(variant);
  if (!model) return std::unexpected(VoiceFailure::voice(VoiceError::modelDownloadFailed, "unknown model " + variant));
  auto files = m_options.files ? m_options.files(*model) : whisper::files(*model);
  std::shared_ptr<KokoroFetching> fetcher = m_options.fetcher ? m_options.fetcher : std::make_shared<KokoroFetcher>();
  KokoroStore::Options options;
  // The store cuts each file off at its size in the table, so an endless body never fills the disk.
  options.fetcher = std::move(fetcher);
  options.files = std::move(files);
  // The model store has checked the space already, against the model's own needs.
  options.freeSpace = [](const fs::path&) { return std::optional<int64_t>(); };
  const fs::path folder = into / variant;
  // The runtime library is the same file for the natural voice and every model: one already
  // there (checked by its digest) is copied rather than its archive fetched again.
  options.localCopies = m_options.otherCopies;
  std::error_code error;
  for (fs::directory_iterator it(into, error), end; !error && it != end && options.localCopies.size() < 16;
       it.increment(error)) {
    std::error_code typeError;
    if (it->path() != folder && it->is_directory(typeError) && !it->is_symlink(typeError))
      options.localCopies.push_back(it->path());
  }
  auto result = KokoroStore(folder, std::move(options)).download(progress, stop);
  if (!result) return std::unexpected(result.error());
  return folder;
}

WhisperModelStore::WhisperModelStore(fs::path root, std::shared_ptr<WhisperDownloading> downloader,
                                     FreeSpaceProbe freeSpace)
    : m_root(std::move(root)),
      m_downloader(downloader ? std::move(downloader) : std::make_shared<WhisperModelDownloader>()),
      m_freeSpace(freeSpace ? std::move(freeSpace) : FreeSpaceProbe(KokoroStore::volumeFreeSpace)) {}

std::vector<fs::path> WhisperModelStore::folders(WhisperModel model) const {
  std::vector<fs::path> found;
  const std::string name = whisper::variant(model);
  std::error_code error;
  fs::recursive_directory_iterator it(m_root, error);
  if (error) return found;
  for (const fs::recursive_directory_iterator end{}; it != end; it.increment(error)) {
    if (error) break;
    if (it->path().filename() != name) continue;
    std::error_code typeError;
    // A link is never followed out of the root.
    const bool directory = it->is_directory(typeError) && !it->is_symlink(typeError);
    if (typeError) continue;
    if (directory) {
      found.push_back(it->path());
      it.disable_recursion_pending();
    }
  }
  return found;
}

std::optional<fs::path> WhisperModelStore::folder(WhisperModel model) const {
  for (const auto& candidate : folders(model)) {
    if (present(candidate / std::string(whisper::kMarker)) || present(candidate / std::string(whisper::kFormerMarker))) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::expected<void, VoiceFailure> WhisperModelStore::download(WhisperModel model,
                                                              const std::function<void(double)>& progress,
                                                              std::stop_token stop) const {
  std::error_code ignored;
  fs::create_directories(m_root, ignored);
  if (auto free = m_freeSpace(m_root); free && *free < whisper::requiredFreeSpace(model)) {
    return std::unexpected(VoiceFailure::voice(VoiceError::notEnoughDiskSpace));
  }

  auto fail = [&](const VoiceFailure& why) -> std::expected<void, VoiceFailure> {
    (void)remove(model);
    if (why.isCancelled() || stop.stop_requested()) return std::unexpected(VoiceFailure::cancelled());
    // A disk that filled on the way is said as such, not as a failed connection.
    if (why.voiceError() == VoiceError::notEnoughDiskSpace) return std::unexpected(why);
    return std::unexpected(VoiceFailure::voice(VoiceError::modelDownloadFailed, why.detail));
  };

  auto fetched = m_downloader->download(whisper::variant(model), m_root, progress, stop);
  if (!fetched) return fail(fetched.error());
  if (stop.stop_requested()) return fail(VoiceFailure::cancelled());

  // Only a folder of this model below the root may be marked: anything else the downloader
  // returns is a failure, and is not written into.
  const fs::path returned = fetched->lexically_normal();
  bool inside = false;
  for (const auto& candidate : folders(model)) inside = inside || candidate.lexically_normal() == returned;
  if (!inside) return fail(VoiceFailure::other("the downloaded folder is not below the models folder"));

  std::unique_ptr<FILE, int (*)(FILE*)> marker(fopen((returned / std::string(whisper::kMarker)).c_str(), "wb"), fclose);
  if (!marker || fclose(marker.release()) != 0) return fail(VoiceFailure::other("the marker can't be written"));
  if (!folder(model)) return fail(VoiceFailure::other("the downloaded folder is not found again"));
  return {};
}

std::expected<void, std::error_code> WhisperModelStore::remove(WhisperModel model) const {
  for (const auto& found : folders(model)) {
    std::error_code error;
    // The markers go first, so a removal that fails half-way never leaves a complete folder.
    fs::remove(found / std::string(whisper::kMarker), error);
    fs::remove(found / std::string(whisper::kFormerMarker), error);
    error.clear();
    fs::remove_all(found, error);
    if (error) return std::unexpected(error);
  }
  return {};
}

}  // namespace tovik
