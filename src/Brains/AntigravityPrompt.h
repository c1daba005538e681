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

// The longest prompt given: the system lets one argument hold at most 128 KiB, "-p=" included.
inline constexpr size_t kMaxPromptBytes = 120u << 10;
// Why a step could not start when even its newest message alone is too long.
inline constexpr std::string_view tooLong =
    "Antigravity could not be started: this message, its attachments and the assistant's instructions are longer "
    "than the system lets a program be given. Shorten the message or send fewer attachments.";

struct FittedPrompt {
  ClaudeCodePlan plan;
  std::string text;
};
// The plan and prompt of `request` within kMaxPromptBytes: those of the whole request when
// they fit; otherwise the earliest messages are left out, as few as need be, so the newest
// part of the chat goes on. None when even the last message alone is too long.
std::optional<FittedPrompt> fitted(const BrainRequest& request, const SessionMap& sessions);
// The command line without the program; the prompt is the last, single argument.
std::vector<std::string> arguments(const std::string& model, const std::string& text,
                                   const std::optional<std::string>& conversation);
// The model names in the output of `agy models`, in order.
std::vector<std::string> models(std::string_view output);

}  // namespace tovik::AntigravityPrompt
