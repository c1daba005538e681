/*
 * Checks how DueDates finds a due day in text: which words make a line count, how the day may be
 * written, and when the reminder comes. Every search gets its own "now" and time zone, so results
 * don't depend on the machine's clock. Most tests go through find(), which fixes the zone to
 * Berlin and the time to kNow, and compare absolute times built by at(). Tables of rows hold the
 * rules, so a new phrasing usually needs just one more row.
 */
#include "Intake/DueDates.h"

#include <gtest/gtest.h>

namespace tovik {
namespace {

using namespace std::chrono;
using Kind = DueDate::Kind;
constexpr std::string_view kBerlin = "Europe/Berlin";

// A wall-clock time with its offset from UTC in hours (Berlin: +1 in winter, +2 in summer).
system_clock::time_point at(int y, unsigned m, unsigned d, int hour, int minute, int offset) {
  // The offset is subtracted to get UTC: 10:00 in winter Berlin, offset 1, is 09:00 UTC. The
  // caller picks the offset, so expected values don't rely on the time zone data under test.
  return system_clock::time_point(sys_days{year{y} / month{m} / day{d}} + hours{hour} + minutes{minute} -
                                  hours{offset});
}

// 10:00 on 1 January 2025 in Berlin, a Wednesday.
const system_clock::time_point kNow = at(2025, 1, 1, 10, 0, 1);

// Passes the text as a single entry of the list. Tests that need several entries or another zone
// call DueDates::find directly.
std::optional<DueDate> find(const std::string& text, std::optional<std::string> label = std::nullopt,
                            system_clock::time_point now = kNow) {
  return DueDates::find({text}, label, now, kBerlin);
}

TEST(DueDates, KindsLeadTimesAndReminders) {
  struct Row {
    const char* line;
    std::optional<std::string> label;
    Kind kind;
    system_clock::time_point day;
    system_clock::time_point remind;
  };
  // Reminders fall at 09:00 local time: three days ahead for due, 30 days for the other kinds, and
  // six months for slow papers that expire or renew. So 15 January gives 12 January, 1 March 2025
  // gives 30 January, and a passport of 12 March 2031 gives 12 September 2030. If that moment has
  // passed, the next 09:00 after now is taken. A month without a day, as in 03/2027, counts from
  // its first.
  const std::vector<Row> rows = {
      {"Passport expires 12 March 2031", std::nullopt, Kind::expires, at(2031, 3, 12, 0, 0, 1),
       at(2030, 9, 12, 9, 0, 2)},
      {"Identity card expires 12 March 2031", std::nullopt, Kind::expires, at(2031, 3, 12, 0, 0, 1),
       at(2030, 9, 12, 9, 0, 2)},
      {"Gym membership renews 1 March 2025", std::nullopt, Kind::renews, at(2025, 3, 1, 0, 0, 1),
       at(2025, 1, 30, 9, 0, 1)},
      // Slow by its label: six months back is past, and so is 09:00 today.
      {"Gym membership renews 1 March 2025", "Passport", Kind::renews, at(2025, 3, 1, 0, 0, 1),
       at(2025, 1, 2, 9, 0, 1)},
      {"Gym membership renews 1 March 2025", "Bank card", Kind::renews, at(2025, 3, 1, 0, 0, 1),
       at(2025, 1, 30, 9, 0, 1)},
      {"Invoice due 15 January 2025", std::nullopt, Kind::due, at(2025, 1, 15, 0, 0, 1), at(2025, 1, 12, 9, 0, 1)},
      {"Renewal due 1 June 2025", std::nullopt, Kind::renews, at(2025, 6, 1, 0, 0, 2), at(2025, 5, 2, 9, 0, 2)},
      // A slow paper that is merely due or ends keeps the short lead.
      {"Visa fee due 20 January 2025", std::nullopt, Kind::due, at(2025, 1, 20, 0, 0, 1), at(2025, 1, 17, 9, 0, 1)},
      {"valid thru 03/2027", std::nullopt, Kind::expires, at(2027, 3, 1, 0, 0, 1), at(2027, 1, 30, 9, 0, 1)},
      {"Valid until 31 December 2025", std::nullopt, Kind::expires, at(2025, 12, 31, 0, 0, 1),
       at(2025, 12, 1, 9, 0, 1)},
      {"Warranty: 2 years, until 2026-06-30", std::nullopt, Kind::ends, at(2026, 6, 30, 0, 0, 2),
       at(2026, 5, 31, 9, 0, 2)},
      {"Driving licence expiration: 05.08.2033", std::nullopt, Kind::expires, at(2033, 8, 5, 0, 0, 2),
       at(2033, 2, 5, 9, 0, 1)},
      // Tomorrow's payment: the reminder is on the day itself.
      {"Invoice due 2 January 2025", std::nullopt, Kind::due, at(2025, 1, 2, 0, 0, 1), at(2025, 1, 2, 9, 0, 1)},
  };
  for (const Row& row : rows) {
    auto found = find(row.line, row.label);
    ASSERT_TRUE(found.has_value()) << row.line;
    // Kinds are compared through their text, so a mismatch prints words.
    EXPECT_EQ(DueDate::kindText(found->kind), DueDate::kindText(row.kind)) << row.line;
    EXPECT_EQ(found->date, row.day) << row.line;
    EXPECT_EQ(found->remindAt, row.remind) << row.line;
  }
  // Had it been 08:00, the reminder would be 09:00 today.
  auto early = find("Invoice due 2 January 2025", std::nullopt, at(2025, 1, 1, 8, 0, 1));
  ASSERT_TRUE(early.has_value());
  EXPECT_EQ(early->remindAt, at(2025, 1, 1, 9, 0, 1));
}

TEST(DueDates, LinesWithoutKeywordsOrFutureDatesGiveNone) {
  // Each text fails for a reason of its own, in order: no keyword, a past day, today itself,
  // "overdue", "dues", a day the calendar lacks, no day at all, and nothing to read.
  const std::vector<std::string> texts = {
      "Meeting on 5 March 2025",
      "Invoice due 1 December 2024",
      "Payment due 1 January 2025",
      "Balance overdue since 10 March 2025",
      "Membership dues 10 March 2025",
      "Subscription ends 31 February 2025",
      "Invoice due soon",
      "",
  };
  for (const std::string& text : texts) EXPECT_EQ(find(text), std::nullopt) << text;
}

TEST(DueDates, EarliestDayWinsAndTheFirstOfEqualDays) {
  auto a = DueDates::find({"Warranty ends 1 June 2026", "Insurance renews 1 March 2026"}, std::nullopt, kNow, kBerlin);
  // Same content in the other order, as two lines of one text instead of two texts. Neither the
  // order nor the split may change the result.
  auto b = DueDates::find({"Insurance renews 1 March 2026\nWarranty ends 1 June 2026"}, std::nullopt, kNow, kBerlin);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->kind, Kind::renews);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->date, at(2026, 3, 1, 0, 0, 1));

