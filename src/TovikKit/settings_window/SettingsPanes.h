#pragma once
// The panes of the settings window and which of them show: the tab list is worked out afresh
// from what the window was given and the account's state, never stored. Plain values; safe
// from any thread.

#include <string_view>
#include <vector>

namespace tovik {

enum class SettingsPane { general, preferences, assistant, voice, connections, projects, tools, permissions, memory, account };

struct PaneTab {
  SettingsPane pane;
  std::string_view title;
  std::string_view symbol;  // icon theme name
  bool operator==(const PaneTab&) const = default;
};

// What decides the tab list.
struct PaneConditions {
  bool hasConnections = false;      // the window was given the connections model
  bool sessionHasAccount = false;   // the session has an account service
  bool signedIn = false;            // that account is signed in
  bool hasAccountInput = false;     // the window was given the account
};

namespace SettingsPanes {

// Every pane, in tab order.
[[nodiscard]] const std::vector<PaneTab>& all();
// The tabs to show, in order.
[[nodiscard]] std::vector<PaneTab> shown(const PaneConditions& conditions);
// Whether a pane's content shows: a pane whose tab is hidden shows nothing.
[[nodiscard]] bool showsContent(SettingsPane pane, const PaneConditions& conditions);
// The stable id of a pane ("general", "preferences", ...), used by the tab strip and by the
// shell to open the window at a pane; fromID gives general for an unknown id.
[[nodiscard]] std::string_view id(SettingsPane pane);
[[nodiscard]] SettingsPane fromID(std::string_view id);

}  // namespace SettingsPanes
}  // namespace tovik
