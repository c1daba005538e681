// The vault's sealed chat files, one folder per device.
#include <algorithm>

#include "MemoryKit/MemoryCipher.h"
#include "MemoryKit/MemoryVault.h"
#include "VaultFiles.h"

namespace tovik {

namespace {

constexpr std::string_view kExtension = ".cwc";

// Sealing and opening must build the same label, so a change here would leave stored chats
// unopenable. The device is not part of the label; it only picks the folder.
std::string chatLabel(std::string_view name) { return "chat:" + std::string(name); }

// Both names are checked before they are joined to the path. The rule allows no slash, so a name
// cannot reach outside its own device folder. Device "pc" and name "a.b" give chats/pc/a.b.cwc.
std::optional<std::filesystem::path> locate(const std::filesystem::path& folder, std::string_view name,
                                            std::string_view device) {
  if (!MemoryVault::isChatName(name) || !MemoryVault::isChatName(device)) return std::nullopt;
  return folder / "chats" / std::string(device) / (std::string(name) + std::string(kExtension));
}

}  // namespace

bool MemoryVault::isChatName(std::string_view name) {
  // "." and ".." consist of allowed characters and would pass the test below, yet as a device they
  // would point at a different folder, so they are refused here.
  if (name.empty() || name.size() > 120 || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

std::expected<void, MemoryError> MemoryVault::writeChat(std::string_view bytes, std::string_view name,
                                                        std::string_view device) const {
  auto path = locate(m_folder, name, device);
  if (!path) return std::unexpected(MemoryError::notFound());
  return vault::writeSealed(bytes, *path, chatLabel(name), m_key, m_folder);
}

std::expected<std::string, MemoryError> MemoryVault::readChat(std::string_view name, std::string_view device) const {
  auto path = locate(m_folder, name, device);
  if (!path) return std::unexpected(MemoryError::notFound());
  auto stored = vault::readObject(*path);
  // A file that cannot be read ends here as notFound; one that is read but does not open returns
  // the cipher's own error instead.
  if (!stored) return std::unexpected(MemoryError::notFound());
  return MemoryCipher::open(*stored, m_key, chatLabel(name));
}

void MemoryVault::removeChat(std::string_view name, std::string_view device) const {
  if (auto path = locate(m_folder, name, device)) vault::removeQuietly(*path);
}

std::vector<std::string> MemoryVault::chatNames(std::string_view device) const {
  std::vector<std::string> names;
  if (!isChatName(device)) return names;
  for (std::string& entry : vault::entryNames(m_folder / "chats" / std::string(device))) {
    if (!entry.ends_with(kExtension)) continue;
    // Cuts the extension off in place, so "a.b.cwc" is listed as "a.b", the form that readChat and
    // removeChat take.
    entry.resize(entry.size() - kExtension.size());
    names.push_back(std::move(entry));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tovik
