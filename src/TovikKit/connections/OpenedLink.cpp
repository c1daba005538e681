/*
 * Gives an opened link its identity string, and turns a link's 1-based line into the 0-based set
 * to highlight, counted over the UTF-16 form of the text.
 */
#include "TovikKit/connections/OpenedLink.h"

#include <algorithm>

#include <unicode/unistr.h>

#include "TovikKit/projects/CodeEditorLayout.h"
#include "TovikKit/transcript/FileText.h"

namespace tovik {

std::string OpenedLink::id() const {
  if (kind == Kind::ticket) return "ticket-" + key;
  return "file-" + path + "-" + std::to_string(line.value_or(0));
}

namespace FilePreview {

std::optional<std::string> load(const std::string& path) { return FileText::load(path); }

std::set<int> highlighted(std::optional<int> line, std::string_view text) {
  if (!line || *line < 1) return {};
  const icu::UnicodeString wide = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  const std::u16string_view units(reinterpret_cast<const char16_t*>(wide.getBuffer()),
                                  static_cast<size_t>(wide.length()));
  const int count = static_cast<int>(CodeEditorLayout::lineStarts(units).size());
  // With three lines, 3 gives {2} and 4 gives nothing.
  if (*line > count) return {};
  return {*line - 1};
}

}  // namespace FilePreview

}  // namespace tovik
