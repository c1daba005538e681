#pragma once
// TerminalText: the screen of a terminal tab as plain text, not a character grid. Output
// is fed one user-perceived character at a time through a small escape-sequence reader
// that keeps carriage return, backspace, tabs and erase in line and drops every other
// sequence (colours, cursor movement, window titles, character-set choices).
// A plain value; not thread-safe.

#include <cstddef>
#include <cstdint>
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
  // Bytes of a control sequence's parameters; every sequence the screen understands needs
  // a few. A longer one is abandoned and what follows is shown as text.
  static constexpr size_t kArgumentLimit = 32;

  // Feeds one user-perceived character (one grapheme cluster, UTF-8; "\r\n" is one).
  void take(std::string_view character);
  // Splits `text` into user-perceived characters and feeds each in order.
  void takeAll(std::string_view text);
  // Empties the screen. `finishedCount` goes on counting, so a view can tell what changed.
  void clear();
  // Abandons an escape sequence left unfinished (a window title waits for its end without
  // limit), so what follows is shown: used where the output that would end it is gone.
  void endSequence();

  // The finished lines and then the current line, joined with "\n".
  [[nodiscard]] std::string text() const;
  [[nodiscard]] bool isEmpty() const { return m_lines.empty() && m_current.empty(); }

  [[nodiscard]] const std::deque<std::string>& lines() const { return m_lines; }
  [[nodiscard]] const std::string& currentLine() const { return m_current; }
  [[nodiscard]] bool currentIsEmpty() const { return m_current.empty(); }
  [[nodiscard]] size_t column() const { return m_column; }
  [[nodiscard]] Mode mode() const { return m_mode; }
  // Lines finished since the value was made, dropped ones included; never goes down.
  [[nodiscard]] uint64_t finishedCount() const { return m_finished; }
  // Times the screen was cleared.
  [[nodiscard]] uint64_t clearCount() const { return m_clears; }

  bool operator==(const TerminalText&) const = default;

 private:
  void write(std::string_view character, char32_t scalar);
  void control(std::string_view character, char32_t scalar);
  void put(std::string_view character);
  void set(size_t column, std::string_view character);
  void truncate(size_t column);
  void lineBreak();
  void tab();

  std::deque<std::string> m_lines;
  std::string m_current;         // the current line's bytes
  std::vector<uint32_t> m_starts;  // where each character of m_current begins
  size_t m_column = 0;           // 0 ... m_starts.size()
  Mode m_mode = Mode::text;
  std::string m_arguments;       // parameters of the control sequence being read
  uint64_t m_finished = 0;
  uint64_t m_clears = 0;
};

}  // namespace tovik::terminal
