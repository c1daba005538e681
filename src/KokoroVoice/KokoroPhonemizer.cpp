/*
 * Converts text to phonemes in stages. Times and ticket keys are first rewritten as plain text,
 * which is then cut into tokens, with digits already turned into words. Each word token is sounded
 * through the lexicon, then by spelling out or guessing, and a few short words also depend on the
 * token that follows. The final loop joins the sounds and decides where spaces and pause marks go.
 * The lexicon is consulted twice: once to decide whether a mixed-case word stays whole, and again
 * for its sound.
 */
#include "KokoroVoice/KokoroPhonemizer.h"

#include <array>
#include <charconv>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include "AssistantCore/Text.h"
#include "VoiceCore/Characters.h"

namespace tovik {

namespace {

using voicetext::isLetter;
using voicetext::isNumber;

const std::unordered_set<std::string>& spokenMarks() {
  static const std::unordered_set<std::string> marks{".", ",", "!", "?", ";", ":", "—", "…"};
  return marks;
}

// Holds phoneme symbols, so the capitals here are sounds (`kGroups` maps "ay" to "A"), not letters
// of the text.
const std::unordered_set<std::string>& vowels() {
  static const std::unordered_set<std::string> v{"A", "I", "O", "Q", "W", "Y", "a", "i", "u", "æ",
                                                 "ɑ", "ɒ", "ɔ", "ə", "ɛ", "ɜ", "ɪ", "ʊ", "ʌ", "ᵻ"};
  return v;
}

const std::unordered_map<std::string, std::string>& letterSounds() {
  static const std::unordered_map<std::string, std::string> m{
      {"a", "æ"}, {"b", "b"}, {"c", "k"}, {"d", "d"}, {"e", "ɛ"}, {"f", "f"},  {"g", "ɡ"}, {"h", "h"}, {"i", "ɪ"},
      {"j", "ʤ"}, {"k", "k"}, {"l", "l"}, {"m", "m"}, {"n", "n"}, {"o", "ɑ"},  {"p", "p"}, {"q", "k"}, {"r", "ɹ"},
      {"s", "s"}, {"t", "t"}, {"u", "ʌ"}, {"v", "v"}, {"w", "w"}, {"x", "ks"}, {"y", "i"}, {"z", "z"},
  };
  return m;
}

// The first match wins, so "ough" must stand before "ou". The array size must equal the number of
// rows: a spare element would have an empty spelling, which matches everything and moves `guess`
// forward by zero. A spelling longer than four letters would not fit the window `guess` compares.
constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kGroups{{
    {"tion", "ʃən"}, {"ough", "O"}, {"igh", "I"}, {"sch", "sk"}, {"tch", "ʧ"}, {"ch", "ʧ"}, {"sh", "ʃ"},
    {"th", "θ"},     {"ph", "f"},   {"ck", "k"},  {"ng", "ŋ"},   {"qu", "kw"}, {"ee", "i"}, {"ea", "i"},
    {"ie", "i"},     {"oo", "u"},   {"ou", "W"},  {"ow", "O"},   {"ai", "A"},  {"ay", "A"}, {"oi", "Y"},
    {"oy", "Y"},     {"au", "ɔ"},   {"aw", "ɔ"},  {"er", "əɹ"},  {"ar", "ɑɹ"}, {"or", "ɔɹ"},
}};

// Stress marks are skipped, so the first real sound decides; an empty string counts as no vowel.
bool opensWithVowel(const std::string& sound) {
  for (const auto& c : text::characters(sound)) {
    if (c == "ˈ" || c == "ˌ") continue;
    return vowels().contains(c);
  }
  return false;
}

std::string spellOut(int64_t value) {
  // Building the spell-out rules is costly; one formatter per thread serves every number.
  thread_local std::unique_ptr<icu::RuleBasedNumberFormat> format = [] {
    UErrorCode status = U_ZERO_ERROR;
    auto f = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, icu::Locale("en_US"), status);
    return U_FAILURE(status) ? nullptr : std::move(f);
  }();
  // If ICU could not build the formatter, this thread keeps the null and each number yields no
  // words.
  if (!format) return {};
  icu::UnicodeString out;
  format->format(static_cast<int64_t>(value), out);
  std::string s;
  out.toUTF8String(s);
  return s;
}

// Breaks "forty-two" into "forty" and "two", since the lexicon is asked for one word at a time.
void appendSplit(const std::string& spelled, std::vector<std::string>& out) {
  std::string part;
  for (char c : spelled) {
    if (c == ' ' || c == '-') {
      if (!part.empty()) out.push_back(std::move(part));
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) out.push_back(std::move(part));
}

std::vector<std::string> camelParts(const std::string& word) {
  std::vector<std::string> parts;
  std::string part;
  std::string lastCharacter;
  for (const auto& c : text::characters(word)) {
    // Cuts only where a capital follows a lower-case letter: "GitRepo" gives "Git" and "Repo", but
    // "HTTPServer" stays whole.
    if (voicetext::isUppercase(c) && !part.empty() && voicetext::isLowercase(lastCharacter)) {
      parts.push_back(std::move(part));
      part.clear();
    }
    part += c;
    lastCharacter = c;
  }
  parts.push_back(std::move(part));
  return parts;
}

// Digits stay digits here, because `words` spells them out later. Parsing the hour drops its
// leading zero: "07:05" becomes "7 oh 5", "7:00" becomes "7 o'clock" and "7:30" becomes "7 30".
std::string clockTime(const std::vector<std::string>& g) {
  int hour = 0;
  std::from_chars(g[1].data(), g[1].data() + g[1].size(), hour);
  const std::string& minutes = g[2];
  std::string out = std::to_string(hour) + " ";
  if (minutes == "00") return out + "o'clock";
  if (minutes.starts_with("0")) return out + "oh " + minutes.substr(1);
  return out + minutes;
}

// "ABC-12" becomes "A B C 12", so each letter is sounded as its own word.
std::string ticketKey(const std::vector<std::string>& g) {
  std::string out;
  for (char c : g[1]) {
    if (!out.empty()) out += ' ';
    out += c;
  }
  return out + " " + g[2];
}

}  // namespace

std::string KokoroPhonemizer::prepared(std::string_view input) {
  std::string s = voicetext::replaceEach(input, R"(\b(\d{1,2}):(\d{2})\b)", clockTime);
  return voicetext::replaceEach(s, R"(\b([A-Z]{2,6})-(\d+)\b)", ticketKey);
}

std::vector<std::string> KokoroPhonemizer::spokenNumber(std::string_view digits) {
  const auto characters = text::characters(digits);
  std::vector<std::string> out;
  // A leading zero matters in codes, so "007" is read as zero, zero, seven, while a lone "0" takes
  // the path below. At most 15 digits get there, which always fit in 64 bits.
  if ((characters.size() >= 2 && characters.front() == "0") || characters.size() >= 16) {
    for (const auto& c : characters) appendSplit(spellOut(std::max(voicetext::digitValue(c), 0)), out);
    return out;
  }
  int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) value = 0;
  appendSplit(spellOut(value), out);
  return out;
}

