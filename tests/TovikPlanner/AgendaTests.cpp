// The agenda's rules on a fixed moment in Europe/Berlin, including the nights the clocks change.
#include <gtest/gtest.h>

#include "PlannerTestSupport.h"
#include "TovikKit/planner/Agenda.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;
using testing::allDay;
using testing::kBerlin;
using testing::timed;
using testing::wall;

// 12 October 2026 is a Monday and still summer time in Berlin, so this is 07:00 UTC. Times written
// out below, such as "until 09:10", depend on this value, so moving it changes those expected
// texts too.
const Instant kNow = wall(2026, 10, 12, 9, 0);

// A negative offset gives a meeting that has already begun. With a length of 30 minutes, one that
// started 120 seconds ago is still running, so its missing alert comes from the alert window and
// not from the meeting's end.
AgendaEvent meetingIn(std::chrono::seconds d, std::string title = "Standup", std::string id = "A") {
  return timed(std::move(id), std::move(title), kNow + d, kNow + d + 30min);
}

TEST(AgendaRules, FormatsShortTimesInTheZoneAndLocale) {
  EXPECT_EQ(kBerlin.time(wall(2026, 10, 12, 9, 30)), "09:30");
  // New York is six hours behind Berlin on this date: 15:30 becomes 9:30 in the morning, and 00:30
  // on Monday the 12th is still 18:30 on Sunday the 11th.
  Agenda::Format us{"America/New_York", "en_US"};
  // ICU puts a narrow no-break space before the day period.
  EXPECT_EQ(us.time(wall(2026, 10, 12, 15, 30)), "9:30\u202FAM");
  EXPECT_EQ(kBerlin.dayTitle(wall(2026, 10, 12, 0, 30)), "Monday, 12 October");
  EXPECT_EQ(us.dayTitle(wall(2026, 10, 12, 0, 30)), "Sunday, October 11");
}

struct DueRow {
  const char* name;
  int seconds;  // start minus now
  // Empty means that no alert is due at all, which is different from an alert of either kind.
  std::optional<Agenda::Alert::Kind> kind;
  std::optional<std::string> countdown;
};

class AgendaDue : public ::testing::TestWithParam<DueRow> {};

// With a lead of 10 minutes, "soon" covers starts from just after now up to and including 600
// seconds ahead. "Starting" covers the start itself and the time after it, up to but not including
// 120 seconds. Minutes are rounded up, so 30 seconds reads as 1 minute and never as 0.
TEST_P(AgendaDue, WindowsAreExact) {
  const auto& row = GetParam();
  std::vector<AgendaEvent> events{meetingIn(std::chrono::seconds(row.seconds))};
  auto due = Agenda::due(events, kNow, 10, {});
  if (row.kind) {
    // The assertion must stop the test here, because the next line reads the first element.
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].kind, *row.kind);
  } else {
    EXPECT_TRUE(due.empty());
  }
  // The countdown takes no set of told keys, so it keeps showing for as long as the window is
  // open, even after the alert itself was raised.
  EXPECT_EQ(Agenda::countdown(events, kNow, 10), row.countdown);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AgendaDue,
    ::testing::Values(DueRow{"in30s", 30, Agenda::Alert::Kind::soon(1), "in 1 min"},
                      DueRow{"inExactlyLead", 600, Agenda::Alert::Kind::soon(10), "in 10 min"},
                      DueRow{"justBeyondLead", 601, std::nullopt, std::nullopt},
                      DueRow{"startsNow", 0, Agenda::Alert::Kind::starting(), "meeting!"},
                      DueRow{"started119sAgo", -119, Agenda::Alert::Kind::starting(), "meeting!"},
                      DueRow{"started120sAgo", -120, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AgendaRules, ToldKeysAreNotRaisedAgainAndAllDayEventsNeverAlert) {
  std::vector<AgendaEvent> events{meetingIn(5min), allDay("D", "Holiday", 2026, 10, 12)};
  auto soon = Agenda::due(events, kNow, 10, {});
  ASSERT_EQ(soon.size(), 1u);
  // The key joins the event's id, its start in seconds since the epoch and the kind of alert.
  // Because the start is part of it, the same event moved to another time gets a new key and can
  // be announced again.
  EXPECT_EQ(Agenda::key(soon[0]), "A|" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                              (kNow + 5min).time_since_epoch())
                                                              .count()) +
                                      "|soon");
  // One minute later the alert would be soon(4) instead of soon(5). The key holds just "soon", so
  // it still matches and the alert is not repeated with each passing minute.
  std::set<std::string> told{Agenda::key(soon[0])};
  EXPECT_TRUE(Agenda::due(events, kNow + 1min, 10, told).empty());  // minutes are not part of the key
  // At the start the kind changes and so does the key, which is why having told "soon" does not
  // hold back "starting".
  auto starting = Agenda::due(events, kNow + 5min, 10, told);
  ASSERT_EQ(starting.size(), 1u);
  EXPECT_EQ(starting[0].kind, Agenda::Alert::Kind::starting());
  told.insert(Agenda::key(starting[0]));
  // One minute after the start is still inside the two-minute window, so it is the told key that
  // keeps this empty.
  EXPECT_TRUE(Agenda::due(events, kNow + 6min, 10, told).empty());
}

