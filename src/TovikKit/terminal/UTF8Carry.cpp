/*
 * Turns terminal output that arrives in arbitrary chunks into valid UTF-8. decode() joins the new
 * bytes to the held ones and uses isValidUTF8() to find the longest usable start. finish() decodes
 * what is left with replacements, so it has to follow the last chunk.
 */
#include "TovikKit/terminal/UTF8Carry.h"

#include <algorithm>

#include "AssistantCore/Text.h"

namespace tovik::terminal {

bool isValidUTF8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) low = 0xA0;       // no overlong forms
      else if (b == 0xED) high = 0x9F; // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) low = 0x90;
      else if (b == 0xF4) high = 0x8F; // nothing above U+10FFFF
    } else {
      return false;
    }
    // Must come before the reads of later bytes, which would otherwise run past the end.
    if (n - i < length) return false;
    if (p[i + 1] < low || p[i + 1] > high) return false;
    for (size_t k = 2; k < length; ++k) {
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

std::string UTF8Carry::decode(std::string_view bytes) {
  m_held.append(bytes);
  const size_t limit = std::min<size_t>(3, m_held.size());
  // Smallest cut first: 61 E2 82 fails at cuts 0 and 1, then cut 2 returns "a" and holds E2 82.
  for (size_t cut = 0; cut <= limit; ++cut) {
    const std::string_view head(m_held.data(), m_held.size() - cut);
    if (isValidUTF8(head)) {
      std::string text(head);
      m_held.erase(0, head.size());
      return text;
    }
  }
  return finish();
}

std::string UTF8Carry::finish() {
  std::string text = tovik::text::validUTF8(m_held);
  m_held.clear();
  return text;
}

}  // namespace tovik::terminal
