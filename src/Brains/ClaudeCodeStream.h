#pragma once
// What an agent-program host learns from the program's output (ClaudeCodeSignal), and the
// reader of Claude Code's stream-json output lines (ClaudeCodeStreamParser). One parser per
// run of the program, fed every line in order across pauses; not thread-safe.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AssistantCore/Brain.h"

namespace tovik {

struct ClaudeCodeSignal {
  enum class Kind {
    event,   // an event for the caller: a text delta or a tool call
    paused,  // the model asked for tools; the program waits for their results
    ended,   // the program finished its answer normally
    failed,  // the answer failed
  };
  Kind kind = Kind::event;
  BrainEvent event;                   // event
  std::optional<TokenUsage> usage;    // paused, ended
  std::optional<std::string> sessionID;  // ended
  BrainError error;                   // failed

  static ClaudeCodeSignal makeEvent(BrainEvent e) { return {Kind::event, std::move(e), {}, {}, {}}; }
  static ClaudeCodeSignal paused(std::optional<TokenUsage> usage) { return {Kind::paused, {}, usage, {}, {}}; }
  static ClaudeCodeSignal ended(std::optional<TokenUsage> usage, std::optional<std::string> sessionID) {
    return {Kind::ended, {}, usage, std::move(sessionID), {}};
  }
  static ClaudeCodeSignal failed(BrainError error) { return {Kind::failed, {}, {}, {}, std::move(error)}; }
  bool operator==(const ClaudeCodeSignal&) const = default;
};

// The prefix under which the program names the app's tools.
inline constexpr std::string_view kToolPrefix = "mcp__tovik__";

class ClaudeCodeStreamParser {
 public:
  // The signals of one output line, in order; none for a line that cannot be used.
  std::vector<ClaudeCodeSignal> consume(std::string_view line);

  // The failure a failed result stands for, given the error kind the program announced.
  static BrainError error(const std::optional<std::string>& kind, std::string_view text);

  static constexpr std::string_view billingSentence = "Claude Code reported a billing problem with your Claude account.";
  static constexpr std::string_view unreadableToolCall = "Claude sent a tool call that could not be read.";

 private:
  struct PendingTool {
    std::string id;
    std::string name;
    std::string json;
  };
  std::vector<ClaudeCodeSignal> event(const JSONValue& event);

  std::optional<PendingTool> m_tool;
  std::optional<std::string> m_stopReason;
  std::optional<TokenUsage> m_usage;
  std::optional<std::string> m_reportedError;
};

}  // namespace tovik
