/*
 * Names the copies kept of unreadable values after their content, and finds the recent ones by
 * that name.
 */
#include "Storage/AsideName.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "AssistantCore/CryptoLibrary.h"

namespace tovik {

std::string asideSuffix(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  const CryptoFunctions* c = crypto();
  std::string out = ".unreadable-";
  // Without the crypto library or a digest, the ending is a plain "0", so the caller still gets a
  // usable name.
  if (!c || c->EVP_Digest(bytes.data(), bytes.size(), digest, &size, c->EVP_sha256(), nullptr) != 1) return out + "0";
  static constexpr char kHex[] = "0123456789abcdef";
  // Eight digest bytes give 16 hex digits; a byte of 0xAF becomes "af".
  for (unsigned int i = 0; i < 8 && i < size; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

std::vector<std::filesystem::path> recentAsideCopies(const std::filesystem::path& file) {
  const std::string prefix = file.filename().string() + ".unreadable-";
  std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> found;
  const auto since = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
  std::error_code ec;
  // The error code keeps a folder that cannot be listed from throwing; the loop just ends.
  for (std::filesystem::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    // A separate error code, so one copy that vanishes meanwhile is skipped without ending the
    // listing.
    std::error_code timeError;
    const auto when = it->last_write_time(timeError);
    if (!timeError && when >= since) found.emplace_back(when, it->path());
  }
  std::ranges::sort(found, [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::filesystem::path> out;
  for (auto& [when, path] : found) out.push_back(std::move(path));
  return out;
}

}  // namespace tovik
