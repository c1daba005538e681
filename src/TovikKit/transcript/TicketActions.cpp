/*
 * Puts Jira tool calls into words for the user and reads workflow transitions out of tool results.
 * A tool name is first matched to a kind; `action` then picks the title and detail from the call's
 * arguments by that kind, and `question` joins the two for speech. Transition calls may carry only
 * an id, so `transitionNames` should be run on earlier results and its map handed to `action`.
 * Arguments are read through `firstOf`, which accepts several spellings of a key and treats blank
 * text as absent.
 */
#include "TovikKit/transcript/TicketActions.h"

#include <array>
#include <span>
#include <vector>

#include "AssistantCore/JSONValue.h"
#include "AssistantCore/Text.h"
#include "TovikKit/transcript/Regex.h"

namespace tovik {

namespace {

enum class Kind { comment, transition, worklog, edit, create };

struct KindNames {
  Kind kind;
  std::vector<std::string_view> names;
};

// No entry holds a "_", so a name can match at most one of them and the order of the table does
// not matter.
const std::array<KindNames, 5>& kinds() {
  static const std::array<KindNames, 5> table{{
      {Kind::comment, {"addoreditjiraissuecomment", "addcommenttojiraissue"}},
      {Kind::transition, {"transitionjiraissue"}},
      {Kind::worklog, {"addoreditjiraissueworklog", "addworklogtojiraissue"}},
      {Kind::edit, {"editjiraissue"}},
      {Kind::create, {"createjiraissue"}},
  }};
  return table;
}

// These change tickets but have no wording: `isTicketChange` is true for them while `action`
// returns none.
constexpr std::array<std::string_view, 9> kOtherChanges{
    "createjiraissuelink", "createjiraissueremoteissuelink", "watchjiraissue",
    "uploadattachmenttojiraissue", "convertjiraissuehierarchy", "managejirasprint",
    "deletejiraissue", "deletejiracomment", "deletejiraissueattachment"};

constexpr std::array<std::string_view, 2> kTransitionLists{"listjiraissuetransitions", "gettransitionsforjiraissue"};

// The name equals the entry, or ends with "_" and the entry.
bool matches(std::string_view name, std::span<const std::string_view> list) {
  // The "_" is required so that a longer word with the same ending does not match:
  // "x_editjiraissue" matches "editjiraissue", "reeditjiraissue" does not. The size test keeps the
  // index before the entry in range.
  for (auto entry : list) {
    if (name == entry) return true;
    if (name.size() > entry.size() && name.ends_with(entry) && name[name.size() - entry.size() - 1] == '_')
      return true;
  }
  return false;
}

std::optional<Kind> kindOf(std::string_view name) {
  for (const auto& k : kinds()) {
    if (matches(name, k.names)) return k.kind;
  }
  return std::nullopt;
}

// A trimmed, non-empty string, or the digits of a whole number.
std::optional<std::string> argumentText(const JSONValue& value) {
  if (const auto* s = value.stringValue()) {
    std::string trimmed = text::trimWhitespace(*s);
    if (!trimmed.empty()) return trimmed;
  }
  if (auto i = value.intValue()) return std::to_string(*i);
  return std::nullopt;
}

// The first argument text under any of `keys` of an object.
std::optional<std::string> firstOf(const JSONValue* object, std::initializer_list<std::string_view> keys) {
  if (!object || !object->isObject()) return std::nullopt;
  // The order of `keys` is their priority, and a key whose value gives no text passes the turn to
  // the next one.
  for (auto key : keys) {
    if (const auto* v = object->get(key)) {
      if (auto t = argumentText(*v)) return t;
    }
  }
  return std::nullopt;
}

// A field's new value in words: short strings are quoted, arrays become a list of names, and
// objects give their name or the like. None means the value has no short wording, as with a string
// over 120 characters or an array without usable elements.
std::optional<std::string> shown(const JSONValue& value) {
  if (const auto* s = value.stringValue()) {
    if (text::characterCount(*s) <= 120) return "\u201C" + *s + "\u201D";
    return std::nullopt;
  }
  if (auto i = value.intValue()) return std::to_string(*i);
  if (const auto* array = value.arrayValue()) {
    std::vector<std::string> parts;
    for (const auto& element : *array) {
      if (const auto* s = element.stringValue()) {
        parts.push_back(*s);
      } else if (auto t = firstOf(&element, {"name", "displayName", "value"})) {
        parts.push_back(*t);
      }
    }
    if (parts.empty()) return std::nullopt;
    return text::join(parts, ", ");
  }
  return firstOf(&value, {"name", "displayName", "value", "key"});
}

// Fields as "label to value" pieces, where a value without wording leaves its label alone. For
// example, `duedate` "2030-05-01" and `labels` ["a", "b"] give "due date to “2030-05-01”; labels
// to a, b". A missing or empty object gives none, so the question then has no detail.
std::optional<std::string> changes(const JSONValue* fields) {
  if (!fields) return std::nullopt;
  const auto* object = fields->objectValue();
  if (!object || object->empty()) return std::nullopt;
  std::vector<std::string> pieces;
  // The object's keys are ordered by their bytes: ascending text order.
  for (const auto& [key, value] : *object) {
    std::string label = key == "duedate" ? "due date" : key;
    if (auto s = shown(value)) {
      pieces.push_back(label + " to " + *s);
    } else {
      pieces.push_back(label);
    }
  }
  return text::join(pieces, "; ");
}

bool startsWithVowel(std::string_view s) {
  return !s.empty() && std::string_view("aeiouAEIOU").find(s.front()) != std::string_view::npos;
}

// Walks the whole value, since transitions may sit at any depth, and adds them to `out`; a later
// entry with the same id replaces the earlier one.
void collectTransitions(const JSONValue& value, std::map<std::string, std::string>& out) {
  if (const auto* array = value.arrayValue()) {
    for (const auto& element : *array) collectTransitions(element, out);
    return;
  }
  const auto* object = value.objectValue();
  if (!object) return;
  if (auto id = firstOf(&value, {"id"})) {
    // The name of the status moved to is preferred to the transition's own name, because the title
    // reads "Move … to" that name.
    auto name = firstOf(value.get("to"), {"name"});
    if (!name) name = firstOf(&value, {"name"});
    // Many objects have an id and a name; one of these keys marks a transition. In {"id": "31",
    // "to": {"id": "5", "name": "Done"}} only 31 is stored, as the inner object has none of them.
    if (name && (object->contains("to") || object->contains("hasScreen") || object->contains("isAvailable"))) {
      out[*id] = *name;
    }
  }
  for (const auto& [key, member] : *object) collectTransitions(member, out);
}

}  // namespace

std::string TicketAction::question() const {
  if (detail && !detail->empty()) {
    std::string spokenDetail = *detail;
    // The limit counts characters, not bytes. A detail of 500 characters is spoken as its first
    // 400 and the closing words, while `detail` itself stays whole.
    if (text::characterCount(spokenDetail) > 400) spokenDetail = text::prefix(spokenDetail, 400) + "… the rest is on screen";
    return title + ": " + spokenDetail + ". Shall I go ahead?";
  }
  return title + ". Shall I go ahead?";
}

namespace TicketActions {

bool hasKind(std::string_view name) { return kindOf(name).has_value(); }

bool isTicketChange(std::string_view name) { return hasKind(name) || matches(name, kOtherChanges); }

bool listsTransitions(std::string_view name) { return matches(name, kTransitionLists); }

std::optional<TicketAction> action(const ToolCall& call, const std::map<std::string, std::string>& transitions) {
  auto kind = kindOf(call.name);
  if (!kind) return std::nullopt;
  const JSONValue* args = &call.arguments;
  std::string key = firstOf(args, {"issueIdOrKey", "issueKey", "issueId", "key"}).value_or("the ticket");

  switch (*kind) {
    case Kind::comment: {
      std::string title = firstOf(args, {"commentId"}) ? "Change a comment on " + key : "Comment on " + key;
      return TicketAction{title, firstOf(args, {"commentBody", "body", "comment"})};
    }
    case Kind::transition: {
      // A name in the call wins. Otherwise the id is looked up in `transitions`: "31" with 31
      // mapped to Done gives "Move ABC-12 to Done". An unknown id falls back to "Change the status
      // of ABC-12". Ids given as numbers also match, as `firstOf` turns them into digits on both
      // sides.
      const JSONValue* transition = args->get("transition");
      auto target = firstOf(transition, {"name"});
      if (!target) {
        auto id = firstOf(transition, {"id"});
        if (!id) id = firstOf(args, {"transitionId"});
        if (id) {
          if (auto it = transitions.find(*id); it != transitions.end()) target = it->second;
        }
      }
      std::string title = target ? "Move " + key + " to " + *target : "Change the status of " + key;
      return TicketAction{title, std::nullopt};
    }
    case Kind::worklog: {
      auto spent = firstOf(args, {"timeSpent"});
      // Without a time spent the title reads "Log time on ABC-12".
      std::string time = spent ? duration(*spent) : "time";
      std::string title = firstOf(args, {"worklogId"}) ? "Change logged time on " + key + " to " + time
                                                       : "Log " + time + " on " + key;
      return TicketAction{title, firstOf(args, {"comment", "commentBody"})};
    }
    case Kind::edit:
      return TicketAction{"Edit " + key, changes(args->get("fields"))};
    case Kind::create: {
      std::string type = firstOf(args, {"issueTypeName", "issueType"}).value_or("ticket");
      // The article follows the first letter of the type: "Create an Epic in ABC", "Create a Bug
      // in ABC".
      std::string title = std::string("Create ") + (startsWithVowel(type) ? "an" : "a") + " " + type;
      if (auto project = firstOf(args, {"projectKey", "project"})) title += " in " + *project;
      return TicketAction{title, firstOf(args, {"summary"})};
    }
  }
  return std::nullopt;
}

std::map<std::string, std::string> transitionNames(std::string_view text) {
  std::map<std::string, std::string> out;
  // Text may stand before the JSON, so a parse is tried at each opening brace or bracket. Each try
  // is handed all the remaining text, and the limit of eight bounds that work.
  int tried = 0;
  for (size_t i = 0; i < text.size() && tried < 8; ++i) {
    if (text[i] != '{' && text[i] != '[') continue;
    ++tried;
    // The first value that parses ends the search, even when it holds no transitions.
    if (auto value = JSONValue::parse(text.substr(i))) {
      collectTransitions(*value, out);
      return out;
    }
  }
  return out;
}

std::string duration(std::string_view text) {
  // Only the matched parts reach the result: "about 1d 4h" gives "1 day 4 hours".
  static const transcript_detail::Regex pattern(R"((\d+(?:\.\d+)?)\s*([wdhm]))", /*caseInsensitive=*/true);
  auto found = pattern.findAll(text);
  if (found.empty()) return std::string(text);
  std::vector<std::string> pieces;
  for (const auto& match : found) {
    if (match.groups.size() < 2 || !match.groups[0] || !match.groups[1]) continue;
    std::string number(text.substr(match.groups[0]->start, match.groups[0]->length));
    // The pattern ignores case, so "2H" must be lowered before the unit is compared; what is left
    // after w, d and h is m.
    char unit = static_cast<char>(std::tolower(static_cast<unsigned char>(text[match.groups[1]->start])));
    std::string word = unit == 'w' ? "week" : unit == 'd' ? "day" : unit == 'h' ? "hour" : "minute";
    // Only the exact text "1" is singular: "1.5h" gives "1.5 hours".
    pieces.push_back(number + " " + word + (number == "1" ? "" : "s"));
  }
  return text::join(pieces, " ");
}

}  // namespace TicketActions

}  // namespace tovik
