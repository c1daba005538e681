#pragma once
// The download-and-extract contract of the voice-file store, and the platform's
// implementation over the project's HTTP client and libarchive. Thread-safe.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "VoiceCore/VoiceTypes.h"

namespace tovik {

class LazyLibrary;

class KokoroFetching {
 public:
  virtual ~KokoroFetching() = default;
  // Downloads the address into `destination`, calling `received` with the bytes received so
  // far for this file (from any thread). Errors: `modelDownloadFailed` (a status other than
  // 200, a body longer than `limit` bytes, network or file errors) or a cancellation once
  // `stop` is requested.
  [[nodiscard]] virtual std::expected<void, VoiceFailure> fetch(const std::string& url,
                                                                const std::filesystem::path& destination,
                                                                int64_t limit,
                                                                const std::function<void(int64_t)>& received,
                                                                std::stop_token stop) = 0;
  // Takes one regular-file member out of a gzip-compressed tar archive and places it at
  // `destination`. Errors: `modelDownloadFailed`.
  [[nodiscard]] virtual std::expected<void, VoiceFailure> extract(const std::string& member,
                                                                  const std::filesystem::path& archive,
                                                                  const std::filesystem::path& destination) = 0;
};

class KokoroFetcher final : public KokoroFetching {
 public:
  KokoroFetcher() = default;
  // Over another libarchive than the system's one (which is opened at the first unpacking).
  explicit KokoroFetcher(LazyLibrary& archive) : m_archive(&archive) {}

  std::expected<void, VoiceFailure> fetch(const std::string& url, const std::filesystem::path& destination,
                                          int64_t limit, const std::function<void(int64_t)>& received,
                                          std::stop_token stop) override;
  std::expected<void, VoiceFailure> extract(const std::string& member, const std::filesystem::path& archive,
                                            const std::filesystem::path& destination) override;

 private:
  LazyLibrary* m_archive = nullptr;  // null for the system's
};

}  // namespace tovik
