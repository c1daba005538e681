#pragma once
// How an English word is pronounced, as a phoneme string in the speech model's symbols:
// two pronunciation lexicons (gold first, then silver) and a small built-in table of names,
// with simple inflections (plurals, past tenses, -ing forms) derived from a known stem.
// An immutable value once built; thread-safe to read.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tovik {

struct LexiconError {
  std::string message;
};

class KokoroLexicon {
 public:
  using Table = std::unordered_map<std::string, std::string>;

  KokoroLexicon(Table gold, Table silver, Table names = builtInNames());

  // Reads both files (gold first). A file whose top level is not a JSON object gives an
  // empty table; entries that are neither a string nor an object with a string "DEFAULT"
  // are skipped. Errors: a file that can't be read or is not JSON.
  [[nodiscard]] static std::expected<KokoroLexicon, LexiconError> load(const std::filesystem::path& goldFile,
                                                                      const std::filesystem::path& silverFile);
  // One lexicon file's table. Errors as for `load`.
  [[nodiscard]] static std::expected<Table, LexiconError> table(const std::filesystem::path& file);
  // The same from JSON text already in memory.
  [[nodiscard]] static std::expected<Table, LexiconError> tableFromJSON(std::string_view json);

  // The product's names and the names of services that replies often mention.
  static const Table& builtInNames();

  // The word's phonemes from the names, then gold, then silver (as written, then in lower
  // case), or none.
  std::optional<std::string> entry(std::string_view word) const;
  // `entry`, else an inflection of a known stem of the lower-case word.
  std::optional<std::string> pronunciation(std::string_view word) const;
  // The word spoken letter by letter from the gold entries of its capital letters; none
  // when a letter has no entry or the word is empty.
  std::optional<std::string> spelledOut(std::string_view word) const;
  // The inflection rule alone, on a lower-case word.
  std::optional<std::string> stemmed(std::string_view word) const;

 private:
  Table m_gold;
  Table m_silver;
  Table m_names;
};

}  // namespace tovik
