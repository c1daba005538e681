/*
 * Turns the window's conditions into the list of tabs: all() holds the fixed table, and shown()
 * copies the entries that showsContent() lets through. id() and fromID() translate between panes
 * and text by position in kIDs.
 */
#include "TovikKit/settings_window/SettingsPanes.h"

#include <array>

namespace tovik::SettingsPanes {

namespace {

// Listed in the order of the SettingsPane enumerators, since the position is the pane's value:
// projects is 5 and kIDs[5] is "projects". A pane added to one must be added at the same place in
// the other.
constexpr std::array<std::string_view, 10> kIDs{"general",  "preferences", "assistant",   "voice",  "connections",
                                                "projects", "tools",       "permissions", "memory", "account"};

}  // namespace

const std::vector<PaneTab>& all() {
  static const std::vector<PaneTab> tabs{
      {SettingsPane::general, "General", "preferences-system"},
      {SettingsPane::preferences, "Preferences", "preferences-other"},
      {SettingsPane::assistant, "Tovik", "user-identity"},
      {SettingsPane::voice, "Voice", "audio-input-microphone"},
      {SettingsPane::connections, "Connections", "network-wired"},
      {SettingsPane::projects, "Projects", "folder"},
      {SettingsPane::tools, "Tools", "applications-utilities"},
      {SettingsPane::permissions, "Permissions", "security-high"},
      {SettingsPane::memory, "Memory", "drive-harddisk"},
      {SettingsPane::account, "Account", "avatar-default"},
  };
  return tabs;
}

bool showsContent(SettingsPane pane, const PaneConditions& conditions) {
  switch (pane) {
    case SettingsPane::connections: return conditions.hasConnections;
    // Without an account service memory shows; with one it needs a sign-in, so sessionHasAccount
    // true and signedIn false hides it.
    case SettingsPane::memory: return !conditions.sessionHasAccount || conditions.signedIn;
    case SettingsPane::account: return conditions.hasAccountInput;
    default: return true;
  }
}

std::vector<PaneTab> shown(const PaneConditions& conditions) {
  std::vector<PaneTab> tabs;
  for (const PaneTab& tab : all()) {
    if (showsContent(tab.pane, conditions)) tabs.push_back(tab);
  }
  return tabs;
}

std::string_view id(SettingsPane pane) { return kIDs[static_cast<size_t>(pane)]; }

SettingsPane fromID(std::string_view text) {
  for (size_t i = 0; i < kIDs.size(); ++i) {
    if (kIDs[i] == text) return static_cast<SettingsPane>(i);
  }
  return SettingsPane::general;
}

}  // namespace tovik::SettingsPanes
