#pragma once
// UTF8Carry: decodes the byte chunks read from a pseudo-terminal into text, holding an
// incomplete UTF-8 sequence at the end of one chunk over to the next. A plain value; not
// thread-safe.

#include <string>
#include <string_view>

namespace tovik::terminal {

class UTF8Carry {
 public:
  // Appends `bytes` to what is held and returns the text that can be decoded so far
  // (valid UTF-8). Up to three trailing bytes that do not yet decode are held back; when
  // no such cut makes the rest valid, everything held is decoded with U+FFFD in place of
  // each invalid sequence and nothing stays held.
  [[nodiscard]] std::string decode(std::string_view bytes);

  // Whatever is still held, decoded with U+FFFD in place of each invalid sequence; empties
  // the carry. Called when a command ends, so no byte of its output is lost.
  [[nodiscard]] std::string finish();

  [[nodiscard]] const std::string& held() const { return m_held; }

 private:
  std::string m_held;
};

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF). The empty text is valid.
[[nodiscard]] bool isValidUTF8(std::string_view bytes);

}  // namespace tovik::terminal
