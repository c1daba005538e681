#include "TovikKit/terminal/TerminalText.h"

#include <algorithm>

#include "AssistantCore/Text.h"

namespace tovik::terminal {

namespace {

constexpr char32_t kEscape = 0x1B;
constexpr char32_t kBell = 0x07;
constexpr char32_t kBackspace = 0x08;
constexpr char32_t kTab = 0x09;

// The first Unicode scalar of a character, 0 when it has none (or is not UTF-8).
char32_t firstScalar(std::string_view s) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return b0;
  size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (n == 0 || s.size() < n) return 0xFFFD;
  char32_t c = b0 & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return c;
}

bool isFinal(char32_t c) { return c >= 0x40 && c <= 0x7E; }
// Parameter (0x30-0x3F) and intermediate (0x20-0x2F) bytes of a control sequence.
bool isArgument(char32_t c) { return c >= 0x20 && c <= 0x3F; }
// The bytes of the code point at `at` when it is ASCII or a well-formed one below U+0300, or
// a byte that can only be broken UTF-8 on its own (shown as U+FFFD): no such character joins
// a neighbour into one but CR with LF. 0 for any other.
struct Simple {
  size_t length = 0;
  bool broken = false;
};
bool isAscii(char byte) { return static_cast<unsigned char>(byte) < 0x80; }

Simple simpleAt(std::string_view text, size_t at) {
  const auto b0 = static_cast<unsigned char>(text[at]);
  if (b0 < 0x80) return {1, false};
  // A continuation byte without a lead, a lead never used, or one past U+10FFFF.
  if (b0 < 0xC2 || b0 > 0xF4) return {1, true};
  if (b0 > 0xDF) return {};
  if (at + 1 >= text.size()) return {};
  if ((static_cast<unsigned char>(text[at + 1]) & 0xC0) != 0x80) return {1, true};
  return b0 <= 0xCB ? Simple{2, false} : Simple{};
}

}  // namespace

void TerminalText::takeAll(std::string_view text) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // Two simple characters side by side always have a character boundary between them,
    // except CR LF, so most output (random bytes too) needs no segmenting.
    if (isAscii(text[i]) && (i + 1 == n || isAscii(text[i + 1]))) {
      const size_t length = text[i] == '\r' && i + 1 < n && text[i + 1] == '\n' ? 2 : 1;
      take(text.substr(i, length));
      i += length;
      continue;
    }
    const Simple here = simpleAt(text, i);
    if (here.length > 0 && (i + here.length == n || simpleAt(text, i + here.length).length > 0)) {
      const size_t taken = text[i] == '\r' && i + 1 < n && text[i + 1] == '\n' ? 2 : here.length;
      take(here.broken ? kReplacement : text.substr(i, taken));
      i += taken;
      continue;
    }
    // Else up to the next such pair, through the break rules. Another character is stepped
    // over with all the continuation bytes after its lead, so the next looked at starts one.
    const auto step = [&](size_t at, size_t length) {
      if (length > 0) return at + length;
      for (++at; at < n && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;) ++at;
      return at;
    };
    size_t j = step(i, here.length);
    size_t before = here.length;
    while (j < n) {
      const size_t next = simpleAt(text, j).length;
      if (before > 0 && next > 0 && !(text[j - 1] == '\r' && text[j] == '\n')) break;
      before = next;
      j = step(j, next);
    }
    for (const std::string& c : tovik::text::characters(text.substr(i, j - i))) take(c);
    i = j;
  }
}

void TerminalText::take(std::string_view character) {
  const char32_t c = firstScalar(character);
  switch (m_mode) {
    case Mode::text:
      write(character, c);
      return;
    case Mode::escape:
      if (c == U'[') {
        m_arguments.clear();
        m_mode = Mode::control;
      } else if (c == U']') {
        m_mode = Mode::title;
      } else if (c == U'(' || c == U')' || c == U'*' || c == U'+') {
        m_mode = Mode::charset;
      } else {
        m_mode = Mode::text;
      }
      return;
    case Mode::control:
      control(character, c);
      return;
    case Mode::title:
      if (c == kEscape) m_mode = Mode::titleEscape;
      else if (c == kBell) m_mode = Mode::text;
      return;
    case Mode::titleEscape:
    case Mode::charset:
      m_mode = Mode::text;
      return;
  }
}

