#pragma once
// PanelKeyWords: how the journey names the panel key, and what it says when the desktop holds
// that key already (common window managers keep Alt+Space for their window menu). The titles
// and stored ids are the shell's presets, as the settings window names them. Plain values.

#include <span>
#include <string>
#include <string_view>

namespace tovik::PanelKeyWords {

struct Choice {
  std::string_view id;     // the stored preset
  std::string_view title;  // the key as this desktop names it
};

// The presets in the settings' order.
std::span<const Choice> choices();
// The title of a stored preset; Alt+Space for a value that names none (as the shell falls back).
std::string_view title(std::string_view stored);

// The talk step's guide line, naming the key, or saying it is taken.
std::string guideLine(std::string_view stored, bool taken);
// The sentence shown over the other presets when the key could not be registered.
std::string takenNotice(std::string_view stored);
// The ready page's last line, naming the key that works.
std::string readyLine(std::string_view stored);

}  // namespace tovik::PanelKeyWords
