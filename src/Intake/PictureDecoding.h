#pragma once
// Reading pictures with Qt, shared by the re-encoder and the text reader. Not part of the
// module's contract; used only inside Intake's sources.

#include <cstdint>
#include <string>

class QImage;
class QImageReader;

namespace tovik::intake_detail {

// Most bytes a decoded picture may take; guards against small files that unpack to huge images.
// Only JPEG decodes at a reduced size, so this bounds what any other picture costs whole: Qt
// unpacks even a grey PNG at four bytes a pixel, and an 8,000-pixel square of it fits; a
// 9,000-pixel square does not.
inline constexpr int kDecodeLimitMB = 288;

// The format of the reader's device told from its content ("png", "jpeg", ...), or empty when
// it is not a picture format taken here. Formats that are plain text (XPM, XBM, the ASCII
// netpbm forms) or have no signature (TGA) are left out, so text files never read as pictures.
// Also sets the reader's decoding limit.
std::string pictureFormat(QImageReader& reader);

// The reader's picture scaled down (never up) so that its longer side is at most
// `longestSide` and it has at most `mostPixels` pixels (0: either bound left out); null when
// it can't be read. A JPEG is decoded small; other formats are decoded whole, and a grey
// picture is then first shrunk by averaging blocks of pixels: Qt's smooth scaling would
// widen it to four bytes a pixel at full size.
QImage readWithin(QImageReader& reader, int longestSide, int64_t mostPixels);

}  // namespace tovik::intake_detail
