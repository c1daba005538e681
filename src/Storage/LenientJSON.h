#pragma once
// Private to Storage: the two reading rules of the settings records. A required key must
// be present with the right type; a lenient read gives none for a key that is missing,
// null or of another type, and the caller keeps its default.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AssistantCore/JSONValue.h"

namespace tovik::detail {

std::optional<std::string> textAt(const JSONValue& object, std::string_view key);
std::optional<bool> flagAt(const JSONValue& object, std::string_view key);
// A whole number in the signed 64-bit range.
std::optional<int64_t> wholeNumberAt(const JSONValue& object, std::string_view key);
// A list whose every element is text; one element of another type gives none.
std::optional<std::vector<std::string>> textsAt(const JSONValue& object, std::string_view key);
std::optional<std::vector<double>> numbersAt(const JSONValue& object, std::string_view key);
// An object whose every value is text.
std::optional<std::map<std::string, std::string>> textMapAt(const JSONValue& object, std::string_view key);

// A list whose every element reads as a record; one unreadable element gives none.
template <class T, class Read>
std::optional<std::vector<T>> recordsAt(const JSONValue& object, std::string_view key, Read read) {
  const JSONValue* v = object.get(key);
  if (!v || !v->arrayValue()) return std::nullopt;
  std::vector<T> out;
  out.reserve(v->arrayValue()->size());
  for (const auto& element : *v->arrayValue()) {
    auto record = read(element);
    if (!record) return std::nullopt;
    out.push_back(std::move(*record));
  }
  return out;
}

// Sets `field` from a lenient read when it gave a value.
template <class T>
void take(T& field, std::optional<T> read) {
  if (read) field = std::move(*read);
}

// The error of a required key.
JSONError missingKey(std::string_view record, std::string_view key);

}  // namespace tovik::detail
