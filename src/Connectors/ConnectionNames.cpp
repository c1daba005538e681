/*
 * Turns free text into ASCII names a model can call: both name builders run their input through
 * the slug, so what they cut is single-byte characters and no cut can split a scalar.
 */
#include "Connectors/ConnectionNames.h"

#include "AssistantCore/Text.h"

namespace tovik::ConnectionNames {

std::string slug(std::string_view text) {
  const std::string lower = text::lowercased(text);
  std::string result;
  size_t i = 0;
  while (i < lower.size()) {
    const unsigned char c = static_cast<unsigned char>(lower[i]);
    // Step over one whole scalar: it counts once, whatever its length in bytes.
    size_t length = 1;
    if (c >= 0xF0) length = 4;
    else if (c >= 0xE0) length = 3;
    else if (c >= 0xC0) length = 2;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      result.push_back(static_cast<char>(c));
    } else if (!result.empty() && result.back() != '_') {
      // A separator is written only after a kept character, so "Merge Request #12" gives
      // "merge_request_12".
      result.push_back('_');
    }
    i += length;
  }
  while (!result.empty() && result.back() == '_') result.pop_back();
  return result;
}

std::string prefix(std::string_view service) {
  const std::string s = slug(service);
  return (s.empty() ? std::string("connection") : s.substr(0, 24)) + "_";
}

std::string tool(std::string_view name, std::string_view service) {
  std::string action = slug(name);
  if (action.empty()) action = "tool";
  // The prefix takes at most 25 characters, leaving the action at least 39.
  return (prefix(service) + action).substr(0, 64);
}

}  // namespace tovik::ConnectionNames
