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
  // Bytes of the finished lines kept: past them older lines go too, so long lines do not
  // fill the window with megabytes (the newest line always stays).
  static constexpr size_t kTextLimit = 1024 * 1024;
  // Characters kept of one line: the rest of a longer line is dropped until the line ends,
  // and kCutNote stands after what is kept, so output that never breaks its line holds one
  // line's worth and the reader sees that it was cut.
  static constexpr size_t kLineLengthLimit = 4096;
  static constexpr std::string_view kCutNote = "\u2026(Only the start of this line is shown.)";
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
  void cut();
  void set(size_t column, std::string_view character);
  void truncate(size_t column);
  void lineBreak();
  void tab();

  std::deque<std::string> m_lines;
  size_t m_linesBytes = 0;       // of m_lines
  std::string m_current;         // the current line's bytes
  // Where each character of m_current begins; one more than kLineLengthLimit when the line
  // was cut, the last being kCutNote, which no column reaches.
  std::vector<uint32_t> m_starts;
  size_t m_column = 0;           // 0 ... min(m_starts.size(), kLineLengthLimit)
  Mode m_mode = Mode::text;
  std::string m_arguments;       // parameters of the control sequence being read
  uint64_t m_finished = 0;
  uint64_t m_clears = 0;
};

}  // namespace tovik::terminal
