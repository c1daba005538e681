#pragma once
// The card that asks the user before a tool call that changes or sends something: a symbol
// name, a question, an optional reason and body, labelled rows of the other arguments and
// the button words. Plain value; the builders are pure and safe from any thread.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "AssistantCore/Message.h"
#include "TovikKit/transcript/TicketActions.h"

namespace tovik {

struct ApprovalCard {
  struct Field {
    std::string label;
    std::string value;
    bool operator==(const Field&) const = default;
  };

  // Symbol name drawn at the card's head.
  std::string symbol;
  // The question, ending in "?".
  std::string title;
  // One or two sentences on why the card is shown.
  std::optional<std::string> reason;
  // The main content of the action (the note, the link, the text to copy).
  std::optional<std::string> body;
  std::vector<Field> fields;
  // Button that allows the call once, and button that refuses it.
  std::string confirm;
  std::string deny;
  // Whether a third button may allow this tool from now on.
  bool offersAlways = true;

  bool operator==(const ApprovalCard&) const = default;

  // The card of a ticket change (whatever the tool) or of a tool with a card of its own;
  // none for any other call.
  static std::optional<ApprovalCard> known(const ToolCall& call, const std::optional<TicketAction>& ticket);

  // The card for every other call: every argument as a row.
  static ApprovalCard general(const ToolCall& call);

  // One row per argument with a non-empty plain text, in ascending name order, leaving out
  // the names in `except`. No rows when the arguments are not an object.
  static std::vector<Field> rows(const ToolCall& call, const std::set<std::string>& except);

  // A card shows at most this much of each text, so a huge argument costs the window no more
  // than a short one; the whole text stays one action away.
  static constexpr size_t kShownBytes = 2048;

  // `text` as the card shows it: whole when it fits in kShownBytes, else its start cut after a
  // whole character with a note that the rest is not shown; controls made visible
  // (ReplyContent::shown).
  static std::string shown(std::string_view text);
  // Whether shown(text) leaves part of `text` out.
  static bool isCut(std::string_view text) { return text.size() > kShownBytes; }

  // A tool or argument name in plain words with a capital first letter
  // ("create_jira_issue" and "createJiraIssue" both read "Create jira issue").
  static std::string words(std::string_view name);
};

}  // namespace tovik
