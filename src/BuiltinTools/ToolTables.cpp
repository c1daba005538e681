/*
 * Builds the fixed descriptions of the built-in system and everyday tools: for each tool an
 * argument schema, a risk level and, for some, traits. A local add function in build turns rows of
 * name, type and description into JSON through inputSchema and files the results in one ToolTables
 * value. ToolTables::shared runs build on the first call and hands out that same constant object
 * afterwards. The tables are joined only by the tool's name, so a new or renamed tool must be
 * spelled alike in its name list, its add call and its traits row.
 */
#include "BuiltinTools/ToolTables.h"

namespace tovik::detail {

// The names in required are copied as given and not compared with arguments, so a misspelled one
// would demand an argument that properties does not describe. A tool without arguments still gets
// an empty properties object.
JSONValue inputSchema(const std::vector<Argument>& arguments, const std::vector<std::string>& required) {
  JSONValue properties = JSONValue::object();
  for (const auto& a : arguments) {
    properties.set(a.name, JSONValue::object({{"type", a.type}, {"description", a.description}}));
  }
  JSONValue schema = JSONValue::object({{"type", "object"}, {"properties", properties}});
  // With nothing required, the key is left out rather than set to an empty list.
  if (!required.empty()) {
    JSONValue list = JSONValue::array();
    for (const auto& r : required) list.push(r);
    schema.set("required", list);
  }
  return schema;
}

namespace {

// Shared by the date arguments so that the model reads the same rule for each. The uses below wrap
// the text before it in std::string because two character pointers cannot be joined with +.
const char* kISO = "ISO 8601, for example 2026-10-12T15:00. Without an offset it is local time.";

ToolTables build() {
  ToolTables t;
  // Files the definition and the risk level under the same key, so neither map can hold a tool the
  // other lacks. A second call with the same name would silently replace the first entry.
  auto add = [&t](std::string name, std::string description, std::vector<Argument> arguments,
                  std::vector<std::string> required, RiskLevel risk) {
    t.definitions[name] = ToolDefinition{name, std::move(description), inputSchema(arguments, required)};
    t.risks[name] = risk;
  };
  t.systemNames = {"open_app", "open_url", "read_clipboard", "write_clipboard", "find_files"};
  add("open_app", "Launch an installed application by its name, for example \"Firefox\" or \"Text Editor\".",
      {{"name", "string", "The application's name, as shown in the desktop's application menu."}}, {"name"},
      RiskLevel::act);
  add("open_url", "Open an http or https web address in the user's default browser.",
      {{"url", "string", "A full URL starting with http:// or https://."}}, {"url"}, RiskLevel::act);
  add("read_clipboard", "Read the plain text currently on the user's clipboard.", {}, {}, RiskLevel::read);
  add("write_clipboard", "Replace the user's clipboard contents with the given text.",
      {{"text", "string", "The text to put on the clipboard."}}, {"text"}, RiskLevel::act);
  add("find_files", "Find files in the user's home folder whose name contains the query. Returns one path per line.",
      {{"query", "string", "Text the file name must contain."},
       {"limit", "integer", "Maximum number of paths, 1 to 100. Defaults to 20."}},
      {"query"}, RiskLevel::read);

  t.everydayNames = {"calendar_events", "calendar_add", "reminders_list", "reminder_add",
                     "reminder_complete", "web_search",   "web_read",       "read_screen"};
  add("calendar_events",
      "List events on the user's calendar in a date range. Returns each event's start, end, title and calendar. "
      "Defaults to the next 7 days.",
      {{"from", "string", std::string("Start of the range. ") + kISO + " Defaults to now."},
       {"to", "string", std::string("End of the range. ") + kISO + " Defaults to 7 days after 'from'."},
       {"query", "string", "Only events whose title contains this text."}},
      {}, RiskLevel::read);
  // Only title and start are required. The choice between end and duration_minutes is told in the
  // descriptions alone, since inputSchema has no way to express it.
  add("calendar_add",
      "Add an event to the user's calendar. Give 'end' or 'duration_minutes'; with neither, the event lasts 60 "
      "minutes. A 'start' with a date and no time makes an all-day event.",
      {{"title", "string", "The event's title."},
       {"start", "string", std::string("When it starts. ") + kISO},
       {"end", "string", std::string("When it ends. ") + kISO},
       {"duration_minutes", "integer", "Length in minutes, 1 to 1440. Used when 'end' is not given."},
       {"calendar", "string", "Name of the calendar. Defaults to the user's default calendar."}},
      {"title", "start"}, RiskLevel::write);
  add("reminders_list",
      "List the user's reminders. Each line starts with the reminder's id, then its title, due date if any, and list.",
      {{"list", "string", "Only reminders in the list with this name."},
       {"include_completed", "boolean", "Also show completed reminders. Defaults to false."}},
      {}, RiskLevel::read);
  add("reminder_add", "Add a reminder for the user.",
      {{"title", "string", "What to be reminded of."},
       {"due", "string", std::string("When it is due. ") + kISO},
       {"list", "string", "Name of the reminder list. Defaults to the user's default list."}},
      {"title"}, RiskLevel::write);
  // Either argument is enough, so neither can be listed as required, and the schema by itself also
  // admits a call with none.
  add("reminder_complete",
      "Mark one open reminder as done. Give either its id from reminders_list or its exact title.",
      {{"id", "string", "The reminder's id from reminders_list."}, {"title", "string", "The reminder's exact title."}},
      {}, RiskLevel::write);
  add("web_search",
      "Search the web. Returns numbered results with title, URL and a short snippet. Use web_read to read a result.",
      {{"query", "string", "What to search for."}, {"limit", "integer", "Number of results, 1 to 10. Defaults to 5."}},
      {"query"}, RiskLevel::read);
  add("web_read", "Read the text of one public web page.", {{"url", "string", "A full http or https URL."}}, {"url"},
      RiskLevel::read);
  // Has the write level although its traits row equals that of read_clipboard, which has the read
  // level; the risk level cannot be derived from the traits.
  add("read_screen", "Read the text visible in the frontmost window on the user's screen.", {}, {}, RiskLevel::write);

  // open_app and reminder_complete have no row here, so a lookup by name must cope with a missing
  // entry.
  t.traits = {
      {"open_url", {false, true}},        {"write_clipboard", {false, true}}, {"calendar_add", {false, true}},
      {"reminder_add", {false, true}},    {"web_search", {true, true}},       {"web_read", {true, true}},
      {"read_screen", {true, false}},     {"calendar_events", {true, false}}, {"reminders_list", {true, false}},
      {"read_clipboard", {true, false}},  {"find_files", {true, false}},
  };
  return t;
}

}  // namespace

const ToolTables& ToolTables::shared() {
  // The language runs this initializer once even when several threads make the first call
  // together; the others wait until build has finished.
  static const ToolTables tables = build();
  return tables;
}

}  // namespace tovik::detail
