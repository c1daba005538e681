#pragma once
// The pages of a PDF drawn as pictures for the large preview, by the PDF helper program under
// its memory, page, pixel and time limits (PdfModule/PdfText.h): a crafted file ends the
// helper, never the program. Safe from any thread; each call blocks until the helper ends,
// its time limit passes or `stop` is requested.

#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>

namespace tovik::PreviewPages {

inline constexpr int64_t kMaxBytes = 100'000'000;

struct Picture {
  int width = 0;
  int height = 0;
  // Rows of width × 4 bytes, premultiplied 0xAARRGGBB in native byte order.
  std::string pixels;
};

struct Page {
  int pages = 0;  // the document's page count, at least 1
  Picture picture;
};

enum class Refusal {
  unreadable,    // no regular file, no PDF, locked, no such page, or no helper
  tooLarge,      // the file or the drawing is past the memory limit
  tooSlow,       // the time limit passed
  tooManyPages,  // more pages than the limit
  stopped,       // `stop` was requested
};

// Page `index` (0 is the first) drawn at `dpi` dots per inch on white, lowered to fit the
// helper's pixel limit, with the page count.
std::expected<Page, Refusal> page(const std::string& path, int index, double dpi, std::stop_token stop = {});

}  // namespace tovik::PreviewPages
