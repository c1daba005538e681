/*
 * Deals with control and direction characters in UTF-8 text: one function rewrites them so they
 * can be seen, the other only reports whether some are present. The first decodes code points, the
 * second matches raw bytes.
 */
#include "OutsideText.h"

#include <unicode/utf8.h>

namespace tovik::text {

std::string visibleControls(std::string_view s, bool keepLines) {
  std::string out;
  out.reserve(s.size());
  int32_t i = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  // Four hex digits are enough, as the highest code point passed here is U+2069. U+202E is written
  // <U+202E>.
  const auto named = [&out](UChar32 c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "<U+";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
    out += ">";
  };
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    // Moves i past the sequence and gives a negative c when it is ill-formed, which then becomes
    // U+FFFD.
    U8_NEXT(p, i, n, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else if (c == '\r' && i < n && p[i] == '\n') {
      // One break, told by the line feed that follows.
    } else if (c == '\n' || c == '\t' || c == 0x2028 || c == 0x2029 || c == 0x85 ||
               (!keepLines && (c == '\r' || c == '\v' || c == '\f'))) {
      // With keepLines a lone carriage return, \v or \f does not come here but is named below.
      if (!keepLines) {
        out += ' ';
      } else {
        out += c == '\t' ? '\t' : '\n';
      }
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) {
      named(c);
    } else {
      out.append(s.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  return out;
}

bool holdsHiddenControls(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) return true;
    // Zero past the end, so a sequence cut short matches none of the ranges.
    const auto next = [&](size_t at) { return at < s.size() ? static_cast<unsigned char>(s[at]) : 0; };
    // C1 controls (U+0080 to U+009F), then U+2028 to U+202E and U+2066 to U+2069.
    if (c == 0xC2 && next(i + 1) >= 0x80 && next(i + 1) <= 0x9F) return true;
    if (c == 0xE2 && next(i + 1) == 0x80 && next(i + 2) >= 0xA8 && next(i + 2) <= 0xAE) return true;
    if (c == 0xE2 && next(i + 1) == 0x81 && next(i + 2) >= 0xA6 && next(i + 2) <= 0xA9) return true;
  }
  return false;
}

}  // namespace tovik::text
