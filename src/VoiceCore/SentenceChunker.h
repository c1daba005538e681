#pragma once
// Cuts streamed reply text into speakable units (mostly sentences) as soon as each is
// complete, holding fenced code blocks back until they close. Counts user-perceived
// characters. A plain value; not thread-safe.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

class SentenceChunker {
 public:
  // Appends text and returns every complete unit, in order, trimmed of white space; units
  // that trim to nothing are left out. The rest waits for the next call.
  std::vector<std::string> add(std::string_view text);
  // The whole buffer as one last trimmed unit (nothing when it trims to empty); empties it.
  std::vector<std::string> flush();
  // Drops the buffer without giving it out.
  void clear() { m_buffer.clear(); }

 private:
  std::optional<size_t> nextUnitEnd() const;
  bool isNonTerminalPeriod(size_t i) const;
  bool fenceAt(size_t i) const;

  std::vector<std::string> m_buffer;  // user-perceived characters
};

}  // namespace tovik
