#pragma once
// HTMLText: turns a piece of HTML into readable plain text for the model. Not an HTML
// parser: one forward scan drops tags, comments and the content of a few non-text
// elements, turns line breaks and block elements into line feeds, decodes character
// references and tidies white space. Never fails. Pure and thread-safe.

#include <string>
#include <string_view>

namespace tovik::HTMLText {

// The plain text of the HTML (UTF-8 in, UTF-8 out; invalid bytes become U+FFFD).
std::string plain(std::string_view html);

// The text with its character references decoded ("&amp;" last, so a doubly escaped
// reference decodes one level).
std::string decodeEntities(std::string_view text);

}  // namespace tovik::HTMLText