TEST(AgendaRules, CountdownPrefersTheMeetingThatAlreadyStarted) {
  // The later meeting comes first in the list on purpose: taking the first match would give "in 4
  // min".
  std::vector<AgendaEvent> events{meetingIn(4min, "Later", "B"), meetingIn(-60s, "Running", "A")};
  EXPECT_EQ(Agenda::countdown(events, kNow, 10), "meeting!");
}

TEST(AgendaRules, AlertTexts) {
  auto event = timed("A", "Standup", wall(2026, 10, 12, 9, 30), wall(2026, 10, 12, 9, 45), "Room 4\nsecond floor");
  struct Row {
    Agenda::Alert::Kind kind;
    std::string bubble;
    std::string title;
  } rows[] = {{Agenda::Alert::Kind::soon(1), "in 1 min", "Standup in 1 minute"},
              {Agenda::Alert::Kind::soon(99), "in 99 min", "Standup in 99 minutes"},
              {Agenda::Alert::Kind::soon(100), "meeting", "Standup in 100 minutes"},
              {Agenda::Alert::Kind::starting(), "meeting!", "Standup is starting"}};
  for (const auto& row : rows) {
    Agenda::Alert alert{event, row.kind};
    // The bubble has room for two digits: 99 minutes are still counted, 100 become the bare word
    // "meeting". The title keeps the full number, and its unit turns singular at 1.
    EXPECT_EQ(Agenda::bubble(alert), row.bubble);
    EXPECT_EQ(Agenda::title(alert), row.title);
    // The place ends at its first line break, so "second floor" is left out.
    EXPECT_EQ(Agenda::body(alert, kBerlin), "09:30 \u2013 09:45 \u00B7 Room 4");
  }
  // Several meetings due together: the first is named, the others counted; the body is the first's.
  struct Several {
    Agenda::Alert::Kind kind;
    int more;
    std::string title;
  } several[] = {{Agenda::Alert::Kind::soon(5), 1, "Standup and 1 more in 5 minutes"},
                 {Agenda::Alert::Kind::soon(1), 11, "Standup and 11 more in 1 minute"},
                 {Agenda::Alert::Kind::starting(), 4999, "Standup and 4999 more are starting"}};
  for (const auto& row : several) {
    Agenda::Alert alert{event, row.kind, row.more};
    // Counting further meetings changes the verb from "is" to "are", while the unit still follows
    // the minutes: 11 more meetings in 1 minute keep "minute".
    EXPECT_EQ(Agenda::title(alert), row.title);
    EXPECT_EQ(Agenda::body(alert, kBerlin), "09:30 \u2013 09:45 \u00B7 Room 4");
  }
  // A place that is just a link counts as no place, even with spaces around it. The body then
  // drops the separator dot as well, so no loose dot is left after the times.
  event.place = "  https://zoom.us/j/1  ";
  EXPECT_EQ(Agenda::place(event), "");
  EXPECT_EQ(Agenda::body({event, Agenda::Alert::Kind::starting()}, kBerlin), "09:30 \u2013 09:45");
  EXPECT_EQ(Agenda::times(allDay("D", "Holiday", 2026, 10, 12), kBerlin), "All day");
  // A long place is cut at 60 characters with no ellipsis, unlike a title.
  event.place = std::string(70, 'x');
  EXPECT_EQ(Agenda::place(event), std::string(60, 'x'));
}

TEST(AgendaRules, TitlesAreCutToOneShortLine) {
  auto titled = [](std::string title) {
    return Agenda::title({timed("A", std::move(title), kNow, kNow + 1h), Agenda::Alert::Kind::starting()});
  };
  // 36 characters is the longest title kept whole. With 37, the ellipsis takes one of the 36
  // places, so 35 letters remain.
  std::string of36(36, 'a');
  EXPECT_EQ(titled(of36), of36 + " is starting");
  EXPECT_EQ(titled(of36 + "b"), std::string(35, 'a') + "\u2026 is starting");
  EXPECT_EQ(titled("\tPlan\nthe week  "), "Plan the week is starting");
  // Characters, not bytes: 36 accented letters stay whole.
  std::string accented;
  // Each of these letters takes two bytes in UTF-8, so the text is 72 bytes long; a limit counted
  // in bytes would cut it.
  for (int i = 0; i < 36; ++i) accented += "\u00E9";
  EXPECT_EQ(titled(accented), accented + " is starting");
}

