// The vault's items and file bodies.
#include <algorithm>
#include <set>

#include "AssistantCore/UUID.h"
#include "MemoryKit/MemoryCipher.h"
#include "MemoryKit/MemoryVault.h"
#include "VaultFiles.h"

namespace tovik {

namespace {

constexpr std::string_view kItemsFolder = "items";
constexpr std::string_view kFilesFolder = "files";

// Joins the id into the path unchecked, so callers test it with isIdentifier first.
std::filesystem::path itemPath(const std::filesystem::path& folder, std::string_view id) {
  return folder / kItemsFolder / (std::string(id) + ".cwm");
}

// Unchecked like itemPath. writeFile passes a new UUID; the other callers test the id first.
std::filesystem::path filePath(const std::filesystem::path& folder, std::string_view id) {
  return folder / kFilesFolder / (std::string(id) + ".cwf");
}

// A file object's "id" as text; none when missing or not a string.
std::optional<std::string> idText(const JSONValue& file) {
  const JSONValue* id = file.get("id");
  if (!id || !id->stringValue()) return std::nullopt;
  return *id->stringValue();
}

// Copies what this version does not know from the stored item into the new encoding: top-level
// keys outside the item's known set, and, for each new file object, the unknown keys of the
// first stored file object with the same "id". Gives none when nothing was carried.
std::optional<std::string> carryingUnknownFields(std::string_view storedText, const JSONValue& fresh) {
  auto stored = JSONValue::parse(storedText);
  // Both sides must be JSON objects. The code below relies on this when it uses the result of
  // mutableObject() without a null test.
  if (!stored || !stored->objectValue() || !fresh.objectValue()) return std::nullopt;
  JSONValue result = fresh;
  bool carried = false;
  const auto& itemKeys = MemoryItem::knownFields();
  for (const auto& [key, value] : *stored->objectValue()) {
    // A known key is skipped even when the new encoding lacks it, so a field the item has dropped
    // does not come back from the stored copy.
    if (itemKeys.contains(key)) continue;
    result.set(key, value);
    carried = true;
  }

  const JSONValue* storedFiles = stored->get("files");
  JSONValue::Object* resultObject = result.mutableObject();
  // Looked up only after the top-level keys are set, so those insertions cannot disturb the
  // iterator.
  auto newFiles = resultObject->find("files");
  auto allObjects = [](const JSONValue::Array& array) {
    return std::all_of(array.begin(), array.end(), [](const JSONValue& v) { return v.isObject(); });
  };
  // One entry that is not an object, in either list, turns off the merge for all files; top-level
  // keys already carried stay. The loops below dereference objectValue() on the strength of this
  // test.
  if (storedFiles && storedFiles->arrayValue() && newFiles != resultObject->end() && newFiles->second.arrayValue() &&
      allObjects(*storedFiles->arrayValue()) && allObjects(*newFiles->second.arrayValue())) {
    const auto& fileKeys = MemoryItem::File::knownFields();
    // Runs over the new list, so a stored file that the item no longer has is not brought back,
    // and the new order stands.
    for (JSONValue& file : *newFiles->second.mutableArray()) {
      const auto id = idText(file);
      for (const JSONValue& old : *storedFiles->arrayValue()) {
        if (idText(old) != id) continue;
        for (const auto& [key, value] : *old.objectValue()) {
          if (fileKeys.contains(key)) continue;
          file.set(key, value);
          carried = true;
        }
        // Stops at the first stored match even if it had nothing to carry; later entries with the
        // same id are not consulted.
        break;
      }
    }
  }
  if (!carried) return std::nullopt;
  return result.serialized();
}

std::expected<MemoryItem, MemoryError> decodeItem(std::string_view plain, std::string_view id) {
  auto json = JSONValue::parse(plain);
  if (!json) return std::unexpected(MemoryError::unreadable());
  auto item = MemoryItem::fromJSON(*json);
  // The id inside the JSON must equal the one asked for, so an item stored under another item's
  // name is refused.
  if (!item || item->id != id) return std::unexpected(MemoryError::unreadable());
  return std::move(*item);
}

}  // namespace

// Encodes the item, merges in unknown fields from the stored copy, then seals and replaces the
// file. The read and the write are separate steps, so another write to the same id between them
// would be overwritten along with any unknown fields it added.
std::expected<MemoryDate, MemoryError> MemoryVault::write(const MemoryItem& item) const {
  if (!vault::isIdentifier(item.id)) return std::unexpected(MemoryError::notFound());
  const auto target = itemPath(m_folder, item.id);
  JSONValue json = item.toJSON();
  std::string encoding = json.serialized();
  if (encoding == "null") return std::unexpected(MemoryError::notSaved());  // a time that is not a number

  // The old copy has to be read before writeSealed replaces it. If it is not there, does not open
  // or has nothing to carry, the plain new encoding is written; a stored copy that does not open
  // therefore does not block the save.
  if (auto stored = vault::readObject(target)) {
    if (auto plain = MemoryCipher::open(*stored, m_key, item.id)) {
      if (auto carried = carryingUnknownFields(*plain, json)) encoding = std::move(*carried);
    }
  }
  auto written = vault::writeSealed(encoding, target, item.id, m_key, m_folder);
  if (!written) return std::unexpected(written.error());
  // The write has already succeeded here, so a date that cannot be read falls back to the current
  // time rather than turning into an error.
  return vault::modificationDate(target).value_or(memoryNow());
}

std::expected<MemoryItem, MemoryError> MemoryVault::item(std::string_view id) const {
  if (!vault::isIdentifier(id)) return std::unexpected(MemoryError::notFound());
  auto stored = vault::readObject(itemPath(m_folder, id));
  if (!stored) return std::unexpected(MemoryError::notFound());
  return itemFromSealed(*stored, id);
}

// Shared by item() and accepts(), so stored and received bytes pass the same test: they open under
// the id as label, parse, and hold that id. Every failure becomes unreadable.
std::expected<MemoryItem, MemoryError> MemoryVault::itemFromSealed(std::string_view bytes, std::string_view id) const {
  auto plain = MemoryCipher::open(bytes, m_key, id);
  if (!plain) return std::unexpected(MemoryError::unreadable());
  return decodeItem(*plain, id);
}

void MemoryVault::removeItem(std::string_view id) const {
  if (vault::isIdentifier(id)) vault::removeQuietly(itemPath(m_folder, id));
}

std::expected<std::string, MemoryError> MemoryVault::writeFile(std::string_view bytes) const {
  // Each call draws a new id, so storing the same bytes twice makes two files. The id serves as
  // both file name and label, which is why file() can open the body from the id alone.
  std::string id = newUUID();
  auto written = vault::writeSealed(bytes, filePath(m_folder, id), id, m_key, m_folder);
  if (!written) return std::unexpected(written.error());
  return id;
}

std::expected<std::string, MemoryError> MemoryVault::file(std::string_view id) const {
  if (!vault::isIdentifier(id)) return std::unexpected(MemoryError::notFound());
  auto stored = vault::readObject(filePath(m_folder, id));
  if (!stored) return std::unexpected(MemoryError::notFound());
  return MemoryCipher::open(*stored, m_key, id);
}

void MemoryVault::removeFile(std::string_view id) const {
  if (vault::isIdentifier(id)) vault::removeQuietly(filePath(m_folder, id));
}

uint64_t MemoryVault::itemSize(std::string_view id) const {
  return vault::isIdentifier(id) ? vault::sizeOf(itemPath(m_folder, id)) : 0;
}

uint64_t MemoryVault::fileSize(std::string_view id) const {
  return vault::isIdentifier(id) ? vault::sizeOf(filePath(m_folder, id)) : 0;
}

std::map<std::string, MemoryDate> MemoryVault::stamps() const {
  std::map<std::string, MemoryDate> stamps;
  const auto folder = m_folder / kItemsFolder;
  for (const std::string& name : vault::entryNames(folder)) {
    // Anything else, cloud-drive placeholders included, is not an item here.
    if (!name.ends_with(".cwm")) continue;
    // Drops the four characters of ".cwm", so "A1.cwm" gives "A1". The rest must still pass the id
    // rule, which keeps out names that item() would refuse.
    std::string id = name.substr(0, name.size() - 4);
    if (!vault::isIdentifier(id)) continue;
    // An entry whose date cannot be read, for instance because it was deleted after the listing,
    // is left out.
    if (auto date = vault::modificationDate(folder / name)) stamps.emplace(std::move(id), *date);
  }
  return stamps;
}

}  // namespace tovik
