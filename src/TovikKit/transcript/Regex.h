#pragma once
// A compiled ICU regular expression run over UTF-8 text, with every position given back
// as a byte offset into that text. Internal to the transcript library.
// Thread-safe: a Regex is immutable after construction; each search makes its own matcher.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace tovik::transcript_detail {

// A half-open byte range [start, start + length).
struct ByteRange {
  size_t start = 0;
  size_t length = 0;
  size_t end() const { return start + length; }
  bool operator==(const ByteRange&) const = default;
};

class Regex {
 public:
  struct Match {
    ByteRange whole;
    // One entry per capture group (group 1 first); none when the group took no part.
    std::vector<std::optional<ByteRange>> groups;
  };

  // Compiles `pattern` (ICU syntax). A pattern that does not compile matches nothing.
  explicit Regex(std::string_view pattern, bool caseInsensitive = false);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  bool valid() const { return m_pattern != nullptr; }
  // Every match from left to right, non-overlapping, as ICU finds them.
  std::vector<Match> findAll(std::string_view text) const;
  // Every match inside each of `within` (in text order, not overlapping), each stretch read as
  // if it were the whole text: nothing around it is seen.
  std::vector<Match> findAll(std::string_view text, const std::vector<ByteRange>& within) const;
  // True when the pattern matches the whole text; the groups of that match in `match`.
  bool matchesWhole(std::string_view text, Match* match = nullptr) const;

 private:
  std::unique_ptr<icu::RegexPattern> m_pattern;
};

}  // namespace tovik::transcript_detail