TEST(AgendaRules, CalendarsThatCouldNotBeReadAreNamedOnOneLine) {
  const struct {
    std::vector<std::string> names;
    std::string told;
  } rows[] = {
      {{"Work"}, "\u201CWork\u201D"},
      {{"Work", "Team"}, "\u201CWork\u201D and \u201CTeam\u201D"},
      {{"A", "B", "C"}, "\u201CA\u201D, \u201CB\u201D and \u201CC\u201D"},
      {{"A", "B", "C", "D", "E"}, "\u201CA\u201D, \u201CB\u201D and 3 more"},
      {{""}, "\u201CCalendar\u201D"},
      {{"Team\nfake line " + std::string(40, 'x')}, "\u201CTeam fake line " + std::string(20, 'x') + "\u2026\u201D"},
  };
  for (const auto& row : rows) EXPECT_EQ(Agenda::calendarNames(row.names), row.told);
}

TEST(AgendaRules, HeadlineNamesTheRunningMeetingThenTheNextOne) {
  std::vector<AgendaEvent> events{timed("B", "Review", kNow + 5min, kNow + 1h),
                                  timed("A", "Standup", kNow - 10min, kNow + 10min)};
  EXPECT_EQ(Agenda::headline(events, kNow, kBerlin), "Now: Standup \u00B7 until 09:10");
  // At 09:10 Standup has just ended, and an end does not belong to the meeting. Review, running
  // since 09:05, takes over.
  EXPECT_EQ(Agenda::headline(events, kNow + 10min, kBerlin), "Now: Review \u00B7 until 10:00");
  // At 08:40 neither has begun. Standup is named because it starts first, though it stands second
  // in the list.
  EXPECT_EQ(Agenda::headline(events, kNow - 20min, kBerlin), "Next: Standup 08:50 \u00B7 in 10 min");
  struct Row {
    std::chrono::seconds wait;
    std::string text;
  } rows[] = {{30s, "in 1 min"}, {3540s, "in 59 min"}, {3541s, "in 1 h"}, {89min, "in 1 h"}, {90min, "in 2 h"}};
  // Minutes round up and hours round to the nearest: 3541 seconds make 60 minutes, shown as 1 h,
  // while 89 minutes give 1 h and 90 give 2 h.
  for (const auto& row : rows) {
    std::vector<AgendaEvent> one{timed("C", "Lunch", kNow + row.wait, kNow + row.wait + 1h)};
    auto text = Agenda::headline(one, kNow, kBerlin);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->ends_with(" \u00B7 " + row.text)) << *text;
  }
  EXPECT_EQ(Agenda::headline({}, kNow, kBerlin), "Nothing on your calendar today");
  std::vector<AgendaEvent> onlyAllDay{allDay("D", "Holiday", 2026, 10, 12)};
  // An all-day event is no meeting, but the calendar isn't empty either, hence a different text
  // from the one for an empty list.
  EXPECT_EQ(Agenda::headline(onlyAllDay, kNow, kBerlin), "No more meetings today");
  EXPECT_EQ(Agenda::summary(onlyAllDay, std::nullopt, kNow, kBerlin), "No meetings today.");
}

TEST(AgendaRules, TodayKeepsWhatTouchesTheDayInDisplayOrder) {
  Instant midnight = wall(2026, 10, 12, 0, 0);
  std::vector<AgendaEvent> events{
      timed("late", "Late", wall(2026, 10, 12, 18, 0), wall(2026, 10, 12, 19, 0)),
      timed("endedAtMidnight", "Party", wall(2026, 10, 11, 22, 0), midnight),
      timed("early", "Early", wall(2026, 10, 12, 8, 0), wall(2026, 10, 12, 9, 0)),
      timed("tomorrow", "Tomorrow", wall(2026, 10, 13, 0, 0), wall(2026, 10, 13, 1, 0)),
      allDay("trip", "Trip", 2026, 10, 10, 5),
      timed("sameStart", "Same start", wall(2026, 10, 12, 8, 0), wall(2026, 10, 12, 8, 30)),
  };
  std::vector<std::string> ids;
  for (const auto& e : Agenda::today(events, kNow, kBerlin)) ids.push_back(e.id);
  // Party ends exactly as the day begins and Tomorrow starts exactly as it ends, so neither
  // touches it. Trip began two days before but still covers the 12th. Early and Same start both
  // begin at 08:00, and the one that ends later comes first, so the end does not decide the tie.
  EXPECT_EQ(ids, (std::vector<std::string>{"trip", "early", "sameStart", "late"}));
}

