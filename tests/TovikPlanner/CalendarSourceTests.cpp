// The day planner over a real Evolution Data Server on a private bus of this test process (each
// test case runs in a process of its own): events added with the EDS API reach the watcher's
// today list and its meeting alert at the right moments of a fake clock in Europe/Berlin.
#include <gtest/gtest.h>


#include <algorithm>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>
#include <libecal/libecal.h>

#include "PlannerTestSupport.h"
#include "support/ProcessThreads.h"
#include "Platform/PrivateEDS.h"
#include "TovikKit/planner/AgendaWatcher.h"
#include "TovikKit/planner/CalendarAgendaSource.h"
#include "Platform/SystemZone.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;
using testing::kBerlin;
using testing::ManualExecutors;
using testing::wall;

class CalendarStore : public ::testing::Test {
 protected:
  void SetUp() override {
    m_eds.emplace();
    store = std::make_shared<platform::EDSStore>(platform::EDSStore::Options{"Europe/Berlin"});
    source = std::make_shared<CalendarAgendaSource>(store, kBerlin);
  }

  void TearDown() override {
    if (m_client) g_object_unref(m_client);
    if (m_registry) g_object_unref(m_registry);
    source.reset();
    store.reset();
    m_eds.reset();
  }

  // A calendar "Work" on this computer whose own address is me@example.com.
  void makeWorkCalendar() {
    GError* error = nullptr;
    m_registry = e_source_registry_new_sync(nullptr, &error);
    ASSERT_TRUE(m_registry) << error->message;
    ESource* made = e_source_new(nullptr, nullptr, &error);
    e_source_set_parent(made, "local-stub");
    e_source_set_display_name(made, "Work");
    e_source_backend_set_backend_name(E_SOURCE_BACKEND(e_source_get_extension(made, E_SOURCE_EXTENSION_CALENDAR)),
                                      "local");
    e_source_local_set_email_address(
        E_SOURCE_LOCAL(e_source_get_extension(made, E_SOURCE_EXTENSION_LOCAL_BACKEND)), "me@example.com");
    ASSERT_TRUE(e_source_registry_commit_source_sync(m_registry, made, nullptr, &error)) << error->message;
    std::string uid = e_source_get_uid(made);
    g_object_unref(made);
    ESource* work = e_source_registry_ref_source(m_registry, uid.c_str());
    ASSERT_TRUE(work);
    EClient* client =
        e_cal_client_connect_sync(work, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, static_cast<guint32>(-1), nullptr, &error);
    g_object_unref(work);
    ASSERT_TRUE(client) << error->message;
    m_client = E_CAL_CLIENT(client);
  }

  // A calendar "name" of a kind no part of the calendar service serves, as an account's
  // calendar is when its module is not installed: it is listed, but can't be opened.
  void makeUnservedCalendar(const char* name) {
    GError* error = nullptr;
    ESource* made = e_source_new(nullptr, nullptr, &error);
    e_source_set_parent(made, "local-stub");
    e_source_set_display_name(made, name);
    e_source_backend_set_backend_name(E_SOURCE_BACKEND(e_source_get_extension(made, E_SOURCE_EXTENSION_CALENDAR)),
                                      "tovik-test-unserved");
    ASSERT_TRUE(e_source_registry_commit_source_sync(m_registry, made, nullptr, &error)) << error->message;
    g_object_unref(made);
  }

  void add(const std::string& lines) {
    std::string ical = "BEGIN:VEVENT\r\n" + lines + "END:VEVENT\r\n";
    ICalComponent* component = i_cal_component_new_from_string(ical.c_str());
    ASSERT_TRUE(component);
    GError* error = nullptr;
    bool ok = e_cal_client_create_object_sync(m_client, component, E_CAL_OPERATION_FLAG_NONE, nullptr, nullptr, &error);
    g_object_unref(component);
    ASSERT_TRUE(ok) << error->message;
  }

  void change(const std::string& lines) {
    std::string ical = "BEGIN:VEVENT\r\n" + lines + "END:VEVENT\r\n";
    ICalComponent* component = i_cal_component_new_from_string(ical.c_str());
    ASSERT_TRUE(component);
    GError* error = nullptr;
    bool ok = e_cal_client_modify_object_sync(m_client, component, E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE,
                                              nullptr, &error);
    g_object_unref(component);
    ASSERT_TRUE(ok) << error->message;
  }

