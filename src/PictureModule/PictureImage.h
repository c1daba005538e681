#pragma once
// A picture handed back by the picture helper as a Qt image, for the Qt parts of the program.
// Header only, so the reading library itself stays free of Qt.

#include <cstring>

#include <QImage>

#include "PictureModule/PictureReading.h"

namespace tovik::picture {

// The picture's pixels copied into an image of its layout; null when there is no room.
inline QImage imageOf(const Picture& picture) {
  const bool grey = picture.layout == Picture::Layout::grey8;
  const QImage::Format format = grey                                         ? QImage::Format_Grayscale8
                                : picture.layout == Picture::Layout::argb32 ? QImage::Format_ARGB32
                                                                             : QImage::Format_RGB32;
  QImage image(picture.width, picture.height, format);
  if (image.isNull()) return image;
  const size_t row = static_cast<size_t>(picture.width) * (grey ? 1 : 4);
  for (int y = 0; y < picture.height; ++y) {
    std::memcpy(image.scanLine(y), picture.pixels.data() + row * static_cast<size_t>(y), row);
  }
  if (picture.dotsPerMeterX > 0) image.setDotsPerMeterX(picture.dotsPerMeterX);
  if (picture.dotsPerMeterY > 0) image.setDotsPerMeterY(picture.dotsPerMeterY);
  return image;
}

}  // namespace tovik::picture
