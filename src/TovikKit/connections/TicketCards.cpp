/*
 * Builds the arguments for a ticket tool from that tool's own schema, and turns the JSON it
 * answers with into cards. `searchArguments` goes with `parseList` and `arguments` with `parse`;
 * both parsers end in `card`, which accepts several reply shapes. No state is kept between calls,
 * and an empty optional means that the tool cannot be called this way or that the reply holds no
 * usable ticket.
 */
#include "TovikKit/connections/TicketCards.h"

#include "AssistantCore/OutsideText.h"

#include "AssistantCore/Text.h"
#include "TovikKit/transcript/ChatLinks.h"
#include "TovikKit/transcript/JiraSite.h"

namespace tovik::TicketCards {

namespace {

// In order of preference: a schema with both "issueIdOrKey" and "key" gets the first.
const std::vector<std::string> kKeyNames = {"issueIdOrKey", "issue_key", "issueKey", "issue_id_or_key", "key"};

const JSONValue::Object* properties(const JSONValue* schema) {
  if (!schema) return nullptr;
  const JSONValue* props = schema->get("properties");
  const JSONValue::Object* object = props ? props->objectValue() : nullptr;
  // An empty object counts as no properties, so callers need just one null test.
  return object && !object->empty() ? object : nullptr;
}

// Sets "cloudId" when the schema asks for it; false when it asks and no site is known.
bool addCloudID(const JSONValue::Object& props, std::string_view site, JSONValue& arguments) {
  // A schema without "cloudId" succeeds with the arguments unchanged, even when no site is known.
  if (!props.contains("cloudId")) return true;
  const std::optional<std::string> base = JiraSite::base(site);
  if (!base) return false;
  arguments.set("cloudId", *base);
  return true;
}

// Reads a value given either as plain text or as an object that carries its name. The first member
// holding a string wins, even an empty one: {"name": "Open", "value": "3"} gives "Open".
std::optional<std::string> name(const JSONValue* value) {
  if (!value) return std::nullopt;
  if (const std::string* text = value->stringValue()) return *text;
  if (!value->isObject()) return std::nullopt;
  for (const char* member : {"displayName", "display_name", "name", "value"}) {
    const JSONValue* field = value->get(member);
    if (field && field->isString()) return *field->stringValue();
  }
  return std::nullopt;
}

const JSONValue::Array* children(const JSONValue& node) {
  const JSONValue* content = node.get("content");
  return content ? content->arrayValue() : nullptr;
}

// Declared ahead because `plain` and `joinedChildren` call each other down the tree.
std::string joinedChildren(const JSONValue& node);

// Atlassian Document Format to plain text.
std::string plain(const JSONValue& node) {
  if (!node.isObject()) return {};
  const std::string type = node.string("type").value_or("");
  if (type == "text") return node.string("text").value_or("");
  if (type == "hardBreak") return "\n";
  if (type == "mention" || type == "emoji" || type == "status" || type == "date") {
    const JSONValue* attrs = node.get("attrs");
    return attrs ? attrs->string("text").value_or("") : "";
  }
  if (type == "bulletList" || type == "orderedList" || type == "taskList") {
    std::vector<std::string> items;
    if (const JSONValue::Array* list = children(node)) {
      // Trimming removes the line feed a paragraph ends with, so items "a" and "b" give "- a\n-
      // b\n" without blank lines between. Items of a nested list get their own "- " but no indent.
      for (const JSONValue& child : *list) items.push_back("- " + text::trimWhitespace(plain(child)));
    }
    return text::join(items, "\n") + "\n";
  }
  static const std::vector<std::string> kLineTypes = {"paragraph", "heading",   "codeBlock", "blockquote",
                                                       "panel",     "rule",      "tableRow"};
  // A type not named above, such as the document root or a list item, adds nothing of its own and
  // passes its children's text through. A rule without children becomes a bare line feed.
  std::string text = joinedChildren(node);
  if (std::find(kLineTypes.begin(), kLineTypes.end(), type) != kLineTypes.end()) text += "\n";
  return text;
}

std::string joinedChildren(const JSONValue& node) {
  std::string text;
  if (const JSONValue::Array* list = children(node)) {
    for (const JSONValue& child : *list) text += plain(child);
  }
  return text;
}

// Runs of three or more line feeds become two.
std::string collapseBlankRuns(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\n') {
      out += text[i++];
      continue;
    }
    size_t run = 0;
    while (i < text.size() && text[i] == '\n') ++run, ++i;
    out.append(run >= 3 ? 2 : run, '\n');
  }
  return out;
}

std::string description(const JSONValue* value) {
  if (!value) return {};
  // Text is taken as it stands and anything else goes through the tree walk, which gives an empty
  // string for values that are not objects.
  std::string text = value->isString() ? *value->stringValue() : plain(*value);
  return text::trimWhitespace(collapseBlankRuns(text));
}

std::string capped(std::string text) {
  if (text::characterCount(text) <= kMaxDescription) return text;
  std::string cut = text::prefix(text, kMaxDescription);
  // Cutting back to the last line feed avoids ending on part of a line: "one\ntwo\nthr" becomes
  // "one\ntwo\n…". Text without a line feed is cut at the limit itself. The ellipsis comes on top
  // of the limit.
  const size_t lastBreak = cut.rfind('\n');
  if (lastBreak != std::string::npos) return cut.substr(0, lastBreak) + "\n\u2026";
  return cut + "\u2026";
}

