#pragma once
// SHA-256 digests as lower-case hexadecimal text, two digits per byte. Thread-safe.

#include <string>
#include <string_view>

namespace tovik {

// Empty when libcrypto cannot be opened (or fails), never a digest of something else.
std::string sha256Hex(std::string_view bytes);

}  // namespace tovik
