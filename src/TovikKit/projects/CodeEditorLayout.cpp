/*
 * Turns a text into rows and back, and finds lines by offset. rows() swaps each in-line break
 * character for its sign in kSigns and notes the position; text() swaps back only noted positions,
 * so a sign character that was in the text from the start stays itself. signFor and characterFor
 * read the same table in opposite directions.
 */
#include "TovikKit/projects/CodeEditorLayout.h"

namespace tovik::CodeEditorLayout {

namespace {

struct Pair {
  char16_t character;
  char16_t sign;
};

// CR, NEL, LINE SEPARATOR, PARAGRAPH SEPARATOR and the signs shown for them.
constexpr Pair kSigns[] = {
    {u'\r', u'\u240D'},      // SYMBOL FOR CARRIAGE RETURN
    {u'\u0085', u'\u2424'},  // SYMBOL FOR NEWLINE
    {u'\u2028', u'\u21B5'},  // DOWNWARDS ARROW WITH CORNER LEFTWARDS
    {u'\u2029', u'\u00B6'},  // PILCROW SIGN
};

}  // namespace

std::optional<char16_t> signFor(char16_t unit) {
  for (const Pair& pair : kSigns) {
    if (pair.character == unit) return pair.sign;
  }
  return std::nullopt;
}

std::optional<char16_t> characterFor(char16_t sign) {
  for (const Pair& pair : kSigns) {
    if (pair.sign == sign) return pair.character;
  }
  return std::nullopt;
}

std::vector<int> lineStarts(std::u16string_view text) {
  std::vector<int> starts{0};
  for (size_t i = 0; i < text.size(); ++i) {
    // The LF alone decides, which covers CR LF too: a, CR, LF, b gives {0, 3}.
    if (text[i] == u'\n') starts.push_back(static_cast<int>(i + 1));
  }
  return starts;
}

int lineIndex(int offset, const std::vector<int>& starts) {
  if (starts.size() < 2) return 0;
  int lo = 0;
  int hi = static_cast<int>(starts.size()) - 1;
  while (lo < hi) {
    // Rounding up makes `lo = mid` move on; rounding down would loop forever once hi is lo + 1.
    // With starts {0, 3, 7} and offset 5, mid is 1, then 2, and the answer is 1.
    const int mid = (lo + hi + 1) / 2;
    if (starts[mid] > offset) {
      hi = mid - 1;
    } else {
      lo = mid;
    }
  }
  return lo;
}

std::vector<Row> rows(std::u16string_view text) {
  std::vector<Row> out(1);
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    // Tested before signFor, which has a sign for CR as well. CR CR LF gives a sign for the first
    // CR, then a CR LF break.
    if (unit == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
      out.back().end = Row::End::crlf;
      out.emplace_back();
      ++i;
    } else if (unit == u'\n') {
      out.back().end = Row::End::lf;
      out.emplace_back();
    } else if (const auto sign = signFor(unit)) {
      out.back().signs.push_back(static_cast<int>(out.back().text.size()));
      out.back().text.push_back(*sign);
    } else {
      out.back().text.push_back(unit);
    }
  }
  return out;
}

std::u16string text(const std::vector<Row>& rows) {
  std::u16string out;
  for (const Row& row : rows) {
    std::u16string line = row.text;
    for (const int at : row.signs) {
      if (at < 0 || at >= static_cast<int>(line.size())) continue;
      if (const auto character = characterFor(line[at])) line[at] = *character;
    }
    out += line;
    if (row.end == Row::End::lf) out += u'\n';
    if (row.end == Row::End::crlf) out += u"\r\n";
  }
  return out;
}

}  // namespace tovik::CodeEditorLayout