  void remove(const std::string& uid) {
    GError* error = nullptr;
    ASSERT_TRUE(e_cal_client_remove_object_sync(m_client, uid.c_str(), nullptr, E_CAL_OBJ_MOD_ALL,
                                                E_CAL_OPERATION_FLAG_NONE, nullptr, &error))
        << error->message;
  }

  std::shared_ptr<platform::EDSStore> store;
  std::shared_ptr<CalendarAgendaSource> source;

  std::optional<testing::PrivateEDS> m_eds;

 private:
  ESourceRegistry* m_registry = nullptr;
  ECalClient* m_client = nullptr;
};

TEST_F(CalendarStore, EventsReachTheTodayListAndTheBannerOnAFakeClock) {
  ASSERT_NO_FATAL_FAILURE(makeWorkCalendar());
  add("UID:standup\r\nSUMMARY:Standup\r\nDTSTART;TZID=Europe/Berlin:20261026T100000\r\n"
      "DTEND;TZID=Europe/Berlin:20261026T101500\r\nLOCATION:Room 4\r\n"
      "DESCRIPTION:Join at (https://acme.zoom.us/j/42).\r\nURL:https://example.com/agenda\r\n");
  add("UID:declined\r\nSUMMARY:Declined\r\nDTSTART;TZID=Europe/Berlin:20261026T110000\r\n"
      "DTEND;TZID=Europe/Berlin:20261026T113000\r\n"
      "ATTENDEE;PARTSTAT=ACCEPTED:mailto:boss@example.com\r\n"
      "ATTENDEE;PARTSTAT=DECLINED:mailto:ME@example.com\r\n");
  add("UID:accepted\r\nSUMMARY:Accepted\r\nDTSTART;TZID=Europe/Berlin:20261026T120000\r\n"
      "DTEND;TZID=Europe/Berlin:20261026T123000\r\nATTENDEE;PARTSTAT=ACCEPTED:mailto:me@example.com\r\n");
  add("UID:cancelled\r\nSUMMARY:Cancelled\r\nSTATUS:CANCELLED\r\nDTSTART;TZID=Europe/Berlin:20261026T130000\r\n"
      "DTEND;TZID=Europe/Berlin:20261026T133000\r\n");
  add("UID:fair\r\nSUMMARY:Fair\r\nDTSTART;VALUE=DATE:20261025\r\nDTEND;VALUE=DATE:20261026\r\n");
  add("UID:daily\r\nDTSTART;TZID=Europe/Berlin:20261025T090000\r\nDTEND;TZID=Europe/Berlin:20261025T091500\r\n"
      "RRULE:FREQ=DAILY;COUNT=3\r\n");

  AppSettings settings;
  settings.meetingAlerts = true;
  settings.morningBrief = false;
  Instant clock = wall(2026, 10, 25, 23, 30);
  ManualExecutors executors;
  // The fake clock stands for time passing: the steady clock keeps pace with it.
  const auto elapsed = [&] { return std::chrono::steady_clock::time_point(clock.time_since_epoch()); };
  AgendaWatcher watcher(
      {source, [&] { return settings; }, [&] { return clock; }, kBerlin, executors.executors(), elapsed});
  std::vector<Agenda::Alert> alerts;
  watcher.onAlert = [&](const Agenda::Alert& alert) { alerts.push_back(alert); };
  ASSERT_EQ(watcher.access(), AgendaAccess::granted);
  watcher.refresh();
  executors.drain();
  ASSERT_TRUE(watcher.loaded());

  // The long night of the change of clocks: the all-day fair still is today's, first.
  auto titles = [&] {
    std::vector<std::string> out;
    for (const auto& e : watcher.today()) out.push_back(e.title + " " + Agenda::times(e, kBerlin));
    return out;
  };
  EXPECT_EQ(titles(), (std::vector<std::string>{"Fair All day", "Untitled 09:00 \u2013 09:15"}));
  EXPECT_EQ(watcher.headline(), "No more meetings today");

  clock = wall(2026, 10, 26, 9, 49, 59);
  watcher.refresh();
  executors.drain();
  EXPECT_EQ(titles(), (std::vector<std::string>{"Untitled 09:00 \u2013 09:15", "Standup 10:00 \u2013 10:15",
                                                "Accepted 12:00 \u2013 12:30"}));
  // Occurrences of one series have ids of their own.
  std::set<std::string> ids;
  for (const auto& e : watcher.events()) ids.insert(e.id);
  EXPECT_EQ(ids.size(), watcher.events().size());

  watcher.tick();
  EXPECT_TRUE(alerts.empty());
  clock += 1s;
  watcher.tick();
  ASSERT_EQ(alerts.size(), 1u);
  ASSERT_TRUE(watcher.alert());
  const auto& banner = *watcher.alert();
  EXPECT_EQ(Agenda::title(banner), "Standup in 10 minutes");
  EXPECT_EQ(Agenda::body(banner, kBerlin), "10:00 \u2013 10:15 \u00B7 Room 4");
  EXPECT_EQ(Agenda::joinLink(banner.event), "https://acme.zoom.us/j/42");
  EXPECT_EQ(banner.event.link, "https://example.com/agenda");
  EXPECT_EQ(banner.event.calendar, "Work");

  // Re-reads give the same ids, so the alert is not raised again.
  clock = wall(2026, 10, 26, 9, 55);
  watcher.refresh();
  executors.drain();
  watcher.tick();
  EXPECT_EQ(alerts.size(), 1u);
  clock = wall(2026, 10, 26, 10, 0);
  watcher.tick();
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(Agenda::title(alerts[1]), "Standup is starting");
}

