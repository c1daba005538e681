/*
 * Typed reads of single members of a parsed JSON object, where an absent key and a value of the
 * wrong type both come back as an empty optional. The list readers hand recordsAt a small reader
 * for one element, and missingKey words the error for a caller that cannot go on without the
 * value.
 */
#include "Storage/LenientJSON.h"

#include <cmath>

namespace tovik::detail {

std::optional<std::string> textAt(const JSONValue& object, std::string_view key) {
  const JSONValue* v = object.get(key);
  if (!v || !v->stringValue()) return std::nullopt;
  return *v->stringValue();
}

std::optional<bool> flagAt(const JSONValue& object, std::string_view key) {
  const JSONValue* v = object.get(key);
  return v ? v->boolValue() : std::nullopt;
}

std::optional<int64_t> wholeNumberAt(const JSONValue& object, std::string_view key) {
  const JSONValue* v = object.get(key);
  if (!v) return std::nullopt;
  auto d = v->doubleValue();
  // Numbers are read as doubles, so 3.0 gives 3 and 3.5 gives none. Infinity equals its own
  // truncation, hence the separate finite test.
  if (!d || !std::isfinite(*d) || std::trunc(*d) != *d) return std::nullopt;
  // 2^63 itself is out of range; every double below it in magnitude fits.
  if (*d >= 9223372036854775808.0 || *d < -9223372036854775808.0) return std::nullopt;
  return static_cast<int64_t>(*d);
}

std::optional<std::vector<std::string>> textsAt(const JSONValue& object, std::string_view key) {
  return recordsAt<std::string>(object, key, [](const JSONValue& e) -> std::optional<std::string> {
    if (!e.stringValue()) return std::nullopt;
    return *e.stringValue();
  });
}

std::optional<std::vector<double>> numbersAt(const JSONValue& object, std::string_view key) {
  return recordsAt<double>(object, key, [](const JSONValue& e) { return e.doubleValue(); });
}

std::optional<std::map<std::string, std::string>> textMapAt(const JSONValue& object, std::string_view key) {
  const JSONValue* v = object.get(key);
  if (!v || !v->objectValue()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& [k, value] : *v->objectValue()) {
    // One value that is not text drops the entries already copied: {"a":"x","b":1} gives none,
    // while {} gives an empty map.
    if (!value.stringValue()) return std::nullopt;
    out.emplace(k, *value.stringValue());
  }
  return out;
}

JSONError missingKey(std::string_view record, std::string_view key) {
  return JSONError{std::string(record) + ": key \"" + std::string(key) + "\" is missing or not of its type"};
}

}  // namespace tovik::detail
