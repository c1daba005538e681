// The calendar and reminder stores against a real Evolution Data Server on a private bus of
// this test process (each test case runs in a process of its own).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <gio/gio.h>
#include <libecal/libecal.h>

#include "BuiltinTools/BuiltinToolProvider.h"
#include "BuiltinTools/DateArguments.h"
#include "BuiltinTools/LiveCalendar.h"
#include "BuiltinTools/PermissionMessages.h"
#include "Platform/PrivateEDS.h"

namespace tovik {
namespace {

// The stores, the parsed dates and the TZID values in the raw events all use this zone, so local
// times can be compared directly.
const std::string kZone = "Europe/Berlin";

// Only for text that parses, since the result is dereferenced unchecked. A date without a time
// stands for the start of that day in kZone.
Instant at(const char* text) { return DateArguments::parse(text, kZone)->date; }

// The default calendar, reached as another calendar program reaches it.
struct OtherProgram {
  // Stops at the first failure and leaves client null, which the tests assert on before using it.
  // The early return also matters for error, since GLib expects an unset error to be passed to the
  // next call.
  OtherProgram() {
    registry = e_source_registry_new_sync(nullptr, &error);
    if (!registry) return;
    source = e_source_registry_ref_default_calendar(registry);
    client = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, static_cast<guint32>(-1), nullptr, &error);
  }
  // Each pointer is checked because the constructor may have stopped early, and g_object_unref
  // must not be given null. The client goes before the source and the registry it was made from.
  ~OtherProgram() {
    if (client) g_object_unref(client);
    if (source) g_object_unref(source);
    if (registry) g_object_unref(registry);
    if (error) g_error_free(error);
  }
  // A copy would release the same references a second time.
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

  GError* error = nullptr;
  ESourceRegistry* registry = nullptr;
  ESource* source = nullptr;
  EClient* client = nullptr;
};

// Gives each test a private data server and the calendar and reminder stores on top of one shared
// EDSStore, so both sides work through the same store object.
class CalendarService : public ::testing::Test {
 protected:
  void SetUp() override {
    // The private bus must be up before a store can reach for it.
    m_eds.emplace();
    store = std::make_shared<platform::EDSStore>(platform::EDSStore::Options{kZone});
    calendar = std::make_shared<LiveCalendarStore>(store, [] { return kZone; });
    reminders = std::make_shared<LiveReminderStore>(store, [] { return kZone; });
  }

  // Releases the stores before the bus they talk to. calendar and reminders each hold a reference
  // to the EDSStore, so it is destroyed only once all three pointers are reset.
  void TearDown() override {
    calendar.reset();
    reminders.reset();
    store.reset();
    m_eds.reset();
  }

  std::shared_ptr<platform::EDSStore> store;
  std::shared_ptr<LiveCalendarStore> calendar;
  std::shared_ptr<LiveReminderStore> reminders;

