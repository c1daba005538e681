// The agenda watcher on a fake clock in Europe/Berlin, with a scripted source and executors the
// test runs by hand (so overlapping reads can finish in any order).
#include <gtest/gtest.h>

#include "PlannerTestSupport.h"
#include "TovikKit/planner/AgendaWatcher.h"

#include "AssistantCore/OutsideText.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;
using testing::kBerlin;
using testing::ManualExecutors;
using testing::timed;
using testing::wall;

class ScriptedSource : public AgendaSource {
 public:
  AgendaAccess access = AgendaAccess::granted;
  AgendaAccess answer = AgendaAccess::granted;  // what the user answers when asked
  std::vector<AgendaEvent> stored;
  int asks = 0;
  int reads = 0;
  std::vector<std::function<void(AgendaAccess)>> openDialogs;

  AgendaAccess status() override { return access; }
  void ask(std::function<void(AgendaAccess)> done) override {
    ++asks;
    if (access != AgendaAccess::notAsked) return done(access);
    openDialogs.push_back(std::move(done));
  }
  // The user answers the open dialog; the platform calls back twice.
  void answerDialogs() {
    access = answer;
    for (auto& done : openDialogs) {
      done(access);
      done(access);
    }
    openDialogs.clear();
  }
  std::vector<AgendaEvent> events(Instant, Instant, std::stop_token) override {
    ++reads;
    return access == AgendaAccess::granted ? stored : std::vector<AgendaEvent>{};
  }
};

// A store whose reads fail while `failing` is set, as the desktop's calendars do when their
// service is gone from the bus or hangs. It only answers: its access is the test's to set, as
// the real source keeps it granted for such a failure (a store found missing is denied; that
// caching is tried against the real store in the calendar tests).
class FailingSource : public ScriptedSource {
 public:
  bool failing = false;
  std::vector<std::string> unread;  // calendars that fail beside those that read
  std::function<void()> changed;

  std::optional<AgendaRead> read(Instant, Instant, std::stop_token) override {
    ++reads;
    if (failing) return std::nullopt;
    return AgendaRead{stored, unread};
  }
  std::unique_ptr<Watch> watchChanges(std::function<void()> told) override {
    changed = std::move(told);
    return std::make_unique<Watch>();
  }
};

// A store that gives only what overlaps the span asked for, as the desktop's calendars do: a
// read of one day knows nothing of a later one.
class RangedSource : public ScriptedSource {
 public:
  std::vector<AgendaEvent> events(Instant from, Instant to, std::stop_token) override {
    ++reads;
    std::vector<AgendaEvent> out;
    for (const auto& e : stored) {
      if (e.start < to && e.end > from) out.push_back(e);
    }
    return out;
  }
};

class Watcher : public ::testing::Test {
 protected:
  Watcher() {
    settings.meetingAlerts = true;
    settings.morningBrief = false;
  }

  AgendaWatcher& make() {
    watcher = std::make_unique<AgendaWatcher>(AgendaWatcher::Options{source, [this] { return settings; },
                                                                     [this] { return clock; }, kBerlin,
                                                                     executors.executors(), [this] { return steady; }});
    watcher->onAlert = [this](const Agenda::Alert& alert) { alerts.push_back(alert); };
    watcher->onBrief = [this](const std::string& brief) { briefs.push_back(brief); };
    return *watcher;
  }
  void refreshNow() {
    watcher->refresh();
    executors.drain();
  }
  // One tick a second from the clock's time until `until`, both clocks running.
  void tickUntil(Instant until) {
    while (clock < until) {
      clock += 1s;
      steady += 1s;
      watcher->tick();
    }
  }

  std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
  AppSettings settings;
  Instant clock = wall(2026, 10, 12, 9, 0);
  std::chrono::steady_clock::time_point steady{std::chrono::hours(5)};
  ManualExecutors executors;
  std::unique_ptr<AgendaWatcher> watcher;
  std::vector<Agenda::Alert> alerts;
  std::vector<std::string> briefs;
};

