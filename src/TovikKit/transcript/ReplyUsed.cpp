#include "TovikKit/transcript/ReplyUsed.h"

#include <algorithm>

#include "AssistantCore/Text.h"

namespace tovik::ReplyUsed {

namespace {

constexpr std::string_view kMarker = "USED:";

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
  // The lines shown joined, written only once a line is taken out: until then they are the
  // text's start as it is.
  std::string joined;
  size_t shownLines = 0;
  bool taken = false;
  const auto show = [&](std::string_view line) {
    if (taken) {
      if (shownLines > 0) joined += '\n';
      joined += line;
    }
    ++shownLines;
  };
  const auto take = [&](size_t start) {
    if (!taken && shownLines > 0) joined.assign(text.substr(0, start - 1));
    taken = true;
  };
  // Lines end at each line feed that is not part of a carriage return and line feed pair.
  for (size_t start = 0, from = 0;;) {
    size_t end = text.find('\n', from);
    while (end != std::string_view::npos && end > 0 && text[end - 1] == '\r') end = text.find('\n', end + 1);
    const bool isLast = end == std::string_view::npos;
    const std::string_view lineText = text.substr(start, isLast ? std::string_view::npos : end - start);
    const size_t lineStart = start;
    start = from = isLast ? text.size() : end + 1;
    std::string_view rest = lineText;
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    // Only "u" and "U" upper-case to the marker's first letter: most lines are shown as they are
    // without reading their start.
    if (rest.empty() || (rest.front() != 'u' && rest.front() != 'U')) {
      show(lineText);
    } else {
      // Only the first few characters decide; upper-casing a whole long line is not needed.
      std::string head = leading(rest, kMarker.size());
      std::string upperHead = text::uppercased(head);
      if (upperHead.starts_with(kMarker)) {
        take(lineStart);
        if (done || !isLast) {
          std::string_view ids = rest.substr(head.size());
          size_t at = 0;
          while (at <= ids.size()) {
            size_t stop = ids.find_first_of(", \t[]`", at);
            std::string_view token = ids.substr(at, stop == std::string_view::npos ? std::string_view::npos : stop - at);
            if (isMemoryID(token) && std::find(result.ids.begin(), result.ids.end(), token) == result.ids.end())
              result.ids.emplace_back(token);
            if (stop == std::string_view::npos) break;
            at = stop + 1;
          }
        }
      } else if (!done && isLast && !rest.empty() && head.size() == rest.size() &&
                 kMarker.starts_with(text::uppercased(rest))) {
        take(lineStart);
      } else {
        show(lineText);
      }
    }
    if (isLast) break;
  }
  // Most replies have no usage line: their text is shown as it is.
  result.shown = text::trimWhitespace(taken ? std::string_view(joined) : text);
  return result;
}

namespace {

// Lengths of the white space at the start and at the end of `text` (0, 0 when it is all white
// space: then `blank` is set).
void spaceAround(std::string_view text, size_t& lead, size_t& trail, bool& blank) {
  const std::string probe(text);
  const size_t core = text::trimWhitespace(probe).size();
  blank = core == 0;
  if (blank) {
    lead = trail = 0;
    return;
  }
  lead = text.size() + 1 - text::trimWhitespace(probe + "x").size();
  trail = text.size() + 1 - text::trimWhitespace("x" + probe).size();
}

bool startsWithMarker(std::string_view rest) {
  return text::uppercased(text::prefix(rest, kMarker.size())).starts_with(kMarker);
}

}  // namespace

void Growth::show(std::string_view text, std::string& out) {
  if (text.empty()) return;
  size_t lead = 0, trail = 0;
  bool blank = false;
  spaceAround(text, lead, trail, blank);
  if (blank) {
    if (m_started) m_space += text;
    return;
  }
  if (m_started) {
    out += m_space;
    out += text.substr(0, text.size() - trail);
  } else {
    out += text.substr(lead, text.size() - lead - trail);
  }
  m_started = true;
  m_space.assign(text.substr(text.size() - trail));
}

void Growth::decide() {
  std::string_view rest = m_held;
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  if (rest.empty()) return;
  const std::string head = text::prefix(rest, kMarker.size());
  if (head.size() == rest.size() && kMarker.starts_with(text::uppercased(rest))) return;  // may still become one
  m_line = text::uppercased(head).starts_with(kMarker) ? Line::usage : Line::shown;
}

std::string Growth::add(std::string_view next) {
  // A piece may end inside a character; its end waits for the rest so white space is known.
  std::string joined = std::move(m_partial);
  joined += next;
  const size_t tail = text::unfinishedTail(joined);
  m_partial = joined.substr(joined.size() - tail);
  joined.resize(joined.size() - tail);
  const std::string_view piece = joined;
  std::string out;
  const auto feed = [&](std::string_view text) {
    if (text.empty()) return;
    if (m_line == Line::open) {
      m_held += text;
      decide();
      if (m_line == Line::shown) {
        if (m_anyShownLine) show("\n", out);
        show(m_held, out);
        m_held.clear();
      } else if (m_line == Line::usage) {
        m_held.clear();
      }
    } else if (m_line == Line::shown) {
      show(text, out);
    }
  };
  size_t start = 0;
  for (size_t i = 0; i < piece.size(); ++i) {
    const bool afterCR = i > 0 ? piece[i - 1] == '\r' : m_lastWasCR;
    if (piece[i] != '\n' || afterCR) continue;
    feed(piece.substr(start, i - start));
    // A finished line is no longer the last: only a whole usage line stays hidden.
    if (m_line == Line::open) {
      std::string_view rest = m_held;
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
      if (!startsWithMarker(rest)) {
        if (m_anyShownLine) show("\n", out);
        show(m_held, out);
        m_line = Line::shown;
      }
    }
    if (m_line == Line::shown) m_anyShownLine = true;
    m_line = Line::open;
    m_held.clear();
    start = i + 1;
  }
  feed(piece.substr(start));
  if (!piece.empty()) m_lastWasCR = piece.back() == '\r';
  return out;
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