void TerminalText::control(std::string_view character, char32_t c) {
  if (isArgument(c) && m_arguments.size() < kArgumentLimit) {
    m_arguments += character;
    return;
  }
  if (c < 0x20 && c != kEscape) {
    // Control characters inside a sequence act as they would outside it, so line breaks
    // are never hidden in one.
    write(character, c);
    return;
  }
  if (c == 0x7F) return;
  m_mode = Mode::text;
  if (!isFinal(c)) {
    // Too long, a new escape, or not part of a sequence: the sequence is abandoned.
    m_arguments.clear();
    write(character, c);
    return;
  }
  if (c == U'K') {
    if (m_arguments == "2") {
      truncate(0);
      m_column = 0;
    } else {
      truncate(m_column);
    }
  }
  m_arguments.clear();
}

void TerminalText::write(std::string_view character, char32_t c) {
  if (c == U'\n') {
    lineBreak();
  } else if (c == U'\r') {
    if (character == "\r\n") lineBreak();  // one character, a line break
    else m_column = 0;
  } else if (c == kBackspace) {
    if (m_column > 0) --m_column;
  } else if (c == kTab) {
    tab();
  } else if (c == kEscape) {
    m_mode = Mode::escape;
  } else if (c < 0x20 || c == 0x7F) {
    // other control characters are not shown
  } else {
    put(character);
  }
}

void TerminalText::put(std::string_view character) {
  if (m_column >= kLineLengthLimit) {
    cut();
    return;
  }
  set(m_column, character);
  ++m_column;
}

void TerminalText::cut() {
  if (m_starts.size() > kLineLengthLimit) return;  // already cut
  m_starts.push_back(static_cast<uint32_t>(m_current.size()));
  m_current.append(kCutNote);
}

void TerminalText::set(size_t column, std::string_view character) {
  if (column == m_starts.size()) {
    m_starts.push_back(static_cast<uint32_t>(m_current.size()));
    m_current.append(character);
    return;
  }
  const size_t begin = m_starts[column];
  const size_t end = column + 1 < m_starts.size() ? m_starts[column + 1] : m_current.size();
  const size_t old = end - begin;
  if (old == character.size()) {
    std::copy(character.begin(), character.end(), m_current.begin() + static_cast<std::ptrdiff_t>(begin));
    return;
  }
  m_current.replace(begin, old, character);
  // Each later start is at least `end`, so it stays at least `begin + character.size()`.
  for (size_t j = column + 1; j < m_starts.size(); ++j) {
    m_starts[j] = static_cast<uint32_t>(m_starts[j] - old + character.size());
  }
}

void TerminalText::truncate(size_t column) {
  if (column >= m_starts.size()) return;
  m_current.resize(m_starts[column]);
  m_starts.resize(column);
}

void TerminalText::lineBreak() {
  m_linesBytes += m_current.size();
  m_lines.push_back(std::move(m_current));
  while (m_lines.size() > kLineLimit || (m_linesBytes > kTextLimit && m_lines.size() > 1)) {
    m_linesBytes -= m_lines.front().size();
    m_lines.pop_front();
  }
  m_current.clear();
  m_starts.clear();
  m_column = 0;
  ++m_finished;
}

void TerminalText::tab() {
  if (m_column >= kLineLengthLimit) {
    cut();
    return;
  }
  // m_column < kLineLengthLimit here, so both counts are positive.
  const size_t spaces = std::min<size_t>(8 - m_column % 8, kLineLengthLimit - m_column);
  for (size_t i = 0; i < spaces; ++i) set(m_column + i, " ");
  m_column += spaces;
}

void TerminalText::clear() {
  m_lines.clear();
  m_linesBytes = 0;
  m_current.clear();
  m_starts.clear();
  m_column = 0;
  m_mode = Mode::text;
  m_arguments.clear();
  ++m_clears;
}

void TerminalText::endSequence() {
  m_mode = Mode::text;
  m_arguments.clear();
}

std::string TerminalText::text() const {
  size_t size = m_current.size();
  for (const std::string& line : m_lines) size += line.size() + 1;
  std::string out;
  out.reserve(size);
  for (const std::string& line : m_lines) {
    out += line;
    out += '\n';
  }
  out += m_current;
  return out;
}

}  // namespace tovik::terminal
