/*
 * Turns memory items, their files and their earlier versions into JSON objects and back, and
 * derives from an item the text to index, the title to show and the list of its files. Reading
 * goes from the item down through files and versions; small helpers fetch and type-check one key
 * each, and one bad value at any depth fails the whole read with a JSONError. Writing mirrors this
 * and leaves out optional keys that hold nothing. Key names, enum texts and millisecond times are
 * one stored form, so a change on the writing side needs its match on the reading side.
 */
#include "MemoryKit/MemoryItem.h"

#include <cmath>

#include "AssistantCore/Text.h"

namespace tovik {

// Dividing by 1000.0 keeps the microseconds as a fraction: a count of 1500 becomes 1.5, where
// integer division would give 1.
double toMilliseconds(MemoryDate date) {
  return static_cast<double>(date.time_since_epoch().count()) / 1000.0;
}

std::optional<MemoryDate> fromMilliseconds(double milliseconds) {
  // The limit also guards the conversion below: 10^15 ms are 10^18 microseconds, which fit a
  // signed 64-bit count (up to about 9.2 * 10^18), while llround has no defined result for a NaN,
  // an infinity or a number too large for its type.
  if (!std::isfinite(milliseconds) || std::fabs(milliseconds) > 1e15) return std::nullopt;
  // Rounding instead of truncating recovers the exact count when the product lands a hair below a
  // whole number.
  return MemoryDate(std::chrono::microseconds(std::llround(milliseconds * 1000.0)));
}

// This is wall-clock time: when the system clock is set back, a later call can give an earlier
// date.
MemoryDate memoryNow() { return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()); }

namespace {

using Fail = std::unexpected<JSONError>;

// One message serves both an absent key and a value of the wrong type, so the text does not tell
// them apart.
JSONError missing(std::string_view key) { return {"missing or mistyped \"" + std::string(key) + "\""}; }

// Checks presence and type only; an empty string passes.
std::expected<std::string, JSONError> requiredString(const JSONValue& json, std::string_view key) {
  const JSONValue* v = json.get(key);
  if (!v || !v->stringValue()) return Fail(missing(key));
  return *v->stringValue();
}

// Absent or null gives none; any other type fails.
std::expected<std::optional<std::string>, JSONError> optionalString(const JSONValue& json, std::string_view key) {
  const JSONValue* v = json.get(key);
  if (!v || v->isNull()) return std::optional<std::string>();
  if (!v->stringValue()) return Fail(missing(key));
  return std::optional<std::string>(*v->stringValue());
}

std::expected<bool, JSONError> requiredBool(const JSONValue& json, std::string_view key) {
  const JSONValue* v = json.get(key);
  if (!v || !v->boolValue()) return Fail(missing(key));
  return *v->boolValue();
}

// A number that fromMilliseconds refuses is reported like a missing key.
std::expected<MemoryDate, JSONError> requiredDate(const JSONValue& json, std::string_view key) {
  const JSONValue* v = json.get(key);
  if (!v || !v->doubleValue()) return Fail(missing(key));
  auto date = fromMilliseconds(*v->doubleValue());
  if (!date) return Fail(missing(key));
  return *date;
}

// Absent or null means no date, but a number out of range is an error, so an unusable reminder is
// not silently read as none.
std::expected<std::optional<MemoryDate>, JSONError> optionalDate(const JSONValue& json, std::string_view key) {
  const JSONValue* v = json.get(key);
  if (!v || v->isNull()) return std::optional<MemoryDate>();
  if (!v->doubleValue()) return Fail(missing(key));
  auto date = fromMilliseconds(*v->doubleValue());
  if (!date) return Fail(missing(key));
  return std::optional<MemoryDate>(*date);
}

// An empty array is accepted, a missing key is not. The first file that does not read fails the
// whole list with its own error.
std::expected<std::vector<MemoryItem::File>, JSONError> requiredFiles(const JSONValue& json, std::string_view key) {
  const JSONValue* v = json.get(key);
  if (!v || !v->arrayValue()) return Fail(missing(key));
  std::vector<MemoryItem::File> files;
  files.reserve(v->arrayValue()->size());
  for (const JSONValue& element : *v->arrayValue()) {
    auto file = MemoryItem::File::fromJSON(element);
    if (!file) return Fail(file.error());
    files.push_back(std::move(*file));
  }
  return files;
}

JSONValue filesJSON(const std::vector<MemoryItem::File>& files) {
  JSONValue::Array array;
  array.reserve(files.size());
  for (const auto& file : files) array.push_back(file.toJSON());
  return JSONValue(std::move(array));
}

}  // namespace

