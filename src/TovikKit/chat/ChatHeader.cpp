/*
 * Turns settings and a token count into short display strings, keeping no state between calls. The
 * detail line passes its count through the same token formatter that other callers can use, so a
 * change of format there shows in both.
 */
#include "TovikKit/chat/ChatHeader.h"

#include <algorithm>
#include <cmath>

#include "AssistantCore/Text.h"
#include "TovikKit/session/BackendKind.h"

namespace tovik::ChatHeader {

namespace {

// Rounded to one decimal, halves away from zero; no fraction when whole.
std::string shortNumber(double value) {
  // Scaling to whole tenths first lets integer arithmetic pick the digits: 1.25 becomes 13 tenths
  // and prints "1.3", while 2.0 becomes 20 tenths and prints "2".
  const double rounded = std::round(value * 10.0) / 10.0;
  const auto tenths = static_cast<int64_t>(std::llround(rounded * 10.0));
  std::string out = std::to_string(tenths / 10);
  if (tenths % 10 != 0) out += "." + std::to_string(std::abs(tenths % 10));
  return out;
}

}  // namespace

std::string model(const AppSettings& settings, bool personal) {
  const std::string trimmed = text::trimWhitespace(settings.model);
  if (!trimmed.empty()) return trimmed;
  const auto kind = Backends::fromRawValue(settings.backend);
  const auto offered = Backends::offered(personal);
  if (!kind || std::ranges::find(offered, *kind) == offered.end()) return "Claude";
  return std::string(Backends::displayName(*kind));
}

std::string tokens(int64_t count) {
  if (count == 1) return "1 token";
  if (count <= 999) return std::to_string(count) + " tokens";
  // One decimal is kept only below ten thousand: 1,234 gives "1.2k" and 11,400 gives "11k".
  // Rounding can still reach the next whole number, so 9,999 reads "10k".
  if (count <= 9'999) return shortNumber(static_cast<double>(count) / 1'000.0) + "k tokens";
  if (count <= 999'999) return std::to_string(std::llround(static_cast<double>(count) / 1'000.0)) + "k tokens";
  return shortNumber(static_cast<double>(count) / 1'000'000.0) + "M tokens";
}

std::string detail(const std::optional<std::string>& activity, const std::optional<int64_t>& count) {
  if (activity && count) return *activity + " \u00B7 " + tokens(*count);
  if (activity) return *activity;
  if (count) return tokens(*count) + " in this chat";
  return "New chat";
}

}  // namespace tovik::ChatHeader
