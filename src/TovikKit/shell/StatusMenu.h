#pragma once
// StatusMenu: the entries of the tray icon's menu, built anew for every opening from what the
// shell knows at that moment. A plain value list; the tray turns it into a QMenu. While an
// account service is configured and nobody is signed in the menu shrinks to signing in and
// quitting.

#include <optional>
#include <string>
#include <vector>

#include "Storage/AppSettings.h"

namespace tovik {

struct StatusMenuEntry {
  enum class Kind { action, separator, header };
  enum class Action { none, togglePanel, useAssistant, undoLastChange, toggleCapture, showMemory, showSettings,
                      checkForUpdates, showSignIn, quit };
  Kind kind = Kind::action;
  std::string title;
  Action action = Action::none;
  // The assistant id of a useAssistant entry.
  std::string assistantID;
  bool checked = false;
  // "q" for Quit, else empty.
  std::string shortcut;
  bool operator==(const StatusMenuEntry&) const = default;
};

struct StatusMenuInput {
  // An account service is configured and nobody is signed in.
  bool signedOut = false;
  bool panelVisible = false;
  AppSettings settings;
  // The label of the last recorded file change, if any.
  std::optional<std::string> lastChange;
  bool canCheckForUpdates = false;
};

namespace StatusMenu {

std::vector<StatusMenuEntry> entries(const StatusMenuInput& input);

}  // namespace StatusMenu

}  // namespace tovik
