// The calendar library is opened by the store's first call, not when the store is made (the
// planner makes its store at launch), and works opened that way. This program does not link
// the library itself, as the app does not.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Platform/EDSStore.h"
#include "Platform/PrivateEDS.h"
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
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ(events->front().title, "Stand-up");
  EXPECT_EQ(events->front().start, 1791795600);
  store.reset();  // before the bus goes
}

}  // namespace
}  // namespace tovik::platform
