#pragma once
// TerminalText: the screen of a terminal tab as plain text, not a character grid. Output
// is fed one user-perceived character at a time through a small escape-sequence reader
// that keeps carriage return, backspace, tabs and erase in line and drops every other
// sequence (colours, cursor movement, window titles, character-set choices).
// A plain value; not thread-safe.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::terminal {

class TerminalText {
 public:
  enum class Mode { text, escape, control, title, titleEscape, charset };

  // Finished lines kept; older ones are dropped.
  static constexpr size_t kLineLimit = 1999;
  // Characters of one line; a longer line goes on in the next, so output that never breaks
  // its line cannot grow without bound.
  static constexpr size_t kLineLengthLimit = 4096;

  // Feeds one user-perceived character (one grapheme cluster, UTF-8; "\r\n" is one).
  void take(std::string_view character);
  // Splits `text` into user-perceived characters and feeds each in order.
  void takeAll(std::string_view text);

  // The finished lines and then the current line, joined with "\n".
  [[nodiscard]] std::string text() const;
  [[nodiscard]] bool isEmpty() const { return m_lines.empty() && m_current.empty(); }

  [[nodiscard]] const std::deque<std::string>& lines() const { return m_lines; }
  [[nodiscard]] std::string currentLine() const;
  [[nodiscard]] bool currentIsEmpty() const { return m_current.empty(); }
  [[nodiscard]] size_t column() const { return m_column; }
  [[nodiscard]] Mode mode() const { return m_mode; }

  bool operator==(const TerminalText&) const = default;

 private:
  void write(std::string_view character, char32_t scalar);
  void put(std::string_view character);
  void lineBreak();
  void tab();

  std::deque<std::string> m_lines;
  std::vector<std::string> m_current;  // one entry per character
  size_t m_column = 0;                 // 0 ... m_current.size()
  Mode m_mode = Mode::text;
  std::string m_arguments;             // parameters of the control sequence being read
};

}  // namespace tovik::terminal
