/*
 * Builds what the user reads before a tool call is allowed. known() picks a card by ticket first,
 * then by tool name, and returns nothing for a name it doesn't handle; general() builds one for
 * any call. Both draw on the call's JSON arguments: argument() reads a single named string, while
 * rows() turns values into labelled text through plain() and words(). The builders store texts
 * whole, and shown() limits them separately.
 */
#include "TovikKit/transcript/ApprovalCard.h"

#include "TovikKit/transcript/ReplyContent.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "AssistantCore/Text.h"

namespace tovik {

namespace {

// Gives -1 for empty text; U8_NEXT likewise sets a negative value for malformed bytes, so a
// negative result stands for no character.
UChar32 firstCodePoint(std::string_view character) {
  const auto* p = reinterpret_cast<const uint8_t*>(character.data());
  int32_t i = 0;
  UChar32 c = -1;
  if (!character.empty()) U8_NEXT(p, i, static_cast<int32_t>(character.size()), c);
  return c;
}

// A trimmed, non-empty string argument.
std::optional<std::string> argument(const ToolCall& call, std::string_view key) {
  if (!call.arguments.isObject()) return std::nullopt;
  const auto* value = call.arguments.get(key);
  // A value that isn't a string counts as missing, the same as blank text, so a caller's fallback
  // wording covers all of these.
  if (!value || !value->stringValue()) return std::nullopt;
  std::string trimmed = text::trimWhitespace(*value->stringValue());
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Null gives no text, which makes rows() drop the argument. A list is joined only when it is flat:
// [1, "a"] reads "1, a", while [1, null] or [[1]] falls back to the JSON of the whole list.
std::optional<std::string> plain(const JSONValue& value) {
  switch (value.kind()) {
    case JSONValue::Kind::boolean:
      return *value.boolValue() ? "Yes" : "No";
    case JSONValue::Kind::number:
      if (auto i = value.intValue()) return std::to_string(*i);
      return value.serialized();
    case JSONValue::Kind::string:
      return *value.stringValue();
    case JSONValue::Kind::array: {
      std::vector<std::string> parts;
      for (const auto& element : *value.arrayValue()) {
        if (element.isArray() || element.isObject()) return value.serialized();
        auto part = plain(element);
        if (!part) return value.serialized();
        parts.push_back(std::move(*part));
      }
      return text::join(parts, ", ");
    }
    case JSONValue::Kind::object:
      return value.serialized();
    case JSONValue::Kind::null:
      return std::nullopt;
  }
  return std::nullopt;
}

// Trailing slashes are dropped first, so "a/b//" gives "b"; the length test keeps one character,
// so "//" ends as "/". Empty text stays empty, which fileName() relies on.
std::string lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string fileName(std::string_view path) {
  std::string name = lastPathComponent(path);
  if (name.empty()) return "this file";
  return "\"" + name + "\"";
}

std::vector<ApprovalCard::Field> memoryRows(const ToolCall& call) {
  std::vector<ApprovalCard::Field> rows;
  if (auto project = argument(call, "project")) rows.push_back({"About", *project});
  auto isTrue = [&](std::string_view key) {
    const auto* v = call.arguments.isObject() ? call.arguments.get(key) : nullptr;
    // An absent boolean doesn't equal true, so a missing key or a value of another kind adds no
    // row.
    return v && v->boolValue() == true;
  };
  if (isTrue("always")) rows.push_back({"Kept", "Always in mind, in every conversation"});
  if (isTrue("attachments")) rows.push_back({"With", "The files you attached"});
  const auto* files = call.arguments.isObject() ? call.arguments.get("files") : nullptr;
  if (files && files->arrayValue()) {
    std::vector<std::string> names;
    for (const auto& element : *files->arrayValue()) {
      if (const auto* s = element.stringValue()) names.push_back(fileName(*s));
    }
    if (!names.empty()) rows.push_back({names.size() == 1 ? "File" : "Files", text::join(names, ", ")});
  }
  return rows;
}

ApprovalCard card(std::string symbol, std::string title, std::optional<std::string> reason,
                  std::optional<std::string> body, std::vector<ApprovalCard::Field> fields, std::string confirm,
                  std::string deny, bool offersAlways = true) {
  return ApprovalCard{std::move(symbol), std::move(title), std::move(reason), std::move(body),
                      std::move(fields), std::move(confirm), std::move(deny),   offersAlways};
}

}  // namespace

std::string ApprovalCard::shown(std::string_view text) {
  // Controls and bidirectional overrides visible, as in every reply.
  if (!isCut(text)) return ReplyContent::shown(text);
  // isCut() was true, so text has a byte at this index. If a three-byte character fills bytes 2046
  // to 2048, end moves back to 2046 and the character is left out whole.
  size_t end = kShownBytes;
  // Back to the first byte of the character the limit falls in.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return ReplyContent::shown(text.substr(0, end)) + "\u2026\n(Only the start is shown. Show All shows the rest.)";
}

// Works in two passes: the loop marks word starts with spaces, then splitting and joining
// collapses them, so "a__b" becomes "A b" and a name of separators alone becomes empty.
std::string ApprovalCard::words(std::string_view name) {
  std::string out;
  UChar32 last = -1;
  for (const auto& character : text::characters(name)) {
    UChar32 c = firstCodePoint(character);
    if (character == "_" || character == "-" || character == ".") {
      out += ' ';
      last = ' ';
      continue;
    }
    // A capital opens a word only after a lower-case letter or a digit: in "createJira" the J
    // follows e and becomes " j", while a capital at the very start finds last at -1 and is kept.
    if (u_isupper(c) && last >= 0 && (u_islower(last) || u_isdigit(last))) {
      std::string lower = text::lowercased(character);
      out += ' ';
      out += lower;
      last = firstCodePoint(lower);
    } else {
      out += character;
      last = c;
    }
  }
  std::vector<std::string> pieces;
  for (auto& piece : text::split(out, ' ')) {
    if (!piece.empty()) pieces.push_back(std::move(piece));
  }
  std::string joined = text::join(pieces, " ");
  if (joined.empty()) return joined;
  // The first character may take several bytes, so the rest is cut by first.size(), not by 1.
  std::string first = text::prefix(joined, 1);
  return text::uppercased(first) + joined.substr(first.size());
}

std::vector<ApprovalCard::Field> ApprovalCard::rows(const ToolCall& call, const std::set<std::string>& except) {
  std::vector<Field> out;
  const auto* object = call.arguments.objectValue();
  if (!object) return out;
  // The object's keys are ordered by their bytes: ascending text order.
  for (const auto& [name, value] : *object) {
    // Compared with the raw key, before words() changes it for display.
    if (except.contains(name)) continue;
    auto shown = plain(value);
    if (shown && !shown->empty()) out.push_back({words(name), *shown});
  }
  return out;
}

ApprovalCard ApprovalCard::general(const ToolCall& call) {
  return card("hand.raised", "Allow \"" + words(call.name) + "\"?",
              "The assistant wants to do this. It changes or sends something, so it waits for you.", std::nullopt,
              rows(call, {}), "Allow", "Don't allow");
}

std::optional<ApprovalCard> ApprovalCard::known(const ToolCall& call, const std::optional<TicketAction>& ticket) {
  // Wins over the name checks below, so a call that comes with a ticket change shows that question
  // whatever its tool is called.
  if (ticket) return card("ticket", ticket->title + "?", std::nullopt, ticket->detail, {}, "Yes, do it", "No");

  const std::string& name = call.name;
  if (name == "remember" || name == "remember_note")
    return card("note.text", "Save this to memory?", std::nullopt, argument(call, "note"), memoryRows(call), "Save",
                "Don't save");
  // The consent covers this one read, so no standing permission is offered; the refusal button
  // means showing the item locally.
  if (name == "memory_read_private")
    return card("lock.shield", "Send \"" + argument(call, "name").value_or("this private item") + "\" to the AI?",
                "You keep this private. To answer, the assistant wants to read it, which sends what it holds to its "
                "AI service, this once. Or it can simply be shown to you here, and nothing is sent.",
                std::nullopt, {}, "Send this once", "Just show me", /*offersAlways=*/false);
  if (name == "read_document") {
    std::string path = argument(call, "path").value_or("");
    // The question names just the last part of the path, so the row carries the whole of it.
    return card("doc.text.magnifyingglass", "Read " + fileName(path) + "?",
                "What the file says is sent to the assistant's AI service so it can answer.", std::nullopt,
                {{"File", path}}, "Read it", "Don't read");
  }
  if (name == "read_screen")
    return card("rectangle.dashed", "Look at your screen?",
                "The text on your screen is sent to the assistant's AI service so it can answer.", std::nullopt, {},
                "Look", "Don't look");
  // The title is already the body, so rows() leaves it out to avoid showing it twice; the reminder
  // cards do the same.
  if (name == "calendar_add")
    return card("calendar.badge.plus", "Add this to your calendar?", std::nullopt, argument(call, "title"),
                rows(call, {"title"}), "Add", "Don't add");
  if (name == "reminder_add")
    return card("checklist", "Add this reminder?", std::nullopt, argument(call, "title"), rows(call, {"title"}), "Add",
                "Don't add");
  if (name == "reminder_complete")
    return card("checkmark.circle", "Mark this reminder as done?", std::nullopt, argument(call, "title"),
                rows(call, {"title"}), "Mark done", "Leave it");
  if (name == "write_clipboard")
    return card("doc.on.clipboard", "Copy this to your clipboard?", std::nullopt, argument(call, "text"), {}, "Copy",
                "Don't copy");
  if (name == "open_url")
    return card("safari", "Open this link?", std::nullopt, argument(call, "url"), {}, "Open", "Don't open");
  if (name == "open_app")
    return card("macwindow", "Open " + argument(call, "name").value_or("this app") + "?", std::nullopt, std::nullopt, {},
                "Open", "Don't open");
  if (name == "web_search")
    return card("magnifyingglass", "Search the web for this?", std::nullopt, argument(call, "query"), {}, "Search",
                "Don't search");
  if (name == "web_read")
    return card("globe", "Read this web page?", std::nullopt, argument(call, "url"), {}, "Read it", "Don't read");
  return std::nullopt;
}

}  // namespace tovik
