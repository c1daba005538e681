#include "TovikKit/transcript/ReplyContent.h"

#include <md4c.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>

#include "AssistantCore/OutsideText.h"
#include "AssistantCore/Text.h"
#include "TovikKit/transcript/LinkSpanCache.h"
#include "TovikKit/transcript/ReplyUsed.h"

namespace tovik::ReplyContent {

namespace {

// Appends text to runs, joining it to the last run when the marks agree.
void append(Runs& runs, std::string_view text, unsigned style) {
  if (text.empty()) return;
  if (!runs.empty() && runs.back().style == style && runs.back().link.empty()) {
    runs.back().text.append(text);
  } else {
    runs.push_back(Run{std::string(text), style, {}});
  }
}

void appendCodePoint(std::string& out, uint32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  char bytes[U8_MAX_LENGTH];
  int32_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(cp));
  out.append(bytes, static_cast<size_t>(length));
}

// An entity as md4c hands it over ("&amp;", "&#35;", "&#x23;"); unknown names stay as typed.
std::string entity(std::string_view e) {
  static constexpr std::pair<std::string_view, std::string_view> named[] = {
      {"&amp;", "&"},   {"&lt;", "<"},        {"&gt;", ">"},      {"&quot;", "\""}, {"&apos;", "'"},
      {"&nbsp;", "\u00A0"}, {"&copy;", "\u00A9"}, {"&mdash;", "\u2014"}, {"&ndash;", "\u2013"},
      {"&hellip;", "\u2026"},
  };
  for (const auto& [name, value] : named) {
    if (e == name) return std::string(value);
  }
  if (e.size() > 3 && e.starts_with("&#") && e.ends_with(";")) {
    std::string_view digits = e.substr(2, e.size() - 3);
    int base = 10;
    if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
      base = 16;
      digits.remove_prefix(1);
    }
    uint32_t cp = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, base);
    if (ec == std::errc() && end == digits.data() + digits.size()) {
      std::string out;
      appendCodePoint(out, cp);
      return out;
    }
  }
  return std::string(e);
}

std::string attributeText(const MD_ATTRIBUTE& attribute) {
  std::string out;
  if (!attribute.text) return out;
  for (unsigned i = 0; attribute.substr_offsets && attribute.substr_offsets[i] < attribute.size; ++i) {
    const std::string_view piece(attribute.text + attribute.substr_offsets[i],
                                 attribute.substr_offsets[i + 1] - attribute.substr_offsets[i]);
    out += attribute.substr_types[i] == MD_TEXT_ENTITY ? entity(piece) : std::string(piece);
  }
  return out;
}

// Builds pieces from md4c's callbacks.
class Reader {
 public:
  std::vector<Piece> pieces;

  int enterBlock(MD_BLOCKTYPE type, void* detail) {
    switch (type) {
      case MD_BLOCK_UL:
        m_lists.push_back(List{false, 0});
        break;
      case MD_BLOCK_OL:
        m_lists.push_back(List{true, static_cast<int64_t>(static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start)});
        break;
      case MD_BLOCK_LI: {
        List& list = m_lists.empty() ? m_lists.emplace_back() : m_lists.back();
        Paragraph item;
        item.kind = list.numbered ? Paragraph::Kind::numbered : Paragraph::Kind::bullet;
        item.level = static_cast<int>(m_lists.size());
        // Only numbered items show a number.
        item.number = list.numbered ? list.next++ : 0;
        startParagraph(std::move(item));
        m_freshItem = true;
        break;
      }
      case MD_BLOCK_QUOTE:
        ++m_quotes;
        break;
      case MD_BLOCK_H:
        startParagraph(Paragraph{Paragraph::Kind::heading, static_cast<int>(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level), 0, {}});
        break;
      case MD_BLOCK_CODE:
        startParagraph(Paragraph{Paragraph::Kind::code, depth(), 0, {}});
        m_inCode = true;
        break;
      case MD_BLOCK_HR:
        startParagraph(Paragraph{Paragraph::Kind::rule, 0, 0, {}});
        break;
      case MD_BLOCK_P:
        // The first paragraph of a list item is the item's own text.
        if (!m_freshItem) startParagraph(Paragraph{m_quotes > 0 ? Paragraph::Kind::quote : Paragraph::Kind::text, depth(), 0, {}});
        m_freshItem = false;
        break;
      case MD_BLOCK_TABLE:
        pieces.emplace_back(Table{});
        m_table = static_cast<int>(pieces.size()) - 1;
        m_paragraph = -1;
        break;
      case MD_BLOCK_TR:
        if (auto* table = currentTable()) table->rows.emplace_back();
        break;
      case MD_BLOCK_TH:
      case MD_BLOCK_TD:
        if (auto* table = currentTable(); table && !table->rows.empty()) {
          table->rows.back().emplace_back();
          if (type == MD_BLOCK_TH && table->rows.size() == 1) {
            const auto align = static_cast<MD_BLOCK_TD_DETAIL*>(detail)->align;
            table->align.push_back(align == MD_ALIGN_LEFT     ? Table::Align::left
                                   : align == MD_ALIGN_CENTER ? Table::Align::center
                                   : align == MD_ALIGN_RIGHT  ? Table::Align::right
                                                              : Table::Align::normal);
          }
        }
        break;
      default:
        break;
    }
    return 0;
  }

