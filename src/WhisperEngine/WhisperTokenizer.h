#pragma once
// Reads a Whisper model's tokenizer file (the byte-level BPE "tokenizer.json") far enough to
// turn generated token ids back into text, and finds the special tokens by name. Immutable
// after loading; thread-safe.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tovik {

class WhisperTokenizer {
 public:
  // The largest tokenizer file read.
  static constexpr uintmax_t kMaxFileBytes = 32u << 20;

  // Reads the file. Errors (a sentence for the log): missing or too large, not JSON, no
  // vocabulary, or one of the three special tokens missing.
  [[nodiscard]] static std::expected<WhisperTokenizer, std::string> load(const std::filesystem::path& file);
  [[nodiscard]] static std::expected<WhisperTokenizer, std::string> parse(std::string_view json);

  int64_t startOfTranscript() const { return m_start; }
  int64_t noTimestamps() const { return m_noTimestamps; }
  int64_t endOfText() const { return m_end; }
  // Whether the id is one of the added (special) tokens.
  bool isSpecial(int64_t id) const { return m_special.contains(id); }
  const std::unordered_set<int64_t>& specialIds() const { return m_special; }
  // The id of a plain vocabulary entry, or -1.
  int64_t idOf(std::string_view token) const;

  // The text of the ids, special tokens left out. Bytes that do not form valid UTF-8 become
  // U+FFFD.
  std::string decode(std::span<const int64_t> ids) const;

 private:
  std::unordered_map<int64_t, std::string> m_tokens;  // id -> the token's bytes
  std::unordered_map<std::string, int64_t> m_ids;     // vocabulary entry -> id
  std::unordered_set<int64_t> m_special;
  int64_t m_start = -1;
  int64_t m_noTimestamps = -1;
  int64_t m_end = -1;
};

}  // namespace tovik
