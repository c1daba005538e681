// The calendar library is opened by the store's first call, not when the store is made (the
// planner makes its store at launch), and works opened that way. This program does not link
// the library itself, as the app does not.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "AssistantCore/LazyLibrary.h"
#include "Platform/EDSChanges.h"
#include "Platform/EDSStore.h"
#include "Platform/PrivateEDS.h"
#include "Storage/GLibStack.h"
#include "support/LoadedLibraries.h"

namespace tovik::platform {
namespace {

TEST(CalendarLoading, TheLibraryIsOpenedAtTheFirstCallAndServesIt) {
  testing::PrivateEDS eds;
  const char* libraries[] = {"libecal-2.0.so", "libedataserver-1.2.so", "libical-glib.so"};
  auto store = std::make_unique<EDSStore>(EDSStore::Options{"Europe/Berlin"});
  for (const char* library : libraries) EXPECT_FALSE(tovik::test::libraryLoaded(library)) << library;

  // 12 October 2026, 09:00 to 09:30 UTC.
  auto added = store->addEvent("Stand-up", {.instant = 1791795600}, {.instant = 1791797400}, std::nullopt, {});
  ASSERT_TRUE(added) << added.error().message;
  for (const char* library : libraries) EXPECT_TRUE(tovik::test::libraryLoaded(library)) << library;
  auto events = store->events(1791792000, 1791878400, {});
  ASSERT_TRUE(events) << events.error().message;
  ASSERT_EQ(events->events.size(), 1u);
  EXPECT_EQ(events->events.front().title, "Stand-up");
  EXPECT_EQ(events->events.front().start, 1791795600);
  store.reset();  // before the bus goes
}

// A desktop without a calendar store (this test's bus has none and can start none): the planner
// reads the calendar and watches it at every launch, and loading the library with the dozens it
// brings in only to learn that kept megabytes resident all day.
TEST(CalendarLoading, WithoutACalendarStoreTheLibraryIsNeverOpened) {
  const char* libraries[] = {"libecal-2.0.so", "libedataserver-1.2.so", "libical-glib.so", "libcamel-1.2.so"};
  {
    EDSChanges watch({[] {}});
    EDSStore store(EDSStore::Options{"Europe/Berlin"});
    auto events = store.events(1791792000, 1791878400, {});
    ASSERT_FALSE(events);
    EXPECT_EQ(events.error().code, PlatformError::Code::unavailable);
    EXPECT_FALSE(glib::calendarStore());
    auto added = store.addEvent("Stand-up", {.instant = 1791795600}, {.instant = 1791797400}, std::nullopt, {});
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().code, PlatformError::Code::unavailable);
  }  // the watch has looked by now (or its thread ends by itself, opening nothing either way)
  for (const char* library : libraries) EXPECT_FALSE(tovik::test::libraryLoaded(library)) << library;
}

// One race, in a child of its own: a settings object made on one thread (GIO loads its modules
// under GModule's lock, then waits for the loader's) while the calendar library opens on
// another (the loader's lock held, libsoup's constructor waits for GModule's). The child's
// status; none when it had not ended within `limit` (it is killed then).
std::optional<int> settingsWhileTheCalendarOpens(std::chrono::seconds limit) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::barrier both(2);
    std::thread motion([&both] {
      both.arrive_and_wait();
      const auto gio = glib::gio();
      if (!gio) return;
      const glib::GIO& g = **gio;
      GSettingsSchemaSource* source = g.g_settings_schema_source_get_default();
      GSettingsSchema* schema = source ? g.g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
      if (!schema) return;
      g.g_settings_schema_unref(schema);
      g.g_object_unref(g.g_settings_new("org.gnome.desktop.interface"));
    });
    both.arrive_and_wait();
    LazyLibrary calendar({glib::kCalendarLibrary});
    const bool opened = glib::open(calendar);
    motion.join();
    ::_exit(opened ? 0 : 2);
  }
  const int handle = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  pollfd ended{handle, POLLIN, 0};
  const bool done = ::poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(limit).count())) == 1;
  ::close(handle);
  if (!done) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!done) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(CalendarLoading, ASettingsObjectMadeWhileTheCalendarOpensNeverHangs) {
  // The calendar opens only where the desktop has a store.
  testing::PrivateEDS eds;
  // Each child starts from this process, where nothing of the stack is open yet.
  ASSERT_FALSE(tovik::test::libraryLoaded("libecal-2.0.so"));
  ASSERT_FALSE(tovik::test::libraryLoaded("libsoup-3.0.so"));
  for (int round = 0; round < 8; ++round) {
    const auto status = settingsWhileTheCalendarOpens(std::chrono::seconds(30));
    ASSERT_TRUE(status) << "round " << round << " deadlocked";
    EXPECT_EQ(*status, 0) << "round " << round;
  }
}

}  // namespace
}  // namespace tovik::platform