// ---- File ----

const std::set<std::string, std::less<>>& MemoryItem::File::knownFields() {
  // Has to name the same keys as toJSON and fromJSON below. The transparent std::less<> allows a
  // lookup by string_view without building a string.
  static const std::set<std::string, std::less<>> fields{"id", "name", "mediaType", "kind", "text", "hash", "origin"};
  return fields;
}

JSONValue MemoryItem::File::toJSON() const {
  JSONValue json = JSONValue::object({{"id", id},
                                      {"name", name},
                                      {"mediaType", mediaType},
                                      {"kind", kindText(kind)},
                                      {"text", text}});
  // An unset hash or origin writes no key at all; fromJSON takes an absent key and a null alike as
  // none.
  if (hash) json.set("hash", *hash);
  if (origin) json.set("origin", *origin);
  return json;
}

std::expected<MemoryItem::File, JSONError> MemoryItem::File::fromJSON(const JSONValue& json) {
  if (!json.isObject()) return Fail(JSONError{"a file is not an object"});
  File file;
  auto id = requiredString(json, "id");
  auto name = requiredString(json, "name");
  auto mediaType = requiredString(json, "mediaType");
  auto kind = requiredString(json, "kind");
  auto text = requiredString(json, "text");
  auto hash = optionalString(json, "hash");
  auto origin = optionalString(json, "origin");
  // The five required strings share one result type, so a loop over pointers can test them; hash
  // and origin have another type and are tested apart. No result may be dereferenced before its
  // test. When several keys are bad, the first in this order is reported.
  for (auto* r : {&id, &name, &mediaType, &kind, &text})
    if (!*r) return Fail(r->error());
  if (!hash) return Fail(hash.error());
  if (!origin) return Fail(origin.error());
  // An unknown kind is refused, not replaced by a default, which also fails the item or version
  // holding the file.
  auto parsedKind = kindFromText(*kind);
  if (!parsedKind) return Fail(JSONError{"unknown file kind \"" + *kind + "\""});
  file.id = std::move(*id);
  file.name = std::move(*name);
  file.mediaType = std::move(*mediaType);
  file.kind = *parsedKind;
  file.text = std::move(*text);
  file.hash = std::move(*hash);
  file.origin = std::move(*origin);
  return file;
}

// ---- Version ----

JSONValue MemoryItem::Version::toJSON() const {
  // "files" is written even when the list is empty, because fromJSON requires the key.
  JSONValue json = JSONValue::object({{"at", toMilliseconds(at)}, {"text", text}, {"files", filesJSON(files)}});
  if (label) json.set("label", *label);
  return json;
}

std::expected<MemoryItem::Version, JSONError> MemoryItem::Version::fromJSON(const JSONValue& json) {
  if (!json.isObject()) return Fail(JSONError{"a version is not an object"});
  auto at = requiredDate(json, "at");
  if (!at) return Fail(at.error());
  auto text = requiredString(json, "text");
  if (!text) return Fail(text.error());
  auto label = optionalString(json, "label");
  if (!label) return Fail(label.error());
  auto files = requiredFiles(json, "files");
  if (!files) return Fail(files.error());
  // The values go in by position, so their order must follow the declaration order in Version: at,
  // text, label, files.
  return Version{*at, std::move(*text), std::move(*label), std::move(*files)};
}

// ---- Item ----