// The night clocks go back in Berlin (2026-10-25 has 25 hours) and forward (2026-03-29, 23).
TEST(AgendaRules, AllDayEventsAcrossAChangeOfClocks) {
  struct Row {
    const char* name;
    // On the autumn night 02:30 happens twice, so that row passes the zone and a flag to say which
    // of the two it means.
    Instant now;
    bool autumnDay;  // the all-day event of 25 October is today's
    bool springDay;  // the all-day event of 29 March is today's
    std::string dayKey;
  } rows[] = {
      {"autumnFirstMinute", wall(2026, 10, 25, 0, 0), true, false, "2026-10-25"},
      {"autumnRepeatedHour", wall(2026, 10, 25, 2, 30, 0, "Europe/Berlin", true), true, false, "2026-10-25"},
      {"autumnLastMinute", wall(2026, 10, 25, 23, 59), true, false, "2026-10-25"},
      {"autumnNextDay", wall(2026, 10, 26, 0, 30), false, false, "2026-10-26"},
      {"springLastMinute", wall(2026, 3, 29, 23, 59), false, true, "2026-03-29"},
      {"springNextDay", wall(2026, 3, 30, 0, 0), false, false, "2026-03-30"},
  };
  std::vector<AgendaEvent> events{allDay("autumn", "Autumn", 2026, 10, 25), allDay("spring", "Spring", 2026, 3, 29)};
  // An all-day event runs from midnight to midnight in the zone. Adding a fixed 24 hours would end
  // the autumn one at 23:00, losing its last minute, and would stretch the spring one to 01:00 on
  // the 30th, making it part of the next day.
  EXPECT_EQ(events[0].end - events[0].start, 25h);
  EXPECT_EQ(events[1].end - events[1].start, 23h);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto list = Agenda::today(events, row.now, kBerlin);
    bool autumn = false, spring = false;
    for (const auto& e : list) (e.id == "autumn" ? autumn : spring) = true;
    EXPECT_EQ(autumn, row.autumnDay);
    EXPECT_EQ(spring, row.springDay);
    EXPECT_EQ(Agenda::dayKey(row.now, kBerlin), row.dayKey);
  }
  // A timed meeting late on the long day is today's and is "next" from the repeated hour on.
  std::vector<AgendaEvent> late{timed("T", "Late call", wall(2026, 10, 25, 23, 0), wall(2026, 10, 25, 23, 30))};
  // The call starts 24 hours after the day's midnight, so a day taken as 24 hours long would leave
  // it out.
  EXPECT_EQ(Agenda::today(late, wall(2026, 10, 25, 0, 30), kBerlin).size(), 1u);
  EXPECT_EQ(Agenda::headline(late, wall(2026, 10, 25, 21, 0), kBerlin), "Next: Late call 23:00 \u00B7 in 2 h");
}

TEST(AgendaRules, BriefGateAndDayKeys) {
  // One minute before five there is no brief, even when none was ever given. From five on, the
  // stored day decides: yesterday's key lets the brief through, today's holds it back.
  EXPECT_FALSE(Agenda::shouldBrief(wall(2026, 10, 12, 4, 59), "", kBerlin));
  EXPECT_TRUE(Agenda::shouldBrief(wall(2026, 10, 12, 5, 0), "2026-10-11", kBerlin));
  EXPECT_FALSE(Agenda::shouldBrief(wall(2026, 10, 12, 5, 0), "2026-10-12", kBerlin));
  // 23:30 UTC on the 25th is already the 26th in Berlin.
  EXPECT_EQ(Agenda::dayKey(wall(2026, 10, 25, 23, 30, 0, "UTC"), kBerlin), "2026-10-26");
  // A lead that isn't accepted falls back to 10 instead of going to the nearest accepted value: 25
  // becomes 10, not 30.
  EXPECT_EQ(Agenda::lead(25), 10);
  EXPECT_EQ(Agenda::lead(30), 30);
  EXPECT_EQ(Agenda::lead(-5), 10);
}