  // Both days are equal, so the one written first gives the kind.
  auto same = find("Contract ends 1 May 2025; payment due 1 May 2025");
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->kind, Kind::ends);

  // Past dates on a line do not hide a later one on it.
  auto mixed = find("Renewed 3 March 2024, renews again 3 March 2026");
  ASSERT_TRUE(mixed.has_value());
  EXPECT_EQ(mixed->date, at(2026, 3, 3, 0, 0, 1));
}

TEST(DueDates, KeywordsStandAsWordsAndDecideTheKindInOrder) {
  struct Row {
    const char* line;
    std::optional<Kind> kind;
  };
  // "valid until" means expires while a bare "until" means ends, so the longer phrase has to be
  // tried first. Case doesn't matter, and the last three rows hold a keyword only inside a longer
  // word, which must not count.
  const std::vector<Row> rows = {
      {"Expiry: 1 March 2026", Kind::expires},
      {"Card expiration 1 March 2026", Kind::expires},
      {"valid thru 1 March 2026", Kind::expires},
      {"valid until 1 March 2026", Kind::expires},
      {"valid through 1 March 2026", Kind::expires},
      {"Renewal date 1 March 2026", Kind::renews},
      {"Deadlines: 1 March 2026", Kind::due},
      {"Pay by 1 March 2026", Kind::due},
      {"Trial ends 1 March 2026", Kind::ends},
      {"End date 1 March 2026", Kind::ends},
      {"Open until 1 March 2026", Kind::ends},
      {"Warranty 1 March 2026", Kind::ends},
      {"DUE 1 March 2026", Kind::due},
      {"overdue 1 March 2026", std::nullopt},
      {"weekends 1 March 2026", std::nullopt},
      {"undue 1 March 2026", std::nullopt},
  };
  for (const Row& row : rows) {
    auto found = find(row.line);
    // Stops on a disagreement about whether anything was found, so both optionals hold a value
    // when the kinds are compared.
    ASSERT_EQ(found.has_value(), row.kind.has_value()) << row.line;
    if (found) { EXPECT_EQ(DueDate::kindText(found->kind), DueDate::kindText(*row.kind)) << row.line; }
  }
}

