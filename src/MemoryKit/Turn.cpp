/*
 * Converts a turn to and from a JSON object, keeping an absent optional field distinct from one
 * that is false or empty.
 */
#include "MemoryKit/Turn.h"

namespace tovik {

JSONValue Turn::toJSON() const {
  JSONValue json = JSONValue::object({{"asked", asked}, {"answered", answered}, {"device", device}});
  if (usedTools) json.set("usedTools", *usedTools);
  if (looked) {
    JSONValue::Array names(looked->begin(), looked->end());
    json.set("looked", JSONValue(std::move(names)));
  }
  return json;
}

std::expected<Turn, JSONError> Turn::fromJSON(const JSONValue& json) {
  if (!json.isObject()) return std::unexpected(JSONError{"a turn is not an object"});
  Turn turn;
  // Pairs each required key with the field it fills; the first one missing ends the reading, and
  // the partly filled turn is dropped.
  for (auto [key, field] : {std::pair{"asked", &turn.asked}, {"answered", &turn.answered}, {"device", &turn.device}}) {
    auto value = json.string(key);
    if (!value) return std::unexpected(JSONError{std::string("missing or mistyped \"") + key + "\""});
    *field = std::move(*value);
  }
  // Missing and null both leave the field unset; only another type is an error.
  if (const JSONValue* v = json.get("usedTools"); v && !v->isNull()) {
    if (!v->boolValue()) return std::unexpected(JSONError{"mistyped \"usedTools\""});
    turn.usedTools = *v->boolValue();
  }
  if (const JSONValue* v = json.get("looked"); v && !v->isNull()) {
    if (!v->arrayValue()) return std::unexpected(JSONError{"mistyped \"looked\""});
    // Set before the loop, so an empty array gives an empty list rather than none.
    turn.looked.emplace();
    for (const JSONValue& element : *v->arrayValue()) {
      if (!element.stringValue()) return std::unexpected(JSONError{"mistyped \"looked\""});
      turn.looked->push_back(*element.stringValue());
    }
  }
  return turn;
}

}  // namespace tovik
