/*
 * Works on plain strings and numbers alone, leaning on the text helpers to split, upper-case and
 * cut by character.
 */
#include "MemoryDoor/KeyWords.h"

#include <cmath>

#include "AssistantCore/Text.h"

namespace tovik::KeyWords {

std::string lastFour(std::string_view code) {
  std::string kept;
  for (char c : code)
    if (c != '-') kept.push_back(c);
  return text::suffix(kept, 4);
}

bool matchesLastFour(std::string_view typed, std::string_view code) {
  std::string cleaned;
  for (const auto& ch : text::characters(text::uppercased(typed))) {
    if (ch == "-" || text::isBlank(ch)) continue;
    cleaned += ch;
  }
  // Without this, typing nothing would match an empty code.
  if (cleaned.empty()) return false;
  return cleaned == lastFour(code);
}

std::string arrived(int64_t count) {
  if (count == 1) return "1 thing so far";
  return std::to_string(count) + " things so far";
}

std::string percent(double fraction) {
  double scaled = std::floor(fraction * 100.0);
  // A fraction of 0/0 is NaN and shows as "0%"; 0.999 floors to "99%".
  if (!std::isfinite(scaled)) return "0%";
  return std::to_string(static_cast<int64_t>(scaled)) + "%";
}

}  // namespace tovik::KeyWords