std::vector<std::string> KokoroPhonemizer::words(std::string_view input,
                                                 const std::function<bool(const std::string&)>& keepWhole) {
  std::vector<std::string> tokens;
  std::string pending;
  bool pendingIsNumber = false;
  // Ends the current run. It must be called before a separator is added and once after the loop,
  // or the last word would be lost.
  auto flush = [&] {
    if (pending.empty()) return;
    if (pendingIsNumber) {
      for (auto& w : spokenNumber(pending)) tokens.push_back(std::move(w));
    } else if (keepWhole(pending)) {
      tokens.push_back(pending);
    } else {
      for (auto& part : camelParts(pending)) tokens.push_back(std::move(part));
    }
    pending.clear();
  };
  for (const auto& c : text::characters(input)) {
    const bool number = isNumber(c);
    if (isLetter(c) || number || c == "'" || c == "’") {
      // A change between letters and digits ends the run, so "v2" becomes "v" and "two".
      // Apostrophes count as letters, which keeps "don't" in one piece.
      if (!pending.empty() && number != pendingIsNumber) flush();
      pendingIsNumber = number;
      // The curly apostrophe becomes a straight one, so that lexicon keys and the "'s" rule can
      // match.
      pending += (c == "’") ? std::string("'") : c;
    } else {
      flush();
      tokens.push_back(voicetext::isWhitespace(c) ? std::string(" ") : c);
    }
  }
  flush();
  return tokens;
}

