// The vault's folder and card: opening, creating, naming and the check.
#include "MemoryKit/MemoryVault.h"

#include <cerrno>

#include "AssistantCore/Attachment.h"
#include "AssistantCore/CryptoLibrary.h"
#include "AssistantCore/JSONValue.h"
#include "AssistantCore/KeptRecord.h"
#include "AssistantCore/Log.h"
#include "AssistantCore/UUID.h"
#include "MemoryKit/MemoryCipher.h"
#include "VaultFiles.h"

namespace tovik {

namespace {

// The fixed 18-byte text that every vault's check opens to.
constexpr std::string_view kCheckPhrase = "tovik-memory-check";
static_assert(kCheckPhrase.size() == 18);
constexpr std::string_view kCheckLabel = "check";

// The card as a generic object; a missing, unreadable or non-object card is an empty object.
JSONValue::Object readCardObject(const std::filesystem::path& folder) {
  auto text = vault::readObject(folder / MemoryVault::cardName);
  if (!text) return {};
  auto json = JSONValue::parse(*text);
  if (!json || !json->objectValue()) return {};
  return *json->objectValue();
}

// The sealed check of a card that decodes: "version" an integer, "check" strict Base64,
// "id" a string or absent.
std::optional<std::string> decodeCard(std::string_view text) {
  auto json = JSONValue::parse(text);
  if (!json || !json->isObject()) return std::nullopt;
  const JSONValue* version = json->get("version");
  if (!version || !version->intValue()) return std::nullopt;
  const JSONValue* id = json->get("id");
  if (id && !id->isNull() && !id->stringValue()) return std::nullopt;
  const JSONValue* check = json->get("check");
  if (!check || !check->stringValue()) return std::nullopt;
  return base64Decode(*check->stringValue());
}

bool isMissing(const std::error_code& ec) { return ec.value() == ENOENT || ec.value() == ENOTDIR; }

// Whether `key` opens one of the first few items or chats the vault holds. No other memory's
// key opens any of them, so a check it does not open was damaged (one flipped bit), not sealed
// by another device: asking for a key then would only refuse the right one.
bool keyOpensAnObject(const std::filesystem::path& folder, const MemoryKey& key) {
  constexpr int kMostTried = 8;
  int tried = 0;
  const auto opensOne = [&](const std::filesystem::path& file, const std::string& label) {
    ++tried;
    auto bytes = vault::readObject(file);
    return bytes && MemoryCipher::open(*bytes, key, label).has_value();
  };
  const auto items = folder / "items";
  for (const std::string& name : vault::entryNames(items)) {
    if (tried >= kMostTried) break;
    const std::string id = name.size() > 4 ? name.substr(0, name.size() - 4) : std::string();
    if (name.ends_with(".cwm") && vault::isIdentifier(id) && opensOne(items / name, id)) return true;
  }
  tried = 0;
  const auto chats = folder / "chats";
  for (const std::string& device : vault::entryNames(chats)) {
    if (!MemoryVault::isChatName(device)) continue;
    for (const std::string& name : vault::entryNames(chats / device)) {
      if (tried >= kMostTried) return false;
      const std::string entry = name.size() > 4 ? name.substr(0, name.size() - 4) : std::string();
      if (name.ends_with(".cwc") && MemoryVault::isChatName(entry) && opensOne(chats / device / name, "chat:" + entry))
        return true;
    }
  }
  return false;
}

JSONValue newCard(const MemoryKey& key, std::optional<std::string> id) {
  auto sealedCheck = MemoryCipher::seal(kCheckPhrase, key, kCheckLabel);
  if (!sealedCheck) return JSONValue();
  JSONValue json = JSONValue::object({{"version", 1}, {"check", base64Encode(*sealedCheck)}});
  if (id) json.set("id", std::move(*id));
  return json;
}

// Replaces a damaged card that still holds `damaged` with one sealed by `key`, keeping its id
// when that still reads. False when the card changed meanwhile (nothing is written then).
// Errors: unreadable while the damaged card cannot go aside (a read-only disk: it stays as
// it was), notSaved when the new one cannot be written.
std::expected<bool, MemoryError> remakeCard(const std::filesystem::path& card, const std::string& damaged,
                                            const MemoryKey& key) {
  std::optional<std::string> id;
  if (auto json = JSONValue::parse(damaged); json && json->isObject()) {
    if (auto read = json->string("id"); read && vault::isIdentifier(*read)) id = std::move(*read);
  }
  const JSONValue json = newCard(key, std::move(id));
  if (json.isNull()) return std::unexpected(MemoryError::notSaved());
  KeptRecord kept(card, vault::kMaxObjectBytes);
  if (kept.read([&](std::string_view now) { return now != damaged; })) return false;
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(card, ec))) return std::unexpected(MemoryError::unreadable());
  auto created = vault::createNew(json.serialized(), card);
  if (!created) return std::unexpected(MemoryError::notSaved());
  if (*created) log().warn("memory: the damaged vault.json was made again from the memory key");
  return *created;
}

}  // namespace

