#pragma once
// The pages of a PDF drawn as pictures for the large preview. A file larger than kMaxBytes,
// one that is not a PDF, a locked one and a page out of range give nothing.
// Each call opens the file afresh; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>

namespace tovik::pdf {
struct Functions;
}

namespace tovik::PreviewPages {

inline constexpr int64_t kMaxBytes = 100'000'000;
// Pages are never drawn larger than this on either side.
inline constexpr int kMaxSide = 6000;

struct Picture {
  int width = 0;
  int height = 0;
  // Rows of width × 4 bytes, premultiplied 0xAARRGGBB in native byte order.
  std::string pixels;
};

// The number of pages; none when the file cannot be read as an unlocked PDF.
std::optional<int> count(const std::string& path);

// Page `index` (0 is the first) drawn at `dpi` dots per inch, on white.
std::optional<Picture> page(const std::string& path, int index, double dpi);

// The same through the PDF module's functions `pdf`; null (no module) reads every file
// as unreadable.
std::optional<int> count(const std::string& path, const pdf::Functions* pdf);
std::optional<Picture> page(const std::string& path, int index, double dpi, const pdf::Functions* pdf);

}  // namespace tovik::PreviewPages
