/*
 * Turns the records of the settings lists into JSON and back. Each fromJSON refuses anything but
 * an object, then gathers the values in locals and returns a whole record or an error, so a caller
 * gets no half-read one. Each write puts exactly one object on the caller's writer, which lets
 * AssistantEntry nest a BackendChoice inside its own. The key names stand once in fromJSON and
 * once in write and must match: a lenient key that differs silently reads back as its default, a
 * required one makes the saved record unreadable.
 */
#include "Storage/SettingsLists.h"

#include <cmath>

#include "Storage/LenientJSON.h"
#include "Storage/OrderedJSONWriter.h"

namespace tovik {

using detail::flagAt;
using detail::missingKey;
using detail::take;
using detail::textAt;
using detail::textsAt;

namespace {

// The record's name leads the message, as in "project: not an object".
JSONError notAnObject(std::string_view record) { return JSONError{std::string(record) + ": not an object"}; }

JSONValue textList(const std::vector<std::string>& texts) {
  JSONValue::Array out;
  out.reserve(texts.size());
  for (const auto& t : texts) out.emplace_back(t);
  return JSONValue(std::move(out));
}

// Does not check the numbers: CustomSkinEntry::write turns away NaN and infinity before it calls
// this.
JSONValue numberList(const std::vector<double>& numbers) {
  JSONValue::Array out;
  out.reserve(numbers.size());
  for (double d : numbers) out.emplace_back(d);
  return JSONValue(std::move(out));
}

}  // namespace

// ---- ProjectEntry ----

std::expected<ProjectEntry, JSONError> ProjectEntry::fromJSON(const JSONValue& json) {
  if (!json.isObject()) return std::unexpected(notAnObject("project"));
  ProjectEntry out;
  auto name = textAt(json, "name");
  // A name of another kind, such as a number, ends here too, with the same error as an absent one.
  if (!name) return std::unexpected(missingKey("project", "name"));
  auto path = textAt(json, "path");
  if (!path) return std::unexpected(missingKey("project", "path"));
  out.name = std::move(*name);
  out.path = std::move(*path);
  take(out.isDefault, flagAt(json, "isDefault"));
  take(out.notes, textAt(json, "notes"));
  return out;
}

void ProjectEntry::write(OrderedJSONWriter& out) const {
  out.beginObject();
  out.member("name", name);
  out.member("path", path);
  out.member("isDefault", isDefault);
  out.member("notes", notes);
  out.endObject();
}

// ---- ConnectionEntry ----

std::expected<ConnectionEntry, JSONError> ConnectionEntry::fromJSON(const JSONValue& json) {
  if (!json.isObject()) return std::unexpected(notAnObject("connection"));
  ConnectionEntry out;
  auto id = textAt(json, "id");
  if (!id) return std::unexpected(missingKey("connection", "id"));
  out.id = std::move(*id);
  take(out.name, textAt(json, "name"));
  take(out.address, textAt(json, "address"));
  take(out.command, textAt(json, "command"));
  take(out.auth, textAt(json, "auth"));
  // Has to follow the take above: a stored empty text replaces the default "none", and this puts
  // it back. An absent key never lost the default.
  if (out.auth.empty()) out.auth = kAuthNone;
  take(out.clientID, textAt(json, "clientID"));
  take(out.enabled, flagAt(json, "enabled"));
  take(out.preset, textAt(json, "preset"));
  return out;
}

void ConnectionEntry::write(OrderedJSONWriter& out) const {
  out.beginObject();
  out.member("id", id);
  out.member("name", name);
  out.member("address", address);
  out.member("command", command);
  out.member("auth", auth);
  out.member("clientID", clientID);
  out.member("enabled", enabled);
  out.member("preset", preset);
  out.endObject();
}

// ---- BackendChoice ----

std::expected<BackendChoice, JSONError> BackendChoice::fromJSON(const JSONValue& json) {
  if (!json.isObject()) return std::unexpected(notAnObject("backendChoice"));
  BackendChoice out;
  struct Field {
    const char* key;
    std::string* target;
  };
  // The fields are read in this order and the first bad one ends the reading: a choice with only
  // "backend" fails naming "model". What was already filled goes with the local record, so a
  // partial choice is never mixed with defaults.
  for (auto [key, target] : {Field{"backend", &out.backend}, Field{"model", &out.model},
                             Field{"ollamaBaseURL", &out.ollamaBaseURL}, Field{"openAIBaseURL", &out.openAIBaseURL}}) {
    auto text = textAt(json, key);
    if (!text) return std::unexpected(missingKey("backendChoice", key));
    *target = std::move(*text);
  }
  return out;
}

void BackendChoice::write(OrderedJSONWriter& out) const {
  out.beginObject();
  out.member("backend", backend);
  out.member("model", model);
  out.member("ollamaBaseURL", ollamaBaseURL);
  out.member("openAIBaseURL", openAIBaseURL);
  out.endObject();
}

// ---- CustomSkinEntry ----

std::expected<CustomSkinEntry, JSONError> CustomSkinEntry::fromJSON(const JSONValue& json) {
  if (!json.isObject()) return std::unexpected(notAnObject("customSkin"));
  CustomSkinEntry out;
  take(out.accent, detail::numbersAt(json, "accent"));
  take(out.background, detail::numbersAt(json, "background"));
  take(out.design, textAt(json, "design"));
  take(out.bubble, textAt(json, "bubble"));
  take(out.backdrop, textAt(json, "backdrop"));
  return out;
}

std::expected<void, JSONError> CustomSkinEntry::write(OrderedJSONWriter& out) const {
  // Both lists are checked before anything is written. A failure found after beginObject would
  // leave the caller's writer with an object begun and not ended.
  for (const auto* list : {&accent, &background}) {
    for (double d : *list) {
      if (!std::isfinite(d)) return std::unexpected(JSONError{"customSkin: a colour component is not a finite number"});
    }
  }
  out.beginObject();
  out.member("accent", numberList(accent));
  out.member("background", numberList(background));
  out.member("design", design);
  out.member("bubble", bubble);
  out.member("backdrop", backdrop);
  out.endObject();
  return {};
}

// ---- AssistantEntry ----

AssistantEntry::AssistantEntry(std::string id, std::string name, std::string notes,
                               std::vector<std::string> enabledSkills, std::string avatar, std::string role)
    : id(std::move(id)),
      name(std::move(name)),
      notes(std::move(notes)),
      enabledSkills(std::move(enabledSkills)),
      avatar(std::move(avatar)),
      role(std::move(role)) {}

std::expected<AssistantEntry, JSONError> AssistantEntry::fromJSON(const JSONValue& json) {
  if (!json.isObject()) return std::unexpected(notAnObject("assistant"));
  AssistantEntry out;
  auto id = textAt(json, "id");
  if (!id) return std::unexpected(missingKey("assistant", "id"));
  out.id = std::move(*id);
  take(out.name, textAt(json, "name"));
  // The former product's name gives way to ours.
  if (out.name == "Crestwarden") out.name = "Tovik";
  take(out.notes, textAt(json, "notes"));
  take(out.enabledSkills, textsAt(json, "enabledSkills"));
  take(out.avatar, textAt(json, "avatar"));
  // A choice that cannot be read, null included, is dropped along with its error, so it does not
  // cost the user the whole assistant. The field then stays none.
  if (const JSONValue* choice = json.get("backendChoice")) {
    if (auto read = BackendChoice::fromJSON(*choice)) out.backendChoice = std::move(*read);
  }
  // Assigned only when a list was read, because none and an empty list mean opposite things: an
  // absent key leaves every project open to the assistant, a stored empty list leaves it no
  // project.
  if (auto paths = textsAt(json, "projectPaths")) out.projectPaths = std::move(*paths);
  take(out.role, textAt(json, "role"));
  if (auto ids = textsAt(json, "connectionIDs")) out.connectionIDs = std::move(*ids);
  take(out.accent, textAt(json, "accent"));
  return out;
}

void AssistantEntry::write(OrderedJSONWriter& out) const {
  out.beginObject();
  out.member("id", id);
  out.member("name", name);
  out.member("notes", notes);
  out.member("enabledSkills", textList(enabledSkills));
  out.member("avatar", avatar);
  if (backendChoice) {
    // The key goes first, as the nested write adds only the object that becomes its value.
    out.key("backendChoice");
    backendChoice->write(out);
  }
  // Tests whether there is a list, not whether it has entries. An empty one is written as [],
  // since leaving it out would read back as all projects. The same holds for connectionIDs below.
  if (projectPaths) out.member("projectPaths", textList(*projectPaths));
  out.member("role", role);
  if (connectionIDs) out.member("connectionIDs", textList(*connectionIDs));
  out.member("accent", accent);
  out.endObject();
}

// ---- ChatSessionEntry ----

std::expected<ChatSessionEntry, JSONError> ChatSessionEntry::fromJSON(const JSONValue& json) {
  if (!json.isObject()) return std::unexpected(notAnObject("session"));
  auto id = textAt(json, "id");
  if (!id) return std::unexpected(missingKey("session", "id"));
  auto assistantID = textAt(json, "assistantID");
  if (!assistantID) return std::unexpected(missingKey("session", "assistantID"));
  // Filled by position, in the order the struct declares its fields. Both are texts, so a swap
  // here or in the struct would still compile.
  return ChatSessionEntry{std::move(*id), std::move(*assistantID)};
}

void ChatSessionEntry::write(OrderedJSONWriter& out) const {
  out.beginObject();
  out.member("id", id);
  out.member("assistantID", assistantID);
  out.endObject();
}

}  // namespace tovik
