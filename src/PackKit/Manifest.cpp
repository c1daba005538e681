/*
 * Turns the bytes of a manifest.json into a Manifest, or into a PackError that names the first
 * field found wrong. Both decode functions go through parseObject and then use small readers that
 * each fetch one member and check its type. An error is handed up unchanged at every level, so a
 * caller gets either a complete result or the error, never a half-filled one. Members that no
 * reader asks for are ignored.
 */
#include "PackKit/Manifest.h"

#include <cmath>

namespace tovik {

namespace {

std::unexpected<PackError> wrongType(std::string_view key) {
  return std::unexpected(PackError{"manifest.json has the wrong type for the field '" + std::string(key) + "'"});
}
std::unexpected<PackError> missing(std::string_view key) {
  return std::unexpected(PackError{"manifest.json is missing the field '" + std::string(key) + "'"});
}
std::unexpected<PackError> notJSON() { return std::unexpected(PackError{"manifest.json is not valid JSON"}); }

// Readers of one member of an object. A member that is null where a value is required has
// the wrong type; array elements are named by their array's key.
const JSONValue* find(const JSONValue& object, std::string_view key) { return object.get(key); }

// Takes the value itself instead of its parent object, so array elements and the optional summary
// can share it with requireString. An empty string is accepted.
std::expected<std::string, PackError> readString(const JSONValue& value, std::string_view key) {
  if (!value.stringValue()) return wrongType(key);
  return *value.stringValue();
}

std::expected<std::string, PackError> requireString(const JSONValue& object, std::string_view key) {
  const JSONValue* v = find(object, key);
  if (!v) return missing(key);
  return readString(*v, key);
}

std::expected<int64_t, PackError> requireInteger(const JSONValue& object, std::string_view key) {
  const JSONValue* v = find(object, key);
  if (!v) return missing(key);
  // 3.0 passes as 3 and 1.5 is refused. NaN fails the first comparison because it differs from
  // itself, and infinity fails the size limit. That limit lies just under 2^63 (about 9.22e18),
  // which keeps the cast below within the range of int64_t.
  auto d = v->doubleValue();
  // Whole numbers that fit a signed 64-bit integer.
  if (!d || std::trunc(*d) != *d || std::fabs(*d) >= 9.2e18) return wrongType(key);
  return static_cast<int64_t>(*d);
}

// Hands back a pointer instead of a copy, so the parsed JSON has to stay alive while the caller
// walks the array.
std::expected<const JSONValue::Array*, PackError> requireArray(const JSONValue& object, std::string_view key) {
  const JSONValue* v = find(object, key);
  if (!v) return missing(key);
  if (!v->arrayValue()) return wrongType(key);
  return v->arrayValue();
}

std::expected<JSONValue, PackError> parseObject(std::string_view data) {
  auto json = JSONValue::parse(data);
  if (!json) return notJSON();
  // Valid JSON of another kind, such as "[1]", gets here and is reported under the made-up field
  // name "manifest", as no real field is to blame.
  if (!json->isObject()) return wrongType("manifest");
  return std::move(*json);
}

std::expected<Manifest::PersonaEntry, PackError> readPersona(const JSONValue& value) {
  if (!value.isObject()) return wrongType("personas");
  Manifest::PersonaEntry entry;
  // Each key is paired with a pointer to the member it fills, so one loop reads them all. They are
  // tried in the order listed, which decides the error reported when several are bad.
  for (auto [key, field] : {std::pair{"id", &entry.id}, {"name", &entry.name}, {"prompt", &entry.prompt}}) {
    auto text = requireString(value, key);
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }
  auto tools = requireArray(value, "tools");
  if (!tools) return std::unexpected(tools.error());
  for (const auto& item : **tools) {
    auto name = readString(item, "tools");
    if (!name) return std::unexpected(name.error());
    entry.tools.push_back(std::move(*name));
  }
  // The one optional field: absent and null both leave the entry's summary as it was constructed,
  // but any other value that is not a string is still an error.
  if (const JSONValue* summary = find(value, "summary"); summary && !summary->isNull()) {
    auto text = readString(*summary, "summary");
    if (!text) return std::unexpected(text.error());
    entry.summary = std::move(*text);
  }
  return entry;
}

std::expected<Manifest::ToolEntry, PackError> readTool(const JSONValue& value) {
  if (!value.isObject()) return wrongType("tools");
  Manifest::ToolEntry entry;
  for (auto [key, field] : {std::pair{"name", &entry.name}, {"provider", &entry.provider}}) {
    auto text = requireString(value, key);
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }
  return entry;
}

}  // namespace

// Reads nothing but the schema number, so it succeeds even on a manifest whose other fields
// Manifest::decode would refuse.
std::expected<SchemaProbe, PackError> SchemaProbe::decode(std::string_view data) {
  auto json = parseObject(data);
  if (!json) return std::unexpected(json.error());
  auto schema = requireInteger(*json, "schema");
  if (!schema) return std::unexpected(schema.error());
  return SchemaProbe{*schema};
}

std::expected<Manifest, PackError> Manifest::decode(std::string_view data) {
  auto json = parseObject(data);
  if (!json) return std::unexpected(json.error());
  Manifest m;
  auto schema = requireInteger(*json, "schema");
  if (!schema) return std::unexpected(schema.error());
  m.schema = *schema;
  for (auto [key, field] : {std::pair{"id", &m.id}, {"name", &m.name}, {"version", &m.version}}) {
    auto text = requireString(*json, key);
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }
  auto personas = requireArray(*json, "personas");
  if (!personas) return std::unexpected(personas.error());
  // One bad entry fails the whole manifest. An empty array is fine and leaves the list empty, but
  // the member itself must be present.
  for (const auto& item : **personas) {
    auto entry = readPersona(item);
    if (!entry) return std::unexpected(entry.error());
    m.personas.push_back(std::move(*entry));
  }
  auto skins = requireArray(*json, "skins");
  if (!skins) return std::unexpected(skins.error());
  // Skins are taken over as raw JSON: only the array itself is checked here, so whoever uses the
  // elements has to check their types.
  m.skins = **skins;
  auto tools = requireArray(*json, "tools");
  if (!tools) return std::unexpected(tools.error());
  for (const auto& item : **tools) {
    auto entry = readTool(item);
    if (!entry) return std::unexpected(entry.error());
    m.tools.push_back(std::move(*entry));
  }
  return m;
}

}  // namespace tovik
