/*
 * Sorts a spoken reply into no, yes or other by whole words against fixed lists. `parse` trims and
 * lower-cases the reply, cuts it into words, tests for no and then for yes, and otherwise gives
 * other with the trimmed reply in its first casing. Both tests need a deciding word or phrase and
 * refuse a reply with a word outside their lists, so "yes, but change the title" is other.
 */
#include "TovikKit/transcript/SpokenAnswer.h"

#include <array>
#include <set>
#include <unordered_set>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "AssistantCore/Text.h"

namespace tovik {

namespace {

using WordSet = std::unordered_set<std::string_view>;

const WordSet& noWords() {
  static const WordSet set{"no", "nope", "nah", "cancel", "stop", "don't", "dont", "not", "never", "deny", "wait"};
  return set;
}
// Filler may stand beside a no-word but decides nothing: "no thanks" is no, while "thanks" alone
// is other.
const WordSet& noFiller() {
  static const WordSet set{"do", "it", "that", "thanks", "thank", "you", "please", "mind", "this"};
  return set;
}
const WordSet& yesWords() {
  static const WordSet set{"yes",     "yeah",     "yep",     "yup",     "sure",       "ok",         "okay", "confirm",
                           "confirmed", "approve", "approved", "correct", "allow", "absolutely", "definitely", "fine"};
  return set;
}
constexpr std::array<std::string_view, 9> kYesPhrases{"go ahead",    "do it",        "go for it",
                                                      "send it",     "post it",      "sounds good",
                                                      "that's right", "thats right", "looks good"};
// Each word of `kYesPhrases` must be here or in `yesWords`, or the last loop of `parse` would turn
// that phrase into other.
const WordSet& yesFiller() {
  static const WordSet set{"go",     "ahead", "do",    "it",    "for",   "send",   "post",
                           "sounds", "good",  "that's", "thats", "right", "looks",  "please",
                           "that",   "this",  "thanks", "thank", "you"};
  return set;
}

// A character is part of a word when it is a letter (by its first code point) or "'".
bool isWordCharacter(std::string_view character) {
  if (character == "'") return true;
  const auto* p = reinterpret_cast<const uint8_t*>(character.data());
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(p, i, static_cast<int32_t>(character.size()), c);
  return c >= 0 && u_isalpha(c);
}

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

}  // namespace

SpokenAnswer SpokenAnswer::parse(std::string_view text) {
  std::string reply = text::trimWhitespace(text);
  // Without this a typographic apostrophe would split "don’t" into "don" and "t", and neither is a
  // no-word.
  std::string lowered = replaceAll(text::lowercased(reply), "\u2019", "'");

  std::vector<std::string> words;
  std::string current;
  for (const auto& character : text::characters(lowered)) {
    if (isWordCharacter(character)) {
      current += character;
    } else if (!current.empty()) {
      words.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  if (words.empty()) return other(reply);

  std::set<std::string> set(words.begin(), words.end());
  auto in = [](const WordSet& s, const std::string& w) { return s.contains(w); };

  bool anyNo = false, allNo = true;
  for (const auto& w : set) {
    anyNo = anyNo || in(noWords(), w);
    allNo = allNo && (in(noWords(), w) || in(noFiller(), w));
  }
  if (anyNo && allNo) return no();

  std::string line = text::join(words, " ");
  bool anyYes = false;
  for (const auto& w : set) anyYes = anyYes || in(yesWords(), w);
  // A phrase is found even inside longer words: "undo it" holds "do it", but "undo" then fails the
  // loop below.
  for (auto phrase : kYesPhrases) anyYes = anyYes || line.find(phrase) != std::string::npos;
  if (!anyYes) return other(reply);

  for (const auto& w : set) {
    if (!in(yesWords(), w) && !in(yesFiller(), w)) return other(reply);
  }
  return yes();
}

}  // namespace tovik