// After the first read nobody asks the watcher to read again: what is added, moved or removed
// in the calendar reaches it through the store's own change notices.
TEST_F(CalendarStore, ChangesInTheCalendarReachTheWatcherUnasked) {
  ASSERT_NO_FATAL_FAILURE(makeWorkCalendar());
  AppSettings settings;
  settings.meetingAlerts = true;
  settings.morningBrief = false;
  Instant clock = wall(2026, 10, 12, 9, 50);
  ManualExecutors executors;
  AgendaWatcher watcher({source, [&] { return settings; }, [&] { return clock; }, kBerlin, executors.executors()});
  std::vector<Agenda::Alert> alerts;
  watcher.onAlert = [&](const Agenda::Alert& alert) { alerts.push_back(alert); };
  watcher.refresh();
  executors.drain();
  ASSERT_TRUE(watcher.loaded());
  EXPECT_TRUE(watcher.events().empty());
  auto startOf = [&](const std::string& title) -> std::optional<Instant> {
    for (const auto& e : watcher.events()) {
      if (e.title == title) return e.start;
    }
    return std::nullopt;
  };

  // Added five minutes ahead, after the read: it is seen and alerts.
  ASSERT_NO_FATAL_FAILURE(add("UID:late\r\nSUMMARY:Late call\r\nDTSTART;TZID=Europe/Berlin:20261012T095500\r\n"
                              "DTEND;TZID=Europe/Berlin:20261012T102000\r\n"));
  ASSERT_TRUE(executors.drainUntil([&] { return startOf("Late call") == wall(2026, 10, 12, 9, 55); }));
  watcher.tick();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(Agenda::title(alerts[0]), "Late call in 5 minutes");

  ASSERT_NO_FATAL_FAILURE(change("UID:late\r\nSUMMARY:Late call\r\nDTSTART;TZID=Europe/Berlin:20261012T110000\r\n"
                                 "DTEND;TZID=Europe/Berlin:20261012T113000\r\n"));
  ASSERT_TRUE(executors.drainUntil([&] { return startOf("Late call") == wall(2026, 10, 12, 11, 0); }));
  EXPECT_EQ(watcher.today().size(), 1u);

  ASSERT_NO_FATAL_FAILURE(remove("late"));
  ASSERT_TRUE(executors.drainUntil([&] { return watcher.events().empty(); }));
  EXPECT_TRUE(watcher.today().empty());
}

