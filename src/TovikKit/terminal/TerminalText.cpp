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

}  // namespace

void TerminalText::takeAll(std::string_view text) {
  for (const std::string& c : tovik::text::characters(text)) take(c);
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
      if (!isFinal(c)) {
        m_arguments += character;
        return;
      }
      if (c == U'K') {
        if (m_arguments == "2") {
          m_current.clear();
          m_column = 0;
        } else {
          m_current.resize(m_column);
        }
      }
      m_mode = Mode::text;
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
  if (m_column == kLineLengthLimit) lineBreak();
  if (m_column == m_current.size()) m_current.emplace_back(character);
  else m_current[m_column] = std::string(character);
  ++m_column;
}

void TerminalText::lineBreak() {
  m_lines.push_back(currentLine());
  while (m_lines.size() > kLineLimit) m_lines.pop_front();
  m_current.clear();
  m_column = 0;
}

void TerminalText::tab() {
  if (m_column >= kLineLengthLimit) lineBreak();
  const size_t stop = std::min(m_column / 8 * 8 + 8, kLineLengthLimit);
  for (size_t i = m_column; i < stop; ++i) {
    if (i < m_current.size()) m_current[i] = " ";
    else m_current.emplace_back(" ");
  }
  m_column = stop;
}

std::string TerminalText::currentLine() const {
  std::string out;
  for (const std::string& c : m_current) out += c;
  return out;
}

std::string TerminalText::text() const {
  std::string out;
  for (const std::string& line : m_lines) {
    out += line;
    out += '\n';
  }
  out += currentLine();
  return out;
}

}  // namespace tovik::terminal