bool MemoryVault::damaged(const std::filesystem::path& folder) {
  auto text = vault::readObject(folder / cardName);
  if (!text) return !isMissing(text.error());
  return !decodeCard(*text);
}

bool MemoryVault::exists(const std::filesystem::path& folder) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(folder / cardName, ec));
}

std::expected<MemoryVault, MemoryError> MemoryVault::open(const std::filesystem::path& folder, const MemoryKey& key) {
  const std::filesystem::path card = folder / cardName;
  // Two rounds at most: a card that appears while we create ours is read, never replaced.
  for (int round = 0; round < 2; ++round) {
    auto text = vault::readObject(card);
    if (text) {
      // A card that does not decode (cut short, a disk error) is damaged, not another memory's:
      // no key would open it, so asking for one would only refuse the right one.
      auto sealedCheck = decodeCard(*text);
      if (sealedCheck && opens(*sealedCheck, key)) return MemoryVault(folder, key);
      if (!keyOpensAnObject(folder, key))
        return std::unexpected(sealedCheck ? MemoryError::wrongKey() : MemoryError::unreadable());
      // The key opens what the memory holds, so the card alone is damaged: it is made again
      // from the key, the damaged one kept aside as it was and told until seen.
      auto remade = remakeCard(card, *text, key);
      if (!remade) return std::unexpected(remade.error());
      if (*remade) return MemoryVault(folder, key);
      continue;  // the card changed meanwhile: read afresh
    }
    // Only a card that is not there at all makes a new vault. One that is there but cannot be
    // read (no permission, an I/O error, not a file) must never be written over.
    if (!isMissing(text.error())) return std::unexpected(MemoryError::unreadable());

    if (!vault::makeFolders(folder)) return std::unexpected(MemoryError::notSaved());
    const JSONValue json = newCard(key, std::nullopt);
    if (json.isNull()) return std::unexpected(MemoryError::notSaved());
    auto created = vault::createNew(json.serialized(), card);
    if (!created) return std::unexpected(MemoryError::notSaved());
    if (*created) return MemoryVault(folder, key);
  }
  return std::unexpected(MemoryError::notSaved());
}

std::optional<std::string> MemoryVault::identity() const {
  JSONValue::Object card = readCardObject(m_folder);
  auto it = card.find("id");
  if (it == card.end() || !it->second.stringValue()) return std::nullopt;
  const std::string& id = *it->second.stringValue();
  if (!vault::isIdentifier(id)) return std::nullopt;
  return id;
}

std::optional<std::string> MemoryVault::check() const {
  JSONValue::Object card = readCardObject(m_folder);
  auto it = card.find("check");
  if (it == card.end() || !it->second.stringValue()) return std::nullopt;
  return base64Decode(*it->second.stringValue());
}

bool MemoryVault::opens(std::string_view sealedCheck) const { return opens(sealedCheck, m_key); }

bool MemoryVault::opens(std::string_view sealedCheck, const MemoryKey& key) {
  auto plain = MemoryCipher::open(sealedCheck, key, kCheckLabel);
  return plain && plain->size() == kCheckPhrase.size() &&
         sameSecretBytes(plain->data(), kCheckPhrase.data(), kCheckPhrase.size());
}

bool MemoryVault::folderGone() const {
  std::error_code ec;
  const auto type = std::filesystem::status(m_folder, ec).type();
  return type == std::filesystem::file_type::not_found || (!ec && type != std::filesystem::file_type::directory);
}

std::expected<std::string, MemoryError> MemoryVault::name(std::optional<std::string> id) const {
  if (auto existing = identity()) return *existing;
  std::string newID = id ? std::move(*id) : newUUID();
  if (!vault::isIdentifier(newID)) return std::unexpected(MemoryError::notSaved());
  JSONValue::Object card = readCardObject(m_folder);
  if (!card.contains("check")) return std::unexpected(MemoryError::notSaved());
  card["id"] = JSONValue(newID);
  auto written = vault::writeBytes(JSONValue(std::move(card)).serialized(), m_folder / cardName, m_folder);
  if (!written) return std::unexpected(written.error());
  return newID;
}

}  // namespace tovik
