#pragma once
// Pictures from outside decoded by our helper program tovik-picture in a process of its own.
// A few crafted bytes can claim a picture of any size, and the image libraries keep buffers
// of their own beside the picture; in the helper that costs the helper only, held in by an
// address-space limit and a total time limit. The helper scales the picture to the bounds
// asked and hands back its pixels, so the caller only ever holds a bounded picture. Text
// recognition in pictures runs there too.
// Thread-safe: calls are independent. Blocks up to the time limit and starts a process each
// time, so call it off the GUI thread.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::picture {

// The formats taken as pictures, as Qt's image reader names them, told from the content.
// Formats that are plain text (XPM, XBM, the ASCII netpbm forms) or have no signature (TGA)
// are left out, so text files never read as pictures. One a build has no reader for is
// refused as no picture.
inline constexpr std::array<std::string_view, 11> kAcceptedFormats = {"png",  "jpeg", "jpg",  "gif",  "bmp", "webp",
                                                                      "tiff", "tif",  "heic", "heif", "ico"};

struct Bounds {
  // The longer side of the picture handed back; 0 leaves this bound out.
  int longestSide = 0;
  // Pixels of the picture handed back; 0 leaves this bound out. At least one bound is set.
  int64_t mostPixels = 0;
  // A picture claiming more pixels than this is refused before a row is decoded.
  int64_t mostSourcePixels = 100'000'000;
  // The orientation the file states applied (EXIF).
  bool orient = true;
};

struct Limits {
  // The helper's address space: allocations past it fail and end the helper.
  uint64_t memoryBytes = 1024ull * 1024 * 1024;
  // A file larger than this is not read (a file read by path).
  uint64_t fileBytes = 100'000'000;
  // From the start of the helper to its end.
  std::chrono::milliseconds time{std::chrono::seconds(20)};
};

struct Picture {
  enum class Layout {
    grey8,   // one byte a pixel
    rgb32,   // 0xFFRRGGBB in native byte order, four bytes a pixel
    argb32,  // 0xAARRGGBB (not premultiplied) in native byte order, four bytes a pixel
  };
  std::string format;  // as in kAcceptedFormats ("jpg" as "jpeg", "tif" as "tiff")
  // The size the file states, before its orientation is applied.
  int sourceWidth = 0;
  int sourceHeight = 0;
  // The picture handed back, within the bounds.
  int width = 0;
  int height = 0;
  Layout layout = Layout::rgb32;
  // The resolution the file states, followed down when the picture was scaled (0: none).
  int dotsPerMeterX = 0;
  int dotsPerMeterY = 0;
  // Rows packed, top first.
  std::string pixels;
};

struct Failure {
  enum class Code {
    notPicture,     // not a format taken here, or no size can be read
    tooManyPixels,  // claims more than Bounds::mostSourcePixels
    unreadable,     // the decoder failed, or ran out of the helper's memory
    tooSlow,        // the time limit passed
    stopped,        // the stop token was requested
    noHelper,       // the helper program can't be found or started
    tooLargeFile,   // the file is larger than Limits::fileBytes
  };
  Code code = Code::notPicture;
  std::string message;  // for logs
};

// The picture in `data`, within `bounds`. Errors as Failure says.
// Requires: bounds.longestSide > 0 or bounds.mostPixels > 0.
[[nodiscard]] std::expected<Picture, Failure> read(std::string_view data, const Bounds& bounds,
                                                   const Limits& limits = {}, std::stop_token stop = {});

// The same for the regular file at `path`, which the helper reads (notPicture for a file that
// can't be read).
[[nodiscard]] std::expected<Picture, Failure> readFile(const std::string& path, const Bounds& bounds,
                                                       const Limits& limits = {}, std::stop_token stop = {});

struct WordsLimits {
  // The picture is read scaled down to at most this many pixels.
  int64_t mostPixels = 4'000'000;
  // A picture claiming more pixels than this is not read.
  int64_t mostSourcePixels = 100'000'000;
  // The helper's address space: allocations past it fail and end the helper.
  uint64_t memoryBytes = 1024ull * 1024 * 1024;
  // Text past this many bytes is not read.
  uint64_t textBytes = 4ull * 1024 * 1024;
  // Decoding and recognition end within this, from the start of the helper.
  std::chrono::milliseconds time{std::chrono::seconds(60)};
};

// The lines of text Tesseract recognises in the picture in `data` (as stored, no orientation
// applied), as it gives them. Errors as Failure says; tooSlow also when Tesseract or its
// English data can't be had.
[[nodiscard]] std::expected<std::vector<std::string>, Failure> words(std::string_view data,
                                                                     const WordsLimits& limits = {},
                                                                     std::stop_token stop = {});

// A line of text recognised in a grey picture, with its box in the picture's pixels.
struct PlacedLine {
  std::string text;
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// The lines Tesseract recognises in `grey`, `width` × `height` bytes of 8-bit grey, rows top
// first, read at `dotsPerInch` (a captured window). The helper holds the recognizer, so its
// memory stays within `limits`, it is ended a second past limits.time, and a stop ends it at
// once. Errors: tooManyPixels (more
// than limits.mostSourcePixels), notPicture (the bytes are not width × height), and as words().
[[nodiscard]] std::expected<std::vector<PlacedLine>, Failure> greyLines(int width, int height, std::string_view grey,
                                                                        int dotsPerInch,
                                                                        const WordsLimits& limits = {},
                                                                        std::stop_token stop = {});

}  // namespace tovik::picture
