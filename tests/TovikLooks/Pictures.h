#pragma once
// A real PNG picture's bytes for tests that add pictures.

#include <QBuffer>
#include <QImage>
#include <string>

namespace tovik::testing {

inline std::string pngBytes(int width = 300, int height = 120) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(40, 120, 200));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

}  // namespace tovik::testing