TEST_F(Watcher, RaisesSoonThenStartingOnceEachAndClearsAfterTwoMinutes) {
  source->stored = {timed("standup@1", "Standup", wall(2026, 10, 12, 10, 0), wall(2026, 10, 12, 10, 15))};
  auto& w = make();
  refreshNow();
  clock = wall(2026, 10, 12, 9, 49, 58);
  tickUntil(wall(2026, 10, 12, 9, 50, 0));
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].kind, Agenda::Alert::Kind::soon(10));
  EXPECT_EQ(w.countdown(), "in 10 min");
  tickUntil(wall(2026, 10, 12, 10, 0, 0));
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[1].kind, Agenda::Alert::Kind::starting());
  EXPECT_EQ(w.alert(), alerts[1]);
  tickUntil(wall(2026, 10, 12, 10, 2, 0));
  EXPECT_TRUE(w.alert());
  tickUntil(wall(2026, 10, 12, 10, 2, 1));
  EXPECT_FALSE(w.alert());
  refreshNow();  // a re-read does not bring anything back
  tickUntil(wall(2026, 10, 12, 10, 5, 0));
  EXPECT_EQ(alerts.size(), 2u);
}

TEST_F(Watcher, StartingLateAndDismissing) {
  source->stored = {timed("a@1", "Standup", wall(2026, 10, 12, 10, 0), wall(2026, 10, 12, 10, 15))};
  clock = wall(2026, 10, 12, 10, 1);
  auto& w = make();
  w.tick();  // nothing loaded yet
  EXPECT_TRUE(alerts.empty());
  refreshNow();
  w.tick();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].kind, Agenda::Alert::Kind::starting());

  // A fresh run at 10:03 raises nothing.
  alerts.clear();
  clock = wall(2026, 10, 12, 10, 3);
  make();
  refreshNow();
  watcher->tick();
  EXPECT_TRUE(alerts.empty());

  // Dismissing the soon alert does not bring it back; the starting alert still comes.
  clock = wall(2026, 10, 12, 9, 55);
  auto& again = make();
  refreshNow();
  again.tick();
  ASSERT_EQ(alerts.size(), 1u);
  again.dismissAlert();
  EXPECT_FALSE(again.alert());
  tickUntil(wall(2026, 10, 12, 10, 0));
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(again.alert()->kind, Agenda::Alert::Kind::starting());
}

// Across a suspend the wall clock leaps while the steady one stands still; at midnight a new day
// begins. Either way the day is read again, and no alert or brief comes from the old read.
TEST_F(Watcher, AJumpOfTheClockOrANewDayReadsAgainBeforeAnyAlertOrBrief) {
  settings.morningBrief = true;
  settings.meetingLeadMinutes = 5;
  auto ranged = std::make_shared<RangedSource>();
  source = ranged;
  ranged->stored = {timed("standup@1", "Standup", wall(2026, 10, 16, 9, 0), wall(2026, 10, 16, 9, 15))};
  clock = wall(2026, 10, 14, 18, 0);  // Wednesday evening
  auto& w = make();
  refreshNow();
  tickUntil(wall(2026, 10, 14, 18, 0, 5));
  EXPECT_TRUE(w.events().empty());
  EXPECT_EQ(briefs.size(), 1u);  // Wednesday's, given at once

  // Friday 08:57, one second later on the steady clock.
  clock = wall(2026, 10, 16, 8, 57);
  steady += 1s;
  w.tick();
  EXPECT_EQ(executors.backgroundCount(), 1u) << "read again at once";
  EXPECT_EQ(briefs.size(), 1u) << "a brief from Wednesday's read";
  EXPECT_TRUE(alerts.empty());
  executors.drain();
  tickUntil(wall(2026, 10, 16, 8, 57, 1));
  ASSERT_EQ(briefs.size(), 2u);
  EXPECT_EQ(briefs.back(), "1 meeting today, at 09:00.");
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].event.title, "Standup");
  tickUntil(wall(2026, 10, 16, 9, 0));
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[1].kind, Agenda::Alert::Kind::starting());

  // Midnight with both clocks running: Saturday is read as it begins.
  clock = wall(2026, 10, 16, 23, 59, 58);
  steady += 1s;
  w.tick();  // the wall clock leapt again: read, and taken in
  executors.drain();
  const int beforeMidnight = ranged->reads;
  tickUntil(wall(2026, 10, 16, 23, 59, 59));
  EXPECT_EQ(ranged->reads, beforeMidnight);
  tickUntil(wall(2026, 10, 17, 0, 0, 1));
  executors.drain();
  EXPECT_EQ(ranged->reads, beforeMidnight + 1);
}

