#pragma once
// The tabs of the chat panel: one per chat whose assistant exists (in the settings' order),
// then one per terminal; the label that describes a tab to a screen reader; and the unsent
// composer text kept per chat. Plain values and pure functions; safe from any thread.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Storage/AppSettings.h"

namespace tovik {

// One terminal tab as the terminals name it.
struct TerminalLabel {
  std::string id;
  std::string title;
  bool operator==(const TerminalLabel&) const = default;
};

// Unsent composer text per chat id; lives as long as the panel, never written to disk.
struct TabDrafts {
  std::map<std::string, std::string> saved;
  bool operator==(const TabDrafts&) const = default;

  // Keeps `draft` under `from` and takes out what was kept under `to` (empty when nothing
  // was). Equal ids change nothing and give back `draft`.
  std::string swap(const std::string& from, const std::string& to, const std::string& draft);
};

namespace AssistantTabs {

struct Tab {
  std::string id;
  std::string name;
  // The assistant's avatar id; empty for a terminal.
  std::string avatar;
  bool isTerminal = false;
  // Shown now: the active chat while no terminal is shown, or the shown terminal.
  bool selected = false;
  // The active chat, also while a terminal hides it.
  bool inFront = false;
  bool closable = false;
  bool busy = false;
  bool waiting = false;
  // The assistant's accent choice id; empty for a terminal.
  std::string accent;
  bool operator==(const Tab&) const = default;
};

// Chat tabs in the order of the settings' chats (a chat whose assistant is gone gets none),
// the second and later chats of an assistant numbered from 2; then the terminal tabs.
// `shownTerminal` counts only when a label has that id.
std::vector<Tab> tabs(const AppSettings& settings, const std::vector<std::string>& running,
                      const std::vector<std::string>& waiting, const std::vector<TerminalLabel>& terminals,
                      const std::optional<std::string>& shownTerminal);

// "<name>, waiting for your answer", "<name>, answering", or the name.
std::string label(const Tab& tab);

// The first waiting tab that is not the chat in front, or none.
std::optional<Tab> waitingBehind(const std::vector<Tab>& tabs);

}  // namespace AssistantTabs

}  // namespace tovik
