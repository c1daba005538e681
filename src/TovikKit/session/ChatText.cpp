/*
 * Text helpers that keep no state between calls. One describes where a tool call's address leads,
 * one cuts a reply into prose and code in a single pass over its lines, and one writes link
 * addresses out in the open. The link rewriter scans bytes and relies on linkAt() to accept or
 * refuse each opening bracket.
 */
#include "TovikKit/session/ChatText.h"

#include "AssistantCore/Text.h"
#include "Net/URLParts.h"

namespace tovik {

namespace ApprovalSummary {

std::optional<std::string> destination(const ToolCall& call) {
  const JSONValue* value = call.arguments.get("url");
  const std::string* url = value ? value->stringValue() : nullptr;
  if (!url) return std::nullopt;
  const auto address = net::URLParts::parse(*url, net::URLParts::Options::typedServer());
  if (!address || !address->host || address->host->empty()) return std::nullopt;
  // The host comes from the parsed address, but the length counts the whole argument as given,
  // including its path and query.
  return "Goes to " + *address->host + ". The address is " + std::to_string(text::characterCount(*url)) +
         " characters long.";
}

}  // namespace ApprovalSummary

namespace MarkdownBlocks {

std::vector<MarkdownBlock> split(std::string_view text) {
  std::vector<MarkdownBlock> blocks;
  std::vector<std::string> prose;
  // Holding a value means a fence is open, even before its first line has come.
  std::optional<std::vector<std::string>> code;
  auto closeProse = [&] {
    const std::string joined = text::trimWhitespace(text::join(prose, "\n"));
    if (!joined.empty()) blocks.push_back({MarkdownBlock::Kind::prose, joined});
    prose.clear();
  };
  auto closeCode = [&] {
    if (!code) return;
    const std::string joined = text::join(*code, "\n");
    // Trimming serves only the blank test. The block keeps its indentation and blank lines, unlike
    // prose, which is stored trimmed.
    if (!text::trimWhitespace(joined).empty()) blocks.push_back({MarkdownBlock::Kind::code, joined});
    code.reset();
  };
  for (const std::string& line : text::split(text, '\n')) {
    // Whatever follows the backticks goes with the line, such as a language name. Such a line also
    // closes an open fence, whatever it carries.
    if (text::trimSpacesAndTabs(line).starts_with("```")) {
      if (code) {
        closeCode();
      } else {
        closeProse();
        code.emplace();
      }
      continue;
    }
    if (code) {
      code->push_back(line);
    } else {
      prose.push_back(line);
    }
  }
  // At most one of these two adds a block, since opening a fence has already emptied the prose.
  // For "a", a fence line and "b", the prose "a" was stored at the fence and "b" is stored here as
  // code.
  closeCode();
  closeProse();
  return blocks;
}

namespace {

// Looks at the character that begins at byte `i`. The length tests keep a sequence cut off at the
// end of the text from being read past it.
bool isSpace(std::string_view text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return true;
  // No-break space and the other Unicode spaces written in UTF-8.
  if (c == 0xC2 && i + 1 < text.size()) return static_cast<unsigned char>(text[i + 1]) == 0xA0 ||
                                                static_cast<unsigned char>(text[i + 1]) == 0x85;
  if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
    const auto d = static_cast<unsigned char>(text[i + 2]);
    return (d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF;
  }
  if (c == 0xE3 && i + 2 < text.size()) return static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                                                static_cast<unsigned char>(text[i + 2]) == 0x80;
  return false;
}

// A link starting at `start` ("[" there): its label, address and end, or none.
struct Link {
  // Both views point into the scanned text and own nothing.
  std::string_view label;
  std::string_view address;
  size_t end = 0;
};

// In "[ab](cd)" with `start` 0, `i` stops at 3, `open` is 4 and `j` stops at 7, giving "ab", "cd"
// and end 8. An empty label or address is refused, as is a line break in the label or a space in
// the address. The address ends at the first ")", so "[a](b(c)d)" yields "b(c" and leaves "d)" as
// text.
std::optional<Link> linkAt(std::string_view text, size_t start) {
  size_t i = start + 1;
  while (i < text.size() && text[i] != ']' && text[i] != '\n') ++i;
  if (i == start + 1 || i + 1 >= text.size() || text[i] != ']' || text[i + 1] != '(') return std::nullopt;
  const std::string_view label = text.substr(start + 1, i - start - 1);
  const size_t open = i + 1;
  size_t j = open + 1;
  while (j < text.size() && text[j] != ')' && !isSpace(text, j)) ++j;
  if (j == open + 1 || j >= text.size() || text[j] != ')') return std::nullopt;
  return Link{label, text.substr(open + 1, j - open - 1), j + 1};
}

}  // namespace

std::string visibleLinks(std::string_view text) {
  std::string out;
  // Everything before this index is already in `out`; plain text is copied in one piece when a
  // link or the end is reached.
  size_t copied = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '[') {
      if (const auto link = linkAt(text, i)) {
        out.append(text.substr(copied, i - copied));
        if (link->label == link->address) {
          out.append(link->address);
        } else {
          out.append(link->label).append(" (").append(link->address).append(")");
        }
        i = copied = link->end;
        continue;
      }
    }
    // A refused bracket advances by one byte only, so a link further on is still found: "[x", a
    // line break and "[a](b)" end in "a (b)".
    ++i;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace MarkdownBlocks

}  // namespace tovik
