/*
 * Finds a word's phonemes by table lookup and falls back to grammar rules. A lookup tries the
 * tables in a fixed order; if that finds nothing, the lower-case word loses one ending, the rest
 * is looked up the same way, and the ending's sound is added to the stem's phonemes. Those sound
 * rules look at the last phoneme, not the last letter. Failures while reading a file come back as
 * errors, while an unknown word is an empty optional that the caller must handle.
 */
#include "KokoroVoice/KokoroLexicon.h"

#include <set>
#include <vector>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/JSONValue.h"
#include "AssistantCore/Text.h"

namespace tovik {

namespace {

using Chars = std::vector<std::string>;

// Phoneme symbols, not letters: a "t" right after one of these turns into "ɾ" before an -ed or
// -ing ending.
const std::set<std::string, std::less<>> kSofteners{"A", "I", "O", "W", "Y", "i", "u", "æ",
                                                     "ɑ", "ə", "ɛ", "ɪ", "ɹ", "ʊ", "ʌ"};

bool isOneOf(const std::string& c, std::initializer_list<std::string_view> set) {
  for (auto s : set) {
    if (c == s) return true;
  }
  return false;
}

// Counts whole characters, not bytes, so a multi-byte phoneme is never cut in half.
std::string joined(const Chars& chars, size_t count) {
  std::string out;
  for (size_t i = 0; i < count && i < chars.size(); ++i) out += chars[i];
  return out;
}

// The last sound picks the ending: "kˈæt" gives "kˈæts", a final "s" or "ʃ" takes "ᵻz", and the
// rest take "z". An empty string returns early because back() needs an element.
std::string plural(const std::string& p) {
  if (p.empty()) return p;
  const Chars c = text::characters(p);
  const std::string& last = c.back();
  if (isOneOf(last, {"p", "t", "k", "f", "θ"})) return p + "s";
  if (isOneOf(last, {"s", "z", "ʃ", "ʒ", "ʧ", "ʤ"})) return p + "ᵻz";
  return p + "z";
}

std::string past(const std::string& p) {
  if (p.empty()) return p;
  const Chars c = text::characters(p);
  const std::string& last = c.back();
  if (isOneOf(last, {"p", "k", "f", "θ", "ʃ", "s", "ʧ"})) return p + "t";
  if (last == "d") return p + "ᵻd";
  if (last == "t") {
    // "wˈAt" becomes "wˈAɾᵻd", while a "t" after a consonant such as "n" stays and gets "ᵻd". The
    // size test guards the look at the second-last sound.
    if (c.size() >= 2 && kSofteners.contains(c[c.size() - 2])) return joined(c, c.size() - 1) + "ɾᵻd";
    return p + "ᵻd";
  }
  return p + "d";
}

std::string ongoing(const std::string& p) {
  const Chars c = text::characters(p);
  if (c.size() >= 2 && c.back() == "t" && kSofteners.contains(c[c.size() - 2])) {
    return joined(c, c.size() - 1) + "ɾɪŋ";
  }
  return p + "ɪŋ";
}

}  // namespace

KokoroLexicon::KokoroLexicon(Table gold, Table silver, Table names)
    : m_gold(std::move(gold)), m_silver(std::move(silver)), m_names(std::move(names)) {}

const KokoroLexicon::Table& KokoroLexicon::builtInNames() {
  // Keys must be in lower case, because `entry` looks names up by the lower-case word.
  static const Table names{
      {"jira", "ʤˈɪɹə"},       {"kokoro", "kˈOkəɹO"},      {"tovik", "tˈOvɪk"},    {"crestwarden", "kɹˈɛstwˌɔɹdən"},
      {"github", "ɡˈɪthˌʌb"},  {"xcode", "ˈɛkskˌOd"},      {"slack", "slˈæk"},     {"gmail", "ʤˈimˌAl"},
      {"ollama", "Olˈɑmə"},     {"claude", "klˈɔd"},         {"macos", "mˌækˈOˌɛs"}, {"ios", "ˌIˈOˌɛs"},
      {"todo", "tədˈu"},
  };
  return names;
}

std::expected<KokoroLexicon::Table, LexiconError> KokoroLexicon::tableFromJSON(std::string_view json) {
  auto parsed = JSONValue::parse(json);
  if (!parsed) return std::unexpected(LexiconError{parsed.error().message});
  Table table;
  const auto* object = parsed->objectValue();
  if (!object) return table;
  table.reserve(object->size());
  for (const auto& [key, value] : *object) {
    if (const auto* s = value.stringValue()) {
      table.emplace(key, *s);
    } else if (const auto* d = value.get("DEFAULT"); d && value.isObject() && d->stringValue()) {
      table.emplace(key, *d->stringValue());
    }
  }
  return table;
}

std::expected<KokoroLexicon::Table, LexiconError> KokoroLexicon::table(const std::filesystem::path& file) {
  auto bytes = readFile(file);
  if (!bytes) return std::unexpected(LexiconError{file.string() + ": " + bytes.error().message()});
  return tableFromJSON(*bytes);
}

std::expected<KokoroLexicon, LexiconError> KokoroLexicon::load(const std::filesystem::path& goldFile,
                                                              const std::filesystem::path& silverFile) {
  auto gold = table(goldFile);
  if (!gold) return std::unexpected(gold.error());
  auto silver = table(silverFile);
  if (!silver) return std::unexpected(silver.error());
  return KokoroLexicon(std::move(*gold), std::move(*silver));
}

std::optional<std::string> KokoroLexicon::entry(std::string_view word) const {
  const std::string key(word);
  const std::string lower = text::lowercased(word);
  if (auto it = m_names.find(lower); it != m_names.end()) return it->second;
  if (auto it = m_gold.find(key); it != m_gold.end()) return it->second;
  if (auto it = m_silver.find(key); it != m_silver.end()) return it->second;
  // Both tables are tried as written before either is tried in lower case, so a capitalized silver
  // entry beats a lower-case gold one.
  if (lower != key) {
    if (auto it = m_gold.find(lower); it != m_gold.end()) return it->second;
    if (auto it = m_silver.find(lower); it != m_silver.end()) return it->second;
  }
  return std::nullopt;
}

std::optional<std::string> KokoroLexicon::pronunciation(std::string_view word) const {
  if (auto found = entry(word)) return found;
  return stemmed(text::lowercased(word));
}

// Stems go through `entry`, not back through this method, so a single ending is removed. Lengths
// count characters.
std::optional<std::string> KokoroLexicon::stemmed(std::string_view word) const {
  const Chars w = text::characters(word);
  const size_t n = w.size();
  const std::string s(word);
  auto ends = [&](std::string_view suffix) { return text::endsWith(s, suffix); };
  auto cut = [&](size_t k) { return joined(w, n - k); };
  if (n < 3) return std::nullopt;
  if (ends("s")) {
    if (!ends("ss")) {
      if (auto p = entry(cut(1))) return plural(*p);
    }
    // "boxes" fails as "boxe", then matches "box"; "jira's" matches "jira" and gives "ʤˈɪɹəz".
    if (ends("'s") || (n >= 5 && ends("es") && !ends("ies"))) {
      if (auto p = entry(cut(2))) return plural(*p);
    }
    if (n >= 5 && ends("ies")) {
      if (auto p = entry(cut(3) + "y")) return plural(*p);
    }
    if (n == 3) return std::nullopt;
  } else if (n == 3) {
    return std::nullopt;
  }
  if (ends("d")) {
    if (!ends("dd")) {
      if (auto p = entry(cut(1))) return past(*p);
    }
    // A four-letter word may lose just its "d": "used" can come from "use" but not from "us".
    if (n == 4) return std::nullopt;
    if (ends("ed") && !ends("eed")) {
      if (auto p = entry(cut(2))) return past(*p);
    }
    return std::nullopt;
  }
  if (n < 5) return std::nullopt;
  if (ends("ing")) {
    // With five letters the bare two-letter stem is skipped, so "using" goes straight to "use".
    if (n != 5) {
      if (auto p = entry(cut(3))) return ongoing(*p);
    }
    if (auto p = entry(cut(3) + "e")) return ongoing(*p);
    if (n < 7) return std::nullopt;
    // Undoes a doubled consonant: in "running" the characters at 3 and 2 are both "n", so cutting
    // four leaves "run".
    if (w[n - 4] == w[n - 5]) {
      if (auto p = entry(cut(4))) return ongoing(*p);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> KokoroLexicon::spelledOut(std::string_view word) const {
  const Chars letters = text::characters(text::uppercased(word));
  if (letters.empty()) return std::nullopt;
  std::string out;
  for (const auto& letter : letters) {
    // Reads gold directly, since `entry` could fall back to a lower-case word such as "a" instead
    // of the letter "A". One missing letter drops the whole result.
    auto it = m_gold.find(letter);
    if (it == m_gold.end()) return std::nullopt;
    if (!out.empty()) out += ' ';
    out += it->second;
  }
  return out;
}

}  // namespace tovik
