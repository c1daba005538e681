#pragma once
// Turns one unit of the chat's markdown into the plain words to say. Pure and thread-safe.

#include <string>
#include <string_view>

namespace tovik::SpeakableText {

// The words to say for `text`; may be empty (the speech queue skips empty texts).
std::string make(std::string_view text);

}  // namespace tovik::SpeakableText
