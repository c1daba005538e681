/*
 * Recognises a picture's format from its bytes and decodes it within a side and a pixel bound.
 * pictureFormat belongs before readWithin on the same reader, because it sets the allocation limit
 * that the decode then runs under. readWithin works out the scale twice, from the size the reader
 * states and from the decoded image, so a picture that was not decoded small is still brought
 * within the bounds.
 */
#include "Intake/PictureDecoding.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <string_view>
#include <vector>

#include <QImage>
#include <QImageReader>

namespace tovik::intake_detail {

std::string pictureFormat(QImageReader& reader) {
  static constexpr std::array<std::string_view, 11> kTaken = {"png", "jpeg", "jpg",  "gif", "bmp", "webp",
                                                              "tiff", "tif", "heic", "heif", "ico"};
  // The reader then ignores a file name suffix and any format set by hand, so a misnamed file is
  // judged by its bytes.
  reader.setDecideFormatFromContent(true);
  reader.setAllocationLimit(kDecodeLimitMB);
  QByteArray format = reader.format().toLower();
  if (format.isEmpty()) return {};
  std::string_view name(format.constData(), static_cast<size_t>(format.size()));
  for (std::string_view taken : kTaken) {
    // Both spellings of JPEG come back as one name, so a caller has to test only for "jpeg".
    if (name == taken) return std::string(name == "jpg" ? "jpeg" : name);
  }
  return {};
}

namespace {

// How much a picture of `size` is scaled by to fit both bounds; 1 when it fits.
double fitting(QSize size, int longestSide, int64_t mostPixels) {
  double scale = 1;
  const int longer = std::max(size.width(), size.height());
  if (longestSide > 0 && longer > longestSide) scale = std::min(scale, static_cast<double>(longestSide) / longer);
  const double pixels = static_cast<double>(size.width()) * size.height();
  if (mostPixels > 0 && pixels > static_cast<double>(mostPixels)) {
    // The root spreads the pixel ratio over both sides: 8000 × 6000 with a bound of 4,000,000
    // gives sqrt(1/12), about 0.289, and so 2309 × 1732.
    scale = std::min(scale, std::sqrt(static_cast<double>(mostPixels) / pixels));
  }
  return scale;
}

// Neither side drops below 1: a 10000 × 2 strip scaled by 0.1 becomes 1000 × 1, where plain
// rounding would give a height of 0.
QSize scaled(QSize size, double scale) {
  return QSize(std::max(1, static_cast<int>(std::lround(size.width() * scale))),
               std::max(1, static_cast<int>(std::lround(size.height() * scale))));
}

// Each `k` × `k` block of a grey picture averaged into one pixel (the right and bottom rest
// dropped).
QImage averaged(const QImage& grey, int k) {
  const int width = grey.width() / k;
  const int height = grey.height() / k;
  QImage out(width, height, QImage::Format_Grayscale8);
  if (out.isNull()) return {};
  std::vector<uint32_t> sums(static_cast<size_t>(width));
  const uint32_t area = static_cast<uint32_t>(k) * static_cast<uint32_t>(k);
  for (int y = 0; y < height; ++y) {
    std::fill(sums.begin(), sums.end(), 0);
    for (int dy = 0; dy < k; ++dy) {
      const uchar* row = grey.constScanLine(y * k + dy);
      for (int x = 0; x < width; ++x) {
        const uchar* block = row + static_cast<ptrdiff_t>(x) * k;
        for (int dx = 0; dx < k; ++dx) sums[static_cast<size_t>(x)] += block[dx];
      }
    }
    uchar* target = out.scanLine(y);
    for (int x = 0; x < width; ++x) target[x] = static_cast<uchar>(sums[static_cast<size_t>(x)] / area);
  }
  return out;
}

}  // namespace

QImage readWithin(QImageReader& reader, int longestSide, int64_t mostPixels) {
  const QSize size = reader.size();
  // Only JPEG is decoded small; Qt's PNG reader claims to be, but decodes whole at four bytes
  // a pixel and scales after.
  if (size.isValid() && reader.format() == "jpeg") {
    // The bounds hold for either orientation.
    const double scale = fitting(size, longestSide, mostPixels);
    if (scale < 1) reader.setScaledSize(scaled(size, scale));
  }
  QImage image = reader.read();
  if (image.isNull()) return image;
  const double scale = fitting(image.size(), longestSide, mostPixels);
  if (scale >= 1) return image;
  const QSize target = scaled(image.size(), scale);
  // Averaging takes each byte as a brightness, so one-bit pictures and those with an all-grey
  // palette become Grayscale8 first.
  if (image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB ||
      (image.format() == QImage::Format_Indexed8 && image.allGray())) {
    image = image.convertToFormat(QImage::Format_Grayscale8);
  }
  if (image.format() == QImage::Format_Grayscale8) {
    // Rounding down keeps the averaged picture at least as large as the target. From 5000 × 4000
    // to 1600 × 1280, k is 3, the average is 1666 × 1333, and the smooth scaling below does the
    // small rest.
    const int k = static_cast<int>(std::min(image.width() / target.width(), image.height() / target.height()));
    if (k >= 2) image = averaged(image, k);
    if (image.isNull()) return image;
  }
  if (image.size() == target) return image;
  return image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace tovik::intake_detail
