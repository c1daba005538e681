/*
 * Draws 16 random bytes from the kernel, sets the version and variant bits in them and writes them
 * as hex with the digit table it is given; isUUID checks only the text form, not those bits.
 */
#include "UUID.h"

#include <array>
#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include <sys/random.h>

namespace tovik {

namespace {
std::string make(const char* hex) {
  std::array<uint8_t, 16> b{};
  size_t got = 0;
  while (got < b.size()) {
    ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
    if (n < 0) std::abort();  // the kernel's generator does not fail once booted
    got += static_cast<size_t>(n);
  }
  // The high half of byte 6 becomes 4, and the top two bits of byte 8 become 10, so its first
  // digit is 8, 9, A or B.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    // Hyphens thus land at text positions 8, 13, 18 and 23, where isUUID expects them.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[b[i] >> 4]);
    out.push_back(hex[b[i] & 0xF]);
  }
  return out;
}
}  // namespace

std::string newUUID() { return make("0123456789ABCDEF"); }
std::string newLowercaseUUID() { return make("0123456789abcdef"); }

bool isUUID(std::string_view t) {
  if (t.size() != 36) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

}  // namespace tovik