// After a suspend the calendar service may still be gone or waking: a read that fails then
// ends no hold. No brief or alert comes from the days read before, the strip says the calendar
// can't be read, and the true brief comes with the first read that reaches the store.
TEST_F(Watcher, AJumpWhoseReadFailsWaitsForATrueRead) {
  struct FailingRanged : RangedSource {
    bool failing = false;
    std::optional<AgendaRead> read(Instant from, Instant to, std::stop_token stop) override {
      if (failing) {
        ++reads;
        return std::nullopt;
      }
      return AgendaRead{events(from, to, stop), {}};
    }
  };
  settings.morningBrief = true;
  settings.meetingLeadMinutes = 5;
  auto store = std::make_shared<FailingRanged>();
  source = store;
  store->stored = {timed("standup@1", "Standup", wall(2026, 10, 16, 9, 0), wall(2026, 10, 16, 9, 15))};
  clock = wall(2026, 10, 14, 18, 0);  // Wednesday evening
  auto& w = make();
  refreshNow();
  tickUntil(wall(2026, 10, 14, 18, 0, 5));
  ASSERT_EQ(briefs.size(), 1u);

  // Friday 08:57, the store not back yet.
  store->failing = true;
  clock = wall(2026, 10, 16, 8, 57);
  steady += 1s;
  w.tick();
  executors.drain();
  tickUntil(wall(2026, 10, 16, 8, 57, 5));
  EXPECT_EQ(briefs.size(), 1u) << briefs.back();
  EXPECT_TRUE(alerts.empty());
  EXPECT_TRUE(w.unreadable());
  EXPECT_FALSE(w.headline()) << "the strip shows Wednesday's day as Friday's";
  EXPECT_EQ(w.summary(), "Tovik can't read your calendar right now.");

  // Back: the next re-read is the true one.
  store->failing = false;
  steady += AgendaWatcher::kRereadUnreadable;
  ASSERT_TRUE(w.refreshWhenDue());
  executors.drain();
  tickUntil(wall(2026, 10, 16, 8, 57, 6));
  ASSERT_EQ(briefs.size(), 2u);
  EXPECT_EQ(briefs.back(), "1 meeting today, at 09:00.");
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].event.title, "Standup");
  EXPECT_TRUE(w.headline());
}

// The store's change watch ends by waiting on the calendar service, which may hang: switching
// the watch off leaves that to the background, not the main thread.
TEST_F(Watcher, SwitchingOffEndsTheChangeWatchOffTheMainThread) {
  struct Held : AgendaSource::Watch {
    explicit Held(std::shared_ptr<bool> ended) : ended(std::move(ended)) {}
    ~Held() override { *ended = true; }
    std::shared_ptr<bool> ended;
  };
  struct WatchedSource : ScriptedSource {
    std::shared_ptr<bool> ended = std::make_shared<bool>(false);
    std::unique_ptr<Watch> watchChanges(std::function<void()>) override { return std::make_unique<Held>(ended); }
  };
  auto watched = std::make_shared<WatchedSource>();
  source = watched;
  auto& w = make();
  refreshNow();
  ASSERT_FALSE(*watched->ended);
  settings.meetingAlerts = false;
  w.refresh();
  EXPECT_FALSE(*watched->ended) << "ended on the main thread";
  executors.drain();
  EXPECT_TRUE(*watched->ended) << "never ended";
}

