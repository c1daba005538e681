#pragma once
// AntigravityPrompt: what one run of the Antigravity program (`agy`) is given: the prompt
// text (the system text wrapped as instructions only when a conversation starts), the
// command line, and the reading of its model list. Pure functions, thread-safe.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AssistantCore/Brain.h"
#include "Brains/ClaudeCodePrompt.h"

namespace tovik::AntigravityPrompt {

inline constexpr std::string_view instructionsOpening = "Who you are and how to answer in this conversation:\n\n<instructions>\n";
inline constexpr std::string_view instructionsClosing =
    "\n</instructions>\n\nAny tools those instructions name that you do not have are not available here; say so "
    "rather than guess.\n\n";

std::string text(const BrainRequest& request, const ClaudeCodePlan& plan);
// The command line without the program; the prompt is the last, single argument.
std::vector<std::string> arguments(const std::string& model, const std::string& text,
                                   const std::optional<std::string>& conversation);
// The model names in the output of `agy models`, in order.
std::vector<std::string> models(std::string_view output);

}  // namespace tovik::AntigravityPrompt
