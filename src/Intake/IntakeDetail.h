#pragma once
// Helpers shared by the intake's sources; not part of the module's contract.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovik::intake_detail {

struct PDFContent {
  std::string text;  // the whole text, pages joined by "\n"; empty without a text layer
  int64_t pages = 0;
};

// Opens bytes that begin with "%PDF" as a PDF document; none when they are not one.
// Thread-safe.
std::optional<PDFContent> readPDF(std::string_view data);

// True for bytes that are not empty, hold no zero byte and are valid UTF-8.
bool isPlainText(std::string_view data);

// The first `n` user-perceived characters, looking at no more of a long text than needed.
std::string firstCharacters(std::string_view text, size_t n);

}  // namespace tovik::intake_detail
