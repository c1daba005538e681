#include "Storage/SettingsStore.h"

#include <algorithm>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/CryptoLibrary.h"
#include "AssistantCore/JSONValue.h"
#include "AssistantCore/Log.h"
#include "Storage/AsideName.h"

namespace tovik {

namespace {

// The key as a file name: user ids come from outside, so only plain characters stay.
std::string fileNameOf(std::string_view key) {
  std::string out;
  for (char c : key) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '@' ||
                       c == '-' || c == '_' || c == '.';
    out.push_back(plain ? c : '_');
  }
  if (out.empty() || out.front() == '.') out.insert(out.begin(), '_');
  return out;
}

// Where `stored` holds something `now` (the record as read, written again) lost: a value of
// another kind (a number where a text belongs, a fraction where a whole number does), a value
// gone, or entries gone from a list, at any depth. Nulls and empty values are left out, and so
// are the top-level keys of older forms, which reading carries over elsewhere.
void lostAt(const JSONValue& stored, const JSONValue* now, const std::string& path, bool top, std::string& out) {
  if (stored.isNull() || (now && now->isNull())) return;
  const auto lost = [&] {
    if (!out.empty()) out += ", ";
    out += path;
  };
  if (!now) {
    static constexpr std::string_view kOlderForms[] = {"assistantName", "assistantNotes", "enabledSkills"};
    const bool structured = stored.isObject() || stored.isArray();
    if (top && (!structured || std::ranges::find(kOlderForms, path) != std::end(kOlderForms))) return;
    return lost();
  }
  if (stored.kind() != now->kind()) return lost();
  // A fraction where a whole number belongs reads as the default, a number all the same.
  if (stored.isNumber() && stored.doubleValue() != now->doubleValue()) return lost();
  if (const auto* members = stored.objectValue()) {
    for (const auto& [key, value] : *members) lostAt(value, now->get(key), top ? key : path + "." + key, false, out);
  } else if (const auto* items = stored.arrayValue()) {
    const auto* read = now->arrayValue();
    // A list read longer than stored is a default filled in (the first assistant), not a loss.
    if (read->size() < items->size()) return lost();
    if (read->size() != items->size()) return;
    for (size_t i = 0; i < items->size(); ++i) lostAt((*items)[i], &(*read)[i], path + "." + std::to_string(i), false, out);
  }
}

// The stored record's values that leniency gave their defaults, by where they are
// ("assistants.0.role"); empty when none.
std::string droppedKeys(std::string_view bytes, const AppSettings& read) {
  const auto stored = JSONValue::parse(bytes);
  const auto text = read.toJSONText();
  if (!stored || !stored->isObject() || !text) return {};
  const auto again = JSONValue::parse(*text);
  if (!again || !again->isObject()) return {};
  std::string out;
  for (const auto& [key, value] : *stored->objectValue()) lostAt(value, again->get(key), key, true, out);
  return out;
}

}  // namespace

std::string SettingsStore::keyFor(std::optional<std::string_view> userID) {
  if (!userID) return "settings";
  return "settings@" + std::string(*userID);
}

SettingsStore::SettingsStore(std::shared_ptr<Preferences> defaults, std::string key)
    : m_defaults(std::move(defaults)), m_key(std::move(key)) {}

SettingsStore::SettingsStore(const SettingsStore& other)
    : m_defaults(other.m_defaults), m_key(other.m_key), m_keptAside(other.keptAside()) {}

AppSettings SettingsStore::load() const {
  // A damaged preferences file lost settings too, whatever the record reads as.
  {
    const std::lock_guard lock(m_lock);
    m_keptAside = m_defaults->keptAside();
  }
  auto stored = m_defaults->value(m_key);
  if (!stored) return AppSettings();
  auto bytes = m_defaults->data(m_key);
  if (!bytes) {
    setAside(stored->serialized());
    return AppSettings();
  }
  auto settings = AppSettings::fromJSONText(*bytes);
  if (!settings) {
    setAside(*bytes);
    return AppSettings();
  }
  if (const auto dropped = droppedKeys(*bytes, *settings); !dropped.empty()) {
    log().warn("settings: values of the wrong type read as defaults: {}", dropped);
    setAside(*bytes);
  }
  return std::move(*settings);
}

std::optional<std::filesystem::path> SettingsStore::keptAside() const {
  const std::lock_guard lock(m_lock);
  return m_keptAside;
}

void SettingsStore::save(const AppSettings& settings) const {
  auto text = settings.toJSONText();
  if (!text) {
    log().warn("settings: not saved: {}", text.error().message);
    return;
  }
  if (auto stored = m_defaults->setData(m_key, *text); !stored) {
    // The preferences keep the record and write it with their next change.
    log().warn("settings: not written to disk yet: {}", stored.error().code.message());
  }
}

void SettingsStore::hold(const AppSettings& settings) const {
  auto text = settings.toJSONText();
  if (!text) {
    log().warn("settings: not saved: {}", text.error().message);
    return;
  }
  m_defaults->holdData(m_key, *text);
}

std::optional<std::string> SettingsStore::writeHeld() const {
  if (auto written = m_defaults->flush(); !written) {
    log().warn("settings: not written to disk yet: {}", written.error().code.message());
    return written.error().code.message();
  }
  return std::nullopt;
}

void SettingsStore::setAside(std::string_view bytes) const {
  const auto file = m_defaults->file().parent_path() / (fileNameOf(m_key) + asideSuffix(bytes));
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    const std::lock_guard lock(m_lock);
    m_keptAside = file;
    return;
  }
  if (auto written = writeFileAtomically(file, bytes, {.mode = 0600, .createParents = true}); !written) {
    log().error("settings: the unreadable record under {} could not be kept aside: {}", m_key,
                written.error().message());
    return;
  }
  {
    const std::lock_guard lock(m_lock);
    m_keptAside = file;
  }
  log().warn("settings: the record under {} was unreadable; kept as {}", m_key, file.string());
}

}  // namespace tovik
