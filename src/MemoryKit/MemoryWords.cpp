/*
 * Turns free text into search words, builds a prefix query from them, and counts how many given
 * words an item's text shares. Queries and item text are cut by the same splitter, so case and
 * word boundaries agree on both sides. Only the query side drops stop words and repeats; the item
 * side is reduced to word roots. Nothing is kept between calls except the constant stop-word set.
 */
#include "MemoryKit/MemoryWords.h"

#include <set>
#include <unordered_set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "AssistantCore/Text.h"

namespace tovik::memorywords {

namespace {

// Built once, on the first call. Words are looked up after lower-casing, so entries must be
// lower-case.
const std::unordered_set<std::string_view>& stopWords() {
  static const std::unordered_set<std::string_view> set = {
      "the",   "and",   "for",    "are",    "but",      "not",   "you",   "all",   "any",  "can",  "had",
      "her",   "was",   "one",    "our",    "out",      "has",   "him",   "his",   "how",  "its",  "may",
      "now",   "see",   "did",    "get",    "who",      "why",   "what",  "when",  "where", "which", "with",
      "this",  "that",  "these",  "those",  "from",     "have",  "will",  "your",  "about", "would", "there",
      "their", "them",  "then",   "than",   "been",     "were",  "they",  "some",  "into", "just", "like",
      "does",  "could", "should", "also",   "tell",     "know",  "me",    "my",    "is",   "it",   "in",
      "on",    "at",    "to",     "of",     "or",       "as",    "an",    "be",    "by",   "do",   "if",
      "so",    "we",    "am",     "up",     "no",       "please", "remember", "remind", "show", "find", "give"};
  return set;
}

// Marks count as word characters, so a letter followed by a combining accent stays in one word.
bool isWordCharacter(UChar32 c) {
  int32_t mask = U_GET_GC_MASK(c);
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// Lower-cases and splits at every character that is not a letter, mark or number.
std::vector<std::string> pieces(std::string_view text) {
  std::string lower = text::lowercased(text::validUTF8(text));
  std::vector<std::string> out;
  std::string current;
  const auto* p = reinterpret_cast<const uint8_t*>(lower.data());
  int32_t i = 0;
  const auto n = static_cast<int32_t>(lower.size());
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    // U8_NEXT gives a negative value for malformed bytes, which then act as a separator.
    if (c >= 0 && isWordCharacter(c)) {
      current.append(lower, static_cast<size_t>(start), static_cast<size_t>(i - start));
    } else {
      // Neighbouring separators yield empty pieces: "a, b" gives "a", "" and "b". Callers have to
      // skip them.
      out.push_back(std::move(current));
      current.clear();
    }
  }
  out.push_back(std::move(current));
  return out;
}

}  // namespace

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (auto& piece : pieces(text)) {
    // The length test drops empty pieces as well as single characters.
    if (text::characterCount(piece) < 2 || stopWords().contains(piece)) continue;
    if (!seen.insert(piece).second) continue;
    out.push_back(std::move(piece));
    if (out.size() == 16) break;
  }
  return out;
}

std::optional<std::string> match(std::string_view text) {
  auto ws = words(text);
  if (ws.empty()) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < ws.size(); ++i) {
    if (i) out += " OR ";
    // Words hold only letters, marks and numbers, so none can contain a quote that ends the string
    // early. "Red car" becomes "red"* OR "car"*.
    out += "\"" + ws[i] + "\"*";
  }
  return out;
}

std::string root(std::string_view word) {
  // Longer endings come before "s", so "boxes" gives "box". A stem under three characters moves on
  // to the next ending: "uses" fails with "es" but gives "use" with "s".
  for (std::string_view suffix : {"ing", "ed", "es", "s"}) {
    if (word.ends_with(suffix)) {
      std::string_view stem = word.substr(0, word.size() - suffix.size());
      if (text::characterCount(stem) >= 3) return std::string(stem);
    }
  }
  return std::string(word);
}

int shared(const std::vector<std::string>& given, const MemoryItem& item) {
  std::set<std::string, std::less<>> roots;
  for (const auto& piece : pieces(item.searchable())) {
    if (!piece.empty()) roots.insert(root(piece));
  }
  int count = 0;
  for (const auto& word : given) {
    std::string r = root(word);
    for (const auto& s : roots) {
      // Either root may be the start of the other, but an item root needs four characters to match
      // a longer given one. "planning" has root "plann" and matches "plan"; "cart" does not match
      // "car".
      if (s.starts_with(r) || (text::characterCount(s) >= 4 && r.starts_with(s))) {
        ++count;
        // A given word counts once, however many roots it matches.
        break;
      }
    }
  }
  return count;
}

}  // namespace tovik::memorywords
