#include "Intake/IntakeDetail.h"

#include <unicode/utf8.h>

#include "AssistantCore/Text.h"
#include "AssistantCore/Log.h"
#include "PdfModule/PdfText.h"

namespace tovik::intake_detail {

std::expected<PDFContent, PDFRefusal> readPDF(std::string_view data, std::stop_token stop) {
  if (data.size() < 4 || data.substr(0, 4) != "%PDF") return std::unexpected(PDFRefusal::notPDF);
  auto read = pdf::readText(data, {}, stop);
  if (!read) {
    using Code = pdf::TextFailure::Code;
    // Without the reader, PDFs read as unknown bytes, as an unreadable file would.
    if (read.error().code == Code::notPDF || read.error().code == Code::noHelper) {
      if (read.error().code == Code::noHelper) log().warn("intake: PDFs can't be read: {}", read.error().message);
      return std::unexpected(PDFRefusal::notPDF);
    }
    log().warn("intake: a PDF was refused: {}", read.error().message);
    switch (read.error().code) {
      case Code::tooManyPages:
        return std::unexpected(PDFRefusal::tooManyPages);
      case Code::tooSlow:
        return std::unexpected(PDFRefusal::tooSlow);
      case Code::stopped:
        return std::unexpected(PDFRefusal::stopped);
      default:
        return std::unexpected(PDFRefusal::tooLarge);
    }
  }
  PDFContent content;
  content.pages = read->pages;
  content.text = text::isBlank(read->text) ? std::string() : std::move(read->text);
  return content;
}

ChatFileProblem refusal(PDFRefusal why, std::string_view name) {
  switch (why) {
    case PDFRefusal::tooLarge:
      return ChatFileProblem::pdfTooLarge(name);
    case PDFRefusal::tooSlow:
      return ChatFileProblem::pdfTooSlow(name);
    case PDFRefusal::tooManyPages:
      return ChatFileProblem::pdfTooManyPages(name);
    case PDFRefusal::notPDF:
    case PDFRefusal::stopped:
      break;
  }
  return ChatFileProblem::unreadable(name);
}

bool isPlainText(std::string_view data) {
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
