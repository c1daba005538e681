#pragma once
// Jira ticket changes in words: which tool names change tickets, how a pending call reads
// as a change ("Move ABC-12 to Done"), the question that may be spoken about it, and the
// workflow transitions named in an earlier tool result.
// Pure functions over fixed lists made once; safe from any thread.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "AssistantCore/Message.h"

namespace tovik {

// A ticket change as the user reads it.
struct TicketAction {
  // The change as a short sentence without a final full stop.
  std::string title;
  // The comment, the changes or the summary the change carries.
  std::optional<std::string> detail;

  // The question asked aloud: the title, ": " and the detail (cut past 400 characters),
  // then ". Shall I go ahead?".
  std::string question() const;

  bool operator==(const TicketAction&) const = default;
};

namespace TicketActions {

// True when the tool name changes a ticket (a worded kind or one of the other changes).
bool isTicketChange(std::string_view name);

// True when the tool lists a ticket's workflow transitions.
bool listsTransitions(std::string_view name);

// True when the name has a worded kind (comment, transition, worklog, edit, create).
bool hasKind(std::string_view name);

// The wording of a pending Jira call; none when its name has no kind. `transitions` maps
// transition ids to names, as found earlier in the chat.
std::optional<TicketAction> action(const ToolCall& call, const std::map<std::string, std::string>& transitions);

// The transitions (id to name) found in a tool result's text; empty when none.
std::map<std::string, std::string> transitionNames(std::string_view text);

// A Jira time-spent text in words ("2h 30m" gives "2 hours 30 minutes"); the text itself
// when it holds no duration.
std::string duration(std::string_view text);

}  // namespace TicketActions

}  // namespace tovik