// Works from left to right, trying letter groups before single letters: "checking" gives "ʧˈɛkɪŋ".
// The first vowel sound gets the only stress mark, and characters with no known sound are skipped.
std::string KokoroPhonemizer::guess(std::string_view word) {
  const auto letters = text::characters(text::lowercased(word));
  std::string result;
  size_t resultCharacters = 0;
  bool stressed = false;
  auto add = [&](std::string_view sound) {
    if (sound.empty()) return;
    const auto first = text::characters(sound).front();
    if (!stressed && vowels().contains(first)) {
      result += "ˈ";
      ++resultCharacters;
      stressed = true;
    }
    result += sound;
    resultCharacters += text::characterCount(sound);
  };
  size_t i = 0;
  while (i < letters.size()) {
    std::string rest;
    for (size_t k = i; k < letters.size() && k < i + 4; ++k) rest += letters[k];
    bool grouped = false;
    for (auto [spelling, sound] : kGroups) {
      if (rest.starts_with(spelling)) {
        add(sound);
        i += spelling.size();
        grouped = true;
        break;
      }
    }
    if (grouped) continue;
    // A final "e" is silent once two symbols are out: "blake" ends as "blˈæk", but "be" keeps its
    // vowel.
    if (letters[i] == "e" && i + 1 == letters.size() && resultCharacters >= 2) break;
    if (auto it = letterSounds().find(letters[i]); it != letterSounds().end()) add(it->second);
    ++i;
  }
  return result;
}

// Because the lexicon also tries lower case, a word in capitals that it knows is read as a word.
// Only unknown words of up to five characters, all in capitals, are read letter by letter.
std::string KokoroPhonemizer::plain(const std::string& word) const {
  if (auto found = m_lexicon.entry(word)) return *found;
  if (auto found = m_lexicon.stemmed(text::lowercased(word))) return *found;
  if (text::characterCount(word) > 5) return guess(word);
  if (word != text::uppercased(word)) return guess(word);
  if (auto spelled = m_lexicon.spelledOut(word)) return *spelled;
  return guess(word);
}

// `before` is the next token that isn't a space, or null at the end. Its sound comes from `plain`,
// not from this method, so "to the" can't recurse.
std::string KokoroPhonemizer::sound(const std::string& word, const std::string* before) const {
  const std::string lower = text::lowercased(word);
  if (lower != "the" && lower != "a" && lower != "to") return plain(word);
  const bool nextIsWord = before && !before->empty() && isLetter(text::characters(*before).front());
  // Only the articles and "to" need the next word's sound.
  const bool nextOpensWithVowel = nextIsWord && lower != "a" && opensWithVowel(plain(*before));
  if (lower == "the") return nextOpensWithVowel ? "ði" : "ðə";
  // With no word after it, as in "plan a.", the "a" gets its ordinary lexicon sound.
  if (lower == "a") return nextIsWord ? "ɐ" : plain(word);
  if (nextIsWord) return nextOpensWithVowel ? "tʊ" : "tə";
  return plain(word);
}

std::string KokoroPhonemizer::phonemes(std::string_view input) const {
  const auto tokens = words(prepared(input), [&](const std::string& w) { return m_lexicon.entry(w).has_value(); });
  std::string result;
  auto endsWith = [&](std::string_view s) { return result.ends_with(s); };
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string& token = tokens[i];
    if (token.empty()) continue;
    const std::string first = text::characters(token).front();
    if (!isLetter(first)) {
      if (token == " " || token == "-" || token == "/" || token == "_") {
        // Runs of separators collapse into one space, and none is written at the start.
        if (!result.empty() && !endsWith(" ")) result += ' ';
      } else if (spokenMarks().contains(token)) {
        while (endsWith(" ")) result.pop_back();
        // The loop above has removed the spaces before the mark, so it sits directly after the
        // last sound.
        result += token;
      }
      continue;
    }
    // Number words and the parts of a split word arrive without a space token between them, so the
    // gap is added here.
    if (!result.empty() && !endsWith(" ") && !endsWith("(") && !endsWith("“")) result += ' ';
    const std::string* before = nullptr;
    // Only spaces are skipped: in "the, apple" the next token is the comma, so "the" isn't sounded
    // as if before a vowel.
    for (size_t k = i + 1; k < tokens.size(); ++k) {
      if (tokens[k] != " ") {
        before = &tokens[k];
        break;
      }
    }
    result += sound(token, before);
  }
  return text::trimSpacesAndTabs(result);
}

}  // namespace tovik