// Every process on this test's bus but this one and the bus itself: the calendar's services.
std::vector<pid_t> calendarServices() {
  std::vector<pid_t> out;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return out;
  auto call = [&](const char* method, GVariant* args) {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  };
  if (GVariant* names = call("ListNames", nullptr)) {
    GVariantIter* iter = nullptr;
    const char* name = nullptr;
    g_variant_get(names, "(as)", &iter);
    while (g_variant_iter_loop(iter, "&s", &name)) {
      if (name[0] != ':') continue;
      if (GVariant* pid = call("GetConnectionUnixProcessID", g_variant_new("(s)", name))) {
        guint32 value = 0;
        g_variant_get(pid, "(u)", &value);
        g_variant_unref(pid);
        if (static_cast<pid_t>(value) != ::getpid() && std::find(out.begin(), out.end(), value) == out.end()) {
          out.push_back(static_cast<pid_t>(value));
        }
      }
    }
    g_variant_iter_free(iter);
    g_variant_unref(names);
  }
  g_object_unref(bus);
  return out;
}

// Quitting while the calendar service hangs: the watch lets go within about a second instead of
// waiting for the bus's time-out on the call that stops a view.
TEST_F(CalendarStore, AHungCalendarServiceDoesNotHoldUpStoppingTheWatch) {
  ASSERT_NO_FATAL_FAILURE(makeWorkCalendar());
  std::mutex mutex;
  std::condition_variable told;
  int tells = 0;
  auto watch = source->watchChanges([&] {
    std::lock_guard lock(mutex);
    ++tells;
    told.notify_all();
  });
  {
    // Once the views are up it tells.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(told.wait_for(lock, 60s, [&] { return tells > 0; }));
  }
  const std::vector<pid_t> services = calendarServices();
  ASSERT_FALSE(services.empty());
  for (pid_t pid : services) ::kill(pid, SIGSTOP);
  const auto before = std::chrono::steady_clock::now();
  watch.reset();
  const auto took = std::chrono::steady_clock::now() - before;
  for (pid_t pid : services) ::kill(pid, SIGCONT);
  // The bus gives up on a call after 25 s; a watch that waits for it fails here.
  EXPECT_LT(took, 10s);
}

// The calendar's service hung since before the first read, as a store stuck at login: the read
// waits on the store's registry, yet the watcher's end lets go of it at once, so the pool the
// program joins at quit does not wait for the store's limit or the bus's time-out. The store
// itself may go while the registry is still being made.
TEST_F(CalendarStore, AFirstReadOnAHungServiceDoesNotHoldUpTheQuit) {
  ASSERT_NO_FATAL_FAILURE(makeWorkCalendar());  // the services are up; the store has read nothing
  const std::vector<pid_t> services = calendarServices();
  ASSERT_FALSE(services.empty());
  for (pid_t pid : services) ::kill(pid, SIGSTOP);
  AppSettings settings;
  settings.meetingAlerts = true;
  settings.morningBrief = false;
  std::vector<std::thread> pool;
  auto watcher = std::make_unique<AgendaWatcher>(AgendaWatcher::Options{
      source, [&] { return settings; }, [] { return wall(2026, 10, 12, 9, 0); }, kBerlin,
      Executors{[&](std::function<void()> job) { pool.emplace_back(std::move(job)); }, [](std::function<void()>) {}}});
  const std::set<std::string> threadsBefore = test::threadIDs();
  watcher->refresh();
  ASSERT_FALSE(pool.empty());
  // The read waits in the store's first call.
  EXPECT_TRUE(test::waitUntilAllAsleep(threadsBefore)) << "the read never waited on the store";
  const auto before = std::chrono::steady_clock::now();
  watcher.reset();
  for (auto& thread : pool) thread.join();
  const auto took = std::chrono::steady_clock::now() - before;
  source.reset();
  store.reset();
  for (pid_t pid : services) ::kill(pid, SIGCONT);
  // The store's limit is 20 s and the bus's 25 s; a read that waits for either fails here.
  EXPECT_LT(took, 10s);
}

