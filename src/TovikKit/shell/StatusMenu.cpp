/*
 * Builds the tray menu as a list of values from one input snapshot, keeping no state between
 * calls. Small helpers make each kind of entry, and entries appends them in display order, so the
 * push order is the menu order.
 */
#include "TovikKit/shell/StatusMenu.h"

#include "TovikKit/session/AssistantProfile.h"

namespace tovik {

namespace StatusMenu {

namespace {

using Entry = StatusMenuEntry;

Entry action(std::string title, Entry::Action what) { return Entry{.title = std::move(title), .action = what}; }
Entry separator() { return Entry{.kind = Entry::Kind::separator}; }
Entry header(std::string title) { return Entry{.kind = Entry::Kind::header, .title = std::move(title)}; }
Entry quit() { return Entry{.title = "Quit Tovik", .action = Entry::Action::quit, .shortcut = "q"}; }

}  // namespace

std::vector<StatusMenuEntry> entries(const StatusMenuInput& input) {
  // Returns before the settings are read, so no assistant or undo entry can show up while signed
  // out.
  if (input.signedOut) return {action("Sign In or Sign Up…", Entry::Action::showSignIn), separator(), quit()};
  std::vector<Entry> menu;
  menu.push_back(action(input.panelVisible ? "Hide Panel" : "Show Panel", Entry::Action::togglePanel));
  menu.push_back(separator());
  menu.push_back(header("Toviks"));
  for (const AssistantEntry& assistant : input.settings.assistants) {
    Entry item = action(AssistantProfile::cleanName(assistant.name), Entry::Action::useAssistant);
    item.assistantID = assistant.id;
    // An active id that matches no assistant leaves them all unchecked.
    item.checked = assistant.id == input.settings.activeAssistantID;
    menu.push_back(std::move(item));
  }
  menu.push_back(separator());
  // The separator is added inside the condition, so that without a recorded change two separators
  // do not end up next to each other.
  if (input.lastChange) {
    menu.push_back(action("Undo Change to " + *input.lastChange, Entry::Action::undoLastChange));
    menu.push_back(separator());
  }
  menu.push_back(header("Memory"));
  menu.push_back(action("Keep Something…", Entry::Action::toggleCapture));
  menu.push_back(action("Memory…", Entry::Action::showMemory));
  menu.push_back(separator());
  menu.push_back(action("Settings…", Entry::Action::showSettings));
  if (input.canCheckForUpdates) menu.push_back(action("Check for Updates…", Entry::Action::checkForUpdates));
  menu.push_back(separator());
  menu.push_back(quit());
  return menu;
}

}  // namespace StatusMenu

}  // namespace tovik
