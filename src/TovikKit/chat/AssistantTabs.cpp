/*
 * Turns the saved chat sessions and the open terminals into one list of tabs, chats first, and
 * answers questions about that list. The list is computed from the arguments alone; TabDrafts is
 * the part that keeps state, one text per tab left.
 */
#include "TovikKit/chat/AssistantTabs.h"

#include <algorithm>

#include "TovikKit/session/AssistantProfile.h"

namespace tovik {

// Leaving "a" with "hi" for "b" stores "hi" and returns b's text, or an empty one. The returned
// entry is erased, so the shown tab's draft lives only with the caller.
std::string TabDrafts::swap(const std::string& from, const std::string& to, const std::string& draft) {
  if (from == to) return draft;
  saved[from] = draft;
  const auto found = saved.find(to);
  if (found == saved.end()) return {};
  std::string restored = std::move(found->second);
  saved.erase(found);
  return restored;
}

namespace AssistantTabs {

std::vector<Tab> tabs(const AppSettings& settings, const std::vector<std::string>& running,
                      const std::vector<std::string>& waiting, const std::vector<TerminalLabel>& terminals,
                      const std::optional<std::string>& shownTerminal) {
  const auto has = [](const std::vector<std::string>& ids, const std::string& id) {
    return std::ranges::find(ids, id) != ids.end();
  };
  std::optional<std::string> shown;
  // An id that matches no open terminal is ignored, so the chat in front stays selected.
  if (shownTerminal) {
    const auto found = std::ranges::find(terminals, *shownTerminal, &TerminalLabel::id);
    if (found != terminals.end()) shown = found->id;
  }

  std::vector<Tab> out;
  std::map<std::string, int> counts;
  for (const ChatSessionEntry& entry : settings.sessions) {
    const auto assistant = std::ranges::find(settings.assistants, entry.assistantID, &AssistantEntry::id);
    if (assistant == settings.assistants.end()) continue;
    // Sessions without an assistant are skipped before counting. Two chats of "Ada" become "Ada"
    // and "Ada 2", and only the second is closable.
    const int n = ++counts[assistant->id];
    Tab tab;
    tab.id = entry.id;
    tab.name = AssistantProfile::cleanName(assistant->name);
    if (n > 1) tab.name += " " + std::to_string(n);
    tab.avatar = assistant->avatar;
    tab.inFront = entry.id == settings.activeSessionID;
    // A shown terminal takes the selection, but the chat beneath it keeps inFront.
    tab.selected = tab.inFront && !shown;
    tab.closable = n > 1;
    tab.busy = has(running, entry.id);
    tab.waiting = has(waiting, entry.id);
    tab.accent = assistant->accent;
    out.push_back(std::move(tab));
  }
  for (const TerminalLabel& terminal : terminals) {
    Tab tab;
    tab.id = terminal.id;
    tab.name = terminal.title;
    tab.isTerminal = true;
    tab.selected = shown && *shown == terminal.id;
    tab.closable = true;
    out.push_back(std::move(tab));
  }
  return out;
}

std::string label(const Tab& tab) {
  if (tab.waiting) return tab.name + ", waiting for your answer";
  if (tab.busy) return tab.name + ", answering";
  return tab.name;
}

std::optional<Tab> waitingBehind(const std::vector<Tab>& tabs) {
  // Takes the first match in list order; a chat in front does not count, even under a terminal.
  const auto found = std::ranges::find_if(tabs, [](const Tab& tab) { return tab.waiting && !tab.inFront; });
  if (found == tabs.end()) return std::nullopt;
  return *found;
}

}  // namespace AssistantTabs

}  // namespace tovik