// The calendar's service hangs for a while: the read that times out keeps the day as it was and
// says the calendar can't be read (never an empty day), the alerts go on from it, and once the
// service is back the next re-read reads it again.
TEST_F(CalendarStore, AReadThatTimesOutKeepsTheDayUntilTheServiceIsBack) {
  platform::EDSStore::Options options{"Europe/Berlin"};
  options.callLimit = 2s;
  store = std::make_shared<platform::EDSStore>(options);
  source = std::make_shared<CalendarAgendaSource>(store, kBerlin);
  ASSERT_NO_FATAL_FAILURE(makeWorkCalendar());
  ASSERT_NO_FATAL_FAILURE(add("UID:standup\r\nSUMMARY:Standup\r\nDTSTART;TZID=Europe/Berlin:20261012T093000\r\n"
                              "DTEND;TZID=Europe/Berlin:20261012T094500\r\n"));
  AppSettings settings;
  settings.meetingAlerts = true;
  settings.morningBrief = false;
  Instant clock = wall(2026, 10, 12, 9, 0);
  std::chrono::steady_clock::time_point steady{std::chrono::hours(5)};
  ManualExecutors executors;
  AgendaWatcher watcher({source, [&] { return settings; }, [&] { return clock; }, kBerlin, executors.executors(),
                         [&] { return steady; }});
  std::vector<Agenda::Alert> alerts;
  watcher.onAlert = [&](const Agenda::Alert& alert) { alerts.push_back(alert); };
  ASSERT_TRUE(watcher.refreshWhenDue());
  executors.drain();
  ASSERT_EQ(watcher.events().size(), 1u);
  const std::vector<AgendaEvent> day = watcher.events();

  const std::vector<pid_t> services = calendarServices();
  ASSERT_FALSE(services.empty());
  for (pid_t pid : services) ::kill(pid, SIGSTOP);
  watcher.refresh();
  executors.drain();  // the read gives up after the store's call limit
  for (pid_t pid : services) ::kill(pid, SIGCONT);
  EXPECT_TRUE(watcher.unreadable());
  EXPECT_EQ(watcher.events(), day);
  EXPECT_EQ(watcher.headline(), "Next: Standup 09:30 \u00B7 in 30 min");
  clock = wall(2026, 10, 12, 9, 25);
  watcher.tick();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(Agenda::title(alerts[0]), "Standup in 5 minutes");

  // Back: the five-minute re-read finds the service again.
  steady += AgendaWatcher::kReread;
  ASSERT_TRUE(watcher.refreshWhenDue());
  ASSERT_TRUE(executors.drainUntil([&] { return !watcher.unreadable(); }, 60s));
  EXPECT_EQ(watcher.access(), AgendaAccess::granted);
  EXPECT_EQ(watcher.events(), day);
}

// The calendar's service gone from the bus, as when it is upgraded under a running session: the
// read fails rather than giving an empty day, the store still counts as there (no advice to
// install it), the day is kept, and once the service is back the next re-read reads it.
TEST_F(CalendarStore, ACalendarServiceGoneFromTheBusIsNoEmptyDay) {
  source.reset();
  store.reset();
  m_eds.emplace(true);
  store = std::make_shared<platform::EDSStore>(platform::EDSStore::Options{"Europe/Berlin"});
  source = std::make_shared<CalendarAgendaSource>(store, kBerlin);
  ASSERT_NO_FATAL_FAILURE(makeWorkCalendar());
  ASSERT_NO_FATAL_FAILURE(add("UID:standup\r\nSUMMARY:Standup\r\nDTSTART;TZID=Europe/Berlin:20261012T093000\r\n"
                              "DTEND;TZID=Europe/Berlin:20261012T094500\r\n"));
  AppSettings settings;
  settings.meetingAlerts = true;
  settings.morningBrief = false;
  Instant clock = wall(2026, 10, 12, 9, 0);
  std::chrono::steady_clock::time_point steady{std::chrono::hours(5)};
  ManualExecutors executors;
  AgendaWatcher watcher({source, [&] { return settings; }, [&] { return clock; }, kBerlin, executors.executors(),
                         [&] { return steady; }});
  watcher.refresh();
  executors.drain();
  ASSERT_EQ(watcher.events().size(), 1u);
  const std::vector<AgendaEvent> day = watcher.events();

  m_eds->takeAway("org.gnome.evolution.dataserver.Calendar8");
  watcher.refresh();
  executors.drain();
  EXPECT_TRUE(watcher.unreadable()) << "read as an empty day";
  EXPECT_EQ(watcher.access(), AgendaAccess::granted) << "a store whose service is away is no missing store";
  EXPECT_EQ(watcher.events(), day);
  EXPECT_EQ(watcher.headline(), "Next: Standup 09:30 \u00B7 in 30 min");

  m_eds->bringBack("org.gnome.evolution.dataserver.Calendar8");
  steady += AgendaWatcher::kRereadUnreadable;
  ASSERT_TRUE(watcher.refreshWhenDue()) << "not read again soon";
  ASSERT_TRUE(executors.drainUntil([&] { return !watcher.unreadable(); }, 60s));
  EXPECT_EQ(watcher.events(), day);
}

