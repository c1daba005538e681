#pragma once
// CodeEditorLayout: where the lines of an editor's text begin, and how a text is laid out
// as the editor's rows. Offsets are UTF-16 code units, the unit of the editor widget.
//
// Lines follow ChangeDiff's rule: a new line begins after every LF (a CR LF pair is one
// break); a lone CR, U+0085, U+2028 and U+2029 stay inside their line. The editor shows each
// of those four as a visible sign, so its rows, its numbers and the diff always agree. A
// text that ends in a line break has one more, empty, row.
//
// Pure functions; safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::CodeEditorLayout {

// The offset at which each line begins; never empty, the first is 0.
std::vector<int> lineStarts(std::u16string_view text);

// The position of the line that holds `offset`: the last start at or before it (0 for
// fewer than two starts or an offset before the first start).
int lineIndex(int offset, const std::vector<int>& starts);

// One row of the editor: its text with each in-line break sign replaced by its visible
// sign, the positions of those signs, and how the row ends.
struct Row {
  enum class End { none, lf, crlf };

  std::u16string text;
  std::vector<int> signs;  // positions in `text` of signs that stand for a character
  End end = End::none;

  bool operator==(const Row&) const = default;
};

// The rows of a text; the last row ends with nothing. Never empty.
std::vector<Row> rows(std::u16string_view text);
// The text the rows stand for; `rows(text)` gives `text` back exactly.
std::u16string text(const std::vector<Row>& rows);

// The visible sign that stands for an in-line break character, or none for other units.
std::optional<char16_t> signFor(char16_t unit);
// The character a sign stands for, or none.
std::optional<char16_t> characterFor(char16_t sign);

}  // namespace tovik::CodeEditorLayout
