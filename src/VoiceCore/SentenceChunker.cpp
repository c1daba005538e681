/*
 * Appends incoming text to a buffer with an index of character starts, then repeatedly looks for
 * the end of the next unit, copies it out trimmed and drops it from the front. Positions passed
 * between the methods count held characters from m_first, and offset turns them into bytes. The
 * scan remembers how far it got, so text already decided isn't read again when more arrives.
 */
#include "VoiceCore/SentenceChunker.h"

#include <algorithm>
#include <array>

#include "AssistantCore/Text.h"
#include "VoiceCore/Characters.h"

namespace tovik {

namespace {

// Compared with the lowercased word before the period, so the final period is left out: "e.g." is
// looked up as "e.g".
constexpr std::array<std::string_view, 8> kAbbreviations{"mr", "mrs", "ms", "dr", "e.g", "i.e", "etc", "vs"};

}  // namespace

// The view points into m_text, so it must not be kept across an append or a drop.
std::string_view SentenceChunker::at(size_t i) const {
  const size_t begin = offset(i);
  return std::string_view(m_text).substr(begin, offset(i + 1) - begin);
}

size_t SentenceChunker::offset(size_t i) const {
  return m_first + i < m_starts.size() ? m_starts[m_first + i] : m_text.size();
}

bool SentenceChunker::fenceAt(size_t i) const {
  return i + 3 <= size() && at(i) == "`" && at(i + 1) == "`" && at(i + 2) == "`";
}

// Returns how many held characters form the next unit, or none when more text is needed to decide.
std::optional<size_t> SentenceChunker::nextUnitEnd() {
  const size_t n = size();
  if (n == 0) return std::nullopt;
  if (n > 2 && fenceAt(0)) {
    for (size_t p = std::max<size_t>(3, m_scan); p + 3 <= n; ++p) {
      if (fenceAt(p)) return p + 3;
    }
    // The last two characters may begin a closing fence that is still arriving. With n = 10,
    // starts up to 7 were tested, so the next call resumes at 8; the floor of 3 keeps the opening
    // fence from matching itself.
    m_scan = n > 5 ? n - 2 : 3;
    return std::nullopt;
  }
  for (size_t i = m_scan; i < n; ++i) {
    m_scan = i;
    // Text before a fence becomes a unit of its own, which puts the fence at position 0 for the
    // next call.
    if (i > 0 && fenceAt(i)) return i;
    const std::string_view c = at(i);
    // Too close to the end to rule out a fence; m_scan stays here so that the backtick is tested
    // again.
    if (c == "`" && i + 2 >= n) return std::nullopt;
    if (c == "\n") return i + 1;
    if (c == "." || c == "!" || c == "?") {
      // The next character decides: "3." may go on as "3.5" or end before a space.
      if (i + 1 == n) return std::nullopt;
      if (voicetext::isWhitespace(at(i + 1))) {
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
  while (start > 0 && !voicetext::isWhitespace(at(start - 1))) --start;
  // Opening brackets and quotes are skipped, so "(e.g." is still recognised.
  size_t first = start;
  while (first < i && (at(first) == "(" || at(first) == "\"" || at(first) == "'")) ++first;
  if (first >= i) return false;
  bool allNumbers = true;
  for (size_t k = first; k < i; ++k) {
    if (!voicetext::isNumber(at(k))) allNumbers = false;
  }
  // Keeps a list number with its item: "1. Open the door" isn't cut after "1.".
  if (allNumbers) return true;
  const std::string_view joined = std::string_view(m_text).substr(offset(first), offset(i) - offset(first));
  if (joined.size() > 8) return false;  // longer than any abbreviation
  const std::string lower = text::lowercased(joined);
  for (auto a : kAbbreviations) {
    if (lower == a) return true;
  }
  return false;
}

void SentenceChunker::drop(size_t count) {
  m_first += count;
  // m_scan counts from m_first, which has just moved.
  m_scan = 0;
  if (m_first == m_starts.size()) {
    clear();
  } else if (m_first > 4096 && m_first * 2 > m_starts.size()) {
    const size_t cut = m_starts[m_first];
    m_text.erase(0, cut);
    m_starts.erase(m_starts.begin(), m_starts.begin() + static_cast<std::ptrdiff_t>(m_first));
    // The starts must shift by the bytes erased to keep matching m_text.
    for (size_t& s : m_starts) s -= cut;
    m_first = 0;
  }
}

void SentenceChunker::clear() {
  m_text.clear();
  m_starts.clear();
  m_first = 0;
  m_scan = 0;
  m_partial.clear();
}

std::vector<std::string> SentenceChunker::add(std::string_view piece) {
  // A piece may end inside a character: its first bytes wait for the rest.
  std::string joined;
  std::string_view text = piece;
  if (!m_partial.empty()) {
    joined = std::move(m_partial) + std::string(piece);
    m_partial.clear();
    text = joined;
  }
  const size_t tail = text::unfinishedTail(text);
  m_partial.assign(text.substr(text.size() - tail));
  text.remove_suffix(tail);
  // ASCII without a carriage return is a character a byte: no break rules, and no string per
  // character (a reply's pieces come at the rate of the window's turns).
  const bool oneByteEach = std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\r'; });
  if (oneByteEach && !m_text.ends_with('\r')) {
    m_starts.reserve(m_starts.size() + text.size());
    // m_text grows only after this loop, so with 10 bytes held the third new one starts at 12.
    for (size_t i = 0; i < text.size(); ++i) m_starts.push_back(m_text.size() + i);
    m_text += text;
  } else {
    for (const auto& c : text::characters(text)) {
      m_starts.push_back(m_text.size());
      m_text += c;
    }
  }
  std::vector<std::string> units;
  while (auto end = nextUnitEnd()) {
    std::string trimmed = text::trimWhitespace(std::string_view(m_text).substr(offset(0), offset(*end) - offset(0)));
    if (!trimmed.empty()) units.push_back(std::move(trimmed));
    // Dropped even when it trimmed to nothing, or the loop would find the same end forever.
    drop(*end);
  }
  return units;
}

std::vector<std::string> SentenceChunker::flush() {
  if (!m_partial.empty()) {
    // Never completed: what is held is given out as it stands.
    const std::string partial = std::move(m_partial);
    m_partial.clear();
    for (const auto& c : text::characters(partial)) {
      m_starts.push_back(m_text.size());
      m_text += c;
    }
  }
  std::vector<std::string> units;
  // No search for an end here: an unclosed fence or unfinished sentence goes out whole.
  std::string trimmed = text::trimWhitespace(std::string_view(m_text).substr(offset(0)));
  if (!trimmed.empty()) units.push_back(std::move(trimmed));
  clear();
  return units;
}

}  // namespace tovik
