// The permission rows' words and rules on Linux: every state of every row says what it means
// or what to do, in this desktop's words.
#include "TovikKit/settings_window/PermissionRows.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tovik::testing {
namespace {

TEST(PermissionRows, EveryRowAndStateSaysSomethingInThisDesktopsWords) {
  for (PermissionKind kind : PermissionRows::all()) {
    for (auto status : {PermissionStatus::allowed, PermissionStatus::denied, PermissionStatus::notAsked}) {
      const std::string detail(PermissionRows::detail(kind, status));
      EXPECT_FALSE(detail.empty()) << PermissionRows::title(kind);
      for (const char* word : {"Mac", "System Settings", "Privacy"}) {
        EXPECT_EQ(detail.find(word), std::string::npos) << PermissionRows::title(kind) << ": " << detail;
      }
    }
  }
  EXPECT_NE(PermissionRows::detail(PermissionKind::keyring, PermissionStatus::notAsked),
            PermissionRows::detail(PermissionKind::keyring, PermissionStatus::denied))
      << "a locked keyring is not a missing one";
}

TEST(PermissionRows, StatesAreReadInRowOrderAndAnUnsetProbeIsNotAllowed) {
  PermissionProbes probes;
  probes.microphone = [] { return PermissionStatus::allowed; };
  probes.keyring = [] { return PermissionStatus::notAsked; };
  probes.calendars = [] { return PermissionStatus::allowed; };
  EXPECT_EQ(PermissionRows::read(probes),
            (std::vector<PermissionStatus>{PermissionStatus::allowed, PermissionStatus::notAsked,
                                           PermissionStatus::denied, PermissionStatus::denied,
                                           PermissionStatus::allowed}));
  EXPECT_EQ(PermissionRows::statusText(PermissionStatus::allowed), "Allowed");
  EXPECT_EQ(PermissionRows::statusText(PermissionStatus::denied), "Not allowed");
  EXPECT_EQ(PermissionRows::statusText(PermissionStatus::notAsked), "Not allowed yet");
}

// Linux asks no permission for calendars: the row says whether the store is found, and a store
// that came after the start asks for a restart rather than claiming what the planner can't do.
TEST(PermissionRows, TheCalendarRowSpeaksOfAStoreFoundNotOfAPermission) {
  struct Row {
    PermissionStatus status;
    std::string_view text;
    std::string_view detailHas;
  } rows[] = {{PermissionStatus::allowed, "Found", "read from your desktop's calendars"},
              {PermissionStatus::denied, "Not found", "Evolution Data Server"},
              {PermissionStatus::notAsked, "Restart needed", "Quit and reopen Tovik"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(PermissionRows::statusText(PermissionKind::calendars, row.status), row.text);
    const std::string detail(PermissionRows::detail(PermissionKind::calendars, row.status));
    EXPECT_NE(detail.find(row.detailHas), std::string::npos) << detail;
    EXPECT_EQ(detail.find("allow"), std::string::npos) << detail;
  }
  EXPECT_EQ(PermissionRows::statusText(PermissionKind::microphone, PermissionStatus::allowed), "Allowed");
}

// The calendar service on the bus is not enough: when its library would not load, the row says
// so in the loader's words (which name the library) and offers a reinstall, not an install.
TEST(PermissionRows, ACalendarLibraryThatWouldNotLoadIsToldAsItsOwnFailure) {
  const auto calendarRow = static_cast<size_t>(
      std::ranges::find(PermissionRows::all(), PermissionKind::calendars) - PermissionRows::all().begin());
  PermissionProbes probes;
  probes.calendars = [] { return PermissionStatus::allowed; };
  probes.calendarLibrary = [] { return std::optional<std::string>("libecal-2.0.so.2: invalid ELF header"); };
  const PermissionRows::Reading broken = PermissionRows::readAll(probes);
  EXPECT_EQ(broken.states.at(calendarRow), PermissionStatus::denied);
  EXPECT_EQ(PermissionRows::statusText(PermissionKind::calendars, broken, calendarRow), "Can't load");
  const std::string detail = PermissionRows::detail(PermissionKind::calendars, broken, calendarRow);
  EXPECT_TRUE(detail.starts_with("Tovik can't see your calendar.")) << detail;
  EXPECT_NE(detail.find("libecal-2.0.so.2: invalid ELF header"), std::string::npos) << detail;
  EXPECT_NE(detail.find("Reinstall"), std::string::npos) << detail;
  EXPECT_EQ(detail.find("Install or start"), std::string::npos) << detail;

  // A library that loads leaves the row to the bus.
  probes.calendarLibrary = [] { return std::optional<std::string>(); };
  const PermissionRows::Reading fine = PermissionRows::readAll(probes);
  EXPECT_EQ(fine.states, PermissionRows::read(probes));
  EXPECT_EQ(PermissionRows::statusText(PermissionKind::calendars, fine, calendarRow), "Found");
  EXPECT_EQ(PermissionRows::detail(PermissionKind::calendars, fine, calendarRow),
            PermissionRows::detail(PermissionKind::calendars, PermissionStatus::allowed));
}

}  // namespace
}  // namespace tovik::testing
