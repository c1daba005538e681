/*
 * Finds the nearest future date that texts tie to an expiry, renewal, payment or end, and works
 * out when to remind of it. Texts are cut into lines, and a line counts only if it holds a
 * keyword, which sets its kind. The dates in that line are read with the keywords blanked out, and
 * the earliest one ahead of now wins. The reminder is counted back from that date by kind, at
 * 09:00 in the given time zone, and moved forward if that moment has passed.
 */
#include "Intake/DueDates.h"

#include <array>
#include <memory>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "AssistantCore/Text.h"
#include "Intake/EnglishDates.h"

namespace tovik {

namespace {

using Clock = std::chrono::system_clock;

struct KindWords {
  DueDate::Kind kind;
  std::vector<std::string> keywords;
};

// Kinds in the order that decides a line's kind.
const std::vector<KindWords>& words() {
  // The first matching row wins, so "valid until" must stand above the bare "until", or such a
  // line would count as ends. "expir" is a stem that covers "expiry", "expires" and "expired".
  static const std::vector<KindWords> table = {
      {DueDate::Kind::expires, {"expir", "valid until", "valid thru", "valid through"}},
      {DueDate::Kind::renews, {"renew"}},
      {DueDate::Kind::due, {"due", "pay by", "deadline"}},
      {DueDate::Kind::ends, {"ends", "end date", "until", "warranty"}},
  };
  return table;
}

// Lowercase, because they are searched for in the lowercased line. They match anywhere in it,
// without the word-boundary checks that the kind keywords get.
constexpr std::array<std::string_view, 6> kSlowWords = {"passport", "visa",    "licence",
                                                        "license",  "identity card", "id card"};

// ICU's decoding macros give a negative value for malformed UTF-8, which counts here as no letter.
bool isLetter(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_ALPHABETIC); }

bool isHorizontalSpace(UChar32 c) { return c == '\t' || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR); }

bool isBlankLine(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (!isHorizontalSpace(c)) return false;
  }
  return true;
}

// Pieces between "\n" and ";", each split again at ". ", kept untrimmed unless blank.
std::vector<std::string> linesOf(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // "<=" lets the last piece through; start then becomes size + 1 and ends the loop. "Visa; due 3
  // May. Call" gives "Visa", " due 3 May" and "Call".
  while (start <= text.size()) {
    size_t end = text.find_first_of("\n;", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    size_t from = 0;
    while (true) {
      size_t stop = piece.find(". ", from);
      std::string_view part = piece.substr(from, stop == std::string_view::npos ? std::string_view::npos : stop - from);
      if (!isBlankLine(part)) lines.emplace_back(part);
      if (stop == std::string_view::npos) break;
      from = stop + 2;
    }
    start = end + 1;
  }
  return lines;
}

// Keywords of up to 4 characters must stand as whole words; longer ones may begin a word.
// None counts inside a word.
bool containsWord(std::string_view word, std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + word.size())) {
    if (at > 0) {
      int32_t i = static_cast<int32_t>(at);
      UChar32 before;
      U8_PREV(p, 0, i, before);
      // Rejects a match inside a word, such as "due" in "overdue", and goes on to the next
      // occurrence.
      if (isLetter(before)) continue;
    }
    const size_t end = at + word.size();
    // "expir" may run on into "expiry", while "due" must not match "duet" and goes on to the check
    // of the next character.
    if (word.size() > 4 || end >= text.size()) return true;
    int32_t i = static_cast<int32_t>(end);
    UChar32 after;
    U8_NEXT(p, i, n, after);
    if (!isLetter(after)) return true;
  }
  return false;
}

std::optional<DueDate::Kind> kindOf(std::string_view lower) {
  // Table order decides, not position in the line: "due when the warranty expires" is expires.
  for (const KindWords& row : words()) {
    for (const std::string& keyword : row.keywords) {
      if (containsWord(keyword, lower)) return row.kind;
    }
  }
  return std::nullopt;
}

std::string blanked(std::string lower) {
  for (const KindWords& row : words()) {
    for (const std::string& keyword : row.keywords) {
      for (size_t at = lower.find(keyword); at != std::string::npos; at = lower.find(keyword, at + keyword.size())) {
        // Replaced by as many spaces, so the rest of the line keeps its byte positions.
        lower.replace(at, keyword.size(), keyword.size(), ' ');
      }
    }
  }
  return lower;
}

Clock::time_point pointOf(UDate ms) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::milliseconds(static_cast<int64_t>(ms))));
}

UDate msOf(Clock::time_point t) {
  // Rounds down, so the result is never later than t, even for times before 1970.
  return static_cast<UDate>(std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

// The calendar's time set to 09:00:00 on its current day; none when it cannot.
std::optional<UDate> atNine(icu::Calendar& calendar) {
  // Changes the calendar passed in and leaves it at 09:00, which the caller's step to tomorrow
  // relies on.
  calendar.set(UCAL_HOUR_OF_DAY, 9);
  calendar.set(UCAL_MINUTE, 0);
  calendar.set(UCAL_SECOND, 0);
  calendar.set(UCAL_MILLISECOND, 0);
  UErrorCode status = U_ZERO_ERROR;
  UDate time = calendar.getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return time;
}

std::unique_ptr<icu::Calendar> makeCalendar(std::string_view timeZone) {
  // An empty name means the system's zone. ICU answers an unknown name with a zone that acts as
  // GMT, not with null.
  icu::TimeZone* zone = timeZone.empty()
                            ? icu::TimeZone::createDefault()
                            : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
                                  icu::StringPiece(timeZone.data(), static_cast<int32_t>(timeZone.size()))));
  if (!zone) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  auto calendar = std::make_unique<icu::GregorianCalendar>(zone, status);  // adopts the zone
  if (U_FAILURE(status)) return nullptr;
  // 09:00 that a clock change skips becomes the next existing time; a repeated one, the first.
  calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
  calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
  return calendar;
}

}  // namespace

