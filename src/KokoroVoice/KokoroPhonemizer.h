#pragma once
// Turns a piece of English text into the phoneme string the token table maps: rewrites clock
// times and ticket keys into words, cuts the text into words, numbers and marks, spells
// numbers out, splits run-together words at case changes, sounds each word from the lexicon
// (with context rules for "the", "a" and "to") or guesses it letter by letter, and keeps the
// pause marks the model knows. A pure function of its text and lexicon; thread-safe.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "KokoroVoice/KokoroLexicon.h"

namespace tovik {

class KokoroPhonemizer {
 public:
  explicit KokoroPhonemizer(KokoroLexicon lexicon) : m_lexicon(std::move(lexicon)) {}

  const KokoroLexicon& lexicon() const { return m_lexicon; }

  // The phoneme string of the text.
  std::string phonemes(std::string_view text) const;

  // The text with clock times ("7:05") and ticket keys ("ABC-12") rewritten into words.
  static std::string prepared(std::string_view text);
  // The token list: words (kept whole when `keepWhole` says so, else split at case
  // changes), numbers as their spelled-out words, " " for white space, and every other
  // character as a token of its own.
  static std::vector<std::string> words(std::string_view text, const std::function<bool(const std::string&)>& keepWhole);
  // The words of a digit string: digit by digit when it starts with 0 (and has two or more
  // digits) or has 16 or more, else the whole number spelled out.
  static std::vector<std::string> spokenNumber(std::string_view digits);
  // The letter-to-sound guess for a word no lexicon knows.
  static std::string guess(std::string_view word);

 private:
  std::string sound(const std::string& word, const std::string* before) const;
  std::string plain(const std::string& word) const;

  KokoroLexicon m_lexicon;
};

}  // namespace tovik
