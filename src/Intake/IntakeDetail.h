#pragma once
// Helpers shared by the intake's sources; not part of the module's contract.

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tovik::intake_detail {

struct PDFContent {
  std::string text;  // the whole text, pages joined by "\n"; empty without a text layer
  int64_t pages = 0;
};

enum class PDFRefusal {
  notPDF,   // the bytes are no PDF (or no PDF reader is installed): other kinds may fit
  refused,  // a PDF past a limit of the reader (memory, pages, time), or stopped: nothing else fits
};

// Reads bytes that begin with "%PDF" as a PDF document in the reader's own process (see
// PdfModule/PdfText.h). Thread-safe; blocks for up to the reader's time limit.
std::expected<PDFContent, PDFRefusal> readPDF(std::string_view data, std::stop_token stop = {});

// True for bytes that are not empty, hold no zero byte and are valid UTF-8.
bool isPlainText(std::string_view data);

// The first `n` user-perceived characters, looking at no more of a long text than needed.
std::string firstCharacters(std::string_view text, size_t n);

}  // namespace tovik::intake_detail
