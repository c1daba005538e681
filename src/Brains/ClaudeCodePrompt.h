#pragma once
// ClaudeCodePrompt: how one model step becomes one run of an agent program: resume the
// program's own session when one is known for exactly this history, else write the history
// out as text; the `claude` command line and its one stream-json input line; and the session
// key under which hosts remember a program's session id. Pure functions, thread-safe.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "AssistantCore/Brain.h"

namespace tovik {

struct ClaudeCodePlan {
  std::string text;                      // the user text for this run
  std::vector<Attachment> attachments;   // of the new user message
  std::optional<std::string> resume;     // the program's session to resume
  bool operator==(const ClaudeCodePlan&) const = default;
};

// Session key (64 lowercase hex digits) to the program's session id.
using SessionMap = std::map<std::string, std::string>;

namespace ClaudeCodePrompt {

inline constexpr std::string_view transcriptOpening =
    "This conversation is already under way. What has been said so far:\n\n<earlier_conversation>\n";
inline constexpr std::string_view transcriptClosing = "\n</earlier_conversation>\n\n";
inline constexpr std::string_view continueText = "Continue from where this left off.";
inline constexpr std::string_view defaultSystem = "You are a helpful assistant.";

// The text and context blocks, without empty ones, joined by a blank line.
std::string userText(const Message& message);
std::vector<Attachment> attachments(const Message& message);
// The text blocks only, concatenated.
std::string assistantText(const Message& message);
// The SHA-256 key of a history; none when it holds no assistant message.
std::optional<std::string> sessionKey(const std::string& system, const std::string& model,
                                      const std::vector<Message>& messages);
// The history written out, one line per block.
std::string transcript(const std::vector<Message>& messages);
ClaudeCodePlan plan(const BrainRequest& request, const SessionMap& sessions);
// The system text the program gets: `system`, or a plain default when it is empty.
std::string systemPrompt(const std::string& system);
// The command line without the program. `systemFile`: the path of the private file that
// holds systemPrompt() (the text itself would be readable by every user through the process
// list). `toolServer`: what follows "--mcp-config" (the path of the private file that holds
// the tool server's configuration), none without tools.
std::vector<std::string> arguments(const std::string& systemFile, const std::string& model, const ClaudeCodePlan& plan,
                                   const std::string& newSessionID, const std::optional<std::string>& toolServer);
// The one stream-json user line.
std::string inputLine(const std::string& text, const std::vector<Attachment>& attachments);

}  // namespace ClaudeCodePrompt

}  // namespace tovik
