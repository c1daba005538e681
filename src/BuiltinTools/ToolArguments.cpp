/*
 * Reads arguments out of a tool call and turns a wrong or missing one into an error sentence.
 * given() is the base of the readers, which differ in how they treat blanks and absence;
 * resolveName() then matches a name against a list.
 */
#include "BuiltinTools/ToolArguments.h"

#include "AssistantCore/Text.h"

namespace tovik::ToolArguments {

// An explicit null is treated like a missing key, and so is any key when the arguments aren't an
// object.
const JSONValue* given(const ToolCall& call, const std::string& key) {
  if (!call.arguments.isObject()) return nullptr;
  const JSONValue* value = call.arguments.get(key);
  if (!value || value->isNull()) return nullptr;
  return value;
}

// The text comes back untrimmed and may be empty, which matters where whitespace counts, as in
// 'old_text' and 'new_text'.
std::expected<std::string, ToolError> text(const ToolCall& call, const std::string& key) {
  const JSONValue* value = given(call, key);
  if (!value || !value->isString()) {
    return std::unexpected(ToolError::invalidArguments("Missing the text argument '" + key + "'."));
  }
  return *value->stringValue();
}

// Blank text counts as not given, but a value of another type is an error.
std::expected<std::optional<std::string>, ToolError> optionalText(const ToolCall& call, const std::string& key) {
  const JSONValue* value = given(call, key);
  if (!value) return std::optional<std::string>();
  if (!value->isString()) return std::unexpected(ToolError::invalidArguments("'" + key + "' must be text."));
  std::string trimmed = tovik::text::trimWhitespace(*value->stringValue());
  if (trimmed.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(trimmed));
}

std::expected<std::string, ToolError> nonEmptyText(const ToolCall& call, const std::string& key) {
  auto raw = text(call, key);
  if (!raw) return std::unexpected(raw.error());
  std::string trimmed = tovik::text::trimWhitespace(*raw);
  if (trimmed.empty()) return std::unexpected(ToolError::invalidArguments("'" + key + "' must not be empty."));
  return trimmed;
}

std::expected<std::optional<std::string>, ToolError> resolveName(const std::optional<std::string>& name,
                                                                 const std::vector<std::string>& names,
                                                                 const std::string& kind) {
  if (!name) return std::optional<std::string>();
  std::string wanted = tovik::text::lowercased(*name);
  // Case is ignored, the first match wins, and the list's own spelling is returned: "NOTES" finds
  // "Notes".
  for (const auto& candidate : names) {
    if (tovik::text::lowercased(candidate) == wanted) return std::optional<std::string>(candidate);
  }
  return std::unexpected(ToolError::failed("No " + kind + " named '" + *name + "'. Available: " +
                                           tovik::text::join(names, ", ") + "."));
}

}  // namespace tovik::ToolArguments