  int leaveBlock(MD_BLOCKTYPE type) {
    switch (type) {
      case MD_BLOCK_UL:
      case MD_BLOCK_OL:
        if (!m_lists.empty()) m_lists.pop_back();
        break;
      case MD_BLOCK_LI:
        m_freshItem = false;
        break;
      case MD_BLOCK_QUOTE:
        --m_quotes;
        break;
      case MD_BLOCK_CODE:
        m_inCode = false;
        // md4c ends a code block with its last line break.
        if (auto* p = currentParagraph(); p && !p->runs.empty() && p->runs.back().text.ends_with('\n')) {
          p->runs.back().text.pop_back();
        }
        break;
      case MD_BLOCK_TABLE:
        m_table = -1;
        break;
      default:
        break;
    }
    return 0;
  }

  int enterSpan(MD_SPANTYPE type, void* detail) {
    switch (type) {
      case MD_SPAN_EM:
        m_style.push_back(m_style.back() | emphasis);
        break;
      case MD_SPAN_STRONG:
        m_style.push_back(m_style.back() | strong);
        break;
      case MD_SPAN_CODE:
        m_style.push_back(m_style.back() | code);
        break;
      case MD_SPAN_DEL:
        m_style.push_back(m_style.back() | strikethrough);
        break;
      case MD_SPAN_A:
      case MD_SPAN_IMG: {
        const MD_ATTRIBUTE& target =
            type == MD_SPAN_A ? static_cast<MD_SPAN_A_DETAIL*>(detail)->href : static_cast<MD_SPAN_IMG_DETAIL*>(detail)->src;
        Runs* runs = target_();
        Label label{attributeText(target), 0, 0};
        if (runs && !runs->empty()) {
          label.run = runs->size() - 1;
          label.offset = runs->back().text.size();
        }
        m_labels.push_back(std::move(label));
        m_style.push_back(m_style.back());
        break;
      }
      default:
        m_style.push_back(m_style.back());
        break;
    }
    return 0;
  }

  int leaveSpan(MD_SPANTYPE type) {
    if (m_style.size() > 1) m_style.pop_back();
    if ((type == MD_SPAN_A || type == MD_SPAN_IMG) && !m_labels.empty()) {
      Label label = std::move(m_labels.back());
      m_labels.pop_back();
      // The address is never hidden behind a label.
      if (Runs* runs = target_()) {
        // Only the label's own text, so many links in one paragraph stay linear.
        std::string shown;
        for (size_t i = label.run; i < runs->size(); ++i) {
          const std::string& text = (*runs)[i].text;
          shown += std::string_view(text).substr(i == label.run ? std::min(label.offset, text.size()) : 0);
        }
        if (shown != label.address && !label.address.empty()) {
          append(*runs, shown.empty() ? label.address : " (" + label.address + ")", m_style.back());
        }
      }
    }
    return 0;
  }

  int text(MD_TEXTTYPE type, std::string_view s) {
    Runs* runs = target_();
    if (!runs) {
      // Loose text outside any block: give it a paragraph of its own.
      startParagraph(Paragraph{});
      runs = target_();
    }
    switch (type) {
      case MD_TEXT_NULLCHAR:
        append(*runs, "\uFFFD", m_style.back());
        break;
      case MD_TEXT_BR:
      case MD_TEXT_SOFTBR:
        append(*runs, "\n", m_style.back());
        break;
      case MD_TEXT_ENTITY:
        append(*runs, entity(s), m_style.back());
        break;
      default:
        append(*runs, s, m_inCode ? plain : m_style.back());
        break;
    }
    return 0;
  }

 private:
  struct List {
    bool numbered = false;
    int64_t next = 0;
  };
  struct Label {
    std::string address;
    // Where the label began in the target's runs: the run then last, and its length then.
    size_t run = 0;
    size_t offset = 0;
  };

  int depth() const { return static_cast<int>(m_lists.size()); }

  void startParagraph(Paragraph p) {
    if (m_quotes > 0 && p.kind == Paragraph::Kind::text) p.kind = Paragraph::Kind::quote;
    pieces.emplace_back(std::move(p));
    m_paragraph = static_cast<int>(pieces.size()) - 1;
  }

  Paragraph* currentParagraph() {
    return m_paragraph < 0 ? nullptr : std::get_if<Paragraph>(&pieces[static_cast<size_t>(m_paragraph)]);
  }
  Table* currentTable() { return m_table < 0 ? nullptr : std::get_if<Table>(&pieces[static_cast<size_t>(m_table)]); }

