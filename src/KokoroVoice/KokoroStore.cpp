/*
 * Installs, checks and removes the folder of voice files. A download builds a complete set in a
 * sibling folder, verifies each file by digest, writes a marker listing the sizes last, and then
 * swaps that folder into place, so a failure before the swap leaves the installed voice untouched.
 * Later checks trust the marker and compare file sizes without hashing again. That is why markers
 * are written last and deleted first wherever a folder is built or taken apart. The file list,
 * fetcher, free-space probe and local folders can be supplied from outside.
 */
#include "KokoroVoice/KokoroStore.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "AssistantCore/CryptoLibrary.h"

namespace tovik {

namespace fs = std::filesystem;

namespace {

// Where the speech model, the voice and the lexicons come from, at pinned revisions. An
// empty expected digest would refuse the download rather than trust it.
constexpr std::string_view kModelRevision = "1939ad2a8e416c0acfeecc08a694d14ef25f2231";
// Changing a revision also means changing the digests and sizes in `defaultFiles`, or the
// downloads will be refused.
constexpr std::string_view kLexiconCommit = "fba1236595f2d2bf21d414ba6e57d25256afada3";

// The ONNX Runtime library ships inside the Node package of the runtime (a gzip tar).
constexpr std::string_view kRuntimeArchive = "https://registry.npmjs.org/onnxruntime-node/-/onnxruntime-node-1.24.3.tgz";
constexpr std::string_view kRuntimeArchiveSHA256 = "aa1bb5fa261ea68de05dd53efbba210cd7adf2d2850f4c3a201054c74cc78040";
// Serves both as the download's size limit and as its share of the progress, so it must match the
// archive itself, not the library inside.
constexpr int64_t kRuntimeArchiveBytes = 85'987'774;

#if defined(__aarch64__)
// The member's path and digest belong together and depend on the processor the program is built
// for; the archive is the same for both.
constexpr std::string_view kRuntimeMember = "package/bin/napi-v6/linux/arm64/libonnxruntime.so.1";
constexpr std::string_view kRuntimeSHA256 = "33032cb5b91c12edbf028d7c69fa40a31848d66c0095448758af237d5e0b07db";
#else
constexpr std::string_view kRuntimeMember = "package/bin/napi-v6/linux/x64/libonnxruntime.so.1";
constexpr std::string_view kRuntimeSHA256 = "92ba8e44d31b80a34f5e805076a044122c3be1fffe0d88ed790de7267b0b2682";
#endif

std::string hubFile(std::string_view path) {
  return "https://huggingface.co/onnx-community/Kokoro-82M-v1.0-ONNX/resolve/" + std::string(kModelRevision) + "/" +
         std::string(path);
}

std::string lexiconFile(std::string_view name) {
  return "https://raw.githubusercontent.com/hexgrad/misaki/" + std::string(kLexiconCommit) + "/misaki/data/" +
         std::string(name);
}

// Takes a file or a whole folder; a missing path is no error. Callers that need to know the
// outcome must look for themselves.
void removeQuietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// Removes the completion markers first, so that whatever happens next the folder never
// reads as complete. False when a marker is still there afterwards.
bool dropMarkers(const fs::path& folder) {
  bool gone = true;
  for (auto name : {KokoroStore::kMarker, KokoroStore::kFormerMarker}) {
    std::error_code error;
    fs::remove(folder / std::string(name), error);
    std::error_code existsError;
    // Judged by what is still on disk, not by the error of the removal, so a marker that was never
    // there counts as gone. The link itself is examined, so a dangling link still counts as
    // present.
    if (fs::exists(fs::symlink_status(folder / std::string(name), existsError))) gone = false;
  }
  return gone;
}

}  // namespace

KokoroStore::KokoroStore(fs::path folder) : KokoroStore(std::move(folder), Options{}) {}

// Each option left empty gets its default: the built-in list, the real fetcher and the volume's
// free space.
KokoroStore::KokoroStore(fs::path folder, Options options)
    : m_folder(std::move(folder)),
      m_files(options.files ? std::move(*options.files) : defaultFiles()),
      m_fetcher(options.fetcher ? std::move(options.fetcher) : std::make_shared<KokoroFetcher>()),
      m_freeSpace(options.freeSpace ? std::move(options.freeSpace) : FreeSpaceProbe(volumeFreeSpace)),
      m_localCopies(std::move(options.localCopies)) {}

std::string_view KokoroStore::runtimeSHA256() { return kRuntimeSHA256; }

// The order here is the download order. For the archive entry, the first digest and the size
// describe the archive, and the last two fields describe the file taken out of it.
const std::vector<KokoroFile>& KokoroStore::defaultFiles() {
  static const std::vector<KokoroFile> files{
      {std::string(kModel), hubFile("onnx/model_quantized.onnx"),
       "fbae9257e1e05ffc727e951ef9b9c98418e6d79f1c9b6b13bd59f5c9028a1478", 92'361'116, std::nullopt, std::nullopt},
      {std::string(kVoice), hubFile("voices/af_heart.bin"),
       "d583ccff3cdca2f7fae535cb998ac07e9fcb90f09737b9a41fa2734ec44a8f0b", 522'240, std::nullopt, std::nullopt},
      {std::string(kGold), lexiconFile("us_gold.json"),
       "dc414872a49a28ae6c141463d502fd945f3b2fde040484fdc47d00cc4612686f", 3'000'469, std::nullopt, std::nullopt},
      {std::string(kSilver), lexiconFile("us_silver.json"),
       "de8f67be911bb6c659187b4a65fd966b6a30e56350e0f790d763210b053ac475", 3'099'517, std::nullopt, std::nullopt},
      {std::string(kRuntime), std::string(kRuntimeArchive), std::string(kRuntimeArchiveSHA256), kRuntimeArchiveBytes,
       std::string(kRuntimeMember), std::string(kRuntimeSHA256)},
  };
  return files;
}

// Adds up the built-in list, not this store's own: 184,971,116 bytes, with the runtime counted as
// its compressed archive.
int64_t KokoroStore::downloadBytes() {
  int64_t total = 0;
  for (const auto& f : defaultFiles()) total += f.bytes;
  return total;
}

bool KokoroStore::isDownloaded() const {
  std::error_code error;
  // This test must come first, because `damagedFile` also returns nothing when there is no marker
  // at all.
  if (!fs::exists(url(kMarker), error) && !fs::exists(url(kFormerMarker), error)) return false;
  return !damagedFile();
}

// Names the first file that is missing or has the wrong size. Contents aren't hashed, so a change
// that keeps the size goes unnoticed here.
std::optional<std::string> KokoroStore::damagedFile() const {
  std::error_code error;
  fs::path marker = url(kMarker);
  if (!fs::exists(marker, error)) marker = url(kFormerMarker);
  if (!fs::exists(marker, error)) return std::nullopt;
  // "<name> <bytes>" lines; the marker is ours and small, but read with a bound all the same.
  std::map<std::string, int64_t> recorded;
  if (std::unique_ptr<FILE, int (*)(FILE*)> in(fopen(marker.c_str(), "rb"), fclose); in) {
    std::string text(4096, '\0');
    // Reads at most 4096 bytes and shrinks the string to what arrived. A marker that can't be
    // opened simply leaves the record empty.
    text.resize(fread(text.data(), 1, text.size(), in.get()));
    size_t at = 0;
    while (at < text.size()) {
      const size_t end = std::min(text.find('\n', at), text.size());
      const std::string line = text.substr(at, end - at);
      at = end + 1;
      // Splits at the last space, so a name may contain spaces: "a b 12" is file "a b" with 12
      // bytes. A line whose tail isn't entirely a number is ignored.
      const size_t space = line.rfind(' ');
      if (space == std::string::npos) continue;
      int64_t bytes = 0;
      const auto [ptr, ec] = std::from_chars(line.data() + space + 1, line.data() + line.size(), bytes);
      if (ec == std::errc() && ptr == line.data() + line.size()) recorded[line.substr(0, space)] = bytes;
    }
  }
  for (const auto& file : m_files) {
    const auto size = fs::file_size(url(file.name), error);
    if (error) return file.name;
    // A recorded size wins over the listed one. If the marker recorded none, the listed sizes are
    // used, except for a member, whose listed size is that of its archive; there the file just has
    // to exist.
    if (const auto found = recorded.find(file.name); found != recorded.end()) {
      if (static_cast<int64_t>(size) != found->second) return file.name;
    } else if (recorded.empty() && !file.member && static_cast<int64_t>(size) != file.bytes) {
      return file.name;
    }
  }
  return std::nullopt;
}

// A sibling of the voice folder, because a rename can't cross file systems. With a trailing slash
// the last part is empty, so it is dropped first: "/data/voice/" gives "/data/voice.incoming".
fs::path KokoroStore::incoming() const {
  const fs::path folder = m_folder.has_filename() ? m_folder : m_folder.parent_path();
  return folder.parent_path() / (folder.filename().string() + ".incoming");
}

std::expected<void, VoiceFailure> KokoroStore::download(const std::function<void(double)>& progress,
                                                        std::stop_token stop) const {
  int64_t total = 0;
  for (const auto& f : m_files) total += f.bytes;
  // The installed voice stays until the new one is complete, so only the new one needs room.
  if (auto free = m_freeSpace(m_folder); free && *free < total + kSpareBytes) {
    return std::unexpected(VoiceFailure::voice(VoiceError::notEnoughDiskSpace));
  }
  const fs::path into = incoming();
  // What an interrupted download left beside the voice never reads as complete.
  dropMarkers(into);
  removeQuietly(into);
  // This second call serves as a check: a marker that survived the cleanup would make a
  // half-filled folder look complete, so the download stops here.
  if (!dropMarkers(into)) {
    return std::unexpected(VoiceFailure::voice(VoiceError::modelDownloadFailed, "an old download can't be removed"));
  }
  auto result = fetchAll(into, progress, stop);
  if (result) result = swapIn(into);
  dropMarkers(into);
  removeQuietly(into);  // after a swap, the voice it replaced
  if (result) return result;
  // Once a stop is requested, any failure is reported as a cancellation. A swap that already
  // succeeded has returned above and stays a success.
  if (result.error().isCancelled() || stop.stop_requested()) return std::unexpected(VoiceFailure::cancelled());
  if (result.error().voiceError()) return result;
  // Errors without a voice code, such as failed renames or folder creation, are given the general
  // download failure and keep their detail.
  return std::unexpected(VoiceFailure::voice(VoiceError::modelDownloadFailed, result.error().detail));
}

// Puts the complete folder in the voice's place in one step; the voice it replaces ends up
// where the complete folder was.
std::expected<void, VoiceFailure> KokoroStore::swapIn(const fs::path& complete) const {
  std::error_code error;
  const bool installed = fs::exists(fs::symlink_status(m_folder, error));
  // The kernel exchanges the two folders atomically, so there is no moment without a voice. Any
  // failure of this call leads to the slower path below.
  if (installed && renameat2(AT_FDCWD, complete.c_str(), AT_FDCWD, m_folder.c_str(), RENAME_EXCHANGE) == 0) return {};
  if (installed) {
    // A file system without exchange: the old voice steps aside first.
    const fs::path aside = complete.string() + "-old";
    removeQuietly(aside);
    fs::rename(m_folder, aside, error);
    if (error) return std::unexpected(VoiceFailure::other("move aside: " + error.message()));
    // Between the two renames no voice is in place. If this one fails, the old voice is moved back
    // before the error is returned.
    fs::rename(complete, m_folder, error);
    if (error) {
      std::error_code ignored;
      fs::rename(aside, m_folder, ignored);
      return std::unexpected(VoiceFailure::other("move: " + error.message()));
    }
    removeQuietly(aside);
    return {};
  }
  // A first install has nothing to preserve. A failure to create the parent isn't checked here, as
  // the rename then fails and overwrites `error`.
  fs::create_directories(m_folder.parent_path(), error);
  fs::rename(complete, m_folder, error);
  if (error) return std::unexpected(VoiceFailure::other("move: " + error.message()));
  return {};
}

// Tries to avoid downloading a whole archive by taking its member from a local folder. False means
// no copy matched and the caller should download; a problem in one folder just moves on to the
// next.
bool KokoroStore::copyLocal(const KokoroFile& file, const fs::path& target) const {
  if (!file.memberSHA256 || file.memberSHA256->empty()) return false;
  for (const auto& folder : m_localCopies) {
    const fs::path copy = folder / file.name;
    std::error_code error;
    if (!fs::is_regular_file(copy, error)) continue;
    // Checked as a download is: the copy's digest is the member's.
    if (const auto digest = sha256(copy); !digest || *digest != *file.memberSHA256) continue;
    const fs::path part = target.string() + ".part";
    fs::copy_file(copy, part, fs::copy_options::overwrite_existing, error);
    if (error) continue;
    // Hashed again after copying, since the source could have changed since the first check. What
    // counts is the bytes about to be installed.
    if (const auto digest = sha256(part); !digest || *digest != *file.memberSHA256) {
      fs::remove(part, error);
      continue;
    }
    // Renamed last, so the final name appears only on a complete and verified file.
    fs::rename(part, target, error);
    if (!error) return true;
  }
  return false;
}

std::expected<void, VoiceFailure> KokoroStore::fetchAll(const fs::path& into,
                                                        const std::function<void(double)>& progress,
                                                        std::stop_token stop) const {
  int64_t total = 0;
  for (const auto& f : m_files) total += f.bytes;
  // At least 1, so that an empty list doesn't divide by zero.
  const double denominator = static_cast<double>(std::max<int64_t>(total, 1));

  std::error_code error;
  fs::create_directories(into, error);
  if (error) return std::unexpected(VoiceFailure::other("create folder: " + error.message()));

  int64_t done = 0;
  std::string sizes;
  for (const auto& file : m_files) {
    const fs::path target = into / file.name;
    const fs::path part = into / (file.name + ".part");
    // A local copy still counts the full archive size. With the default list that moves the
    // progress by 85,987,774 of 184,971,116, about 46 percent, in one step.
    if (file.member && copyLocal(file, target)) {
      done += file.bytes;
      progress(std::min(static_cast<double>(done) / denominator, 1.0));
      sizes += file.name + " " + std::to_string(fs::file_size(target, error)) + "\n";
      continue;
    }
    // The fetcher reports bytes for the current file, so the finished files in `done` are added.
    // The listed size is also the limit for the body.
    auto fetched = m_fetcher->fetch(
        file.source, part, file.bytes,
        [&](int64_t received) { progress(std::min(static_cast<double>(done + received) / denominator, 1.0)); }, stop);
    if (stop.stop_requested()) return std::unexpected(VoiceFailure::cancelled());
    if (!fetched) return std::unexpected(fetched.error());

    // The digest is checked before unpacking, so an archive that differs never reaches the
    // extractor.
    auto digest = sha256(part);
    if (!digest) return std::unexpected(VoiceFailure::other("digest: " + digest.error().message()));
    if (file.sha256.empty() || *digest != file.sha256) {
      return std::unexpected(VoiceFailure::voice(VoiceError::modelDownloadFailed, file.name + ": digest differs"));
    }
    if (file.member) {
      auto extracted = m_fetcher->extract(*file.member, part, target);
      if (!extracted) return std::unexpected(extracted.error());
      // The archive is deleted here because this whole folder becomes the voice folder, and the
      // archive would stay in it.
      fs::remove(part, error);
      auto memberDigest = sha256(target);
      if (!memberDigest) return std::unexpected(VoiceFailure::other("digest: " + memberDigest.error().message()));
      if (!file.memberSHA256 || file.memberSHA256->empty() || *memberDigest != *file.memberSHA256) {
        return std::unexpected(
            VoiceFailure::voice(VoiceError::modelDownloadFailed, file.name + ": member digest differs"));
      }
    } else {
      fs::rename(part, target, error);
      if (error) return std::unexpected(VoiceFailure::other("move: " + error.message()));
    }
    done += file.bytes;
    progress(std::min(static_cast<double>(done) / denominator, 1.0));
    // Records the size on disk, which for the runtime is that of the unpacked library.
    // `damagedFile` compares against these lines later.
    sizes += file.name + " " + std::to_string(fs::file_size(target, error)) + "\n";
    if (error) return std::unexpected(VoiceFailure::other("size: " + error.message()));
  }
  if (stop.stop_requested()) return std::unexpected(VoiceFailure::cancelled());

  // The marker comes last: only a complete set ever carries it, with the sizes checked.
  std::unique_ptr<FILE, int (*)(FILE*)> marker(fopen((into / std::string(kMarker)).c_str(), "wb"), fclose);
  if (!marker) return std::unexpected(VoiceFailure::other("marker: " + std::error_code(errno, std::generic_category()).message()));
  if (fwrite(sizes.data(), 1, sizes.size(), marker.get()) != sizes.size())
    return std::unexpected(VoiceFailure::other("marker: write failed"));
  // Buffered data may be written only at close, so a full disk can first show up here. release()
  // keeps the deleter from closing the file a second time.
  if (fclose(marker.release()) != 0) return std::unexpected(VoiceFailure::other("marker: close failed"));
  return {};
}

std::expected<void, std::error_code> KokoroStore::remove() const {
  std::error_code error;
  // Nothing to remove counts as success. The link itself is examined, so a dangling link is still
  // removed.
  if (!fs::exists(fs::symlink_status(m_folder, error))) return {};
  // The markers go first, so a removal that fails half-way never leaves a "complete" folder.
  dropMarkers(m_folder);
  fs::remove_all(m_folder, error);
  if (error) return std::unexpected(error);
  return {};
}

// Reads in blocks of 1 MiB, so large models don't have to fit in memory. An unavailable crypto
// library is returned as an error, which callers treat like a failed check.
std::expected<std::string, std::error_code> KokoroStore::sha256(const fs::path& file) {
  std::unique_ptr<FILE, int (*)(FILE*)> in(fopen(file.c_str(), "rb"), fclose);
  if (!in) return std::unexpected(std::error_code(errno, std::generic_category()));
  const CryptoFunctions* c = crypto();
  if (!c) return std::unexpected(std::make_error_code(std::errc::function_not_supported));
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(c->EVP_MD_CTX_new(), c->EVP_MD_CTX_free);
  if (!context || c->EVP_DigestInit_ex(context.get(), c->EVP_sha256(), nullptr) != 1) {
    return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  }
  std::vector<unsigned char> buffer(1 << 20);
  while (true) {
    const size_t n = fread(buffer.data(), 1, buffer.size(), in.get());
    if (n > 0) c->EVP_DigestUpdate(context.get(), buffer.data(), n);
    // A short read means either the end or an error, and ferror tells them apart. A file of
    // exactly 1 MiB needs one more read, which returns 0 bytes.
    if (n < buffer.size()) {
      if (ferror(in.get())) return std::unexpected(std::make_error_code(std::errc::io_error));
      break;
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  c->EVP_DigestFinal_ex(context.get(), digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, in lower case: 0xA7 becomes "a7". The digests are compared as text, so the
    // listed ones must be in lower case too.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

std::optional<int64_t> KokoroStore::volumeFreeSpace(const fs::path& folder) {
  fs::path probe = folder;
  std::error_code error;
  // The voice folder may not exist yet, and statvfs needs an existing path, so this climbs to the
  // nearest existing parent. The root is its own parent, which ends the loop.
  while (!probe.empty() && !fs::exists(probe, error)) {
    if (probe == probe.parent_path()) break;
    probe = probe.parent_path();
  }
  struct statvfs info {};
  if (statvfs(probe.c_str(), &info) != 0) return std::nullopt;
  // Uses the blocks available to ordinary users, not the reserve for root, counted in fragment
  // units: 1,000 blocks of 4,096 give 4,096,000 bytes.
  return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

}  // namespace tovik
