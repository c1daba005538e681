#include "Storage/Preferences.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/Attachment.h"
#include "AssistantCore/Log.h"

namespace tovik {

namespace {

// The wrapper of a data value: an object with this one key holding the bytes in base64.
constexpr const char* kDataKey = "$data";

// Settings are small: a file far larger than any settings file is damaged, and reading it
// whole would hold up the launch.
constexpr size_t kLargestFile = 16 << 20;

// A copy's name: the file's name, this, and when it was kept.
constexpr std::string_view kAsideSuffix = ".unreadable-";

JSONValue dataValue(std::string_view bytes) { return JSONValue::object({{kDataKey, JSONValue(base64Encode(bytes))}}); }

// The members of a damaged object that stand whole before its first fault, each read on its
// own: a file cut short keeps what was written before the cut. One pass over the bytes.
JSONValue::Object wholeMembers(std::string_view bytes) {
  JSONValue::Object out;
  size_t at = bytes.find_first_not_of(" \t\r\n");
  if (at == std::string_view::npos || bytes[at] != '{') return out;
  ++at;
  while (at < bytes.size()) {
    const size_t start = at;
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (; at < bytes.size(); ++at) {
      const char c = bytes[at];
      if (inString) {
        if (escaped) escaped = false;
        else if (c == '\\') escaped = true;
        else if (c == '"') inString = false;
      } else if (c == '"') {
        inString = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (depth == 0) break;
        --depth;
      } else if (c == ',' && depth == 0) {
        break;
      }
    }
    // Cut before the member ended: it is not whole.
    if (at >= bytes.size()) break;
    const std::string member = "{" + std::string(bytes.substr(start, at - start)) + "}";
    auto one = JSONValue::parse(member);
    if (!one || !one->objectValue() || one->objectValue()->size() != 1) break;
    for (auto& [key, value] : *one->objectValue()) out.insert_or_assign(key, value);
    if (bytes[at] != ',') break;
    ++at;
  }
  return out;
}

}  // namespace

Preferences::Preferences(std::filesystem::path file)
    : m_file(std::move(file)), m_kept(m_file, kLargestFile, kAsideSuffix, true) {
  // A damaged file is kept for the user rather than written over with the next change, nor
  // over an earlier copy; the values that stood whole before the damage are read.
  const auto bytes = m_kept.read([this](std::string_view text) {
    auto json = JSONValue::parse(text);
    if (json && json->objectValue()) {
      m_values = *json->objectValue();
      return true;
    }
    m_values = wholeMembers(text);
    return false;
  });
  // Told from this start on, wherever the file is.
  m_keptAside = m_kept.keptAside();
  if (!bytes && m_keptAside) log().warn("preferences: {} values read whole", m_values.size());
}

void Preferences::noticeSeen() { m_kept.noticeSeen(); }

std::filesystem::path Preferences::fileIn(const std::filesystem::path& dataHome) { return dataHome / kFileName; }

std::filesystem::path Preferences::defaultDataHome() {
  auto variable = [](const char* name) -> std::string {
    const char* value = std::getenv(name);
    return value ? value : "";
  };
  if (auto home = variable("TOVIK_HOME"); !home.empty()) return home;
  // The XDG rules ignore a relative path.
  if (auto data = variable("XDG_DATA_HOME"); !data.empty() && data.front() == '/') {
    return std::filesystem::path(data) / "Tovik";
  }
  return std::filesystem::path(variable("HOME")) / ".local" / "share" / "Tovik";
}

std::optional<JSONValue> Preferences::value(std::string_view key) const {
  std::lock_guard lock(m_mutex);
  auto it = m_values.find(key);
  if (it == m_values.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Preferences::string(std::string_view key) const {
  auto v = value(key);
  if (!v || !v->stringValue()) return std::nullopt;
  return *v->stringValue();
}

bool Preferences::isDataValue(const JSONValue& value) {
  const auto* object = value.objectValue();
  return object && object->size() == 1 && object->begin()->first == kDataKey && object->begin()->second.isString();
}

std::optional<std::string> Preferences::data(std::string_view key) const {
  auto v = value(key);
  if (!v || !isDataValue(*v)) return std::nullopt;
  return base64Decode(*v->get(kDataKey)->stringValue());
}

std::expected<void, PreferencesError> Preferences::set(std::string_view key, JSONValue value) {
  std::lock_guard writing(m_writeMutex);
  {
    std::lock_guard lock(m_mutex);
    m_values.insert_or_assign(std::string(key), std::move(value));
  }
  return persist();
}

std::expected<void, PreferencesError> Preferences::setData(std::string_view key, std::string_view bytes) {
  return set(key, dataValue(bytes));
}

std::expected<void, PreferencesError> Preferences::remove(std::string_view key) {
  std::lock_guard writing(m_writeMutex);
  {
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(key);
    if (it != m_values.end()) m_values.erase(it);
  }
  return persist();
}

void Preferences::hold(std::string_view key, JSONValue value) {
  std::lock_guard lock(m_mutex);
  m_values.insert_or_assign(std::string(key), std::move(value));
  m_unwritten = true;
}

void Preferences::holdData(std::string_view key, std::string_view bytes) {
  hold(key, dataValue(bytes));
}

std::expected<void, PreferencesError> Preferences::flush() {
  std::lock_guard writing(m_writeMutex);
  {
    std::lock_guard lock(m_mutex);
    if (!m_unwritten) return {};
  }
  return persist();
}

std::expected<void, PreferencesError> Preferences::persist() {
  // Requires m_writeMutex: the text written is the latest state, and no other writer can
  // rename an older text over it afterwards.
  std::string text;
  {
    std::lock_guard lock(m_mutex);
    text = JSONValue(m_values).prettySerialized();
    // A hold after this point marks the state unwritten again.
    m_unwritten = false;
  }
  text.push_back('\n');
  // The support folder may be a folder the user shares: no sweep there.
  // Never over damaged bytes: they go aside first, or nothing is written.
  auto written = m_kept.write(text, {.mode = 0600, .createParents = true});
  if (!written) {
    {
      std::lock_guard lock(m_mutex);
      m_unwritten = true;
    }
    log().warn("preferences: cannot write {}: {}", m_file.string(), written.error().message());
    PreferencesError error{written.error(), "writing " + m_file.string()};
    if (m_refused) m_refused(error);
    return std::unexpected(std::move(error));
  }
  return {};
}

}  // namespace tovik
