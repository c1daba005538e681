#pragma once
// Cuts streamed reply text into speakable units (mostly sentences) as soon as each is
// complete, holding fenced code blocks back until they close. Counts user-perceived
// characters. Each call costs the length of what it is given and gives out, not of what is
// held. A plain value; not thread-safe.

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
  void clear();

 private:
  size_t size() const { return m_starts.size() - m_first; }
  // The i-th held character.
  std::string_view at(size_t i) const;
  // Byte offset in m_text where the i-th held character starts (the end for i == size()).
  size_t offset(size_t i) const;
  std::optional<size_t> nextUnitEnd();
  bool isNonTerminalPeriod(size_t i) const;
  bool fenceAt(size_t i) const;
  void drop(size_t count);

  // The held text and where each of its user-perceived characters starts; the characters
  // before m_first were given out already and are let go in batches, so that cutting a unit
  // costs the unit's length and not the buffer's.
  std::string m_text;
  std::vector<size_t> m_starts;
  size_t m_first = 0;
  // Held characters before this one were looked at and decide nothing whatever follows.
  size_t m_scan = 0;
  // The start of a character whose last bytes are still to come in the next piece.
  std::string m_partial;
};

}  // namespace tovik
