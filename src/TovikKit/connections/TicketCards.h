#pragma once
// Jira tickets read through a connected service's tools: which tool names count, how a
// call's arguments are built from the tool's input schema, and how a reply becomes cards.
// Pure functions over immutable tables; thread-safe. Nothing is stored, sent or logged.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "AssistantCore/JSONValue.h"

namespace tovik {

// A summary of one Jira issue. Empty optional fields mean the service did not give them.
struct TicketCard {
  std::string key;
  std::string title;
  std::string status;
  std::string type;
  std::string priority;
  std::string assignee;
  std::string reporter;
  std::string updated;  // the date part of the update stamp, or empty
  std::vector<std::string> labels;
  std::string description;  // plain text, at most 6000 characters and an ellipsis
  bool operator==(const TicketCard&) const = default;
};

// The result of looking up one ticket.
struct TicketLookup {
  enum class Kind { card, text, failed };
  Kind kind = Kind::failed;
  TicketCard card;   // for `card`
  std::string text;  // the reply text for `text`, the sentence for `failed`

  static TicketLookup ofCard(TicketCard card) { return {Kind::card, std::move(card), {}}; }
  static TicketLookup ofText(std::string text) { return {Kind::text, {}, std::move(text)}; }
  static TicketLookup failure(std::string sentence) { return {Kind::failed, {}, std::move(sentence)}; }
  bool operator==(const TicketLookup&) const = default;
};

namespace TicketCards {

// Tool names that fetch one issue, and that search issues by a JQL query.
const std::vector<std::string>& getters();
const std::vector<std::string>& searchers();
// The JQL query for the user's open tickets.
inline constexpr std::string_view kMyOpenTickets =
    "assignee = currentUser() AND statusCategory != Done ORDER BY priority DESC, updated DESC";
inline constexpr size_t kMaxCards = 15;
inline constexpr size_t kMaxDescription = 6000;

// Arguments for a search tool with this input schema; none when it cannot run the search.
std::optional<JSONValue> searchArguments(const JSONValue* schema, std::string_view site);
// Arguments for a getter tool that should fetch `key`; none when the key is no ticket key
// or the tool cannot take it.
std::optional<JSONValue> arguments(const JSONValue* schema, std::string_view key, std::string_view site);
// The cards of a search reply, at most kMaxCards.
std::vector<TicketCard> parseList(std::string_view text);
// The card of a getter reply; `key` is the key that was asked for.
std::optional<TicketCard> parse(std::string_view text, std::string_view key);

}  // namespace TicketCards

}  // namespace tovik
