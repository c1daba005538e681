/*
 * Turns a ticket description, markdown mixed with tags and entities, into a list of typed blocks.
 * blocks() feeds a BlockWriter line by line; the writer gathers paragraph lines, table rows or
 * fenced code until a line of another sort closes them, and finish() flushes what is still open.
 * Text outside code fences passes through clean(), which strips markup and decodes entities. The
 * compiled ICU patterns are shared by all calls, while each call has its own writer.
 */
#include "TovikKit/connections/TicketText.h"

#include <memory>
#include <optional>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "AssistantCore/Text.h"
#include "TovikKit/session/ChatText.h"

namespace tovik::TicketText {

namespace {

std::string toUTF8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// A compiled pattern shared by every call; ICU patterns are immutable once compiled.
class Pattern {
 public:
  // A pattern that fails to compile is left null. replaceAll() then returns its input unchanged
  // and the two matching methods report no match, so callers need no error handling.
  Pattern(const char* pattern, uint32_t flags) {
    UErrorCode status = U_ZERO_ERROR;
    m_pattern.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), flags, status));
    if (U_FAILURE(status)) m_pattern.reset();
  }

  // In the replacement, $1 stands for the first captured group. Any ICU error gives back the
  // original text.
  std::string replaceAll(const std::string& text, const char* replacement) const {
    if (!m_pattern) return text;
    UErrorCode status = U_ZERO_ERROR;
    // The matcher reads the input in place: it must outlive the matcher.
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
    std::unique_ptr<icu::RegexMatcher> matcher(m_pattern->matcher(input, status));
    if (U_FAILURE(status)) return text;
    icu::UnicodeString result = matcher->replaceAll(icu::UnicodeString::fromUTF8(replacement), status);
    return U_FAILURE(status) ? text : toUTF8(result);
  }

  // The rest of the text after a match at its start, or none.
  std::optional<std::string> restAfterPrefix(const std::string& text) const {
    if (!m_pattern) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
    std::unique_ptr<icu::RegexMatcher> matcher(m_pattern->matcher(input, status));
    // lookingAt() anchors the match at the start but not at the end: "## Setup" matches the
    // heading pattern up to 3, which leaves "Setup".
    if (U_FAILURE(status) || !matcher->lookingAt(status) || U_FAILURE(status)) return std::nullopt;
    // The offset counts UTF-16 units, so the rest is cut from the ICU string and not from the
    // UTF-8 one.
    const int32_t end = matcher->end(status);
    return toUTF8(input.tempSubString(end));
  }

  bool matchesWhole(const std::string& text) const {
    if (!m_pattern) return false;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
    std::unique_ptr<icu::RegexMatcher> matcher(m_pattern->matcher(input, status));
    return U_SUCCESS(status) && matcher->matches(status) && U_SUCCESS(status);
  }

 private:
  std::unique_ptr<icu::RegexPattern> m_pattern;
};

// The index is the position in the table and is not checked. Callers use literal numbers, so a new
// pattern belongs at the end, or every later number must change with it. The table is built on the
// first call, and C++ makes that initialisation thread-safe.
const Pattern& pattern(int which) {
  static const Pattern patterns[] = {
      Pattern(R"(!\[([^\]]*)\]\([^)\s]*\))", UREGEX_CASE_INSENSITIVE),         // 0 image
      Pattern(R"(<custom[^>]*>(.*?)</custom>)", UREGEX_CASE_INSENSITIVE),       // 1 lozenge
      // Not a control character's shown code ("<U+202E>"): that is the text itself.
      Pattern(R"(</?(?!U\+[0-9A-F]{4}>)[a-z][^>]*>)", UREGEX_CASE_INSENSITIVE),  // 2 tag
      Pattern(R"([ \t]{2,})", UREGEX_CASE_INSENSITIVE),                          // 3 blanks
      Pattern(R"(^<custom[^>]*data-type="status"[^>]*>.*</custom>$)", 0),        // 4 status cell
      Pattern(R"(^([-*_])\1{2,}$)", 0),                                          // 5 rule
      Pattern(R"(^#{1,6}\s+)", 0),                                               // 6 heading
      Pattern(R"(^[-*+]\s+)", 0),                                                // 7 bullet
      Pattern(R"(^\d+[.)]\s+)", 0),                                              // 8 numbered
      Pattern(R"(^:?-{2,}:?$)", 0),                                              // 9 separator
  };
  return patterns[which];
}

// Searching resumes after the inserted text, so a replacement is not scanned again. The text to
// find must not be empty, or the loop would not end.
std::string replaced(std::string text, std::string_view find, std::string_view with) {
  size_t at = 0;
  while ((at = text.find(find, at)) != std::string::npos) {
    text.replace(at, find.size(), with);
    at += with.size();
  }
  return text;
}

std::vector<TicketCell> cells(const std::string& line) {
  // Escaped pipes are hidden behind a control character while the line is split, then restored as
  // plain pipes. So "| a \| b | c |" gives two cells, "a | b" and "c".
  const std::string masked = replaced(line, "\\|", "\x01");
  std::vector<std::string> pieces = text::split(masked, '|');
  for (std::string& piece : pieces) piece = replaced(piece, "\x01", "|");
  // The outer pipes leave a blank piece at each end. At most one is dropped per side.
  if (!pieces.empty() && text::trimSpacesAndTabs(pieces.front()).empty()) pieces.erase(pieces.begin());
  if (!pieces.empty() && text::trimSpacesAndTabs(pieces.back()).empty()) pieces.pop_back();
  std::vector<TicketCell> row;
  for (const std::string& piece : pieces) {
    const std::string trimmed = text::trimSpacesAndTabs(piece);
    // The status test needs the raw cell, because clean() removes the very tag it looks for.
    row.push_back({clean(trimmed), pattern(4).matchesWhole(trimmed)});
  }
  return row;
}