// One calendar can't be opened beside one that reads: the day is Work's, and the one left out
// is named.
TEST_F(CalendarStore, ACalendarThatCannotBeOpenedBesideOneThatReadsIsNamed) {
  ASSERT_NO_FATAL_FAILURE(makeWorkCalendar());
  ASSERT_NO_FATAL_FAILURE(add("UID:standup\r\nSUMMARY:Standup\r\nDTSTART;TZID=Europe/Berlin:20261012T093000\r\n"
                              "DTEND;TZID=Europe/Berlin:20261012T094500\r\n"));
  ASSERT_NO_FATAL_FAILURE(makeUnservedCalendar("Team"));
  auto read = source->read(wall(2026, 10, 12, 0, 0), wall(2026, 10, 13, 0, 0), {});
  ASSERT_TRUE(read) << "a calendar that reads was read as none";
  ASSERT_EQ(read->events.size(), 1u);
  EXPECT_EQ(read->events.front().title, "Standup");
  EXPECT_EQ(read->unreadCalendars, std::vector<std::string>{"Team"});
}

// The calendar service can't be reached (no session bus): the real source reads as denied
// once a read found it missing, not before; the day says it can't read the calendar, never
// that it is empty; and the watcher goes on reading it.
TEST_F(CalendarStore, AStoreFoundMissingReadsAsDeniedAndIsReadAgain) {
  m_eds.reset();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tovik-test-bus", 1);
  AppSettings settings;
  settings.meetingAlerts = true;
  settings.morningBrief = false;
  Instant clock = wall(2026, 10, 12, 9, 0);
  std::chrono::steady_clock::time_point steady{std::chrono::hours(5)};
  ManualExecutors executors;
  AgendaWatcher watcher({source, [&] { return settings; }, [&] { return clock; }, kBerlin, executors.executors(),
                         [&] { return steady; }});
  ASSERT_EQ(watcher.access(), AgendaAccess::granted) << "denied before any read";
  for (int read = 0; read < 2; ++read) {
    if (read > 0) {
      steady += AgendaWatcher::kRereadUnreadable;
      ASSERT_TRUE(watcher.refreshWhenDue()) << "a store found missing is not read again";
    } else {
      watcher.refresh();
    }
    executors.drain();
    EXPECT_EQ(source->status(), AgendaAccess::denied);
    EXPECT_EQ(watcher.access(), AgendaAccess::denied);
    EXPECT_TRUE(watcher.unreadable());
    EXPECT_FALSE(watcher.headline());
    EXPECT_EQ(watcher.summary(), "Tovik can't read your calendar right now.");
  }
}

