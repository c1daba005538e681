#pragma once
// Readers of tool-call arguments shared by every group of built-in tools. An absent
// argument and a JSON null count alike as not given. Pure and thread-safe.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "AssistantCore/Message.h"
#include "BuiltinTools/ToolError.h"

namespace tovik::ToolArguments {

// The argument's value, or nullptr when it is absent, null, or the arguments are not an object.
const JSONValue* given(const ToolCall& call, const std::string& key);

// A required text argument, unchanged (not trimmed, possibly empty).
// Error: invalidArguments "Missing the text argument '<key>'." when absent, null or not a string.
[[nodiscard]] std::expected<std::string, ToolError> text(const ToolCall& call, const std::string& key);

// An optional text argument trimmed of white space; a blank text counts as not given.
// Error: invalidArguments "'<key>' must be text." for a non-string value.
[[nodiscard]] std::expected<std::optional<std::string>, ToolError> optionalText(const ToolCall& call,
                                                                                const std::string& key);

// A required text argument trimmed of white space.
// Errors: the missing-text sentence; invalidArguments "'<key>' must not be empty." when blank.
[[nodiscard]] std::expected<std::string, ToolError> nonEmptyText(const ToolCall& call, const std::string& key);

// The store's spelling of `name` among `names` (compared without regard to case), or none
// when no name was given. Error: failed "No <kind> named '<name>'. Available: <names>.".
[[nodiscard]] std::expected<std::optional<std::string>, ToolError> resolveName(const std::optional<std::string>& name,
                                                                               const std::vector<std::string>& names,
                                                                               const std::string& kind);

}  // namespace tovik::ToolArguments
