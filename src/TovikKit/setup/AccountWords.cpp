/*
 * Formats byte counts for display: amount() sets the sign aside, divides by 1,024 until a unit
 * fits, then rounds and trims.
 */
#include "TovikKit/setup/AccountWords.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace tovik::AccountWords {

std::string amount(int64_t bytes) {
  if (bytes == 0) return "Zero KB";
  const bool negative = bytes < 0;
  // Converted to double before the sign is dropped, because the lowest int64_t has no positive
  // counterpart.
  double value = std::fabs(static_cast<double>(bytes));
  const std::string sign = negative ? "-" : "";
  if (value < 1024) return sign + std::to_string(static_cast<int64_t>(value)) + (value == 1 ? " byte" : " bytes");
  static constexpr std::array<const char*, 7> units{"KB", "MB", "GB", "TB", "PB", "EB", "ZB"};
  size_t unit = 0;
  value /= 1024;
  while (value >= 1024 && unit + 1 < units.size()) {
    value /= 1024;
    ++unit;
  }
  const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string shown = text;
  // Without the check for a point, "100" KB would be trimmed to "1". 1,073,741,824 bytes go from
  // "1.00" to "1 GB".
  if (shown.find('.') != std::string::npos) {
    while (shown.back() == '0') shown.pop_back();
    if (shown.back() == '.') shown.pop_back();
  }
  return sign + shown + " " + units[unit];
}

std::string storage(int64_t used, int64_t allowed) { return amount(used) + " of " + amount(allowed); }

}  // namespace tovik::AccountWords