// The system's zone changes while the program runs (TZ here, /etc/localtime on a desktop): at
// the next beat the day, the all-day and floating events, the times shown and the alerts follow.
TEST_F(CalendarStore, AChangeOfTheSystemZoneMovesTheAgenda) {
  ::setenv("TZ", "Europe/Berlin", 1);
  platform::SystemZone system;
  auto zoneNow = [&system] { return system.current(); };
  platform::EDSStore::Options options{"UTC"};
  options.zone = zoneNow;
  store = std::make_shared<platform::EDSStore>(options);
  source = std::make_shared<CalendarAgendaSource>(store, kBerlin, zoneNow);
  ASSERT_NO_FATAL_FAILURE(makeWorkCalendar());
  add("UID:fair\r\nSUMMARY:Fair\r\nDTSTART;VALUE=DATE:20261012\r\nDTEND;VALUE=DATE:20261013\r\n");
  add("UID:standup\r\nSUMMARY:Standup\r\nDTSTART:20261012T190000\r\nDTEND:20261012T193000\r\n");  // floating

  AppSettings settings;
  settings.meetingAlerts = true;
  settings.morningBrief = false;
  const std::string york = "America/New_York";
  Instant clock = wall(2026, 10, 12, 17, 30, 0, york);  // 23:30 in Berlin
  ManualExecutors executors;
  AgendaWatcher::Options watching{source, [&] { return settings; }, [&] { return clock; }, kBerlin,
                                  executors.executors()};
  watching.zone = zoneNow;
  watching.elapsed = [&] { return std::chrono::steady_clock::time_point(clock.time_since_epoch()); };
  AgendaWatcher watcher(std::move(watching));
  std::vector<Agenda::Alert> alerts;
  watcher.onAlert = [&](const Agenda::Alert& alert) { alerts.push_back(alert); };
  watcher.refresh();
  executors.drain();
  auto startOf = [&](const std::string& title) -> std::optional<Instant> {
    for (const auto& e : watcher.events()) {
      if (e.title == title) return e.start;
    }
    return std::nullopt;
  };
  EXPECT_EQ(startOf("Fair"), wall(2026, 10, 12, 0, 0));
  EXPECT_EQ(startOf("Standup"), wall(2026, 10, 12, 19, 0));
  watcher.tick();
  EXPECT_EQ(watcher.format().timeZone, "Europe/Berlin");

  ::setenv("TZ", york.c_str(), 1);
  watcher.tick();
  executors.drain();
  EXPECT_EQ(watcher.format().timeZone, york);
  EXPECT_EQ(startOf("Fair"), wall(2026, 10, 12, 0, 0, 0, york));
  EXPECT_EQ(startOf("Standup"), wall(2026, 10, 12, 19, 0, 0, york));
  std::vector<std::string> shown;
  for (const auto& e : watcher.today()) shown.push_back(e.title + " " + Agenda::times(e, watcher.format()));
  EXPECT_EQ(shown, (std::vector<std::string>{"Fair All day", "Standup 19:00 \u2013 19:30"}));
  EXPECT_TRUE(alerts.empty());
  clock = wall(2026, 10, 12, 18, 50, 0, york);
  watcher.tick();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(Agenda::title(alerts[0]), "Standup in 10 minutes");
  EXPECT_EQ(Agenda::body(alerts[0], watcher.format()), "19:00 \u2013 19:30");
  ::unsetenv("TZ");
}

TEST(CalendarEvents, StoreOccurrencesBecomeAgendaEvents) {
  platform::EDSEvent timed;
  timed.start = 1'792'000'000;
  timed.end = timed.start + 1800;
  timed.notes = std::string(5000, 'n');
  timed.calendar = "";
  auto event = CalendarAgendaSource::agendaEvent(timed, kBerlin);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->title, "Untitled");
  EXPECT_EQ(event->calendar, "Calendar");
  EXPECT_EQ(event->notes.size(), 2000u);
  // Without a UID the id is the same on every read, and differs for another occurrence.
  EXPECT_EQ(CalendarAgendaSource::agendaEvent(timed, kBerlin)->id, event->id);
  EXPECT_TRUE(event->id.ends_with("@1792000000")) << event->id;
  platform::EDSEvent moved = timed;
  moved.start += 3600;
  moved.end += 3600;
  EXPECT_NE(CalendarAgendaSource::agendaEvent(moved, kBerlin)->id.substr(0, 23), event->id.substr(0, 23));

  timed.uid = "abc";
  EXPECT_EQ(CalendarAgendaSource::agendaEvent(timed, kBerlin)->id, "abc@1792000000");
  timed.cancelled = true;
  EXPECT_FALSE(CalendarAgendaSource::agendaEvent(timed, kBerlin));
  timed.cancelled = false;
  timed.declinedByMe = true;
  EXPECT_FALSE(CalendarAgendaSource::agendaEvent(timed, kBerlin));

  // An all-day event over the night the clocks go back lasts 25 hours.
  platform::EDSEvent fair;
  fair.allDay = true;
  fair.startDate = {2026, 10, 25};
  fair.endDate = {2026, 10, 26};
  auto day = CalendarAgendaSource::agendaEvent(fair, kBerlin);
  ASSERT_TRUE(day);
  EXPECT_EQ(day->start, wall(2026, 10, 25, 0, 0));
  EXPECT_EQ(day->end - day->start, std::chrono::hours(25));
}

