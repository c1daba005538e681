#pragma once
// The natural voice's files: the speech model, one voice's style vectors, two pronunciation
// lexicons and the ONNX Runtime library. KokoroStore tells whether a voice folder holds the
// complete set, downloads the set with progress, SHA-256 checks and extraction of the runtime
// from its archive, and deletes it. A folder is complete only when its marker file exists
// and every file has the size the marker records (a marker without sizes, from an earlier
// version: the pinned size of each file not taken from an archive); the marker is written
// last, with the sizes of the files it checked. A download fills a folder beside the voice's and swaps it
// in only once complete, so a failed re-download leaves the installed voice as it was.
// Holds no mutable state; two downloads into one folder at once are not supported (each
// begins by deleting the folder beside it). Thread-safe otherwise.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "KokoroVoice/KokoroFetching.h"
#include "VoiceCore/VoiceTypes.h"

namespace tovik {

// One downloadable file.
struct KokoroFile {
  std::string name;    // inside the voice folder
  std::string source;  // address it is downloaded from
  std::string sha256;  // expected digest of the download, 64 lower-case hex digits
  int64_t bytes = 0;   // its size, for the space check and the progress
  // When present, the download is a gzip-compressed tar archive and this is the path of the
  // one member to keep, with the member's expected digest.
  std::optional<std::string> member;
  std::optional<std::string> memberSHA256;

  friend bool operator==(const KokoroFile&, const KokoroFile&) = default;
};

// Free bytes on a folder's volume, or none when unknown; callable from any thread.
using FreeSpaceProbe = std::function<std::optional<int64_t>(const std::filesystem::path& folder)>;

struct KokoroStoreOptions {
  // The files to download, in order; empty for the default table.
  std::optional<std::vector<KokoroFile>> files;
  // Network and archive access; null for the platform's `KokoroFetcher`.
  std::shared_ptr<KokoroFetching> fetcher;
  // Free space on the volume; null for `KokoroStore::volumeFreeSpace`.
  FreeSpaceProbe freeSpace;
  // Folders that may already hold a file taken from an archive (the runtime library, which
  // the natural voice and each Whisper model keep): a copy there whose digest is the
  // member's is copied instead of fetching the archive again.
  std::vector<std::filesystem::path> localCopies;
};

class KokoroStore {
 public:

  using Options = KokoroStoreOptions;

  static constexpr std::string_view kModel = "kokoro.onnx";
  static constexpr std::string_view kVoice = "af_heart.bin";
  static constexpr std::string_view kGold = "us_gold.json";
  static constexpr std::string_view kSilver = "us_silver.json";
  static constexpr std::string_view kRuntime = "libonnxruntime.so";
  static constexpr std::string_view kMarker = ".tovik-complete";
  static constexpr std::string_view kFormerMarker = ".crestwarden-complete";
  // Room kept free beyond the download itself.
  static constexpr int64_t kSpareBytes = 50'000'000;

  explicit KokoroStore(std::filesystem::path folder);
  KokoroStore(std::filesystem::path folder, Options options);

  const std::filesystem::path& folder() const { return m_folder; }
  const std::vector<KokoroFile>& files() const { return m_files; }
  // The folder with `name` appended.
  std::filesystem::path url(std::string_view name) const { return m_folder / std::string(name); }
  // The folder beside it that a download fills.
  std::filesystem::path incoming() const;

  // The expected digest of the runtime library for this machine's architecture.
  static std::string_view runtimeSHA256();
  // The default table, and the sum of its sizes.
  static const std::vector<KokoroFile>& defaultFiles();
  static int64_t downloadBytes();

  // True only when a marker exists and no file of the table is damaged.
  bool isDownloaded() const;
  // With a marker: the name of the first file of the table that is missing or not of its
  // size; none when every file is whole or there is no marker.
  std::optional<std::string> damagedFile() const;

  // Downloads the whole set into `incoming()` and, once complete, puts it in the folder's
  // place. `progress` gets fractions from 0 to 1, from any thread. Each file is cut off at
  // its pinned size. Errors: `notEnoughDiskSpace` (before any byte is fetched),
  // `modelDownloadFailed`, or a cancellation once `stop` is requested. On any failure the
  // folder beside is deleted and the folder is left as it was.
  [[nodiscard]] std::expected<void, VoiceFailure> download(const std::function<void(double)>& progress,
                                                           std::stop_token stop = {}) const;

  // Removes the folder and everything in it; a missing folder is no error.
  [[nodiscard]] std::expected<void, std::error_code> remove() const;

  // The file's SHA-256 digest in lower-case hex. Errors: opening or reading.
  [[nodiscard]] static std::expected<std::string, std::error_code> sha256(const std::filesystem::path& file);
  // The bytes available to an unprivileged user on the folder's volume (the nearest existing
  // ancestor is asked), or none.
  static std::optional<int64_t> volumeFreeSpace(const std::filesystem::path& folder);

 private:
  std::expected<void, VoiceFailure> fetchAll(const std::filesystem::path& into,
                                             const std::function<void(double)>& progress, std::stop_token stop) const;
  std::expected<void, VoiceFailure> swapIn(const std::filesystem::path& complete) const;
  // Puts a checked local copy of an archive's member at `target`; false when there is none.
  bool copyLocal(const KokoroFile& file, const std::filesystem::path& target) const;

  const std::filesystem::path m_folder;
  const std::vector<KokoroFile> m_files;
  const std::shared_ptr<KokoroFetching> m_fetcher;
  const FreeSpaceProbe m_freeSpace;
  const std::vector<std::filesystem::path> m_localCopies;
};

}  // namespace tovik
