/*
 * Rewrites words through one regular expression pass per table entry, and cuts long text by
 * walking its characters. Each pass of respelled() works on the result of the one before, so the
 * order of entries matters. pieces() collects characters until a pause mark passes every length
 * test, then starts the next piece.
 */
#include "TovikKit/voice/SpokenWords.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "AssistantCore/Text.h"
#include "VoiceCore/Characters.h"

namespace tovik::SpokenWords {

namespace {

// The word as an ICU pattern that matches it literally: ASCII punctuation is escaped, every
// other character stands for itself.
std::string literalPattern(std::string_view word) {
  std::string out;
  for (const char c : word) {
    const auto u = static_cast<unsigned char>(c);
    // "C++" becomes "C\+\+". Letters and digits stay bare because a backslash could give them a
    // special meaning, as in "\d".
    if (u < 0x80 && !std::isalnum(u) && c != ' ') out += '\\';
    out += c;
  }
  return out;
}

bool isPauseMark(std::string_view character) {
  static constexpr std::array<std::string_view, 5> kMarks{",", ";", ":", "\u2014", "\u2013"};
  return std::find(kMarks.begin(), kMarks.end(), character) != kMarks.end();
}

}  // namespace

std::string respelled(std::string_view text, const std::map<std::string, std::string>& pronunciations) {
  std::vector<std::pair<std::string, std::string>> entries(pronunciations.begin(), pronunciations.end());
  // If "York" went before "New York", it could change the text the longer entry has to match.
  // Equal lengths keep the map's key order.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return text::characterCount(a.first) > text::characterCount(b.first);
  });
  std::string result(text);
  for (const auto& [word, respelling] : entries) {
    if (word.empty()) continue;
    // The lookarounds consume nothing: "cat" matches in "cat's" but not in "cats".
    const std::string pattern = "(?i)(?<![\\p{L}\\p{N}])" + literalPattern(word) + "(?![\\p{L}\\p{N}])";
    // A replacement computed per match is inserted as it is, so "$1" or "\" in a
    // respelling stays literal.
    result = voicetext::replaceEach(result, pattern, [&](const std::vector<std::string>&) { return respelling; });
  }
  return result;
}

std::vector<std::string> pieces(std::string_view text) {
  const std::vector<std::string> characters = text::characters(text);
  if (characters.size() < 61) return {std::string(text)};
  std::vector<std::string> out;
  std::string current;
  const size_t count = characters.size();
  for (size_t i = 0; i < count; ++i) {
    current += characters[i];
    if (!isPauseMark(characters[i])) continue;
    if (i + 1 >= count || characters[i + 1] != " ") continue;
    // The count includes the mark itself: of 70 characters, a mark at index 45 leaves 25 and may
    // cut, one at 46 may not.
    if (count - i < 25) continue;
    std::string trimmed = text::trimSpacesAndTabs(current);
    // `current` is kept here, so a short clause joins the one after it.
    if (text::characterCount(trimmed) < 24) continue;
    out.push_back(std::move(trimmed));
    current.clear();
  }
  std::string last = text::trimSpacesAndTabs(current);
  if (!last.empty()) out.push_back(std::move(last));
  return out;
}

}  // namespace tovik::SpokenWords
