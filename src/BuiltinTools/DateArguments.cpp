/*
 * Turns date texts into instants and back with ICU formatters. parse tries the patterns with an
 * offset, then the local ones, then the plain date, and takes the first that consumes the whole
 * text; stamp and day go the other way through format. A new formatter is built for each attempt,
 * so calls share no mutable ICU state.
 */
#include "BuiltinTools/DateArguments.h"

#include <array>
#include <cmath>
#include <memory>

#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include "AssistantCore/Text.h"

namespace tovik::DateArguments {
namespace {

// XXXXX takes "Z" or an offset such as "+02:00". An offset in the text decides the instant,
// whatever zone the caller passes.
constexpr std::array<const char*, 3> kOffsetFormats = {
    "yyyy-MM-dd'T'HH:mm:ss.SSSXXXXX", "yyyy-MM-dd'T'HH:mm:ssXXXXX", "yyyy-MM-dd'T'HH:mmXXXXX"};
constexpr std::array<const char*, 4> kLocalFormats = {"yyyy-MM-dd'T'HH:mm:ss", "yyyy-MM-dd'T'HH:mm",
                                                      "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm"};
constexpr const char* kDateFormat = "yyyy-MM-dd";

// A strict formatter for one pattern in the POSIX locale, Gregorian calendar and the zone.
std::unique_ptr<icu::SimpleDateFormat> formatter(const char* pattern, const std::string& timeZone) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale posix("en_US_POSIX");
  auto format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(pattern), posix, status);
  if (U_FAILURE(status)) return nullptr;
  // ICU answers an id it does not know with a zone that behaves like GMT, not with null.
  icu::TimeZone* zone = icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone));
  auto* calendar = new icu::GregorianCalendar(zone, posix, status);  // adopts the zone
  if (U_FAILURE(status)) {
    // The calendar owns the zone by now, so deleting it frees both.
    delete calendar;
    return nullptr;
  }
  format->adoptCalendar(calendar);
  // Must follow adoptCalendar, because leniency is set on the calendar the formatter holds at that
  // moment. A strict calendar rejects February 30 instead of rolling over into March.
  format->setLenient(false);
  UErrorCode attr = U_ZERO_ERROR;
  format->setBooleanAttribute(UDAT_PARSE_ALLOW_WHITESPACE, false, attr);
  format->setBooleanAttribute(UDAT_PARSE_ALLOW_NUMERIC, false, attr);
  format->setBooleanAttribute(UDAT_PARSE_PARTIAL_LITERAL_MATCH, false, attr);
  format->setBooleanAttribute(UDAT_PARSE_MULTIPLE_PATTERNS_FOR_MATCH, false, attr);
  return format;
}

std::optional<UDate> parseWhole(const char* pattern, const icu::UnicodeString& text, const std::string& timeZone) {
  auto format = formatter(pattern, timeZone);
  if (!format) return std::nullopt;
  icu::ParsePosition position(0);
  UDate date = format->parse(text, position);
  // ICU may stop early and still succeed: "yyyy-MM-dd" reads 10 of the 16 characters of
  // "2026-10-12T15:00". Requiring the end of the text rejects such partial matches.
  if (position.getErrorIndex() >= 0 || position.getIndex() != text.length()) return std::nullopt;
  return date;
}

Instant fromUDate(UDate d) {
  return Instant(std::chrono::milliseconds(static_cast<int64_t>(std::llround(d))));
}

// Keeps fractions of a millisecond; format floors them, so 14:59:59.9996 prints as 14:59.
UDate toUDate(Instant t) {
  return std::chrono::duration_cast<std::chrono::duration<double, std::milli>>(t.time_since_epoch()).count();
}

std::string format(const char* pattern, Instant date, const std::string& timeZone) {
  auto f = formatter(pattern, timeZone);
  // A formatter that can't be built gives an empty string, not an error.
  if (!f) return {};
  icu::UnicodeString out;
  // Whole milliseconds toward the past, so an instant never shows as the next minute.
  f->format(std::floor(toUDate(date)), out);
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

}  // namespace

std::optional<Parsed> parse(std::string_view raw, const std::string& timeZone) {
  std::string trimmed = text::trimWhitespace(raw);
  if (trimmed.empty()) return std::nullopt;
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(trimmed);
  for (const char* pattern : kOffsetFormats) {
    if (auto d = parseWhole(pattern, text, timeZone)) return Parsed{fromUDate(*d), true};
  }
  for (const char* pattern : kLocalFormats) {
    if (auto d = parseWhole(pattern, text, timeZone)) return Parsed{fromUDate(*d), true};
  }
  // Only this pattern leaves hasTime false, which lets a caller tell a plain date from an explicit
  // midnight.
  if (auto d = parseWhole(kDateFormat, text, timeZone)) return Parsed{fromUDate(*d), false};
  return std::nullopt;
}

std::string stamp(Instant date, const std::string& timeZone) { return format("yyyy-MM-dd HH:mm", date, timeZone); }

std::string day(Instant date, const std::string& timeZone) { return format(kDateFormat, date, timeZone); }

ToolError formatError(std::string_view name) {
  return ToolError::invalidArguments("'" + std::string(name) + "' must be an ISO 8601 date and time, like 2026-10-12T15:00.");
}

std::string systemTimeZone() {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
  icu::UnicodeString id;
  zone->getID(id);
  std::string out;
  id.toUTF8String(out);
  // Callers get a usable zone name even when the detected zone has an empty id.
  return out.empty() ? "UTC" : out;
}

}  // namespace tovik::DateArguments
