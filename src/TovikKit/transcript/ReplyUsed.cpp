#include "TovikKit/transcript/ReplyUsed.h"

#include <algorithm>

#include "AssistantCore/Text.h"

namespace tovik::ReplyUsed {

namespace {

constexpr std::string_view kMarker = "USED:";

// Lines end at each line feed that is not part of a carriage return and line feed pair.
std::vector<std::string_view> replyLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && !(i > 0 && text[i - 1] == '\r')) {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  lines.push_back(text.substr(start));
  return lines;
}

bool isMemoryID(std::string_view token) {
  if (token.empty() || token.size() > 64) return false;
  return std::all_of(token.begin(), token.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// The first `n` characters of a line, reading only as far as they reach: a window of the
// line's start ends in a character that may go on past it, so the window only answers when
// more than `n` characters fit in it.
std::string leading(std::string_view line, size_t n) {
  for (size_t window = 64; window < line.size(); window *= 4) {
    size_t end = window;  // never inside a UTF-8 sequence
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
    std::string head = text::prefix(line.substr(0, end), n);
    if (head.size() < end) return head;
  }
  return text::prefix(line, n);
}

}  // namespace

Split split(std::string_view text, bool done) {
  Split result;
  std::vector<std::string_view> shown;
  auto lines = replyLines(text);
  for (size_t index = 0; index < lines.size(); ++index) {
    std::string_view lineText = lines[index];
    bool isLast = index + 1 == lines.size();
    std::string_view rest = lineText;
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);

    // Only the first few characters decide; upper-casing a whole long line is not needed.
    std::string head = leading(rest, kMarker.size());
    std::string upperHead = text::uppercased(head);
    if (upperHead.starts_with(kMarker)) {
      if (!done && isLast) continue;
      std::string_view ids = rest.substr(head.size());
      size_t start = 0;
      while (start <= ids.size()) {
        size_t stop = ids.find_first_of(", \t[]`", start);
        std::string_view token = ids.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start);
        if (isMemoryID(token) && std::find(result.ids.begin(), result.ids.end(), token) == result.ids.end())
          result.ids.emplace_back(token);
        if (stop == std::string_view::npos) break;
        start = stop + 1;
      }
      continue;
    }
    if (!done && isLast && !rest.empty() && head.size() == rest.size() && kMarker.starts_with(text::uppercased(rest)))
      continue;
    shown.push_back(lineText);
  }
  std::string joined;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (i) joined += '\n';
    joined += shown[i];
  }
  result.shown = text::trimWhitespace(joined);
  return result;
}

std::string line(const std::vector<std::string>& ids) {
  if (ids.empty()) return "";
  std::string out = "\nUSED: ";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ", ";
    out += "[" + ids[i] + "]";
  }
  return out;
}

}  // namespace tovik::ReplyUsed