std::optional<TicketCard> card(const JSONValue& issue, std::string_view fallbackKey) {
  const JSONValue* fieldsMember = issue.get("fields");
  // Fields may sit under "fields" or directly on the issue; in the second case the issue itself is
  // searched.
  const JSONValue& fields = fieldsMember && fieldsMember->isObject() ? *fieldsMember : issue;
  TicketCard card;
  const std::optional<std::string> title = name(fields.get("summary"));
  // The summary is the one field a card cannot do without; the others fall back to empty, and the
  // key to the one passed in.
  if (!title || title->empty()) return std::nullopt;
  card.title = *title;
  card.key = name(issue.get("key")).value_or(std::string(fallbackKey));
  card.status = name(fields.get("status")).value_or("");
  card.priority = name(fields.get("priority")).value_or("");
  card.assignee = name(fields.get("assignee")).value_or("");
  card.reporter = name(fields.get("reporter")).value_or("");
  card.type = name(fields.get("issuetype")).value_or(name(fields.get("issue_type")).value_or(""));
  if (const JSONValue* updated = fields.get("updated"); updated && updated->isString()) {
    // The first ten characters of an ISO timestamp are its date; a shorter value leaves the field
    // empty.
    if (text::characterCount(*updated->stringValue()) >= 10) card.updated = text::prefix(*updated->stringValue(), 10);
  }
  if (const JSONValue* labels = fields.get("labels"); labels && labels->isArray()) {
    for (const JSONValue& label : *labels->arrayValue()) {
      if (label.isString()) card.labels.push_back(*label.stringValue());
    }
  }
  // Controls are made visible before the cap, so the limit is measured on the text as it will be
  // shown.
  card.description = capped(text::visibleControls(description(fields.get("description"))));
  // Every field is the service's own text: shown as it is held, each name on one line.
  for (std::string* field : {&card.title, &card.key, &card.status, &card.priority, &card.assignee, &card.reporter,
                             &card.type, &card.updated}) {
    *field = text::visibleControls(*field, false);
  }
  for (std::string& label : card.labels) label = text::visibleControls(label, false);
  return card;
}

}  // namespace

const std::vector<std::string>& getters() {
  static const std::vector<std::string> names = {"getJiraIssue", "jira_get_issue"};
  return names;
}

const std::vector<std::string>& searchers() {
  static const std::vector<std::string> names = {"searchJiraIssuesUsingJql", "jira_search"};
  return names;
}

std::optional<JSONValue> searchArguments(const JSONValue* schema, std::string_view site) {
  const JSONValue::Object* props = properties(schema);
  if (!props || !props->contains("jql")) return std::nullopt;
  JSONValue arguments = JSONValue::object({{"jql", std::string(kMyOpenTickets)}});
  if (!addCloudID(*props, site, arguments)) return std::nullopt;
  // Only limits the schema names are sent, since the tool may not know the others. With neither,
  // the reply can be longer, and `parseList` does the cutting.
  for (const char* limit : {"maxResults", "limit"}) {
    if (props->contains(limit)) arguments.set(limit, static_cast<int>(kMaxCards));
  }
  return arguments;
}

std::optional<JSONValue> arguments(const JSONValue* schema, std::string_view key, std::string_view site) {
  // Tested before anything else, so text that is not a ticket key does not get into a tool call.
  if (!ChatLinks::isTicketKey(key)) return std::nullopt;
  const JSONValue::Object* props = properties(schema);
  if (!props) return std::nullopt;
  for (const std::string& keyName : kKeyNames) {
    if (!props->contains(keyName)) continue;
    JSONValue arguments = JSONValue::object({{keyName, std::string(key)}});
    // The first key name found decides: when the site is missing, the other names are not tried.
    if (!addCloudID(*props, site, arguments)) return std::nullopt;
    return arguments;
  }
  return std::nullopt;
}

std::vector<TicketCard> parseList(std::string_view text) {
  const auto parsed = JSONValue::parse(text);
  if (!parsed) return {};
  const JSONValue::Array* issues = parsed->arrayValue();
  if (!issues) {
    // The first member that is an array wins, even an empty one: with "issues": [] the "results"
    // are not looked at.
    for (const char* member : {"issues", "results"}) {
      const JSONValue* list = parsed->get(member);
      if (list && list->isArray()) {
        issues = list->arrayValue();
        break;
      }
    }
  }
  std::vector<TicketCard> cards;
  if (!issues) return cards;
  for (const JSONValue& issue : *issues) {
    const JSONValue* key = issue.get("key");
    // There is no asked key to fall back on in a list, so an entry without its own is skipped.
    if (!key || !key->isString()) continue;
    if (auto read = card(issue, *key->stringValue())) cards.push_back(std::move(*read));
    // Counts cards made, not entries read, so skipped entries do not use up the limit.
    if (cards.size() == kMaxCards) break;
  }
  return cards;
}

std::optional<TicketCard> parse(std::string_view text, std::string_view key) {
  const auto parsed = JSONValue::parse(text);
  if (!parsed) return std::nullopt;
  const JSONValue* issue = &*parsed;
  if (const JSONValue::Array* list = issue->arrayValue()) {
    if (list->empty()) return std::nullopt;
    // A lookup answered with a list uses its first entry and ignores the rest.
    issue = &list->front();
  }
  // Done after the list is opened, so [{"issue": {…}}] is unwrapped as well as {"issue": {…}}.
  if (const JSONValue* wrapped = issue->get("issue"); wrapped && wrapped->isObject()) issue = wrapped;
  return card(*issue, key);
}

}  // namespace tovik::TicketCards
