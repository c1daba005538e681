#pragma once
// A finder of dates written in English, used by DueDates. Not part of the module's contract.
//
// It reads dates with a day ("12 March 2031", "March 12th, 2031", "Mon, 12 Mar 2031",
// "12th of March"), months with a year ("March 2031", "03/2031"), numeric dates
// ("2031-03-12", "12.03.2031", "03/12/2031" month first unless the first number is above 12),
// and phrases relative to today ("today", "tomorrow", "the day after tomorrow", "in 3 weeks",
// "two months from now", "next week", "next Friday", "on Friday", "end of the month").
// A date without a year is the next such day from today on; a month without a day is its
// first day. Pure and thread-safe.

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

namespace tovik::intake_detail {

struct FoundDate {
  size_t start = 0;  // byte range of the match in the text
  size_t end = 0;
  // None when the words name a day that does not exist (31 February).
  std::optional<std::chrono::year_month_day> date;
};

// The dates of `text` in the order they stand, not overlapping. `today` completes dates
// without a year and anchors relative phrases. Matching ignores case.
std::vector<FoundDate> findEnglishDates(std::string_view text, std::chrono::year_month_day today);

}  // namespace tovik::intake_detail
