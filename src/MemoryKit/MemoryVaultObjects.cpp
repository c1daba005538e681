// The vault as the memory sync sees it: a flat set of named sealed objects.
#include "MemoryKit/MemoryCipher.h"
#include "MemoryKit/MemoryVault.h"
#include "VaultFiles.h"

namespace tovik {

namespace {

// Where an object name leads. The isItem flag decides how deeply accepts() checks the bytes.
struct Resolved {
  bool isItem = false;
  std::string id;
  std::filesystem::path path;
};

// Turns an object name into its id and path: "item-A1" gives id "A1" and items/A1.cwm. The path is
// built before the id is checked, but is handed out only if the check passes. A bare "item-"
// leaves an empty id and gives none.
std::optional<Resolved> resolve(const std::filesystem::path& folder, std::string_view name) {
  Resolved r;
  if (name.starts_with(MemoryVault::itemPrefix)) {
    r.isItem = true;
    r.id = name.substr(MemoryVault::itemPrefix.size());
    r.path = folder / "items" / (r.id + ".cwm");
  } else if (name.starts_with(MemoryVault::filePrefix)) {
    r.id = name.substr(MemoryVault::filePrefix.size());
    r.path = folder / "files" / (r.id + ".cwf");
  } else {
    return std::nullopt;
  }
  if (!vault::isIdentifier(r.id)) return std::nullopt;
  return r;
}

}  // namespace

std::map<std::string, MemoryDate> MemoryVault::objects() const {
  std::map<std::string, MemoryDate> objects;
  // The prefixes keep an item and a file body with the same id apart in the one map.
  for (auto& [id, date] : stamps()) objects.emplace(std::string(itemPrefix) + id, date);
  const auto files = m_folder / "files";
  for (const std::string& name : vault::entryNames(files)) {
    if (!name.ends_with(".cwf")) continue;
    std::string id = name.substr(0, name.size() - 4);
    if (!vault::isIdentifier(id)) continue;
    if (auto date = vault::modificationDate(files / name)) objects.emplace(std::string(filePrefix) + id, *date);
  }
  return objects;
}

std::optional<MemoryDate> MemoryVault::stamp(std::string_view name) const {
  auto r = resolve(m_folder, name);
  if (!r) return std::nullopt;
  return vault::modificationDate(r->path);
}

std::expected<std::string, MemoryError> MemoryVault::sealed(std::string_view name) const {
  auto r = resolve(m_folder, name);
  if (!r) return std::unexpected(MemoryError::notFound());
  auto bytes = vault::readObject(r->path);
  if (!bytes) return std::unexpected(MemoryError::notFound());
  return std::move(*bytes);
}

bool MemoryVault::accepts(std::string_view bytes, std::string_view name) const {
  auto r = resolve(m_folder, name);
  if (!r) return false;
  // An item must open, decode and hold the id from its name. A file body has no inner structure to
  // check, so opening under its id is enough.
  if (r->isItem) return itemFromSealed(bytes, r->id).has_value();
  return MemoryCipher::open(bytes, m_key, r->id).has_value();
}

std::expected<MemoryDate, MemoryError> MemoryVault::place(std::string_view bytes, std::string_view name) const {
  // Nothing is stored unless it opens with this vault's key under its own name.
  if (!accepts(bytes, name)) return std::unexpected(MemoryError::unreadable());
  // accepts() has already resolved this name, but returns only a yes or no, so it is resolved
  // again for the path.
  auto r = resolve(m_folder, name);
  if (!r) return std::unexpected(MemoryError::notFound());
  // The bytes are already sealed, so they go through writeBytes and not writeSealed, which would
  // seal them a second time. Unlike write(), this replaces the stored copy whole and carries no
  // unknown fields over.
  auto written = vault::writeBytes(bytes, r->path, m_folder);
  if (!written) return std::unexpected(written.error());
  return vault::modificationDate(r->path).value_or(memoryNow());
}

void MemoryVault::discard(std::string_view name) const {
  if (auto r = resolve(m_folder, name)) vault::removeQuietly(r->path);
}

}  // namespace tovik