// Meetings due at the same minute are told as one alert naming the first and counting the rest;
// a calendar crowded with meetings at many minutes gives at most a few alerts a minute.
TEST_F(Watcher, MeetingsDueTogetherAreToldAsOneAndAFewAMinuteAtMost) {
  const Instant nine = wall(2026, 10, 12, 9, 0);
  auto crowd = [&](int each, int starts, std::chrono::seconds apart) {
    std::vector<AgendaEvent> events;
    for (int s = 0; s < starts; ++s) {
      for (int i = 0; i < each; ++i) {
        Instant at = nine + 5min + s * apart;
        events.push_back(timed("e" + std::to_string(s) + "-" + std::to_string(i) + "@1",
                               i == 0 ? "Standup" : "Invite " + std::to_string(i), at, at + 15min));
      }
    }
    return events;
  };
  struct Row {
    std::string name;
    std::vector<AgendaEvent> events;
    std::chrono::seconds run;         // ticked from 09:00
    std::vector<std::string> titles;  // all told, in order; empty: only the bound is checked
    std::string last;                 // the alert left on show
  } rows[] = {
      {"one meeting", crowd(1, 1, 0s), 6min, {"Standup in 5 minutes", "Standup is starting"}, "Standup is starting"},
      {"twelve at one minute", crowd(12, 1, 0s), 6min,
       {"Standup and 11 more in 5 minutes", "Standup and 11 more are starting"}, "Standup and 11 more are starting"},
      {"two minutes in one beat",
       {timed("a@1", "First", nine + 5min, nine + 30min), timed("b@2", "Second", nine + 10min, nine + 30min)},
       1s, {"First in 5 minutes", "Second in 10 minutes"}, "Second in 10 minutes"},
      {"a flood over minutes", crowd(20, 20, 30s), 20min, {}, ""},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    source->stored = row.events;
    settings.meetingLeadMinutes = 10;
    clock = nine - 1s;
    auto& w = make();
    std::vector<std::pair<Instant, std::string>> told;
    w.onAlert = [&](const Agenda::Alert& alert) { told.emplace_back(clock, Agenda::title(alert)); };
    refreshNow();
    tickUntil(nine + row.run);
    std::vector<std::string> titles;
    for (const auto& [at, title] : told) titles.push_back(title);
    if (!row.titles.empty()) {
      EXPECT_EQ(titles, row.titles);
      ASSERT_TRUE(w.alert());
      EXPECT_EQ(Agenda::title(*w.alert()), row.last);
      continue;
    }
    // 800 alerts fall due over fifteen minutes.
    EXPECT_GE(told.size(), 10u);
    for (size_t i = AgendaWatcher::kAlertsAMinute; i < told.size(); ++i) {
      EXPECT_GE(told[i].first - told[i - AgendaWatcher::kAlertsAMinute].first, 60s) << told[i].second;
    }
    for (const auto& [at, title] : told) EXPECT_NE(title.find("more"), std::string::npos) << title;
  }
}

// A beat looks only at the events near their start, kept in order from the read: what it finds
// is what the whole day gives, at every second around the edges of "soon" and "starting",
// among events in no order, all-day ones and a crowd far from now.
TEST_F(Watcher, ABeatFindsWhatTheWholeDayGives) {
  const Instant nine = wall(2026, 10, 12, 9, 0);
  std::vector<AgendaEvent> events;
  for (int i = 0; i < 300; ++i) {
    const Instant at = nine + std::chrono::minutes(60 + (i * 7) % 600);
    events.push_back(timed("far" + std::to_string(i) + "@1", "Far", at, at + 30min));
  }
  events.push_back(timed("late@1", "Late", nine + 10min, nine + 40min));
  events.push_back(timed("early@1", "Early", nine - 2min, nine + 20min));
  events.push_back(timed("edge@1", "Edge", nine + 10min + 1s, nine + 30min));
  AgendaEvent allDay = timed("day@1", "Holiday", nine - 9h, nine + 15h);
  allDay.allDay = true;
  events.push_back(allDay);
  source->stored = events;
  settings.meetingLeadMinutes = 10;
  clock = nine - 1min;
  auto& w = make();
  refreshNow();
  ASSERT_EQ(w.events().size(), events.size());
  for (; clock < nine + 3min; clock += 1s) {
    const auto second = std::chrono::duration_cast<std::chrono::seconds>(clock - nine).count();
    EXPECT_EQ(w.countdown(), Agenda::countdown(events, clock, 10)) << second;
    EXPECT_EQ(w.headline(), Agenda::headline(events, clock, kBerlin)) << second;
  }
  // The day's list is made again for another day and for other events.
  clock = nine + 15h;
  EXPECT_EQ(w.headline(), Agenda::headline(events, clock, kBerlin));
  EXPECT_EQ(w.today(), Agenda::today(events, clock, kBerlin));
  clock = nine - 1min;
  std::vector<std::string> told;
  w.onAlert = [&](const Agenda::Alert& alert) { told.push_back(alert.event.id + " " + Agenda::title(alert)); };
  tickUntil(nine + 3min);
  EXPECT_EQ(told, (std::vector<std::string>{"early@1 Early is starting", "late@1 Late in 10 minutes",
                                            "edge@1 Edge in 10 minutes"}));
  EXPECT_EQ(w.headline(), Agenda::headline(events, clock, kBerlin));
  source->stored = {timed("new@1", "Review", nine + 20min, nine + 50min)};
  refreshNow();
  EXPECT_EQ(w.headline(), Agenda::headline(source->stored, clock, kBerlin));
}

