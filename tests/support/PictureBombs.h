#pragma once
// Decode bombs: small files that claim pictures of 8,000 to 10,000 pixels a side, one for each
// picture format the program takes that this Qt can read, made on the spot (with Qt's writers,
// or by hand for the formats Qt can't write); and the peak of this process's resident memory,
// to tell what a decode cost the program. Header only; needs Qt Gui and GoogleTest.

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <gtest/gtest.h>

#include "PictureModule/PictureReading.h"

namespace tovik::test {

struct PictureBomb {
  std::string format;  // as the program names it ("jpeg", "tiff", ...)
  std::string bytes;
  int side = 0;  // the square the file claims
};

namespace bombs_detail {

inline std::string written(const QImage& image, const char* format, const std::function<void(QImageWriter&)>& set) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  if (set) set(writer);
  if (!writer.write(image)) return {};
  return out.toStdString();
}

inline void little16(std::string& out, uint32_t v) {
  out += char(v & 0xFF);
  out += char((v >> 8) & 0xFF);
}
inline void little32(std::string& out, uint32_t v) {
  little16(out, v & 0xFFFF);
  little16(out, v >> 16);
}

// Grey: Qt unpacks it at four bytes a pixel.
inline std::string png(int side) {
  QImage grey(side, side, QImage::Format_Grayscale8);
  grey.fill(0x80);
  return written(grey, "png", {});
}

// Progressive: however small it is decoded, the decoder keeps every coefficient.
inline std::string progressiveJpeg(int side) {
  QImage grey(side, side, QImage::Format_Grayscale8);
  grey.fill(0x80);
  return written(grey, "jpeg", [](QImageWriter& w) {
    w.setProgressiveScanWrite(true);
    w.setQuality(50);
  });
}

inline std::string lzwTiff(int side) {
  QImage colour(side, side, QImage::Format_RGB888);
  colour.fill(QColor(200, 40, 40));
  return written(colour, "tiff", [](QImageWriter& w) { w.setCompression(1); });
}

inline std::string losslessWebp(int side) {
  QImage colour(side, side, QImage::Format_RGB32);
  colour.fill(QColor(40, 200, 40));
  return written(colour, "webp", [](QImageWriter& w) { w.setQuality(100); });
}

// A screen and one image of `side`², two colours, its data a clear code and an end code.
inline std::string gif(int side) {
  std::string out = "GIF89a";
  little16(out, side);
  little16(out, side);
  out += std::string("\x80\x00\x00" "\x00\x00\x00\xff\xff\xff", 9);
  out += ',';
  little32(out, 0);
  little16(out, side);
  little16(out, side);
  out += std::string("\x00\x02\x01\x2c\x00\x3b", 6);
  return out;
}

// Run-length coded, 8 bits a pixel: the end of the picture comes at once.
inline std::string rleBmp(int side) {
  constexpr uint32_t kPalette = 256 * 4;
  std::string out = "BM";
  little32(out, 14 + 40 + kPalette + 2);
  little32(out, 0);
  little32(out, 14 + 40 + kPalette);
  for (uint32_t v : {40u, uint32_t(side), uint32_t(side)}) little32(out, v);
  little16(out, 1);
  little16(out, 8);
  for (uint32_t v : {1u, 2u, 2835u, 2835u, 256u, 0u}) little32(out, v);
  for (int i = 0; i < 256; ++i) out += std::string{char(i), char(255 - i), char(i / 2), 0};
  out += std::string("\x00\x01", 2);
  return out;
}

// An icon entry that says 256 × 256 and holds the PNG bomb.
inline std::string pngIcon(int side) {
  const std::string inner = png(side);
  std::string out;
  for (uint32_t v : {0u, 1u, 1u}) little16(out, v);
  out += std::string("\x00\x00\x00\x00", 4);
  little16(out, 1);
  little16(out, 32);
  little32(out, uint32_t(inner.size()));
  little32(out, 6 + 16);
  return out + inner;
}

inline std::string canonical(std::string_view format) {
  if (format == "jpg") return "jpeg";
  if (format == "tif") return "tiff";
  if (format == "heif") return "heic";
  return std::string(format);
}

}  // namespace bombs_detail

// One bomb for each format the program takes as a picture that this Qt can read, made once
// a process. A format with no recipe here fails the calling test: a format taken later gets
// its bomb the day it is taken.
inline const std::vector<PictureBomb>& pictureBombs() {
  static const std::vector<PictureBomb> made = [] {
    using namespace bombs_detail;
    const std::map<std::string, std::pair<std::function<std::string(int)>, int>> recipes = {
        {"png", {png, 8000}},  {"jpeg", {progressiveJpeg, 10000}}, {"tiff", {lzwTiff, 8400}},
        {"webp", {losslessWebp, 8400}}, {"gif", {gif, 8400}},    {"bmp", {rleBmp, 10000}},
        {"ico", {pngIcon, 8000}},
    };
    const QList<QByteArray> readable = QImageReader::supportedImageFormats();
    std::set<std::string> formats;
    for (std::string_view format : picture::kAcceptedFormats) {
      if (readable.contains(QByteArray(format.data(), qsizetype(format.size())))) formats.insert(canonical(format));
    }
    std::vector<PictureBomb> out;
    for (const std::string& format : formats) {
      const auto recipe = recipes.find(format);
      if (recipe == recipes.end()) {
        ADD_FAILURE() << "no decode bomb for " << format << ", a format the program takes";
        continue;
      }
      PictureBomb bomb{format, recipe->second.first(recipe->second.second), recipe->second.second};
      EXPECT_FALSE(bomb.bytes.empty()) << "Qt could not write the " << format << " bomb";
      EXPECT_LT(bomb.bytes.size(), 2'000'000u) << format;
      out.push_back(std::move(bomb));
    }
    return out;
  }();
  return made;
}

inline std::string bombName(const ::testing::TestParamInfo<PictureBomb>& info) { return info.param.format; }

// The growth of this process's resident memory at its peak since it was made (Linux's
// high-water mark, reset at the start).
class PeakResident {
 public:
  PeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
    m_start = field("VmHWM:");
  }
  int64_t grownMB() const { return (field("VmHWM:") - m_start) / 1024; }

 private:
  static int64_t field(const std::string& name) {
    std::ifstream status("/proc/self/status");
    for (std::string word; status >> word;) {
      if (word == name) {
        int64_t kib = 0;
        status >> kib;
        return kib;
      }
    }
    return 0;
  }
  int64_t m_start = 0;
};

}  // namespace tovik::test
