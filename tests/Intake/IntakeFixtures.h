#pragma once
// Real files for the intake tests, made on the spot: pictures with Qt, JPEGs with an EXIF
// orientation written in by hand, small hand-written PDFs, and a scratch folder per test.

#include <filesystem>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <QColor>
#include <QImage>

namespace tovik::testing {

// A fresh folder under the system's temporary folder, removed with the object.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// Encodes an image ("png", "jpeg", "bmp", ...); quality only for JPEG.
std::string encoded(const QImage& image, const char* format, int quality = 90);
// Decodes bytes; a null image when they are no picture.
QImage decoded(std::string_view bytes);

// A picture of four coloured quarters: red top left, green top right, blue bottom left,
// white bottom right.
QImage quarters(int width, int height);
// Pixels of every colour, so that compressors cannot make it small.
QImage noise(int width, int height, bool alpha);
// Smooth waves of colour, like a photo: JPEG compresses it far better than PNG, and it holds
// nothing that looks like text.
QImage photo(int width, int height, bool alpha);
// A JPEG of `image` with an EXIF block carrying `orientation` (1 to 8).
std::string jpegWithOrientation(const QImage& image, int orientation);
// Black text on white, large and clear, one line per entry.
QImage printed(const std::vector<std::string>& lines, int width = 1600);

// A PDF with one page per entry; an empty entry makes a page without text. Each entry's
// lines become lines on its page.
std::string pdfWith(const std::vector<std::string>& pages);
// A small PDF of one page whose compressed content inflates to about `inflated` bytes: one
// string of "A"s drawn as text, a decompression bomb for the PDF reader.
std::string pdfBomb(uint64_t inflated);

// Whether a colour is near another (JPEG moves colours a little).
bool near(QColor a, QColor b);

}  // namespace tovik::testing