TEST_F(Watcher, WatchOffOnlyCounts) {
  source->stored = {timed("a@1", "Standup", wall(2026, 10, 12, 9, 5), wall(2026, 10, 12, 9, 30))};
  auto& w = make();
  refreshNow();
  w.tick();
  ASSERT_TRUE(w.alert());
  settings.meetingAlerts = false;
  auto beat = w.beat();
  w.tick();
  EXPECT_EQ(w.beat(), beat + 1);
  EXPECT_FALSE(w.headline());
  EXPECT_FALSE(w.countdown());
  refreshNow();
  EXPECT_TRUE(w.events().empty());
  EXPECT_FALSE(w.alert());
  EXPECT_FALSE(w.loaded());
}

TEST_F(Watcher, TheMorningBriefComesOnceFromFiveOClock) {
  settings.morningBrief = true;
  settings.lastBriefDay = "2026-10-11";
  source->stored = {timed("a@1", "Standup", wall(2026, 10, 12, 9, 30), wall(2026, 10, 12, 10, 0))};
  clock = wall(2026, 10, 12, 4, 59);
  auto& w = make();
  refreshNow();
  w.tick();
  EXPECT_TRUE(briefs.empty());
  clock = wall(2026, 10, 12, 5, 0);
  steady += 1min;
  w.tick();
  w.tick();
  EXPECT_EQ(briefs, std::vector<std::string>{"1 meeting today, at 09:30."});
  // A new run on a day whose brief the settings already hold stays quiet.
  settings.lastBriefDay = "2026-10-12";
  make();
  refreshNow();
  watcher->tick();
  EXPECT_EQ(briefs.size(), 1u);
}

TEST_F(Watcher, TheNewerOfTwoOverlappingReadsWins) {
  auto& w = make();
  source->stored = {timed("old@1", "Old", wall(2026, 10, 12, 11, 0), wall(2026, 10, 12, 12, 0))};
  w.refresh();
  source->stored = {timed("new@1", "New", wall(2026, 10, 12, 11, 0), wall(2026, 10, 12, 12, 0))};
  w.refresh();
  ASSERT_EQ(executors.backgroundCount(), 2u);
  // The scripted source answers with what it holds when the read runs: run the newer read
  // first, then let the older one (which now sees the old store again) finish last.
  executors.runBackgroundAt(1);
  source->stored = {timed("old@1", "Old", wall(2026, 10, 12, 11, 0), wall(2026, 10, 12, 12, 0))};
  executors.runMain();
  executors.runBackgroundAt(0);
  executors.runMain();
  ASSERT_EQ(w.events().size(), 1u);
  EXPECT_EQ(w.events()[0].title, "New");

  // A refresh that finds the watch off outranks a read still running.
  w.refresh();
  settings.meetingAlerts = false;
  w.refresh();
  executors.drain();
  EXPECT_TRUE(w.events().empty());
  EXPECT_FALSE(w.loaded());
}

TEST_F(Watcher, ConcurrentTurnOnsShareOneDialog) {
  settings.meetingAlerts = true;
  source->access = AgendaAccess::notAsked;
  source->stored = {timed("a@1", "Standup", wall(2026, 10, 12, 11, 0), wall(2026, 10, 12, 11, 30))};
  auto& w = make();
  EXPECT_FALSE(w.headline());
  int finished = 0;
  w.turnOn([&] { ++finished; });
  w.turnOn([&] { ++finished; });
  executors.drain();
  EXPECT_EQ(source->openDialogs.size(), 1u);
  source->answerDialogs();  // the platform calls back twice
  executors.drain();
  EXPECT_EQ(finished, 2);
  EXPECT_EQ(w.access(), AgendaAccess::granted);
  EXPECT_EQ(w.headline(), "Next: Standup 11:00 \u00B7 in 2 h");

  // A refusal: no second dialog, the source answers at once.
  source->access = AgendaAccess::notAsked;
  source->answer = AgendaAccess::denied;
  auto& refused = make();
  refused.turnOn();
  source->answerDialogs();
  executors.drain();
  EXPECT_EQ(refused.access(), AgendaAccess::denied);
  EXPECT_TRUE(refused.events().empty());
  refused.turnOn();
  executors.drain();
  EXPECT_TRUE(source->openDialogs.empty());
}

