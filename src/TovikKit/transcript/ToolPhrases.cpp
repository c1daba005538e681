/*
 * Gives the words and the symbol shown for a tool, and tells from a transcript what is going on
 * now. `phrase` and `symbol` work alike: a fixed table by exact tool name first, then the
 * connection whose prefix begins the name, then a general fallback. `activity` and `running` look
 * only at the last tool item of the transcript, and `activity` uses `phrase` to word a running
 * one. The tables are made on first use and not changed afterwards.
 */
#include "TovikKit/transcript/ToolPhrases.h"

#include "Connectors/ConnectionNames.h"

namespace tovik::ToolPhrases {

namespace {

// The connection whose action-name prefix begins the tool name; the first listed wins.
const std::string* connectionOf(std::string_view toolName, const std::vector<std::string>& connections) {
  // The result points into `connections`, so it holds only while that vector lives unchanged.
  // Where one prefix begins another, the order of the list decides which connection is named.
  for (const auto& name : connections) {
    if (toolName.starts_with(ConnectionNames::prefix(name))) return &name;
  }
  return nullptr;
}

const TranscriptItem::Tool* lastTool(const std::vector<TranscriptItem>& items) {
  // Searched from the end, passing over items that are not tools, so text after a tool call does
  // not hide it.
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (const auto* tool = it->tool()) return tool;
  }
  return nullptr;
}

}  // namespace

// Holds the same tool names as `symbols`. A tool added to one table alone would get its own entry
// there and the general fallback in the other.
const std::unordered_map<std::string, std::string>& phrases() {
  static const std::unordered_map<std::string, std::string> table{
      {"open_app", "opening an app…"},
      {"open_url", "opening a link…"},
      {"read_clipboard", "reading the clipboard…"},
      {"write_clipboard", "copying to the clipboard…"},
      {"find_files", "looking for files…"},
      {"calendar_events", "checking your calendar…"},
      {"calendar_add", "adding to your calendar…"},
      {"reminders_list", "checking your reminders…"},
      {"reminder_add", "adding a reminder…"},
      {"reminder_complete", "ticking off a reminder…"},
      {"web_search", "searching the web…"},
      {"web_read", "reading a web page…"},
      {"read_screen", "reading your screen…"},
      {"project_list", "looking at your projects…"},
      {"project_files", "looking through your files…"},
      {"project_search", "searching your code…"},
      {"project_read", "reading a file…"},
      {"project_edit", "preparing a change…"},
      {"project_write", "preparing a new file…"},
      {"git_status", "checking git…"},
      {"git_diff", "reading what changed…"},
      {"git_log", "reading the history…"},
      {"remember", "making a note…"},
      {"remember_note", "making a note…"},
      {"say_as", "learning how to say that…"},
      {"read_document", "reading a file…"},
      {"memory_search", "looking in memory…"},
      {"service_actions", "checking what a service can do…"},
      {"service_call", "using a connected service…"},
      {"memory_read", "reading from memory…"},
  };
  return table;
}

// The values are symbol names, not text for the user; several tools may share one.
const std::unordered_map<std::string, std::string>& symbols() {
  static const std::unordered_map<std::string, std::string> table{
      {"open_app", "macwindow"},
      {"open_url", "safari"},
      {"read_clipboard", "doc.on.clipboard"},
      {"write_clipboard", "doc.on.clipboard"},
      {"find_files", "folder"},
      {"calendar_events", "calendar"},
      {"calendar_add", "calendar.badge.plus"},
      {"reminders_list", "checklist"},
      {"reminder_add", "checklist"},
      {"reminder_complete", "checkmark.circle"},
      {"web_search", "magnifyingglass"},
      {"web_read", "globe"},
      {"read_screen", "rectangle.dashed"},
      {"project_list", "folder"},
      {"project_files", "folder"},
      {"project_search", "magnifyingglass"},
      {"project_read", "doc.text"},
      {"project_edit", "pencil"},
      {"project_write", "doc.badge.plus"},
      {"git_status", "arrow.triangle.branch"},
      {"git_diff", "arrow.triangle.branch"},
      {"git_log", "clock.arrow.circlepath"},
      {"remember", "note.text"},
      {"remember_note", "note.text"},
      {"say_as", "speaker.wave.2"},
      {"read_document", "doc.text.magnifyingglass"},
      {"memory_search", "magnifyingglass"},
      {"memory_read", "note.text"},
      {"service_actions", "link"},
      {"service_call", "link"},
  };
  return table;
}

std::string phrase(std::string_view toolName, const std::vector<std::string>& connections) {
  const auto& table = phrases();
  // The table comes before the connections, so a connection whose prefix happens to begin a listed
  // name cannot change that tool's words.
  if (auto it = table.find(std::string(toolName)); it != table.end()) return it->second;
  // A tool of a connection called Notes reads "asking Notes…", whatever the tool does.
  if (const auto* connection = connectionOf(toolName, connections)) return "asking " + *connection + "…";
  return "working…";
}

std::string symbol(std::string_view toolName, const std::vector<std::string>& connections) {
  const auto& table = symbols();
  if (auto it = table.find(std::string(toolName)); it != table.end()) return it->second;
  // Only whether a connection matches counts here; all connections share one symbol.
  if (connectionOf(toolName, connections)) return "link";
  return "sparkles";
}

std::optional<std::string> activity(const std::vector<TranscriptItem>& items,
                                    const std::vector<std::string>& connections) {
  // An earlier tool that is still pending or running goes unreported once a later tool item
  // follows it.
  const auto* tool = lastTool(items);
  if (!tool) return std::nullopt;
  switch (tool->status) {
    case ToolStatus::pending:
      return "waiting for you…";
    case ToolStatus::running:
      return phrase(tool->call.name, connections);
    // A finished tool gives no activity, whether it succeeded or failed. Both are listed instead
    // of a default so that a compiler can warn when a new status is not handled.
    case ToolStatus::succeeded:
    case ToolStatus::failed:
      break;
  }
  return std::nullopt;
}

// Gives the tool's own name, not its wording. Unlike `activity`, it returns none for a pending
// tool, which is still waiting for the user.
std::optional<std::string> running(const std::vector<TranscriptItem>& items) {
  const auto* tool = lastTool(items);
  if (tool && tool->status == ToolStatus::running) return tool->call.name;
  return std::nullopt;
}

}  // namespace tovik::ToolPhrases