MemoryItem::MemoryItem(std::string id, std::string assistant, std::string text, MemoryDate created,
                       std::optional<MemoryDate> edited, Source source, bool pinned, std::optional<MemoryDate> remindAt,
                       std::vector<File> files, bool isPrivate, std::optional<std::string> label,
                       std::optional<std::string> copyOf)
    : id(std::move(id)),
      assistant(std::move(assistant)),
      text(std::move(text)),
      created(created),
      edited(edited.value_or(created)),
      source(source),
      pinned(pinned),
      remindAt(remindAt),
      files(std::move(files)),
      isPrivate(isPrivate),
      label(std::move(label)),
      copyOf(std::move(copyOf)) {}

// Gives a reference into this item or to one shared empty list, so callers need no test for
// absence. A reference into the item must not be used after the item is gone or setHistory has
// run.
const std::vector<MemoryItem::Version>& MemoryItem::history() const {
  static const std::vector<Version> none;
  return m_versions ? *m_versions : none;
}

void MemoryItem::setHistory(std::vector<Version> versions) {
  // Dropping an empty list keeps hasHistory() false and "history" out of the JSON.
  if (versions.empty())
    m_versions.reset();
  else
    m_versions = std::move(versions);
}

// Returns copies, so changing them leaves the item alone. A file present in two versions and still
// current comes back three times; callers wanting each file once must remove the repeats.
std::vector<MemoryItem::File> MemoryItem::heldFiles() const {
  std::vector<File> held;
  for (const auto& version : history()) held.insert(held.end(), version.files.begin(), version.files.end());
  held.insert(held.end(), files.begin(), files.end());
  return held;
}

std::string MemoryItem::searchable() const {
  // Only the current state counts: earlier versions and their files add no words.
  std::vector<std::string> parts{label.value_or(""), text};
  for (const auto& file : files) {
    parts.push_back(file.name);
    parts.push_back(file.text);
  }
  // Without this step an unset label or a file without words would leave blank lines. No label,
  // the text "Buy milk" and a wordless file "list.png" give "Buy milk\nlist.png".
  std::erase_if(parts, [](const std::string& s) { return s.empty(); });
  // The member named text does not hide the namespace here, since a name before "::" is looked up
  // among namespaces and types only.
  return text::join(parts, "\n");
}

std::string MemoryItem::name() const {
  if (label) {
    std::string trimmed = text::trimWhitespace(*label);
    // A label of nothing but white space counts as no label and falls through to the files.
    if (!trimmed.empty()) return trimmed;
  }
  if (!files.empty()) return files.front().name;
  return "Private note";
}

const std::set<std::string, std::less<>>& MemoryItem::knownFields() {
  // The member isPrivate goes under the key "private". A key added to toJSON and fromJSON belongs
  // in this set too.
  static const std::set<std::string, std::less<>> fields{"id",    "assistant", "text",  "created", "edited",
                                                         "source", "pinned",   "remindAt", "files", "label",
                                                         "private", "copyOf",  "history"};
  return fields;
}

JSONValue MemoryItem::toJSON() const {
  JSONValue json = JSONValue::object({{"id", id},
                                      {"assistant", assistant},
                                      {"text", text},
                                      {"created", toMilliseconds(created)},
                                      {"edited", toMilliseconds(edited)},
                                      {"source", sourceText(source)},
                                      {"pinned", pinned},
                                      {"files", filesJSON(files)},
                                      {"private", isPrivate}});
  if (remindAt) json.set("remindAt", toMilliseconds(*remindAt));
  if (label) json.set("label", *label);
  if (copyOf) json.set("copyOf", *copyOf);
  // Tests the optional itself and not history().empty(): a history read as an empty array is held
  // as such and written back as one.
  if (m_versions) {
    JSONValue::Array versions;
    for (const auto& version : *m_versions) versions.push_back(version.toJSON());
    json.set("history", JSONValue(std::move(versions)));
  }
  return json;
}