// The host must be a known service or a subdomain of one, after a lower-case https scheme. A host
// that merely contains the name does not count, nor does a link with a user name before the host.
// The search goes on past links that don't qualify, and closing brackets and punctuation are
// trimmed from the end.
TEST(AgendaRules, JoinLinks) {
  struct Row {
    const char* name;
    std::string link, place, notes;
    std::optional<std::string> found;
  } rows[] = {
      {"inParenthesesThenFullStop", "", "", "Dial in (https://acme.zoom.us/j/123).", "https://acme.zoom.us/j/123"},
      {"trailingPunctuation", "", "https://meet.google.com/abc-defg-hij.,;", "", "https://meet.google.com/abc-defg-hij"},
      {"userNameSkipped", "", "", "https://eve@zoom.us/j/1 then https://zoom.us/j/2", "https://zoom.us/j/2"},
      {"ordinaryLinkDoesNotStopTheSearch", "https://example.com/agenda", "https://teams.microsoft.com/l/x", "",
       "https://teams.microsoft.com/l/x"},
      {"upperCaseSchemeNotFound", "", "HTTPS://zoom.us/j/1", "", std::nullopt},
      {"httpIsNotEnough", "", "", "http://zoom.us/j/1", std::nullopt},
      {"lookalikeHost", "", "", "https://notzoom.us/j/1 https://zoom.us.evil.com/x", std::nullopt},
      {"allSevenServices", "", "",
       "https://teams.live.com/meet/1 https://acme.webex.com/m https://whereby.com/r https://meet.jit.si/r",
       "https://teams.live.com/meet/1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The helper takes place, notes and link in that order, while the rows list the link first.
    auto event = timed("A", "Call", kNow, kNow + 1h, row.place, row.notes, row.link);
    EXPECT_EQ(Agenda::joinLink(event), row.found);
  }
  EXPECT_EQ(Agenda::linkHost("https://acme.zoom.us/j/123"), "acme.zoom.us");
}

TicketCard ticket(std::string key, std::string status, std::string priority) {
  TicketCard card;
  card.key = std::move(key);
  card.status = std::move(status);
  card.priority = std::move(priority);
  return card;
}

TEST(AgendaRules, WorkOrderAndTheMorningBrief) {
  std::vector<TicketCard> tickets{ticket("T-1", "To Do", "Highest"), ticket("T-2", "To Do", "Medium"),
                                  ticket("T-3", "In Progress", "Low"), ticket("T-4", "To Do", "medium"),
                                  ticket("T-5", "To Do", " High")};
  std::vector<std::string> keys;
  for (const auto& t : Agenda::workOrder(tickets)) keys.push_back(t.key);
  // Work in progress comes first, even at low priority. Then priority decides, ignoring case, so
  // T-2 and T-4 rank alike and keep their order. The space in " High" is not trimmed, which puts
  // T-5 behind the medium ones.
  EXPECT_EQ(keys, (std::vector<std::string>{"T-3", "T-1", "T-2", "T-4", "T-5"}));

  std::vector<AgendaEvent> day{timed("A", "One", wall(2026, 10, 12, 8, 0), wall(2026, 10, 12, 8, 30)),
                               timed("B", "Two", wall(2026, 10, 12, 14, 0), wall(2026, 10, 12, 15, 0)),
                               timed("C", "Three", wall(2026, 10, 12, 16, 30), wall(2026, 10, 12, 17, 0)),
                               allDay("D", "Holiday", 2026, 10, 12)};
  // No ticket list means tickets are not mentioned, whereas an empty list says "No open tickets."
  EXPECT_EQ(Agenda::summary(day, std::nullopt, wall(2026, 10, 12, 7, 0), kBerlin),
            "3 meetings today, the first at 08:00.");
  EXPECT_EQ(Agenda::summary(day, std::vector<TicketCard>{}, wall(2026, 10, 12, 9, 0), kBerlin),
            "2 meetings left today, the first at 14:00. No open tickets.");
  // Two ends at exactly 15:00 and no longer counts. With one meeting remaining, "the first at"
  // shrinks to "at".
  EXPECT_EQ(Agenda::summary(day, std::vector<TicketCard>{tickets[0]}, wall(2026, 10, 12, 15, 0), kBerlin),
            "1 meeting left today, at 16:30. 1 open ticket: T-1.");
  // The ticket to start with comes from the work order, so it is T-3 and not the first in the
  // list.
  EXPECT_EQ(Agenda::summary(day, tickets, wall(2026, 10, 12, 18, 0), kBerlin),
            "No more meetings today. 5 open tickets; start with T-3.");
  EXPECT_EQ(Agenda::summary({day[0]}, std::nullopt, wall(2026, 10, 12, 7, 0), kBerlin), "1 meeting today, at 08:00.");
}

}  // namespace
}  // namespace tovik