std::string_view DueDate::kindText(Kind kind) {
  switch (kind) {
    case Kind::expires:
      return "expires";
    case Kind::renews:
      return "renews";
    case Kind::due:
      return "due";
    case Kind::ends:
      return "ends";
  }
  // Reached only by a value outside the enum.
  return "ends";
}

const std::set<std::string>& DueDates::slowLabels() {
  // Compared whole and case-sensitively with the label given to find.
  static const std::set<std::string> labels = {"Passport", "Identity document", "Visa", "Driving licence"};
  return labels;
}

std::optional<DueDate> DueDates::find(const std::vector<std::string>& texts, const std::optional<std::string>& label,
                                      Clock::time_point now, std::string_view timeZone) {
  // One calendar serves the whole search, and the steps below leave it at other times, so each use
  // must first set its time or clear it.
  std::unique_ptr<icu::Calendar> calendar = makeCalendar(timeZone);
  if (!calendar) return std::nullopt;
  const UDate nowMs = msOf(now);
  UErrorCode status = U_ZERO_ERROR;
  calendar->setTime(nowMs, status);
  const int nowYear = calendar->get(UCAL_YEAR, status);
  // ICU counts months from 0, hence the + 1 here and the - 1 when a found date is set.
  const int nowMonth = calendar->get(UCAL_MONTH, status) + 1;
  const int nowDay = calendar->get(UCAL_DATE, status);
  // ICU calls do nothing once status holds a failure, so one check covers the calls above.
  if (U_FAILURE(status)) return std::nullopt;
  const std::chrono::year_month_day today{std::chrono::year{nowYear},
                                          std::chrono::month{static_cast<unsigned>(nowMonth)},
                                          std::chrono::day{static_cast<unsigned>(nowDay)}};
  // A slow label makes every line slow; otherwise a line needs a slow word of its own.
  const bool slowLabel = label && slowLabels().contains(*label);

  std::optional<DueDate> best;
  for (const std::string& text : texts) {
    for (const std::string& line : linesOf(text)) {
      const std::string lower = text::lowercased(line);
      const std::optional<DueDate::Kind> kind = kindOf(lower);
      if (!kind) continue;
      bool slow = slowLabel;
      for (std::string_view word : kSlowWords) slow = slow || lower.find(word) != std::string::npos;

      for (const intake_detail::FoundDate& found : intake_detail::findEnglishDates(blanked(lower), today)) {
        if (!found.date) continue;
        status = U_ZERO_ERROR;
        // Also clears the time of day, so the day is taken from its start in the calendar's zone.
        calendar->clear();
        calendar->set(static_cast<int>(found.date->year()), static_cast<int>(unsigned(found.date->month())) - 1,
                      static_cast<int>(unsigned(found.date->day())));
        const UDate dayMs = calendar->getTime(status);
        if (U_FAILURE(status)) continue;
        const Clock::time_point day = pointOf(dayMs);
        // Today has already begun, so a date of today is never taken.
        if (day <= now) continue;
        // On equal dates the first one found stays, with its kind and reminder.
        if (best && best->date <= day) continue;

        // Lead time, counted back from the day in the calendar.
        status = U_ZERO_ERROR;
        calendar->setTime(dayMs, status);
        // Only slow expiries and renewals get six months; a slow line that is due still gets 3
        // days. A passport expiring on 31 August is reminded on the last day of February, as ICU's
        // add clamps to the month's length. A bill due 10 March gives 7 March.
        if (slow && (*kind == DueDate::Kind::expires || *kind == DueDate::Kind::renews)) {
          calendar->add(UCAL_MONTH, -6, status);
        } else {
          calendar->add(UCAL_DATE, *kind == DueDate::Kind::due ? -3 : -30, status);
        }
        std::optional<UDate> reminderMs = U_SUCCESS(status) ? atNine(*calendar) : std::nullopt;
        // If the calendar fails, the reminder falls back to the start of the day itself.
        Clock::time_point reminder = reminderMs ? pointOf(*reminderMs) : day;

        // Never in the past: today at 09:00 while that is ahead, else tomorrow at 09:00.
        if (reminder <= now) {
          status = U_ZERO_ERROR;
          calendar->setTime(nowMs, status);
          std::optional<UDate> todayNine = U_SUCCESS(status) ? atNine(*calendar) : std::nullopt;
          if (!todayNine) {
            reminder = now;
          } else if (pointOf(*todayNine) > now) {
            reminder = pointOf(*todayNine);
          } else {
            status = U_ZERO_ERROR;
            // The calendar still stands at today 09:00, so adding a day keeps 09:00 even across a
            // clock change. At 14:00 on 5 May, a bill due 6 May would have been reminded on 3 May,
            // so it gets 6 May at 09:00, the due day itself.
            calendar->add(UCAL_DATE, 1, status);
            const UDate tomorrow = calendar->getTime(status);
            reminder = U_SUCCESS(status) ? pointOf(tomorrow) : now;
          }
        }
        best = DueDate{day, *kind, reminder};
      }
    }
  }
  // None when no line had both a keyword and a date still ahead.
  return best;
}

}  // namespace tovik