std::expected<MemoryItem, JSONError> MemoryItem::fromJSON(const JSONValue& json) {
  if (!json.isObject()) return Fail(JSONError{"an item is not an object"});
  MemoryItem item;
  auto id = requiredString(json, "id");
  auto assistant = requiredString(json, "assistant");
  auto text = requiredString(json, "text");
  auto source = requiredString(json, "source");
  for (auto* r : {&id, &assistant, &text, &source})
    if (!*r) return Fail(r->error());
  auto created = requiredDate(json, "created");
  if (!created) return Fail(created.error());
  auto edited = requiredDate(json, "edited");
  if (!edited) return Fail(edited.error());
  auto pinned = requiredBool(json, "pinned");
  if (!pinned) return Fail(pinned.error());
  auto remindAt = optionalDate(json, "remindAt");
  if (!remindAt) return Fail(remindAt.error());
  auto files = requiredFiles(json, "files");
  if (!files) return Fail(files.error());
  auto label = optionalString(json, "label");
  if (!label) return Fail(label.error());
  auto copyOf = optionalString(json, "copyOf");
  if (!copyOf) return Fail(copyOf.error());
  auto parsedSource = sourceFromText(*source);
  if (!parsedSource) return Fail(JSONError{"unknown source \"" + *source + "\""});

  // An absent or null "private" reads as false, though toJSON always writes the key; any other
  // non-boolean value is an error.
  bool isPrivate = false;
  if (const JSONValue* v = json.get("private"); v && !v->isNull()) {
    if (!v->boolValue()) return Fail(missing("private"));
    isPrivate = *v->boolValue();
  }
  // One unreadable version fails the whole item, so a history is not silently shortened.
  std::optional<std::vector<Version>> versions;
  if (const JSONValue* v = json.get("history"); v && !v->isNull()) {
    if (!v->arrayValue()) return Fail(missing("history"));
    versions.emplace();
    for (const JSONValue& element : *v->arrayValue()) {
      auto version = Version::fromJSON(element);
      if (!version) return Fail(version.error());
      versions->push_back(std::move(*version));
    }
  }

  // The item is filled only now that every check has passed, so the moves take from results known
  // to hold values.
  item.id = std::move(*id);
  item.assistant = std::move(*assistant);
  item.text = std::move(*text);
  item.created = *created;
  item.edited = *edited;
  item.source = *parsedSource;
  item.pinned = *pinned;
  item.remindAt = *remindAt;
  item.files = std::move(*files);
  item.isPrivate = isPrivate;
  item.label = std::move(*label);
  item.copyOf = std::move(*copyOf);
  // Assigned directly, because setHistory would turn an empty array into no history and so change
  // the item's JSON.
  item.m_versions = std::move(versions);
  return item;
}

// These texts are stored, so renaming one makes items already written fail in fromJSON. The switch
// has no default, which lets a compiler warn about an unhandled enumerator; the last return serves
// only values outside the enum.
std::string_view MemoryItem::sourceText(Source source) {
  switch (source) {
    case Source::typed: return "typed";
    case Source::spoken: return "spoken";
    case Source::pasted: return "pasted";
    case Source::chat: return "chat";
    case Source::digest: return "digest";
    case Source::transcript: return "transcript";
    case Source::turn: return "turn";
  }
  return "typed";
}

std::optional<MemoryItem::Source> MemoryItem::sourceFromText(std::string_view text) {
  // Comparing through sourceText keeps each text in one place. A new source must also join this
  // list, or its items could be written but not read back.
  for (Source s : {Source::typed, Source::spoken, Source::pasted, Source::chat, Source::digest, Source::transcript,
                   Source::turn})
    if (sourceText(s) == text) return s;
  return std::nullopt;
}

std::string_view MemoryItem::kindText(File::Kind kind) {
  switch (kind) {
    case File::Kind::image: return "image";
    case File::Kind::pdf: return "pdf";
    case File::Kind::text: return "text";
  }
  return "text";
}

// Repeats the texts of kindText, so a new kind needs adding in both. Case counts: "PDF" gives
// none.
std::optional<MemoryItem::File::Kind> MemoryItem::kindFromText(std::string_view text) {
  if (text == "image") return File::Kind::image;
  if (text == "pdf") return File::Kind::pdf;
  if (text == "text") return File::Kind::text;
  return std::nullopt;
}

}  // namespace tovik
