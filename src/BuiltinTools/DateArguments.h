#pragma once
// DateArguments: the one place that reads the dates the model gives the calendar and
// reminder tools (ISO 8601 date-times with or without an offset, and plain dates) and
// writes the two forms the tools print. Pure apart from the time zone it is given; the
// zone is an IANA name such as "Europe/Berlin" (or "GMT+02:00"). Thread-safe.

#include <optional>
#include <string>
#include <string_view>

#include "BuiltinTools/EverydayInterfaces.h"
#include "BuiltinTools/ToolError.h"

namespace tovik::DateArguments {

struct Parsed {
  Instant date;
  bool hasTime = false;  // the text carried a time of day
};

// Reads a date argument, trimmed of white space first. Texts without an offset are local
// time in `timeZone`; a plain date gives the start of that day there. None when the text
// matches no pattern wholly (fields out of range fail too).
std::optional<Parsed> parse(std::string_view text, const std::string& timeZone);

// "yyyy-MM-dd HH:mm" in the zone.
std::string stamp(Instant date, const std::string& timeZone);
// "yyyy-MM-dd" in the zone.
std::string day(Instant date, const std::string& timeZone);

// invalidArguments: "'<name>' must be an ISO 8601 date and time, like 2026-10-12T15:00."
ToolError formatError(std::string_view name);

// The system's current time zone name.
std::string systemTimeZone();

}  // namespace tovik::DateArguments