// Each cell must be two or more dashes with an optional colon at either end, such as ":--". A row
// without cells does not count.
bool isSeparatorRow(const std::vector<TicketCell>& row) {
  if (row.empty()) return false;
  for (const TicketCell& cell : row) {
    if (!pattern(9).matchesWhole(cell.text)) return false;
  }
  return true;
}

// At most one of the pending paragraph, table and code fence is open at a time: each kind of line
// closes the others before it starts its own. That keeps the blocks in source order.
class BlockWriter {
 public:
  void line(const std::string& line) {
    const std::string trimmed = text::trimSpacesAndTabs(line);
    // Whatever follows the backquotes on a fence line, such as a language name, is dropped.
    if (text::startsWith(trimmed, "```")) {
      if (!m_code) {
        closeParagraph();
        m_code.emplace();
        closeTable();
      } else {
        emit(TicketBlock::Kind::code, text::join(*m_code, "\n"));
        m_code.reset();
      }
      return;
    }
    if (m_code) {
      // The untrimmed line is kept so that code retains its indentation. This check precedes the
      // ones below, so a pipe or hash sign inside a fence starts no table or heading.
      m_code->push_back(line);
      return;
    }
    if (text::startsWith(trimmed, "|")) {
      closeParagraph();
      m_rows.push_back(cells(trimmed));
      return;
    }
    closeTable();
    // A rule acts like a blank line: it ends the paragraph and leaves no block of its own.
    if (trimmed.empty() || pattern(5).matchesWhole(trimmed)) {
      closeParagraph();
    } else if (auto rest = pattern(6).restAfterPrefix(trimmed)) {
      closeParagraph();
      emit(TicketBlock::Kind::heading, clean(*rest));
    } else if (auto bullet = pattern(7).restAfterPrefix(trimmed)) {
      closeParagraph();
      add(clean(*bullet), false);
    } else if (auto numbered = pattern(8).restAfterPrefix(trimmed)) {
      closeParagraph();
      add(clean(*numbered), true);
    } else {
      m_paragraph.push_back(clean(trimmed));
    }
  }

  // Call this once, last: it moves the blocks out of the writer.
  std::vector<TicketBlock> finish() {
    // An unclosed fence runs to the end of the text.
    if (m_code) emit(TicketBlock::Kind::code, text::join(*m_code, "\n"));
    m_code.reset();
    closeParagraph();
    closeTable();
    return std::move(m_blocks);
  }

 private:
  void emit(TicketBlock::Kind kind, std::string text) {
    TicketBlock block;
    block.kind = kind;
    block.text = std::move(text);
    m_blocks.push_back(std::move(block));
  }

  void closeParagraph() {
    if (m_paragraph.empty()) return;
    emit(TicketBlock::Kind::paragraph, text::join(m_paragraph, "\n"));
    m_paragraph.clear();
  }

  void add(std::string item, bool numbered) {
    const TicketBlock::Kind kind = numbered ? TicketBlock::Kind::numbered : TicketBlock::Kind::bullets;
    // An item joins the last block if that is a list of the same kind. Blank lines emit nothing,
    // so "- a", a blank line and "- b" make one list of two. Callers close the paragraph first, so
    // text between items does split the list.
    if (!m_blocks.empty() && m_blocks.back().kind == kind) {
      m_blocks.back().items.push_back(std::move(item));
      return;
    }
    TicketBlock block;
    block.kind = kind;
    block.items.push_back(std::move(item));
    m_blocks.push_back(std::move(block));
  }

  void closeTable() {
    if (m_rows.empty()) return;
    TicketBlock table;
    table.kind = TicketBlock::Kind::table;
    // A separator as the second row makes the first the header, and the body starts at the third.
    // Otherwise there is no header, and separator rows are left out.
    if (m_rows.size() >= 2 && isSeparatorRow(m_rows[1])) {
      table.header = m_rows[0];
      table.rows.assign(m_rows.begin() + 2, m_rows.end());
    } else {
      for (auto& row : m_rows) {
        if (!isSeparatorRow(row)) table.rows.push_back(row);
      }
    }
    m_blocks.push_back(std::move(table));
    m_rows.clear();
  }

  std::vector<TicketBlock> m_blocks;
  std::vector<std::string> m_paragraph;
  std::vector<std::vector<TicketCell>> m_rows;
  std::optional<std::vector<std::string>> m_code;  // set while inside a fence
};

}  // namespace

std::string clean(std::string_view input) {
  std::string text(input);
  // Images go first, while their brackets are intact: "![x](y.png)" becomes "[image: x]".
  text = pattern(0).replaceAll(text, "[image: $1]");
  text = pattern(1).replaceAll(text, "$1");
  text = pattern(2).replaceAll(text, "");
  // Tags go before entities are decoded, and "&amp;" goes last, so escaped markup stays visible.
  for (const auto& [entity, with] : {std::pair{"&nbsp;", " "}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""},
                                    {"&#39;", "'"}, {"&amp;", "&"}}) {
    text = replaced(text, entity, with);
  }
  text = MarkdownBlocks::visibleLinks(text);
  // Runs of blanks are merged after decoding, so the spaces made from non-breaking-space entities
  // are merged too.
  text = pattern(3).replaceAll(text, " ");
  return text::trimSpacesAndTabs(text);
}

// Empty text gives no blocks.
std::vector<TicketBlock> blocks(std::string_view text) {
  BlockWriter writer;
  for (const std::string& line : text::split(text, '\n')) writer.line(line);
  return writer.finish();
}

}  // namespace tovik::TicketText
