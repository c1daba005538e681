#include "TovikKit/setup/PanelKeyWords.h"

#include <algorithm>

namespace tovik::PanelKeyWords {

namespace {

constexpr Choice kChoices[] = {{"option-space", "Alt+Space"},
                               {"control-space", "Ctrl+Space"},
                               {"option-command-space", "Alt+Super+Space"},
                               {"control-option-space", "Ctrl+Alt+Space"}};

}  // namespace

std::span<const Choice> choices() { return kChoices; }

std::string_view title(std::string_view stored) {
  const auto found = std::ranges::find(kChoices, stored, &Choice::id);
  return found == std::end(kChoices) ? kChoices[0].title : found->title;
}

std::string guideLine(std::string_view stored, bool taken) {
  const std::string key(title(stored));
  if (taken) return key + " is taken on this desktop. Pick another key below.";
  return "Hold " + key + " and talk to me. I can answer out loud too.";
}

std::string takenNotice(std::string_view stored) {
  return std::string(title(stored)) +
         " could not be registered: another program on this desktop uses it. Pick another key:";
}

std::string readyLine(std::string_view stored) {
  const std::string key(title(stored));
  return "Hold " + key + " anywhere and talk, or tap " + key + " to open the panel and type.";
}

}  // namespace tovik::PanelKeyWords