  // Where text goes now: the open table cell, else the open paragraph.
  Runs* target_() {
    if (Table* table = currentTable()) {
      if (table->rows.empty() || table->rows.back().empty()) return nullptr;
      return &table->rows.back().back();
    }
    Paragraph* p = currentParagraph();
    return p ? &p->runs : nullptr;
  }

  std::vector<List> m_lists;
  std::vector<unsigned> m_style{plain};
  std::vector<Label> m_labels;
  int m_quotes = 0;
  int m_paragraph = -1;
  int m_table = -1;
  bool m_freshItem = false;
  bool m_inCode = false;
};

std::vector<Piece> plainPieces(std::string_view text) {
  Paragraph p;
  append(p.runs, text, plain);
  return {Piece(std::move(p))};
}

}  // namespace

std::vector<RawBlock> fenced(std::string_view text) {
  std::vector<RawBlock> blocks;
  Block::Kind kind = Block::Kind::prose;
  // A block's lines, joined, are one stretch of the text: where it begins and ends. Read in
  // place and copied once: a long reply is read at every streamed piece.
  size_t from = 0;
  size_t to = 0;
  bool any = false;
  auto flush = [&] {
    std::string_view body = any ? text.substr(from, to - from) : std::string_view();
    if (kind == Block::Kind::prose) body = text::trimmedWhitespace(body);
    if (!text::isBlank(body)) blocks.push_back(RawBlock{kind, std::string(body)});
    any = false;
  };
  for (size_t start = 0; start <= text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    const size_t first = line.find_first_not_of(" \t");
    const std::string_view rest = first == std::string_view::npos ? std::string_view() : line.substr(first);
    // A backtick after the fence's own makes the line a code span ("```ls``` lists"), not a
    // fence: read as one, its words were dropped and the text after it turned to code.
    if (rest.starts_with("```") &&
        rest.find('`', std::min(rest.find_first_not_of('`'), rest.size())) == std::string_view::npos) {
      flush();
      kind = kind == Block::Kind::prose ? Block::Kind::code : Block::Kind::prose;
    } else {
      if (!any) from = start;
      to = end;
      any = true;
    }
    start = end + 1;
  }
  flush();
  return blocks;
}

std::vector<Piece> markdown(std::string_view prose) {
  MD_PARSER parser{};
  parser.abi_version = 0;
  parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_NOHTML | MD_FLAG_NOINDENTEDCODEBLOCKS;
  parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* self) {
    return static_cast<Reader*>(self)->enterBlock(type, detail);
  };
  parser.leave_block = [](MD_BLOCKTYPE type, void*, void* self) { return static_cast<Reader*>(self)->leaveBlock(type); };
  parser.enter_span = [](MD_SPANTYPE type, void* detail, void* self) {
    return static_cast<Reader*>(self)->enterSpan(type, detail);
  };
  parser.leave_span = [](MD_SPANTYPE type, void*, void* self) { return static_cast<Reader*>(self)->leaveSpan(type); };
  parser.text = [](MD_TEXTTYPE type, const MD_CHAR* s, MD_SIZE size, void* self) {
    return static_cast<Reader*>(self)->text(type, std::string_view(s, size));
  };
  Reader reader;
  if (prose.size() > UINT32_MAX ||
      md_parse(prose.data(), static_cast<MD_SIZE>(prose.size()), &parser, &reader) != 0) {
    return plainPieces(prose);
  }
  return std::move(reader.pieces);
}

std::string textOf(const Runs& runs) {
  std::string out;
  for (const Run& run : runs) out += run.text;
  return out;
}

Runs linked(const Runs& runs, const LinkContext& context) {
  const std::string whole = textOf(runs);
  const auto spans = context.kept ? context.kept->linked(whole, context.tickets, context.roots, context.home, context.exists)
                                  : ChatLinks::linked(whole, context.tickets, context.roots, context.home, context.exists);
  if (spans.empty()) return runs;
  // Spans come in text order without overlaps, so runs and spans are walked once together.
  Runs out;
  size_t next = 0;    // the first span that ends after `at`
  size_t offset = 0;  // start of the current run in `whole`
  for (const Run& run : runs) {
    const size_t end = offset + run.text.size();
    size_t at = offset;
    while (at < end) {
      while (next < spans.size() && spans[next].bytes.end() <= at) ++next;
      std::string address;
      size_t stop = end;
      if (next < spans.size()) {
        const auto& span = spans[next];
        if (span.bytes.start <= at) {
          address = span.address;
          stop = std::min(end, span.bytes.end());
        } else {
          stop = std::min(end, span.bytes.start);
        }
      }
      out.push_back(Run{run.text.substr(at - offset, stop - at), run.style, address});
      at = stop;
    }
    offset = end;
  }
  return out;
}

void link(std::vector<Piece>& pieces, const LinkContext& context) {
  for (Piece& piece : pieces) {
    if (auto* p = std::get_if<Paragraph>(&piece)) {
      p->runs = linked(p->runs, context);
    } else if (auto* table = std::get_if<Table>(&piece)) {
      for (auto& row : table->rows) {
        for (Runs& cell : row) cell = linked(cell, context);
      }
    }
  }
}

