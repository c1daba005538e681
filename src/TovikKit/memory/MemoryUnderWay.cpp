/*
 * Turns the record into a JSON object and back. What write puts down, decode takes apart again,
 * and decode refuses a doubtful record whole instead of returning it with fields missing. Reading
 * from disk goes through KeptRecord, which learns from decode's outcome whether the text was a
 * record.
 */
#include "TovikKit/memory/MemoryUnderWay.h"

#include <array>
#include <utility>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/JSONValue.h"
#include "AssistantCore/KeptRecord.h"
#include "AssistantCore/Log.h"

namespace tovik {

namespace {

// These names are the ones stored on disk, used for both directions. A kind without an entry would
// be written with no "kind", and decode would then refuse the record.
constexpr std::array<std::pair<MemoryUnderWay::Kind, const char*>, 3> kKinds = {{
    {MemoryUnderWay::Kind::join, "join"},
    {MemoryUnderWay::Kind::restore, "restore"},
    {MemoryUnderWay::Kind::move, "move"},
}};

// An unset path leaves its key out, which decode reads back as unset.
void put(JSONValue& json, const char* key, const std::optional<std::filesystem::path>& path) {
  if (path) json.set(key, path->string());
}

std::optional<std::filesystem::path> path(const JSONValue& json, std::string_view key) {
  const std::optional<std::string> text = json.string(key);
  if (!text || text->empty()) return std::nullopt;
  return std::filesystem::path(*text);
}

}  // namespace

std::expected<void, std::error_code> MemoryUnderWay::write(const std::filesystem::path& file) const {
  JSONValue json = JSONValue::object();
  for (const auto& [each, name] : kKinds) {
    if (each == kind) json.set("kind", name);
  }
  json.set("folder", folder.string());
  put(json, "aside", aside);
  put(json, "made", made);
  put(json, "copying", copying);
  put(json, "cloud", cloud);
  put(json, "cloudAside", cloudAside);
  if (keyAside) json.set("keyAside", *keyAside);
  json.set("inAccount", inAccount);
  return writeFileAtomically(file, json.serialized());
}

std::optional<MemoryUnderWay> MemoryUnderWay::decode(std::string_view text) {
  const auto json = JSONValue::parse(text);
  if (!json || !json->isObject()) return std::nullopt;
  const std::optional<std::string> kindName = json->string("kind");
  const std::optional<std::filesystem::path> folder = path(*json, "folder");
  std::optional<MemoryUnderWay> record;
  for (const auto& [each, name] : kKinds) {
    // An unknown kind, or a folder that is absent or empty, matches no entry and leaves the record
    // unset.
    if (kindName == name && folder) record = MemoryUnderWay{.kind = each, .folder = *folder};
  }
  if (!record) return std::nullopt;
  // A field of another type is damage, not a field left out: a join undone without its aside
  // would lose the memory it set aside.
  for (const char* key : {"aside", "made", "copying", "cloud", "cloudAside", "keyAside"}) {
    // An absent key passes; `"aside": 5` refuses the record, whatever its kind.
    if (const JSONValue* field = json->get(key); field && !field->isString()) return std::nullopt;
  }
  const JSONValue* flag = json->get("inAccount");
  // This asks whether the value is a boolean, not whether it is true, so a stored false passes. An
  // absent flag keeps the default, false.
  if (flag && !flag->boolValue()) return std::nullopt;
  record->aside = path(*json, "aside");
  record->made = path(*json, "made");
  record->copying = path(*json, "copying");
  record->cloud = path(*json, "cloud");
  record->cloudAside = path(*json, "cloudAside");
  // Unlike the paths, an empty string here still counts as set.
  record->keyAside = json->string("keyAside");
  if (flag) record->inAccount = *flag->boolValue();
  return record;
}

std::optional<MemoryUnderWay> MemoryUnderWay::read(KeptRecord& file) {
  std::optional<MemoryUnderWay> record;
  (void)file.read([&](std::string_view text) {
    record = decode(text);
    return record.has_value();
  });
  // With no file there is nothing to report; only a file that was kept aside is logged.
  if (!record && file.keptAside()) log().error("The record of a memory operation under way does not read.");
  return record;
}

std::optional<MemoryUnderWay> MemoryUnderWay::read(const std::filesystem::path& file) {
  KeptRecord kept(file, maxBytes);
  return read(kept);
}

bool MemoryUnderWay::remove(const std::filesystem::path& file) {
  std::error_code error;
  // Removing a file that does not exist sets no error, so that counts as success too.
  std::filesystem::remove(file, error);
  return !error;
}

}  // namespace tovik
