#include "Intake/IntakeDetail.h"

#include <vector>

#include <unicode/utf8.h>

#include "AssistantCore/Text.h"
#include "PdfModule/PdfLibrary.h"

namespace tovik::intake_detail {

std::optional<PDFContent> readPDF(std::string_view data) {
  if (data.size() < 4 || data.substr(0, 4) != "%PDF") return std::nullopt;
  // Read in place: these bytes outlive the document. A missing PDF module reads as no PDF.
  auto document = pdf::Document::openData(data);
  if (!document) return std::nullopt;
  PDFContent content;
  content.pages = document->pages();
  if (document->locked()) return content;
  std::vector<std::string> texts;
  for (int i = 0; i < content.pages; ++i) {
    std::optional<std::string> page = document->pageText(i);
    if (!page) continue;
    std::string text = std::move(*page);
    // Poppler ends a page with a form feed; pages are joined by line breaks instead.
    while (!text.empty() && (text.back() == '\f' || text.back() == '\n')) text.pop_back();
    texts.push_back(std::move(text));
  }
  std::string joined = text::join(texts, "\n");
  content.text = text::isBlank(joined) ? std::string() : std::move(joined);
  return content;
}

bool isPlainText(std::string_view data) {
  if (data.empty()) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  const auto n = static_cast<int64_t>(data.size());
  int64_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      if (p[i] == 0) return false;
      ++i;
      continue;
    }
    // U8_NEXT takes 32-bit offsets; walk in slices so large texts are checked whole.
    int32_t offset = 0;
    const int32_t length = static_cast<int32_t>(std::min<int64_t>(n - i, 8));
    UChar32 c;
    U8_NEXT(p + i, offset, length, c);
    if (c < 0) return false;
    i += offset;
  }
  return true;
}

std::string firstCharacters(std::string_view text, size_t n) {
  // Look at a window that grows until it holds more than n characters; the first n
  // characters of the window are then those of the whole text.
  size_t window = std::max<size_t>(n * 4 + 64, 4096);
  while (window < text.size()) {
    size_t end = window;
    // End the window on the start of a UTF-8 sequence.
    while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
    std::string_view part = text.substr(0, end);
    if (text::characterCount(part) > n) return text::prefix(part, n);
    window *= 2;
  }
  return text::prefix(text, n);
}

}  // namespace tovik::intake_detail
