#pragma once
// Reading pictures with Qt, shared by the re-encoder and the text reader. Not part of the
// module's contract; used only inside Intake's sources.

#include <string>

class QImageReader;

namespace tovik::intake_detail {

// Most bytes a decoded picture may take; guards against small files that unpack to huge images.
inline constexpr int kDecodeLimitMB = 512;

// The format of the reader's device told from its content ("png", "jpeg", ...), or empty when
// it is not a picture format taken here. Formats that are plain text (XPM, XBM, the ASCII
// netpbm forms) or have no signature (TGA) are left out, so text files never read as pictures.
// Also sets the reader's decoding limit.
std::string pictureFormat(QImageReader& reader);

}  // namespace tovik::intake_detail
