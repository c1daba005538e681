#include "Intake/PictureDecoding.h"

#include <array>
#include <string_view>

#include <QImageReader>

namespace tovik::intake_detail {

std::string pictureFormat(QImageReader& reader) {
  static constexpr std::array<std::string_view, 11> kTaken = {"png", "jpeg", "jpg",  "gif", "bmp", "webp",
                                                              "tiff", "tif", "heic", "heif", "ico"};
  reader.setDecideFormatFromContent(true);
  reader.setAllocationLimit(kDecodeLimitMB);
  QByteArray format = reader.format().toLower();
  if (format.isEmpty()) return {};
  std::string_view name(format.constData(), static_cast<size_t>(format.size()));
  for (std::string_view taken : kTaken) {
    if (name == taken) return std::string(name == "jpg" ? "jpeg" : name);
  }
  return {};
}

}  // namespace tovik::intake_detail
