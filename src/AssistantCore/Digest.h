#pragma once
// SHA-256 digests as lower-case hexadecimal text, two digits per byte. Thread-safe.

#include <string>
#include <string_view>

namespace tovik {

std::string sha256Hex(std::string_view bytes);

}  // namespace tovik