 private:
  // Optional so that SetUp and TearDown decide its lifetime. As the last member it would be
  // destroyed first if left to the destructor, while the stores were still alive.
  std::optional<testing::PrivateEDS> m_eds;
};

TEST_F(CalendarService, AddsAndListsTimedAndAllDayEvents) {
  auto names = calendar->calendarNames({});
  ASSERT_TRUE(names) << names.error().message;
  EXPECT_EQ(*names, std::vector<std::string>{"Personal"});  // the read-only birthdays calendar is left out

  // The semicolon is a special character in iCalendar text, so the title has to survive escaping
  // on the way in and out.
  auto timed = calendar->add(NewEvent{"Design review; room 4", at("2026-10-12T15:00"), at("2026-10-12T16:30"), false,
                                      std::nullopt},
                             {});
  ASSERT_TRUE(timed) << timed.error().message;
  // add returns the name of the calendar that took the event, here the default one because none
  // was asked for.
  EXPECT_EQ(*timed, "Personal");
  // A name the store lacks (exact match only) falls back to the default calendar.
  ASSERT_EQ(calendar->add(NewEvent{"Holiday", at("2026-10-13"), at("2026-10-15"), true, "personal"}, {}),
            std::string("Personal"));

  auto events = calendar->events(at("2026-10-12"), at("2026-10-20"), {});
  ASSERT_TRUE(events) << events.error().message;
  ASSERT_EQ(events->size(), 2u);
  // Sorted by start so the checks do not depend on the order in which the store returns events.
  std::sort(events->begin(), events->end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  EXPECT_EQ((*events)[0], (CalendarEvent{"Design review; room 4", at("2026-10-12T15:00"), at("2026-10-12T16:30"), false,
                                         "Personal"}));
  // The end given for an all-day event is exclusive and is read back one second earlier: 13 to 15
  // October comes back ending on the 14th at 23:59:59, so it covers two days.
  EXPECT_EQ((*events)[1], (CalendarEvent{"Holiday", at("2026-10-13"), at("2026-10-15") - std::chrono::seconds(1), true,
                                         "Personal"}));
  // A range without events is a success with an empty list, not an error.
  auto outside = calendar->events(at("2026-11-01"), at("2026-11-02"), {});
  ASSERT_TRUE(outside);
  EXPECT_TRUE(outside->empty());
}

TEST_F(CalendarService, KeepsAndCompletesReminders) {
  auto lists = reminders->listNames({});
  ASSERT_TRUE(lists) << lists.error().message;
  EXPECT_EQ(*lists, std::vector<std::string>{"Personal"});
  // The three reminders cover a due day without a time, a due time, and no due date at all, with
  // the list both named and left to the default.
  ASSERT_TRUE(reminders->add("Buy milk", at("2026-10-12"), true, std::nullopt, {}));
  ASSERT_TRUE(reminders->add("Call Anna", at("2026-10-12T09:30"), false, "Personal", {}));
  ASSERT_TRUE(reminders->add("Someday", std::nullopt, false, std::nullopt, {}));

  auto open = reminders->reminders(false, {});
  ASSERT_TRUE(open) << open.error().message;
  ASSERT_EQ(open->size(), 3u);
  std::map<std::string, ReminderItem> byTitle;
  // Looked up by title, since the order of the list is not relied on. The titles must stay
  // distinct or entries would overwrite each other.
  for (const auto& r : *open) byTitle[r.title] = r;
  EXPECT_EQ(byTitle["Buy milk"].due, at("2026-10-12"));
  EXPECT_EQ(byTitle["Call Anna"].due, at("2026-10-12T09:30"));
  EXPECT_EQ(byTitle["Someday"].due, std::nullopt);
  // operator[] makes a blank item for an absent title, and its due would be empty too; the list
  // name shows that this one was really read.
  EXPECT_EQ(byTitle["Someday"].list, "Personal");

  // Completion goes by the id from the listing, not by the title.
  ASSERT_TRUE(reminders->complete(byTitle["Buy milk"].id, {}));
  auto stillOpen = reminders->reminders(false, {});
  ASSERT_TRUE(stillOpen);
  EXPECT_EQ(stillOpen->size(), 2u);
  // With true the completed reminder is listed again, so completing it marks it and does not
  // delete it.
  auto all = reminders->reminders(true, {});
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  for (const auto& r : *all) EXPECT_EQ(r.isCompleted, r.title == "Buy milk") << r.title;

  auto missing = reminders->complete("no-such-id", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No open reminder matches 'no-such-id'.");
}

TEST_F(CalendarService, ToolsWorkAgainstTheRealStore) {
  // One object fills the slots for services this test never exercises, with answers that are empty
  // but successful.
  struct Unused : AppLauncher, Clipboard, FileSearcher, WebPageFetching, ScreenReading {
    std::expected<void, ToolError> launchApp(const std::string&, std::stop_token) override { return {}; }
    std::expected<void, ToolError> openURL(const std::string&, std::stop_token) override { return {}; }
    std::optional<std::string> readText(std::stop_token) override { return std::nullopt; }
    void writeText(const std::string&, std::stop_token) override {}
    std::expected<std::vector<std::string>, ToolError> search(const std::string&, int, std::stop_token) override {
      return std::vector<std::string>{};
    }
    std::expected<std::string, ToolError> text(const std::string&, std::stop_token) override { return ""; }
    std::expected<std::string, ToolError> frontWindowText(std::stop_token) override { return ""; }
  };
  struct NoSearch : WebSearching {
    std::expected<std::vector<SearchResult>, ToolError> search(const std::string&, int, std::stop_token) override {
      return std::vector<SearchResult>{};
    }
  };
  auto unused = std::make_shared<Unused>();
  // The clock is fixed at 08:00 on 12 October, so the event added for 10:00 that day is still
  // ahead whenever the test runs.
  BuiltinToolProvider provider(BuiltinServices{unused, unused, unused, calendar, reminders, std::make_shared<NoSearch>(),
                                               unused, unused, [] { return at("2026-10-12T08:00"); },
                                               [] { return kZone; }, nullptr});
  // Turns success and failure into one string, so a failing tool shows its message in the
  // comparison.
  auto run = [&](const char* name, JSONValue arguments) {
    auto result = provider.runTool(ToolCall{"1", name, std::move(arguments)}, {});
    return result ? *result : "Error: " + result.error().message;
  };
  // The reply gives the calendar's own spelling, Personal, not the PERSONAL that was asked for.
  EXPECT_EQ(run("calendar_add", JSONValue::object({{"title", "Standup"}, {"start", "2026-10-12T10:00"},
                                                   {"duration_minutes", 15}, {"calendar", "PERSONAL"}})),
            "Added 'Standup' on 2026-10-12 at 10:00 to Personal.");
  // Called without a range, so the tool has to choose one from the fixed clock. The end follows
  // from the duration: 10:00 plus 15 minutes.
  EXPECT_EQ(run("calendar_events", JSONValue::object()),
            "2026-10-12 10:00 to 2026-10-12 10:15  Standup  [Personal]");
  EXPECT_EQ(run("reminder_add", JSONValue::object({{"title", "Water plants"}, {"due", "2026-10-13"}})),
            "Added reminder 'Water plants'.");
  std::string listed = run("reminders_list", JSONValue::object());
  // Only the end of the line is compared, as its start is not fixed. The due date was given
  // without a time and is listed as 00:00.
  EXPECT_TRUE(listed.ends_with("  Water plants  due 2026-10-13 00:00  [Personal]")) << listed;
  // The tool finds the reminder by title without regard to case, while the store's complete is
  // given an id. The reply uses the stored spelling.
  EXPECT_EQ(run("reminder_complete", JSONValue::object({{"title", "water PLANTS"}})), "Completed 'Water plants'.");
  // The completed reminder was the only one, and the list leaves completed ones out by default.
  EXPECT_EQ(run("reminders_list", JSONValue::object()), "No reminders.");
}

// A change to one occurrence of a series made while the calendar is open must show in the
// next read on the same connection.
TEST_F(CalendarService, ShowsAChangedOccurrenceOfASeries) {
  OtherProgram other;
  ASSERT_TRUE(other.client) << (other.error ? other.error->message : "no calendar");
  GError* error = nullptr;
  auto* cal = E_CAL_CLIENT(other.client);
  // Three weekly occurrences at 09:00 local time: 12, 19 and 26 October.
  ICalComponent* series = i_cal_component_new_from_string(
      "BEGIN:VEVENT\r\nUID:weekly-1\r\nSUMMARY:Weekly\r\nDTSTART;TZID=Europe/Berlin:20261012T090000\r\n"
      "DTEND;TZID=Europe/Berlin:20261012T093000\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\nEND:VEVENT\r\n");
  ASSERT_TRUE(e_cal_client_create_object_sync(cal, series, E_CAL_OPERATION_FLAG_NONE, nullptr, nullptr, &error));
  g_object_unref(series);

  // This read has to come before the change: it opens the calendar and sees the old series, so a
  // stale answer would show in the second read.
  auto before = calendar->events(at("2026-10-12"), at("2026-11-01"), {});
  ASSERT_TRUE(before) << before.error().message;
  EXPECT_EQ(before->size(), 3u);

  // The same UID ties this to the series, and RECURRENCE-ID names the slot it replaces by its
  // original start, 19 October at 09:00. The new start is 11:00.
  ICalComponent* moved = i_cal_component_new_from_string(
      "BEGIN:VEVENT\r\nUID:weekly-1\r\nSUMMARY:Weekly (moved)\r\n"
      "RECURRENCE-ID;TZID=Europe/Berlin:20261019T090000\r\nDTSTART;TZID=Europe/Berlin:20261019T110000\r\n"
      "DTEND;TZID=Europe/Berlin:20261019T113000\r\nEND:VEVENT\r\n");
  // E_CAL_OBJ_MOD_THIS limits the change to that one occurrence and leaves the rest of the series
  // as it was.
  ASSERT_TRUE(e_cal_client_modify_object_sync(cal, moved, E_CAL_OBJ_MOD_THIS, E_CAL_OPERATION_FLAG_NONE, nullptr,
                                              &error));
  g_object_unref(moved);

  auto after = calendar->events(at("2026-10-12"), at("2026-11-01"), {});
  ASSERT_TRUE(after) << after.error().message;
  // Still three: the moved occurrence takes the place of the old one and is not listed beside it.
  ASSERT_EQ(after->size(), 3u);
  std::sort(after->begin(), after->end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  EXPECT_EQ((*after)[1], (CalendarEvent{"Weekly (moved)", at("2026-10-19T11:00"), at("2026-10-19T11:30"), false,
                                        "Personal"}));
  // Summer time ends in Berlin on 25 October 2026, between the second and third occurrences, so
  // 09:00 local here also shows that the series repeats in local time and not every 168 hours.
  EXPECT_EQ((*after)[2].start, at("2026-10-26T09:00"));
}

// Anyone who can send an invitation can put megabytes in its words: what is read is cut to a
// line's worth, on a whole character, and a link too long to be whole is left out.
TEST_F(CalendarService, TheWordsOfAnEventAreReadCutToALine) {
  OtherProgram other;
  ASSERT_TRUE(other.client) << (other.error ? other.error->message : "no calendar");
  GError* error = nullptr;
  // Two-byte characters, so a cut between their bytes would show.
  std::string huge;
  // 150,000 characters of two bytes make 300,000 bytes, used in each of the three text fields.
  for (int i = 0; i < 150'000; ++i) huge += "\u00e9";
  const std::string ics = "BEGIN:VEVENT\r\nUID:huge-1\r\nSUMMARY:Huge " + huge + "\r\nLOCATION:" + huge +
                          "\r\nDESCRIPTION:" + huge + "\r\nURL:https://example.com/" + std::string(5000, 'a') +
                          "\r\nDTSTART;TZID=Europe/Berlin:20261012T090000\r\n"
                          "DTEND;TZID=Europe/Berlin:20261012T093000\r\nEND:VEVENT\r\n";
  ICalComponent* event = i_cal_component_new_from_string(ics.c_str());
  ASSERT_TRUE(event);
  ASSERT_TRUE(e_cal_client_create_object_sync(E_CAL_CLIENT(other.client), event, E_CAL_OPERATION_FLAG_NONE, nullptr, nullptr,
                                              &error))
      << error->message;
  g_object_unref(event);

  // EDSStore takes its range in Unix seconds, unlike LiveCalendarStore, which takes Instants.
  auto seconds = [](Instant t) { return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count(); };
  auto found = store->events(seconds(at("2026-10-12")), seconds(at("2026-10-13")), {});
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_EQ(found->events.size(), 1u);
  const platform::EDSEvent& e = found->events.front();
  for (const std::string* words : {&e.title, &e.location, &e.notes}) {
    // The ellipsis takes three bytes in UTF-8, which leaves at most 8000 for the text itself.
    EXPECT_LE(words->size(), 8003u);
    // The last character before the ellipsis must be a whole é; half of one would not match these
    // bytes.
    EXPECT_TRUE(words->ends_with("\u00e9\u2026")) << words->substr(words->size() - 8);
  }
  // The title has a tighter limit. "Huge " is five bytes, so 497 characters end at byte 999, and a
  // plain cut at 1000 would split the next é.
  EXPECT_LE(e.title.size(), 1003u);
  EXPECT_TRUE(e.title.starts_with("Huge \u00e9"));
  // Text can be shortened and still be read, but a shortened link would lead elsewhere, so it is
  // dropped whole.
  EXPECT_EQ(e.url, "");

  auto listed = calendar->events(at("2026-10-12"), at("2026-10-13"), {});
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->size(), 1u);
  // The layer above hands on the title already cut, without changing it again.
  EXPECT_EQ(listed->front().title, e.title);
}

// The calendar service taken off the bus, as an upgrade under a running session does: every
// calendar and list fails to open, which is no empty list of reminders or calendars.
TEST(CalendarServiceGone, EveryListFailingIsAFailureNotAnEmptyList) {
  testing::PrivateEDS eds(true);
  auto store = std::make_shared<platform::EDSStore>(platform::EDSStore::Options{kZone});
  auto added = store->addTask("Water the plants", std::nullopt, std::nullopt, {});
  ASSERT_TRUE(added) << added.error().message;
  // These reads must succeed first, so that the failures below can only come from the service
  // having been taken away.
  ASSERT_TRUE(store->tasks(false, {}));
  ASSERT_TRUE(store->calendarNames({}));
  eds.takeAway("org.gnome.evolution.dataserver.Calendar8");
  // An empty list would be a successful result and count as true here, so this passes only for an
  // error.
  EXPECT_FALSE(store->tasks(false, {})) << "read as no reminders";
  EXPECT_FALSE(store->taskListNames({})) << "read as no lists";
  EXPECT_FALSE(store->calendarNames({})) << "read as no calendars";
  EXPECT_FALSE(store->events(1791792000, 1791878400, {}));
}

// One way for the calendar to be out of reach, with the error code and the words the store's own
// message must contain.
struct Missing {
  const char* name;
  const char* bus;                    // the session bus's address; null for one with the store
  std::vector<std::string> library;  // the calendar library's file names
  const char* why;                    // in the store's own message
  platform::PlatformError::Code code;
};
// Lets GoogleTest print the case's name in a failure instead of the raw bytes of the struct.
void PrintTo(const Missing& m, std::ostream* out) { *out << m.name; }

class CalendarServiceMissing : public ::testing::TestWithParam<Missing> {};

TEST_P(CalendarServiceMissing, ReportsThePermissionSentence) {
  // Declared before the store, so when it is used the private bus outlives the store at the end of
  // the test.
  std::optional<testing::PrivateEDS> eds;
  if (GetParam().bus) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", GetParam().bus, 1);
  } else {
    eds.emplace();
  }
  ::unsetenv("DISPLAY");
  platform::EDSStore::Options options{kZone};
  // Replaces the default file names, so the second case can ask for a library that does not exist
  // while the service itself is running.
  options.library = GetParam().library;
  auto store = std::make_shared<platform::EDSStore>(options);
  auto names = store->calendarNames({});
  ASSERT_FALSE(names);
  EXPECT_EQ(names.error().code, GetParam().code);
  // The store's own message keeps the technical cause, such as the library's file name, for
  // whoever looks into the failure.
  EXPECT_NE(names.error().message.find(GetParam().why), std::string::npos) << names.error().message;
  // The layer above replaces that cause with one fixed sentence, the same for both cases. It is
  // asked separately for calendars and reminders because each has its own sentence.
  auto events = LiveCalendarStore(store, [] { return kZone; }).events(at("2026-10-12"), at("2026-10-13"), {});
  ASSERT_FALSE(events);
  EXPECT_EQ(events.error().message, PermissionMessages::calendars);
  auto lists = LiveReminderStore(store, [] { return kZone; }).listNames({});
  ASSERT_FALSE(lists);
  EXPECT_EQ(lists.error().message, PermissionMessages::reminders);
}

// The first case names the library's usual file, so its failure has to come from the bus. The last
// argument makes each name part of the test's name, so names must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CalendarServiceMissing,
    ::testing::Values(Missing{"NoSessionBus", "unix:path=/nonexistent/tovik-test-bus", {"libecal-2.0.so.2"},
                              "no calendar store", platform::PlatformError::Code::unavailable},
                      // The store is there but its library will not load: its own failure, and the
                      // tools still give the sentence that says to install it.
                      Missing{"NoCalendarLibrary", nullptr, {"libtovik-no-such-ecal.so.2"}, "libtovik-no-such-ecal.so.2",
                              platform::PlatformError::Code::cannotLoad}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovik
