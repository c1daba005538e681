#pragma once
// Helpers shared by the intake's sources; not part of the module's contract.

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "Intake/ChatFileProblem.h"

namespace tovik::intake_detail {

struct PDFContent {
  std::string text;  // the whole text, pages joined by "\n"; empty without a text layer
  int64_t pages = 0;
};

// Why a PDF was not read. But for notPDF, nothing else fits the bytes.
enum class PDFRefusal {
  notPDF,        // the bytes are no PDF (or no PDF reader is installed): other kinds may fit
  tooLarge,      // past the reader's memory
  tooSlow,       // past the reader's time limit
  tooManyPages,  // past the reader's page limit
  stopped,       // the stop was requested
};

// Reads bytes that begin with "%PDF" as a PDF document in the reader's own process (see
// PdfModule/PdfText.h). Thread-safe; blocks for up to the reader's time limit.
std::expected<PDFContent, PDFRefusal> readPDF(std::string_view data, std::stop_token stop = {});

// The sentence for a PDF refused for `why` (not notPDF).
ChatFileProblem refusal(PDFRefusal why, std::string_view name);

// True for bytes that hold no zero byte and are valid UTF-8 (an empty file is text).
bool isPlainText(std::string_view data);

// The first `n` user-perceived characters, looking at no more of a long text than needed.
std::string firstCharacters(std::string_view text, size_t n);

}  // namespace tovik::intake_detail
