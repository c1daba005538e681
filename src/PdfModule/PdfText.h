#pragma once
// The text of a PDF, and its pages drawn as pictures, by our helper program tovik-pdf-text
// in a process of its own. A
// crafted file can make the PDF library take any amount of memory or time; in the helper
// that ends the helper, held in by a memory limit, a page limit, an output limit and a
// total time limit. Thread-safe: calls are independent. Blocks up to the time limit, so
// call it off the GUI thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

namespace tovik::pdf {

struct TextLimits {
  // The helper's address space: allocations past it fail and end the helper.
  uint64_t memoryBytes = 1024ull * 1024 * 1024;
  // A document with more pages is refused.
  int64_t pages = 5000;
  // Text past this many bytes is not read (callers keep far fewer characters).
  uint64_t textBytes = 4ull * 1024 * 1024;
  // From the start of the helper to its end.
  std::chrono::milliseconds time{std::chrono::seconds(20)};
};

struct TextContent {
  std::string text;  // pages joined by "\n"; valid UTF-8 up to where a long text was cut
  int64_t pages = 0;
  bool locked = false;  // a password is needed: no pages and no text
};

struct TextFailure {
  enum class Code {
    notPDF,        // the bytes do not open as a PDF
    tooManyPages,  // more pages than the limit
    tooLarge,      // the helper ran out of its memory, or failed while reading
    tooSlow,       // the time limit passed
    stopped,       // the stop token was requested
    noHelper,      // the helper program can't be found or started
    tooLargeFile,  // the file is larger than the limit (drawing only)
  };
  Code code = Code::notPDF;
  std::string message;  // for logs
};

// The text of the PDF in `data`. Errors as TextFailure says; every failure leaves no text.
[[nodiscard]] std::expected<TextContent, TextFailure> readText(std::string_view data, const TextLimits& limits = {},
                                                               std::stop_token stop = {});

struct PageLimits {
  // The largest file that is read.
  uint64_t fileBytes = 100'000'000;
  // The helper's address space: allocations past it fail and end the helper.
  uint64_t memoryBytes = 1024ull * 1024 * 1024;
  // A document with more pages is refused.
  int64_t pages = 5000;
  // A page is drawn at a lower resolution than asked when it would have more pixels.
  uint64_t pixels = 12'000'000;
  // From the start of the helper to its end.
  std::chrono::milliseconds time{std::chrono::seconds(20)};
};

struct DrawnPage {
  int64_t pages = 0;
  bool locked = false;  // a password is needed: no pages, nothing drawn
  // The asked page drawn on white; 0 × 0 when there is no such page or it can't be drawn.
  int width = 0;
  int height = 0;
  // Rows of width × 4 bytes, premultiplied 0xAARRGGBB in native byte order.
  std::string pixels;
};

// Page `index` (0 is the first) of the PDF in the regular file `path`, drawn at `dpi` dots
// per inch (lowered to fit the pixel limit and 6000 on either side), with the page count.
// The file is read by the helper, not here. Errors as TextFailure says (notPDF also for a
// file that can't be read).
[[nodiscard]] std::expected<DrawnPage, TextFailure> drawPage(const std::string& path, int index, double dpi,
                                                             const PageLimits& limits = {},
                                                             std::stop_token stop = {});

}  // namespace tovik::pdf