// A store that gives an event no UID: every read names it the same, so it alerts once.
TEST(CalendarEvents, AnEventWithoutAnIdentifierAlertsOnce) {
  class NoUIDSource : public AgendaSource {
   public:
    AgendaAccess status() override { return AgendaAccess::granted; }
    void ask(std::function<void(AgendaAccess)> done) override { done(AgendaAccess::granted); }
    std::vector<AgendaEvent> events(Instant, Instant, std::stop_token) override {
      platform::EDSEvent e;
      e.title = "Imported call";
      e.start = std::chrono::duration_cast<std::chrono::seconds>(wall(2026, 10, 12, 10, 0).time_since_epoch()).count();
      e.end = e.start + 1800;
      return {*CalendarAgendaSource::agendaEvent(e, kBerlin)};
    }
  };
  AppSettings settings;
  settings.meetingAlerts = true;
  settings.morningBrief = false;
  Instant clock = wall(2026, 10, 12, 9, 55);
  ManualExecutors executors;
  AgendaWatcher watcher({std::make_shared<NoUIDSource>(), [&] { return settings; }, [&] { return clock; }, kBerlin,
                         executors.executors()});
  int alerts = 0;
  watcher.onAlert = [&](const Agenda::Alert&) { ++alerts; };
  for (; clock < wall(2026, 10, 12, 9, 59); clock += 30s) {
    watcher.refresh();  // the shell re-reads now and then
    executors.drain();
    watcher.tick();
  }
  EXPECT_EQ(alerts, 1);
}

TEST(CalendarEvents, AStoreThatCannotBeReachedReadsAsDenied) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tovik-test-bus", 1);
  ::unsetenv("DISPLAY");
  platform::EDSStore::Options noLibrary{"Europe/Berlin"};
  noLibrary.library = {"libtovik-no-such-ecal.so.2"};
  for (const auto& options : {platform::EDSStore::Options{"Europe/Berlin"}, noLibrary}) {
    CalendarAgendaSource source(std::make_shared<platform::EDSStore>(options), kBerlin);
    EXPECT_EQ(source.status(), AgendaAccess::granted);
    EXPECT_TRUE(source.events(wall(2026, 10, 12, 0, 0), wall(2026, 10, 13, 0, 0), {}).empty());
    EXPECT_EQ(source.status(), AgendaAccess::denied);
  }
}

// A calendar library that would not load (a broken install) beside a running service: told as
// that library's failure, with reinstalling as the fix, never as a service to install or start.
TEST_F(CalendarStore, ALibraryThatWouldNotLoadIsToldAsItsOwnFailure) {
  const std::string broken = ::testing::TempDir() + "libecal-2.0.so.2";
  std::ofstream(broken) << "not a library";
  platform::EDSStore::Options options{"Europe/Berlin"};
  options.library = {broken};
  store = std::make_shared<platform::EDSStore>(options);
  source = std::make_shared<CalendarAgendaSource>(store, kBerlin);

  auto read = store->events(1791792000, 1791878400, {});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, platform::PlatformError::Code::cannotLoad);
  EXPECT_NE(read.error().message.find(broken), std::string::npos) << read.error().message;
  EXPECT_EQ(platform::EDSStore::libraryFailure({broken}), read.error().message);
  // The library that loads has nothing to say.
  EXPECT_EQ(platform::EDSStore::libraryFailure(), std::nullopt);

  AppSettings settings;
  settings.meetingAlerts = true;
  ManualExecutors executors;
  AgendaWatcher watcher({source, [&] { return settings; }, [] { return wall(2026, 10, 12, 9, 0); }, kBerlin,
                         executors.executors()});
  watcher.refresh();
  executors.drain();
  EXPECT_EQ(watcher.access(), AgendaAccess::denied);
  EXPECT_EQ(watcher.brokenLibrary(), read.error().message);
  EXPECT_FALSE(watcher.needsRestart());
  const std::string told = watcher.summary();
  EXPECT_TRUE(told.starts_with("Tovik can't see your calendar. Its library would not load (")) << told;
  EXPECT_NE(told.find(broken), std::string::npos) << told;
  EXPECT_NE(told.find("Reinstall Evolution Data Server"), std::string::npos) << told;
  EXPECT_EQ(told.find("Install or start"), std::string::npos) << told;
}

}  // namespace
}  // namespace tovik