TEST_F(Watcher, OneTicketSearchAtATimeAndObserversHearOfIt) {
  auto& w = make();
  w.loadTickets();  // no finder: nothing
  EXPECT_FALSE(w.loadingTickets());
  std::vector<std::function<void(AgendaWatcher::Tickets)>> searches;
  w.findTickets = [&](auto reply) { searches.push_back(std::move(reply)); };
  std::vector<AgendaChange> heard;
  auto subscription = w.observe([&](AgendaChange change) { heard.push_back(change); });
  w.loadTickets();
  w.loadTickets();
  EXPECT_EQ(searches.size(), 1u);
  EXPECT_TRUE(w.loadingTickets());
  TicketCard card;
  card.key = "T-1";
  searches[0](std::vector<TicketCard>{card});
  EXPECT_FALSE(w.loadingTickets());
  ASSERT_TRUE(w.tickets());
  EXPECT_EQ(w.summary(), "No meetings today. 1 open ticket: T-1.");
  EXPECT_EQ(heard, (std::vector<AgendaChange>{AgendaChange::tickets, AgendaChange::tickets}));
  subscription = {};
  w.tick();
  EXPECT_EQ(heard.size(), 2u);
}

TEST_F(Watcher, ReReadsEveryFiveMinutesOfElapsedTimeWhateverTheWallClockSays) {
  make();
  EXPECT_TRUE(watcher->refreshWhenDue()) << "the first tick reads";
  executors.drain();
  const int first = source->reads;
  steady += 299s;
  EXPECT_FALSE(watcher->refreshWhenDue());
  // The wall clock set back an hour changes nothing: five minutes later it reads again.
  clock -= 1h;
  steady += 1s;
  EXPECT_TRUE(watcher->refreshWhenDue());
  executors.drain();
  EXPECT_EQ(source->reads, first + 1);
  // A read for another reason (a change notice) starts the five minutes again.
  steady += 200s;
  refreshNow();
  steady += 200s;
  EXPECT_FALSE(watcher->refreshWhenDue());
  steady += 100s;
  EXPECT_TRUE(watcher->refreshWhenDue());
}

// After a failed read the calendar is read again, whether its source then says granted (its
// service gone or hung) or denied (the store found missing): at the five-minute re-read, at
// turning the watch on and at the store's change notice. Meanwhile the day keeps the last
// read's events (its headline and alerts with them) and says the calendar can't be read.
TEST_F(Watcher, AFailedReadKeepsTheDayAndIsTriedAgain) {
  for (const AgendaAccess whileFailing : {AgendaAccess::granted, AgendaAccess::denied}) {
    SCOPED_TRACE(whileFailing == AgendaAccess::granted ? "granted while failing" : "denied while failing");
    auto failing = std::make_shared<FailingSource>();
    source = failing;
    alerts.clear();
    clock = wall(2026, 10, 12, 9, 0);
    failing->stored = {timed("a@1", "Standup", wall(2026, 10, 12, 9, 30), wall(2026, 10, 12, 9, 45))};
    auto& w = make();
    refreshNow();
    ASSERT_EQ(w.events().size(), 1u);
    EXPECT_FALSE(w.unreadable());

    const std::vector<std::pair<std::string, std::function<void()>>> againWays = {
        {"the five-minute re-read", [&] { steady += AgendaWatcher::kReread; ASSERT_TRUE(w.refreshWhenDue()); }},
        {"turning the watch on", [&] { w.turnOn(); }},
        {"the store's change notice", [&] { ASSERT_TRUE(failing->changed); failing->changed(); }},
    };
    for (const auto& [way, again] : againWays) {
      SCOPED_TRACE(way);
      const std::vector<AgendaEvent> before = w.events();
      failing->failing = true;
      failing->access = whileFailing;
      refreshNow();
      EXPECT_EQ(w.access(), whileFailing);
      EXPECT_TRUE(w.unreadable());
      EXPECT_EQ(w.events(), before) << "a failed read is no empty day";
      EXPECT_EQ(w.headline(), "Next: Standup 09:30 · in 30 min");

      // The calendar's service is back.
      failing->failing = false;
      failing->access = AgendaAccess::granted;
      failing->stored.push_back(timed("b@" + std::to_string(failing->stored.size()), "Review",
                                      wall(2026, 10, 12, 15, 0), wall(2026, 10, 12, 16, 0)));
      const int reads = failing->reads;
      again();
      executors.drain();
      EXPECT_GT(failing->reads, reads) << "not read again";
      EXPECT_EQ(w.access(), AgendaAccess::granted);
      EXPECT_FALSE(w.unreadable());
      EXPECT_EQ(w.events(), failing->stored);
    }

    // Alerts go on from the kept events while the calendar can't be read.
    failing->failing = true;
    failing->access = whileFailing;
    refreshNow();
    ASSERT_TRUE(w.unreadable());
    tickUntil(wall(2026, 10, 12, 9, 25));
    ASSERT_FALSE(alerts.empty());
    EXPECT_EQ(alerts.front().event.title, "Standup");
  }
}