TEST(DueDates, EnglishPhrasingsOfTheDay) {
  // Today is Wednesday 1 January 2025.
  struct Row {
    const char* line;
    int y;
    unsigned m;
    unsigned d;
  };
  // With slashes the month comes first, so 03/12 is 12 March and 12/03 is 3 December, unless the
  // first number can't be a month, as in 13/03. With dots or hyphens the day comes first. A day
  // without a year takes its next occurrence, and "next Wednesday", said on a Wednesday, is a week
  // away.
  const std::vector<Row> rows = {
      {"due 12 March 2031", 2031, 3, 12},
      {"due 12th March 2031", 2031, 3, 12},
      {"due 12th of March, 2031", 2031, 3, 12},
      {"due March 12, 2031", 2031, 3, 12},
      {"due Mar 12th 2031", 2031, 3, 12},
      {"due Wednesday, 12 March 2031", 2031, 3, 12},
      {"due Wed, Mar 12, 2031", 2031, 3, 12},
      {"due SEPT 9 2026", 2026, 9, 9},
      {"due 2031-03-12", 2031, 3, 12},
      {"due 12.03.2031", 2031, 3, 12},
      {"due 12-03-2031", 2031, 3, 12},
      {"due 03/12/2031", 2031, 3, 12},
      {"due 13/03/2031", 2031, 3, 13},
      {"due 12.03.31", 2031, 3, 12},
      {"due March 2031", 2031, 3, 1},
      {"due 03/2031", 2031, 3, 1},
      {"due 20 February", 2025, 2, 20},
      {"due the 5th of jan", 2025, 1, 5},
      {"due December 1", 2025, 12, 1},
      {"due tomorrow", 2025, 1, 2},
      {"due the day after tomorrow", 2025, 1, 3},
      {"due Friday", 2025, 1, 3},
      {"due next Wednesday", 2025, 1, 8},
      {"due in 2 weeks", 2025, 1, 15},
      {"due in ten days", 2025, 1, 11},
      {"due in a month", 2025, 2, 1},
      {"due three months from now", 2025, 4, 1},
      {"renews next year", 2026, 1, 1},
      {"due next month", 2025, 2, 1},
      {"due end of the month", 2025, 1, 31},
      {"due end of February", 2025, 2, 28},
      {"due (by 12/03/2031 at 17:00)", 2031, 12, 3},
  };
  for (const Row& row : rows) {
    auto found = find(row.line);
    ASSERT_TRUE(found.has_value()) << row.line;
    // Good enough for these rows, which avoid the last days of March and October when the clocks
    // change.
    const int offset = row.m >= 4 && row.m <= 10 ? 2 : 1;  // Berlin summer time, roughly
    EXPECT_EQ(found->date, at(row.y, row.m, row.d, 0, 0, offset)) << row.line;
  }
  // Versions and addresses are no dates.
  EXPECT_EQ(find("Update due: version 1.2.2025.4"), std::nullopt);
}

