// The picture re-encoder of ChatFiles: decoded by the picture helper, encoded by Qt's image writer.

#include <algorithm>
#include <cmath>
#include <set>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#include "Intake/ChatFiles.h"
#include "PictureModule/PictureImage.h"
#include "PictureModule/PictureReading.h"

namespace tovik {

namespace {

std::optional<std::string> encode(const QImage& image, const char* format, int quality) {
  QByteArray out;
  QBuffer buffer(&out);
  if (!buffer.open(QIODevice::WriteOnly)) return std::nullopt;
  QImageWriter writer(&buffer, format);
  // The quality setting only means something to JPEG; Qt's PNG writer would read it as a
  // compression level, so PNG keeps its default.
  if (quality >= 0) writer.setQuality(quality);
  if (!writer.write(image)) return std::nullopt;
  return std::string(out.constData(), static_cast<size_t>(out.size()));
}

// Draws the picture over opaque white into an RGB bitmap without alpha.
QImage flattened(const QImage& image) {
  QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QImage out(source.size(), QImage::Format_RGB32);
  if (source.isNull() || out.isNull()) return image;
  for (int y = 0; y < source.height(); ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
    auto* target = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < source.width(); ++x) {
      // Premultiplied source over white: c + (255 - a).
      const int white = 255 - qAlpha(in[x]);
      target[x] = qRgb(qRed(in[x]) + white, qGreen(in[x]) + white, qBlue(in[x]) + white);
    }
  }
  return out;
}

}  // namespace

std::optional<ChatFiles::Picture> ChatFiles::picture(std::string_view data, bool keeping) {
  // Decoded by the picture helper, with the orientation of the file applied, scaled from the
  // full image; a picture claiming more than mostPixels is refused before a row is decoded.
  auto read = picture::read(data, {.longestSide = longestSide, .mostSourcePixels = mostPixels, .orient = true});
  if (!read) return std::nullopt;
  const std::string format = read->format;
  QImage copy = picture::imageOf(*read);
  read->pixels = {};
  if (copy.isNull()) return std::nullopt;

  const bool transparent = copy.hasAlphaChannel();
  const bool sourceIsPNG = format == "png";
  const char* chosen = "jpeg";
  if (!keeping) {
    const int64_t pixels = static_cast<int64_t>(copy.width()) * copy.height();
    if (transparent || (sourceIsPNG && pixels <= largestOpaquePNG)) chosen = "png";
  } else if (transparent) {
    copy = flattened(copy);
  }

  const bool png = std::string_view(chosen) == "png";
  const int quality = png ? -1 : static_cast<int>(std::lround((keeping ? keepingQuality : chatQuality) * 100));
  auto encoded = encode(copy, chosen, quality);
  if (!encoded) return std::nullopt;
  Picture result{std::move(*encoded), png ? "image/png" : "image/jpeg", png ? "png" : "jpg"};
  if (keeping && sourceIsPNG) {
    if (auto asPNG = encode(copy, "png", -1); asPNG && asPNG->size() < result.data.size()) {
      result = Picture{std::move(*asPNG), "image/png", "png"};
    }
  }
  return result;
}

}  // namespace tovik