// A calendar that fails beside one that reads: the day is that of the others, and the brief
// says which calendar it leaves out until a read finds it again.
TEST_F(Watcher, ACalendarFailingBesideOthersIsToldInTheBrief) {
  settings.morningBrief = true;
  settings.lastBriefDay = "2026-10-11";
  auto failing = std::make_shared<FailingSource>();
  failing->stored = {timed("a@1", "Standup", wall(2026, 10, 12, 9, 30), wall(2026, 10, 12, 10, 0))};
  failing->unread = {"Team", "Holidays"};
  source = failing;
  clock = wall(2026, 10, 12, 7, 0);
  auto& w = make();
  refreshNow();
  EXPECT_FALSE(w.unreadable());
  EXPECT_EQ(w.unreadCalendars(), failing->unread);
  EXPECT_EQ(w.events(), failing->stored);
  w.tick();
  EXPECT_EQ(briefs, std::vector<std::string>{
                        "1 meeting today, at 09:30. Tovik can't read \u201CTeam\u201D and \u201CHolidays\u201D right now."});
  failing->unread.clear();
  ASSERT_TRUE(failing->changed);
  failing->changed();
  executors.drain();
  EXPECT_TRUE(w.unreadCalendars().empty());
}

// Whoever wrote a calendar wrote its titles, places and names: every view of the day, the
// brief and the alerts take them from the watcher, in the form outside text is shown.
TEST_F(Watcher, CalendarTextIsKeptInTheFormOutsideTextIsShown) {
  settings.morningBrief = true;
  settings.lastBriefDay = "2026-10-11";
  auto failing = std::make_shared<FailingSource>();
  AgendaEvent event = timed("a@1", "Lunch \u202Egnitsil.exe\u202C \x1B[2J\u009B\x07", wall(2026, 10, 12, 9, 30),
                            wall(2026, 10, 12, 10, 0), "Room\u202E 4\nFloor 2", "Bring \x07 it");
  event.calendar = "Te\u202Eam\x07";
  failing->stored = {event};
  failing->unread = {"Hol\u202Eidays\x1B"};
  source = failing;
  clock = wall(2026, 10, 12, 7, 0);
  auto& w = make();
  refreshNow();
  ASSERT_EQ(w.events().size(), 1u);
  const AgendaEvent& held = w.events().front();
  EXPECT_EQ(held.title, "Lunch <U+202E>gnitsil.exe<U+202C> <U+001B>[2J<U+009B><U+0007>");
  EXPECT_EQ(held.calendar, "Te<U+202E>am<U+0007>");
  EXPECT_EQ(held.place, "Room<U+202E> 4\nFloor 2");
  EXPECT_EQ(held.notes, "Bring <U+0007> it");
  EXPECT_EQ(w.unreadCalendars(), std::vector<std::string>{"Hol<U+202E>idays<U+001B>"});
  w.tick();
  ASSERT_EQ(briefs.size(), 1u);
  EXPECT_FALSE(text::holdsHiddenControls(briefs.front())) << briefs.front();
  tickUntil(wall(2026, 10, 12, 9, 20));
  ASSERT_FALSE(alerts.empty());
  EXPECT_FALSE(text::holdsHiddenControls(alerts.front().event.title));
}

// Nothing read yet and the store fails: the day says it can't read the calendar, not that the
// day is empty.
TEST_F(Watcher, AFailedFirstReadIsNoEmptyDay) {
  auto failing = std::make_shared<FailingSource>();
  failing->failing = true;
  source = failing;
  auto& w = make();
  refreshNow();
  EXPECT_TRUE(w.unreadable());
  EXPECT_FALSE(w.headline());
  EXPECT_EQ(w.summary(), "Tovik can't read your calendar right now.");
}

}  // namespace
}  // namespace tovik
