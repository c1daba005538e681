// Which pane tabs show, in which order, for what the window was given and the account's state.
#include "TovikKit/settings_window/SettingsPanes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovik {
namespace {

struct TabsRow {
  std::string name;
  PaneConditions conditions;
  std::vector<std::string> titles;
};

void PrintTo(const TabsRow& row, std::ostream* out) { *out << row.name; }

class PaneTabs : public ::testing::TestWithParam<TabsRow> {};

TEST_P(PaneTabs, ShowInOrder) {
  std::vector<std::string> titles;
  for (const PaneTab& tab : SettingsPanes::shown(GetParam().conditions)) titles.emplace_back(tab.title);
  EXPECT_EQ(titles, GetParam().titles);
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, PaneTabs,
    ::testing::Values(
        TabsRow{"NoAccountServiceWithConnections",
                {.hasConnections = true},
                {"General", "Preferences", "Tovik", "Voice", "Connections", "Projects", "Tools", "Permissions", "Memory"}},
        TabsRow{"SignedIn",
                {.hasConnections = true, .sessionHasAccount = true, .signedIn = true, .hasAccountInput = true},
                {"General", "Preferences", "Tovik", "Voice", "Connections", "Projects", "Tools", "Permissions", "Memory",
                 "Account"}},
        TabsRow{"SignedOutHasNoMemory",
                {.hasConnections = true, .sessionHasAccount = true, .signedIn = false, .hasAccountInput = true},
                {"General", "Preferences", "Tovik", "Voice", "Connections", "Projects", "Tools", "Permissions", "Account"}},
        TabsRow{"NoConnectionsProjectsFollowVoice",
                {},
                {"General", "Preferences", "Tovik", "Voice", "Projects", "Tools", "Permissions", "Memory"}}),
    [](const auto& info) { return info.param.name; });

TEST(PaneContent, HiddenTabShowsNothingAndIDsRoundTrip) {
  const PaneConditions signedOut{.sessionHasAccount = true, .signedIn = false};
  EXPECT_FALSE(SettingsPanes::showsContent(SettingsPane::memory, signedOut));
  EXPECT_FALSE(SettingsPanes::showsContent(SettingsPane::account, signedOut));
  EXPECT_FALSE(SettingsPanes::showsContent(SettingsPane::connections, signedOut));
  EXPECT_TRUE(SettingsPanes::showsContent(SettingsPane::tools, signedOut));
  for (const PaneTab& tab : SettingsPanes::all()) EXPECT_EQ(SettingsPanes::fromID(SettingsPanes::id(tab.pane)), tab.pane);
  EXPECT_EQ(SettingsPanes::fromID("nonsense"), SettingsPane::general);
}

}  // namespace
}  // namespace tovik
