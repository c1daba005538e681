#pragma once
// What the chat says while the assistant works: a short lower-case phrase and a symbol name
// for each tool, and the one activity worth showing in the assistant's header.
// Pure functions over fixed tables made once; safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "TovikKit/transcript/TranscriptItem.h"

namespace tovik::ToolPhrases {

// Tool name to activity phrase (lower case, ending in "…"), and tool name to symbol name.
const std::unordered_map<std::string, std::string>& phrases();
const std::unordered_map<std::string, std::string>& symbols();

// The phrase of one tool. `connections` are the display names of the assistant's enabled
// service connections, in the caller's order; a tool whose name begins with a connection's
// prefix reads "asking <name>…". Unknown tools read "working…".
std::string phrase(std::string_view toolName, const std::vector<std::string>& connections);

// The symbol name of one tool: "link" for a connection's tool, "sparkles" when unknown.
std::string symbol(std::string_view toolName, const std::vector<std::string>& connections);

// The header's activity line: from the last tool row only, "waiting for you…" while it is
// pending, its phrase while it runs, nothing otherwise (and nothing without tool rows).
std::optional<std::string> activity(const std::vector<TranscriptItem>& items,
                                    const std::vector<std::string>& connections);

// The name of the tool that runs now: the last tool row's name when it is running.
std::optional<std::string> running(const std::vector<TranscriptItem>& items);

}  // namespace tovik::ToolPhrases
