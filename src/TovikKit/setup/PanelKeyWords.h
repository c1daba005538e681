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
// The talk step's guide line where no key reaches the program (a Wayland session).
std::string noKeysGuideLine();
// The sentence shown over the other presets when the key could not be registered.
std::string takenNotice(std::string_view stored);
// The ready page's last line, naming the key that works.
std::string readyLine(std::string_view stored);

// How the panel is reached on this desktop, as the notices tell it.
struct PanelDoor {
  enum class Kind {
    key,              // the panel key, registered with the window system
    desktopShortcut,  // a shortcut of GNOME's keyboard settings that starts the program
    offerShortcut,    // no key reaches the program; such a shortcut can be added
    noKeys,           // no key reaches the program, and nothing can be added
    shortcutOff,      // the user turned the program's shortcut off in GNOME's keyboard settings
    taken,            // the panel key could not be registered
  };
  Kind kind = Kind::key;
  std::string key;  // the key's name (the panel key, or the shortcut's)
};
// The notice of a desktop without a tray: what it lacks, the door that works, and the Menu.
std::string noTrayNotice(const PanelDoor& door);
// "Press " and the key, said once when the key's name (a desktop portal's own description of
// the binding) begins with "Press" already, in any case.
std::string pressLine(std::string_view key);
// The key's name alone, without the "Press" such a description may begin with.
std::string_view keyAlone(std::string_view key);
// The offer of a shortcut in GNOME's keyboard settings, alone (the desktop has a tray).
std::string shortcutOffer(std::string_view key);
// Once the shortcut was added, and when it could not be.
std::string shortcutAdded(std::string_view key);
std::string shortcutFailed(std::string_view reason, std::string_view command);
// When the shortcut could not follow a key picked in Settings; `kept` still shows the panel.
std::string shortcutNotMoved(std::string_view reason, std::string_view kept);

}  // namespace tovik::PanelKeyWords
