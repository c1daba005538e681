#include "TovikKit/memory/MemoryUnderWay.h"

#include <array>
#include <fstream>
#include <utility>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/JSONValue.h"
#include "AssistantCore/Log.h"

namespace tovik {

namespace {

constexpr std::array<std::pair<MemoryUnderWay::Kind, const char*>, 3> kKinds = {{
    {MemoryUnderWay::Kind::join, "join"},
    {MemoryUnderWay::Kind::restore, "restore"},
    {MemoryUnderWay::Kind::move, "move"},
}};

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

std::optional<MemoryUnderWay> MemoryUnderWay::read(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (error) return std::nullopt;
  if (size > maxBytes) {
    log().error("The record of a memory operation under way is too large to be one.");
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  std::string text(maxBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  const auto json = JSONValue::parse(text);
  const std::optional<std::string> kindName = json ? json->string("kind") : std::nullopt;
  const std::optional<std::filesystem::path> folder = json ? path(*json, "folder") : std::nullopt;
  std::optional<MemoryUnderWay> record;
  for (const auto& [each, name] : kKinds) {
    if (kindName == name && folder) record = MemoryUnderWay{.kind = each, .folder = *folder};
  }
  if (!record) {
    log().error("The record of a memory operation under way does not read.");
    return std::nullopt;
  }
  record->aside = path(*json, "aside");
  record->made = path(*json, "made");
  record->copying = path(*json, "copying");
  record->cloud = path(*json, "cloud");
  record->cloudAside = path(*json, "cloudAside");
  record->keyAside = json->string("keyAside");
  if (const JSONValue* flag = json->get("inAccount")) record->inAccount = flag->boolValue().value_or(false);
  return record;
}

bool MemoryUnderWay::remove(const std::filesystem::path& file) {
  std::error_code error;
  std::filesystem::remove(file, error);
  return !error;
}

}  // namespace tovik
