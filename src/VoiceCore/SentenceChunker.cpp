#include "VoiceCore/SentenceChunker.h"

#include <array>

#include "AssistantCore/Text.h"
#include "VoiceCore/Characters.h"

namespace tovik {

namespace {

constexpr std::array<std::string_view, 8> kAbbreviations{"mr", "mrs", "ms", "dr", "e.g", "i.e", "etc", "vs"};

void appendUnit(const std::vector<std::string>& characters, size_t count, std::vector<std::string>& units) {
  std::string joined;
  for (size_t i = 0; i < count; ++i) joined += characters[i];
  std::string trimmed = text::trimWhitespace(joined);
  if (!trimmed.empty()) units.push_back(std::move(trimmed));
}

}  // namespace

bool SentenceChunker::fenceAt(size_t i) const {
  return i + 3 <= m_buffer.size() && m_buffer[i] == "`" && m_buffer[i + 1] == "`" && m_buffer[i + 2] == "`";
}

std::optional<size_t> SentenceChunker::nextUnitEnd() const {
  const size_t n = m_buffer.size();
  if (n == 0) return std::nullopt;
  if (n > 2 && fenceAt(0)) {
    for (size_t p = 3; p + 3 <= n; ++p) {
      if (fenceAt(p)) return p + 3;
    }
    return std::nullopt;
  }
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && fenceAt(i)) return i;
    const std::string& c = m_buffer[i];
    if (c == "`" && i + 2 >= n) return std::nullopt;
    if (c == "\n") return i + 1;
    if (c == "." || c == "!" || c == "?") {
      if (i + 1 == n) return std::nullopt;
      if (voicetext::isWhitespace(m_buffer[i + 1])) {
        if (c != "." || !isNonTerminalPeriod(i)) return i + 1;
      }
      continue;
    }
    if (i + 1 == n) return std::nullopt;
  }
  return std::nullopt;
}

bool SentenceChunker::isNonTerminalPeriod(size_t i) const {
  size_t start = i;
  while (start > 0 && !voicetext::isWhitespace(m_buffer[start - 1])) --start;
  std::vector<std::string> word(m_buffer.begin() + static_cast<std::ptrdiff_t>(start),
                                m_buffer.begin() + static_cast<std::ptrdiff_t>(i));
  size_t first = 0;
  while (first < word.size() && (word[first] == "(" || word[first] == "\"" || word[first] == "'")) ++first;
  if (first >= word.size()) return false;
  bool allNumbers = true;
  std::string joined;
  for (size_t k = first; k < word.size(); ++k) {
    if (!voicetext::isNumber(word[k])) allNumbers = false;
    joined += word[k];
  }
  if (allNumbers) return true;
  const std::string lower = text::lowercased(joined);
  for (auto a : kAbbreviations) {
    if (lower == a) return true;
  }
  return false;
}

std::vector<std::string> SentenceChunker::add(std::string_view text) {
  for (auto& c : text::characters(text)) m_buffer.push_back(std::move(c));
  std::vector<std::string> units;
  while (auto end = nextUnitEnd()) {
    appendUnit(m_buffer, *end, units);
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(*end));
  }
  return units;
}

std::vector<std::string> SentenceChunker::flush() {
  std::vector<std::string> units;
  appendUnit(m_buffer, m_buffer.size(), units);
  m_buffer.clear();
  return units;
}

}  // namespace tovik
