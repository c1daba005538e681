#include "TovikKit/setup/PanelKeyWords.h"

#include <algorithm>
#include <cctype>
#include <string>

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

std::string noKeysGuideLine() { return "Hold the talk button in the panel and talk to me. I can answer out loud too."; }

std::string takenNotice(std::string_view stored) {
  return std::string(title(stored)) +
         " could not be registered: another program on this desktop uses it. Pick another key:";
}

std::string readyLine(std::string_view stored) {
  const std::string key(title(stored));
  return "Hold " + key + " anywhere and talk, or tap " + key + " to open the panel and type.";
}

std::string_view keyAlone(std::string_view key) {
  // The desktop portal's own description of a binding may say "Press" already.
  constexpr std::string_view press = "press ";
  const bool said = key.size() >= press.size() && std::ranges::equal(key.substr(0, press.size()), press, [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) == b;
                    });
  return said ? key.substr(press.size()) : key;
}

std::string pressLine(std::string_view key) { return "Press " + std::string(keyAlone(key)); }

std::string noTrayNotice(const PanelDoor& door) {
  std::string text = "This desktop has no tray, so Tovik shows no icon there. ";
  switch (door.kind) {
    case PanelDoor::Kind::key: text += pressLine(door.key) + " to show or hide this panel. "; break;
    case PanelDoor::Kind::desktopShortcut:
      text += pressLine(door.key) + " (your shortcut in GNOME's keyboard settings) to show this panel. ";
      break;
    case PanelDoor::Kind::offerShortcut: text += shortcutOffer(door.key) + " Until then, start Tovik again to show it. "; break;
    case PanelDoor::Kind::shortcutOff:
      text += "Tovik's shortcut in GNOME's keyboard settings is turned off: start Tovik again to show this panel. ";
      break;
    case PanelDoor::Kind::noKeys:
      text += "This desktop doesn't let Tovik listen for keys: start Tovik again to show this panel. ";
      break;
    case PanelDoor::Kind::taken:
      text += door.key + " could not be registered, as another program uses it: pick another key in Settings, or "
              "start Tovik again to show this panel. ";
      break;
  }
  return text + "Its Menu button at the top holds what the tray would: Settings, Memory, your assistants and "
                "Quit Tovik (Ctrl+Q).";
}

std::string shortcutOffer(std::string_view key) {
  return "Tovik can't listen for keys on this desktop by itself. It can add " + std::string(key) +
         " to GNOME's keyboard settings as a shortcut that shows this panel.";
}

std::string shortcutAdded(std::string_view key) {
  return "Added to GNOME's keyboard settings: press " + std::string(key) +
         " to show this panel. It is listed as \u201cTovik\u201d among the custom shortcuts in Settings \u203a Keyboard.";
}

std::string shortcutFailed(std::string_view reason, std::string_view command) {
  return "Tovik couldn't add the shortcut to GNOME's keyboard settings (" + std::string(reason) +
         "). You can add one there yourself that runs " + std::string(command) + ".";
}

std::string shortcutNotMoved(std::string_view reason, std::string_view kept) {
  return "Tovik couldn't move its shortcut in GNOME's keyboard settings (" + std::string(reason) + "). " +
         std::string(kept) + " still shows the panel. Choose a different one.";
}

}  // namespace tovik::PanelKeyWords