TEST(DueDates, RemindersKeepNineOClockAcrossClockChanges) {
  // Summer time in Berlin begins at 02:00 on 30 March 2025 and ends at 03:00 on 26 October.
  struct Row {
    const char* line;
    system_clock::time_point now;
    system_clock::time_point day;
    system_clock::time_point remind;
  };
  // Lead times count calendar days, not spans of 24 hours. From Saturday 29 March, 09:00 plus 24
  // hours would be 10:00 on Sunday, and 08:00 at the change in October. The expected offset is
  // that of the reminder's own day, which can differ from the due day's: 28 October is in winter
  // time, its reminder on the 25th still in summer time.
  const std::vector<Row> rows = {
      {"Invoice due 2 April 2025", at(2025, 3, 20, 10, 0, 1), at(2025, 4, 2, 0, 0, 2), at(2025, 3, 30, 9, 0, 2)},
      {"Invoice due 1 April 2025", at(2025, 3, 20, 10, 0, 1), at(2025, 4, 1, 0, 0, 2), at(2025, 3, 29, 9, 0, 1)},
      {"Lease ends 20 November 2025", at(2025, 10, 1, 10, 0, 2), at(2025, 11, 20, 0, 0, 1),
       at(2025, 10, 21, 9, 0, 2)},
      {"Bill due 28 October 2025", at(2025, 10, 1, 10, 0, 2), at(2025, 10, 28, 0, 0, 1), at(2025, 10, 25, 9, 0, 2)},
      {"Passport expires 15 September 2025", at(2025, 1, 10, 10, 0, 1), at(2025, 9, 15, 0, 0, 2),
       at(2025, 3, 15, 9, 0, 1)},
      // Late on the Saturday before the change: the reminder is 09:00 summer time on Sunday.
      {"Invoice due 31 March 2025", at(2025, 3, 29, 10, 0, 1), at(2025, 3, 31, 0, 0, 2), at(2025, 3, 30, 9, 0, 2)},
      // The Saturday before winter time: 09:00 winter time on Sunday.
      {"Invoice due 27 October 2025", at(2025, 10, 25, 10, 0, 2), at(2025, 10, 27, 0, 0, 1),
       at(2025, 10, 26, 9, 0, 1)},
  };
  for (const Row& row : rows) {
    auto found = DueDates::find({row.line}, std::nullopt, row.now, kBerlin);
    ASSERT_TRUE(found.has_value()) << row.line;
    EXPECT_EQ(found->date, row.day) << row.line;
    EXPECT_EQ(found->remindAt, row.remind) << row.line;
  }
}

TEST(DueDates, DaysBeginAtMidnightOfTheGivenZone) {
  // Midnight of 15 January in Tokyo is 15:00 UTC on the 14th, eight hours before Berlin's
  // midnight, though now is the same instant in both.
  auto tokyo = DueDates::find({"Invoice due 15 January 2025"}, std::nullopt, kNow, "Asia/Tokyo");
  ASSERT_TRUE(tokyo.has_value());
  EXPECT_EQ(tokyo->date, at(2025, 1, 15, 0, 0, 9));
  EXPECT_EQ(tokyo->remindAt, at(2025, 1, 12, 9, 0, 9));
  // The whole set is pinned: a label added or dropped changes which documents get the six months'
  // notice.
  EXPECT_EQ(DueDates::slowLabels(), (std::set<std::string>{"Passport", "Identity document", "Visa", "Driving licence"}));
}

}  // namespace
}  // namespace tovik