namespace {

Block buildBlock(const RawBlock& raw, const LinkContext& context) {
  Block block;
  block.kind = raw.kind;
  block.pieces = raw.kind == Block::Kind::code ? plainPieces(raw.text) : markdown(raw.text);
  link(block.pieces, context);
  return block;
}

// A line that may open a list item: a bullet, or up to nine digits and "." or ")", then a
// space, a tab or the end.
bool opensListItem(std::string_view line) {
  size_t marker = 0;
  if (!line.empty() && (line[0] == '-' || line[0] == '*' || line[0] == '+')) {
    marker = 1;
  } else {
    while (marker < line.size() && marker < 10 && line[marker] >= '0' && line[marker] <= '9') ++marker;
    if (marker == 0 || marker > 9 || marker >= line.size() || (line[marker] != '.' && line[marker] != ')')) return false;
    ++marker;
  }
  return marker == line.size() || line[marker] == ' ' || line[marker] == '\t';
}

// A line that opens a list item at the margin: a bullet, or up to nine digits and "." or
// ")"; whether words follow the mark.
struct ListItem {
  bool bullet = false;
  char delimiter = 0;
  int64_t number = 0;
  bool words = false;
  // Where the item's text begins: lines indented this far belong to it.
  size_t inside = 0;
};
std::optional<ListItem> listItem(std::string_view line) {
  if (!opensListItem(line)) return std::nullopt;
  ListItem item;
  size_t marker = 1;
  if (line[0] == '-' || line[0] == '*' || line[0] == '+') {
    item.bullet = true;
  } else {
    marker = line.find_first_of(".)");
    item.delimiter = line[marker];
    std::from_chars(line.data(), line.data() + marker, item.number);
    ++marker;
  }
  const size_t text = line.find_first_not_of(" \t\r", marker);
  item.words = text != std::string_view::npos;
  item.inside = item.words && text - marker <= 4 ? text : marker + 1;
  return item;
}

bool isBlankLine(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

std::vector<Piece> read(std::string_view prose, const LinkContext& context) {
  std::vector<Piece> pieces = markdown(prose);
  link(pieces, context);
  return pieces;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

// The last run of spaces and tabs inside a line with other characters on both sides, as
// [start, end); reading apart there, each side alone starts and ends where it would inside
// the line (markdown trims spaces at a paragraph's ends, so they are put back between).
std::optional<std::pair<size_t, size_t>> lastCut(std::string_view text) {
  size_t i = text.size();
  while (i > 1) {
    --i;
    if (isBlank(text[i]) || !isSpaceOrTab(text[i - 1])) continue;
    size_t start = i - 1;
    while (start > 0 && isSpaceOrTab(text[start - 1])) --start;
    // Nor after what may open a block ("> ", "# ", "- ", "1. "): read alone, it is text.
    const size_t line = text.rfind('\n', start - 1) + 1;
    const size_t word = text.find_first_not_of(" \t", line);
    const bool marker = word < start && text.substr(word, start - word).find_first_not_of(">#-*+=0123456789.)") == std::string_view::npos;
    if (start > 0 && !isBlank(text[start - 1]) && !marker) return std::pair{start, i};
    i = start;
  }
  return std::nullopt;
}

// A paragraph of plain text outside lists and quotes: the only piece two stretches of one
// line can share.
bool plainParagraph(const Piece& piece) {
  const auto* p = std::get_if<Paragraph>(&piece);
  return p && p->kind == Paragraph::Kind::text && p->level == 0;
}

// Whether a bracket of the source may still become a link's: one is left unclosed, a link's
// address after one is not closed yet, or code spans or angle brackets could hide one from
// this count.
bool bracketOpen(std::string_view source) {
  if (source.find_first_of("`<") != std::string_view::npos) return true;
  size_t depth = 0;
  size_t address = 0;  // parentheses open after "]("
  for (size_t i = 0; i < source.size(); ++i) {
    const char c = source[i];
    if (c == '\\') {
      ++i;
    } else if (address > 0) {
      address += c == '(' ? 1 : 0;
      address -= c == ')' ? 1 : 0;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      depth -= depth > 0 ? 1 : 0;
      if (i + 1 < source.size() && source[i + 1] == '(') {
        address = 1;
        ++i;
      }
    }
  }
  return depth > 0 || address > 0;
}

// The marks a stretch leaves open: delimiters shown as text outside code (they found no
// partner) that the source has in a place where they could open a span. Code spans are
// counted open whenever a backtick shows, links whenever a bracket shows that may still open one.
std::string openMarks(std::string_view source, const std::vector<Piece>& pieces) {
  std::string shown;
  for (const Piece& piece : pieces) {
    const auto* p = std::get_if<Paragraph>(&piece);
    if (!p) {
      shown = "*_~`[";
      break;
    }
    for (const Run& run : p->runs) {
      if (run.style & code) continue;
      for (const char c : std::string_view("*_~`[")) {
        if (shown.find(c) == std::string::npos && run.text.find(c) != std::string::npos) shown += c;
      }
    }
  }
  std::string open;
  for (const char c : shown) {
    if (c == '`' || (c == '[' && bracketOpen(source))) {
      open += c;
      continue;
    }
    if (c == '[') continue;
    for (size_t i = 0; i < source.size(); ++i) {
      if (source[i] != c || (i > 0 && source[i - 1] == c)) continue;
      size_t end = i;
      while (end < source.size() && source[end] == c) ++end;
      if (end == source.size() || isBlank(source[end])) continue;
      // An underscore inside a word opens nothing.
      const unsigned char before = i > 0 ? static_cast<unsigned char>(source[i - 1]) : 0;
      if (c == '_' && before < 0x80 && std::isalnum(before)) continue;
      open += c;
      break;
    }
  }
  return open;
}

// Whether later text could close one of the open marks: a delimiter right after a character
// that is no white space, a backtick, or anything at all after an open bracket.
bool closes(std::string_view later, std::string_view open) {
  for (const char c : open) {
    if (c == '[') return true;
    if (c == '`') {
      if (later.find('`') != std::string_view::npos) return true;
      continue;
    }
    for (size_t i = later.find(c); i != std::string_view::npos; i = later.find(c, i + 1)) {
      if (i > 0 && !isBlank(later[i - 1])) return true;
    }
  }
  return false;
}

void appendRun(Runs& runs, Run run) {
  if (!runs.empty() && runs.back().style == run.style && runs.back().link.empty() && run.link.empty()) {
    runs.back().text += run.text;
  } else {
    runs.push_back(std::move(run));
  }
}

// Continues the last paragraph of `into` with the first of `more` and adds the rest.
// Requires: both are plain paragraphs.
void join(std::vector<Piece>& into, std::vector<Piece> more) {
  Runs& last = std::get<Paragraph>(into.back()).runs;
  for (Run& run : std::get<Paragraph>(more.front()).runs) appendRun(last, std::move(run));
  into.insert(into.end(), std::make_move_iterator(more.begin() + 1), std::make_move_iterator(more.end()));
}

// Notes where the stretches read for good end in the pieces that begin with them.
// Requires: `settled` ends in a plain paragraph with runs.
void markSettled(BuiltBlocks::Part& part, const std::vector<Piece>& settled) {
  const Runs& runs = std::get<Paragraph>(settled.back()).runs;
  part.settledPieces = settled.size();
  part.settledRuns = runs.size();
  part.settledBytes = runs.back().text.size();
}

// Whether a table may be read in the prose: a bar, and a line that is, or begins, a table's
// delimiter row ("|---|:-:"), which makes the line above its header. A bar alone is text.
bool mayHoldTable(std::string_view source) {
  if (source.find('|') == std::string_view::npos) return false;
  size_t at = 0;
  while (at < source.size()) {
    size_t end = source.find('\n', at);
    if (end == std::string_view::npos) end = source.size();
    const std::string_view line = source.substr(at, end - at);
    if (line.find('-') != std::string_view::npos && line.find_first_not_of("|-: \t\r") == std::string_view::npos) return true;
    at = end + 1;
  }
  return false;
}

// The pieces of what a part read for good, taken from its pieces (later text may have joined
// their last run).
std::vector<Piece> takeSettled(BuiltBlocks::Part& part) {
  std::vector<Piece> head = std::move(part.pieces);
  head.resize(part.settledPieces);
  Runs& runs = std::get<Paragraph>(head.back()).runs;
  runs.resize(part.settledRuns);
  runs.back().text.resize(part.settledBytes);
  return head;
}

// A part that changed while the reply streams. When it only grew, what `earlier` read for
// good stays as read, as long as the new text can close none of its open marks; of the rest,
// all but its last word is read for good when its own marks allow it.
BuiltBlocks::Part readGrowing(std::string_view source, BuiltBlocks::Part* earlier, const LinkContext& context) {
  BuiltBlocks::Part part;
  part.source = std::string(source);
  // A table or a link reference can change lines above it: such prose is read whole.
  if (mayHoldTable(source) || source.find("]:") != std::string_view::npos) {
    part.pieces = read(source, context);
    return part;
  }
  std::vector<Piece> head;
  size_t from = 0;
  if (earlier && earlier->settled > 0 && earlier->settled <= source.size() &&
      source.compare(0, earlier->settled, std::string_view(earlier->source).substr(0, earlier->settled)) == 0 &&
      !closes(source.substr(earlier->settled), earlier->open)) {
    head = takeSettled(*earlier);
    part.open = earlier->open;
    from = earlier->settled;
  }
  const std::string_view rest = source.substr(from);
  if (const auto cut = lastCut(rest)) {
    const std::string_view settling = rest.substr(0, cut->first);
    const std::string_view last = rest.substr(cut->second);
    std::vector<Piece> a = read(settling, context);
    // A list item or heading is read whole at once: its last word is not read apart.
    const bool joins = !a.empty() && plainParagraph(a.back()) && (from == 0 || plainParagraph(a.front()));
    std::vector<Piece> b = joins ? read(last, context) : std::vector<Piece>{};
    const std::string open = joins ? openMarks(settling, a) : std::string();
    if (joins && !b.empty() && plainParagraph(b.front()) && !closes(last, open)) {
      if (from == 0) {
        head = std::move(a);
      } else {
        join(head, std::move(a));
      }
      appendRun(std::get<Paragraph>(head.back()).runs, Run{std::string(rest.substr(cut->first, cut->second - cut->first)), plain, {}});
      for (const char c : open) {
        if (part.open.find(c) == std::string::npos) part.open += c;
      }
      part.settled = from + cut->second;
      markSettled(part, head);
      join(head, std::move(b));
      part.pieces = std::move(head);
      return part;
    }
  }
  // No place to settle: the rest is read whole after what stays.
  std::vector<Piece> pieces = read(rest, context);
  if (from > 0 && !pieces.empty() && plainParagraph(pieces.front())) {
    part.settled = from;
    markSettled(part, head);
    join(head, std::move(pieces));
    part.pieces = std::move(head);
    return part;
  }
  part.open.clear();
  part.pieces = from > 0 ? read(source, context) : std::move(pieces);
  return part;
}

// The parts of a prose block, reusing the parts `earlier` built from the same text (from
// `before`, whose lines `read` says how far were read in parts); returns how many pieces the
// parts it took over whole at its start hold.
size_t buildProse(const RawBlock& raw, std::string_view before, Apart& read, const LinkContext& context,
                  std::vector<BuiltBlocks::Part>& earlier, std::vector<BuiltBlocks::Part>& now) {
  // Of a block that grew at its end, the lines read before are not read again.
  const size_t common = std::string_view(raw.text).starts_with(before) ? before.size() : 0;
  if (read.at > common) read = Apart{};
  const auto parts = paragraphsApart(raw.text, read);
  // The leading parts that begin and end where they did, within the start that stayed, are
  // the same: taken over as a whole, without comparing or moving them one by one.
  size_t keep = 0;
  size_t same = 0;
  for (size_t at = 0; keep < parts.size() && keep < earlier.size(); ++keep) {
    const auto start = static_cast<size_t>(parts[keep].data() - raw.text.data());
    const size_t size = earlier[keep].source.size();
    if (start != at || parts[keep].size() != size || start + size > common) break;
    same += earlier[keep].pieces.size();
    at += size;
  }
  std::vector<BuiltBlocks::Part> rest(std::make_move_iterator(earlier.begin() + static_cast<std::ptrdiff_t>(keep)),
                                      std::make_move_iterator(earlier.end()));
  now = std::move(earlier);
  now.resize(keep);
  bool leading = true;
  for (size_t i = keep; i < parts.size(); ++i) {
    BuiltBlocks::Part* was = i - keep < rest.size() ? &rest[i - keep] : nullptr;
    BuiltBlocks::Part part;
    if (was && was->source == parts[i]) {
      part = std::move(*was);
      if (leading) same += part.pieces.size();
    } else {
      part = readGrowing(parts[i], was, context);
      leading = false;
    }
    now.push_back(std::move(part));
  }
  return same;
}

// A code block that grew at its end from `earlier` (built from `before`): the links of its
// finished lines stay, and only its lines from the last one of `before` on are linked (no
// link reaches over a line break). None when there is no finished line to keep.
std::optional<Block> grownCode(Block& earlier, std::string_view before, std::string_view now,
                               const LinkContext& context) {
  const size_t settled = before.rfind('\n') + 1;
  auto* code = earlier.pieces.size() == 1 ? std::get_if<Paragraph>(&earlier.pieces[0]) : nullptr;
  if (settled == 0 || !code || !now.starts_with(before)) return std::nullopt;
  Runs runs = std::move(code->runs);
  size_t at = 0;
  size_t kept = 0;
  while (kept < runs.size() && at + runs[kept].text.size() <= settled) at += runs[kept++].text.size();
  if (kept < runs.size() && at < settled) {
    if (!runs[kept].link.empty()) return std::nullopt;
    runs[kept].text.resize(settled - at);
    ++kept;
  }
  runs.resize(kept);
  Paragraph rest = std::get<Paragraph>(plainPieces(now.substr(settled)).front());
  for (Run& run : linked(rest.runs, context)) appendRun(runs, std::move(run));
  code->runs = std::move(runs);
  return std::move(earlier);
}

// A prose block of its parts' pieces, leaving out the first `skipped`.
Block joined(const std::vector<BuiltBlocks::Part>& parts, size_t skipped = 0) {
  Block block;
  block.kind = Block::Kind::prose;
  size_t count = 0;
  for (const auto& part : parts) count += part.pieces.size();
  block.pieces.reserve(count - std::min(count, skipped));
  for (const auto& part : parts) {
    const size_t left = std::min(skipped, part.pieces.size());
    skipped -= left;
    block.pieces.insert(block.pieces.end(), part.pieces.begin() + static_cast<std::ptrdiff_t>(left), part.pieces.end());
  }
  return block;
}

}  // namespace

namespace {

// Reads one line of prose (without its line break) beginning at `at` into `read`.
void readApart(std::string_view line, size_t at, Apart& read) {
  if (isBlankLine(line)) {
    if (++read.blanks == 2) read.starts.resize(read.kept);
    return;
  }
  const bool afterBlank = read.blanks > 0;
  const size_t indent = line[0] == '\t' ? 4 : line.find_first_not_of(' ');
  // An item indented up to three spaces is one too; only those at the margin are cut.
  const auto any = indent <= 3 ? listItem(line.substr(indent)) : std::nullopt;
  const auto item = indent == 0 ? any : std::nullopt;
  bool apart = false;
  bool ends = false;
  std::string& unsure = read.unsure;
  if (item && item->bullet) {
    // A bullet with words begins an item (or a rule) at the margin and ends every block
    // there.
    apart = item->words;
    read.list = 0;
  } else if (item && read.list == item->delimiter) {
    // An item of the open list is read as the number after the last: apart, it reads as
    // written, so it is read apart only where the two agree.
    apart = item->words && read.next == item->number;
    read.next = read.next == item->number ? std::optional(item->number + 1) : std::nullopt;
    read.inside = item->inside;
  } else if (item && item->words && (at == 0 || afterBlank || item->number == 1) &&
             unsure.find(item->delimiter) == std::string::npos) {
    read.list = item->delimiter;
    read.next = item->number + 1;
    read.inside = item->inside;
  } else {
    // Anything else may end the list or be read into a block above: the count stops
    // there, and neither list may begin again.
    if (item || indent < read.inside) {
      if (read.list != 0 && unsure.find(read.list) == std::string::npos) unsure += read.list;
      read.list = 0;
    }
    if (any && !any->bullet && unsure.find(any->delimiter) == std::string::npos) unsure += any->delimiter;
    ends = !item && indent == 0 && afterBlank;
    if (ends) unsure.clear();
  }
  if ((apart || ends) && at > 0) read.starts.push_back(at);
  if (ends) read.kept = read.starts.size();
  read.blanks = 0;
}

}  // namespace

std::vector<std::string_view> paragraphsApart(std::string_view prose) {
  Apart read;
  return paragraphsApart(prose, read);
}

std::vector<std::string_view> paragraphsApart(std::string_view prose, Apart& read) {
  if (read.at > prose.size()) read = Apart{};
  // A link reference may be used above where it is defined: such prose is read whole. What
  // was read for good holds none.
  if (prose.find("]:", read.at > 0 ? read.at - 1 : 0) != std::string_view::npos) return {prose};
  // Cuts before list items are kept only once a paragraph after a blank line has ended every
  // list: two blank lines in a row may end one (or not), and the lines after them read
  // differently with the items above than without. Until a paragraph after a blank line ends
  // every list, no item of an unsure delimiter begins one.
  for (size_t end = prose.find('\n', read.at); end != std::string_view::npos; end = prose.find('\n', read.at)) {
    readApart(prose.substr(read.at, end - read.at), read.at, read);
    read.at = end + 1;
  }
  // The last line, unfinished, is read on a copy: more may come on it.
  const Apart* done = &read;
  Apart last;
  if (read.at < prose.size()) {
    last = read;
    readApart(prose.substr(read.at), read.at, last);
    done = &last;
  }
  const std::vector<size_t>& starts = done->starts;
  std::vector<std::string_view> parts;
  parts.reserve(starts.size());
  for (size_t i = 0; i < starts.size(); ++i) {
    const size_t to = i + 1 < starts.size() ? starts[i + 1] : prose.size();
    if (to > starts[i] || parts.empty()) parts.push_back(prose.substr(starts[i], to - starts[i]));
  }
  return parts;
}

Reply build(std::string_view text, bool done, const LinkContext& context) {
  BuiltBlocks fresh;
  return build(text, done, context, fresh);
}

Reply build(std::string_view text, bool done, const LinkContext& context, BuiltBlocks& earlier) {
  return build(text, done, context, earlier, false);
}

std::string shown(std::string_view text) { return text::visibleControls(text); }

Reply build(std::string_view whole, bool done, const LinkContext& context, BuiltBlocks& earlier, bool changedOnly) {
  std::string held;
  if (text::holdsHiddenControls(whole)) held = shown(whole);
  const std::string_view text = held.empty() ? whole : std::string_view(held);
  Reply reply;
  const ReplyUsed::Split used = ReplyUsed::split(text, done);
  reply.used = used.ids;
  // A finished reply is read whole, as every other build of it is.
  if (done) earlier.files = {};
  ReplyFiles::Parsed parsed = ReplyFiles::parse(used.shown, context.home, earlier.files);
  reply.files = std::move(parsed.files);
  BuiltBlocks now;
  now.files = std::move(earlier.files);
  now.raw = fenced(parsed.text);
  now.parts.resize(now.raw.size());
  now.apart.resize(now.raw.size());
  now.same.assign(now.raw.size(), 0);
  for (size_t i = 0; i < now.raw.size(); ++i) {
    const bool known = !done && i < earlier.raw.size();
    if (known && earlier.raw[i] == now.raw[i]) {
      now.blocks.push_back(std::move(earlier.blocks[i]));
      now.parts[i] = std::move(earlier.parts[i]);
      now.apart[i] = std::move(earlier.apart[i]);
      now.same[i] = now.blocks[i].pieces.size();
      for (const auto& part : now.parts[i]) now.same[i] += part.pieces.size();
    } else if (auto code = known && now.raw[i].kind == Block::Kind::code && earlier.raw[i].kind == Block::Kind::code
                               ? grownCode(earlier.blocks[i], earlier.raw[i].text, now.raw[i].text, context)
                               : std::nullopt) {
      now.blocks.push_back(std::move(*code));
    } else if (now.raw[i].kind == Block::Kind::prose && !done) {
      std::vector<BuiltBlocks::Part> none;
      const bool grew = known && earlier.raw[i].kind == Block::Kind::prose;
      auto& before = grew ? earlier.parts[i] : none;
      if (grew) now.apart[i] = std::move(earlier.apart[i]);
      now.same[i] = buildProse(now.raw[i], grew ? std::string_view(earlier.raw[i].text) : std::string_view(),
                               now.apart[i], context, before, now.parts[i]);
      // The parts hold the pieces.
      now.blocks.push_back(Block{Block::Kind::prose, {}});
    } else {
      now.blocks.push_back(buildBlock(now.raw[i], context));
    }
  }
  reply.blocks.reserve(now.blocks.size());
  for (size_t i = 0; i < now.blocks.size(); ++i) {
    const size_t skipped = changedOnly ? now.same[i] : 0;
    if (!now.parts[i].empty()) {
      reply.blocks.push_back(joined(now.parts[i], skipped));
    } else {
      const auto& pieces = now.blocks[i].pieces;
      const auto from = pieces.begin() + static_cast<std::ptrdiff_t>(std::min(skipped, pieces.size()));
      reply.blocks.push_back(Block{now.blocks[i].kind, std::vector<Piece>(from, pieces.end())});
    }
  }
  earlier = std::move(now);
  return reply;
}

std::vector<Piece> piecesOf(const BuiltBlocks& built, size_t block) {
  if (block >= built.blocks.size()) return {};
  return built.parts[block].empty() ? built.blocks[block].pieces : joined(built.parts[block]).pieces;
}

std::optional<std::string> shownOnDisk(const std::string& path, const LinkContext& context) {
  if (path.empty() || path[0] != '/' || (context.exists && !context.exists(path))) return std::nullopt;
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  const auto kind = ChatLinks::guardedFileTest(context.roots, context.home)(real.string());
  if (kind != ChatLinks::FileKind::document) return std::nullopt;
  return real.string();
}

std::string spoken(std::string_view whole) {
  // Heard as shown.
  const std::string held = text::holdsHiddenControls(whole) ? shown(whole) : std::string();
  const std::string_view text = held.empty() ? whole : std::string_view(held);
  std::string out;
  const auto add = [&](const Runs& runs, std::string_view after) {
    for (const Run& run : runs) out += run.text;
    out += after;
  };
  for (const RawBlock& block : fenced(text)) {
    if (block.kind == Block::Kind::code) {
      out += block.text;
      out += '\n';
      continue;
    }
    for (const Piece& piece : markdown(block.text)) {
      if (const auto* paragraph = std::get_if<Paragraph>(&piece)) {
        add(paragraph->runs, "\n");
        continue;
      }
      for (const auto& row : std::get<Table>(piece).rows) {
        for (const Runs& cell : row) add(cell, ", ");
        out += '\n';
      }
    }
  }
  return out;
}

Runs plainText(std::string_view text, const LinkContext& context) {
  Runs runs;
  append(runs, text::holdsHiddenControls(text) ? std::string_view(shown(text)) : text, plain);
  return linked(runs, context);
}

bool isStreaming(const TranscriptItem& item, const std::vector<TranscriptItem>& items, bool running) {
  return running && !items.empty() && items.back().id() == item.id();
}

std::vector<MemoryItem> found(const std::vector<std::string>& ids,
                              const std::function<std::optional<MemoryItem>(const std::string&)>& lookup) {
  std::vector<MemoryItem> items;
  for (const std::string& id : ids) {
    if (items.size() >= kFoundLimit) break;
    if (auto item = lookup(id)) items.push_back(std::move(*item));
  }
  return items;
}

std::string foundKey(std::string_view reply, std::string_view item) {
  return std::string(reply) + "/" + std::string(item);
}

}  // namespace tovik::ReplyContent
