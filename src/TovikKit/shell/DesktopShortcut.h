#pragma once
// DesktopShortcut: the panel key where the window system gives programs no key of their own.
// In a Wayland session an X key grab (through Xwayland) fires only while one of our windows has
// the focus. GNOME then has one door that works everywhere: a custom shortcut in its keyboard
// settings (`org.gnome.settings-daemon.plugins.media-keys custom-keybindings`) that starts the
// program; the second start hands over to the running one, which shows the panel.
//
// The settings are read and written through the `gsettings` program, each call with a time
// limit, a bound on what it prints and the caller's stop. Blocking: call off the main thread.
// Plain values otherwise; thread-safe.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::DesktopShortcut {

// Whether this is a Wayland session ($XDG_SESSION_TYPE or $WAYLAND_DISPLAY), where global X
// key grabs do not reach the program.
bool waylandSession();
// Whether the desktop is GNOME ($XDG_CURRENT_DESKTOP names it).
bool gnomeDesktop();

// GNOME's name of a panel key preset's combination ("<Control><Alt>space").
std::string binding(std::string_view stored);
// The command line GNOME runs for the shortcut: `program` quoted for a shell's word splitting.
std::string command(const std::filesystem::path& program);
// A GVariant text literal of `text` ('...' with its quotes and backslashes escaped).
std::string variantText(std::string_view text);
// The strings of a GVariant string array as gsettings prints it ("@as []", "['a', 'b']");
// none for anything else.
std::optional<std::vector<std::string>> parseTextList(std::string_view printed);

// Runs gsettings with `arguments` and gives what it printed, or why it failed.
using Runner =
    std::function<std::expected<std::string, std::string>(const std::vector<std::string>& arguments, std::stop_token)>;
// The `gsettings` found on PATH, each call limited to a few seconds and 64 KiB of output.
Runner gsettings();

// The binding of the custom shortcut whose command is `command`: none when there is no such
// shortcut, an empty string when it is turned off (no key); an error when GNOME's keyboard
// settings cannot be read.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> find(const std::string& command,
                                                                          const Runner& run,
                                                                          std::stop_token stop = {});
// A binding in one spelling whatever GNOME's ("<Primary><alt>Space" and "<Alt><Control>space" alike).
std::string keyOf(std::string_view binding);
// A binding as a person reads it, in the settings' spelling of keys ("<Super>t" is "Super+T",
// "<Primary><Alt>space" is "Ctrl+Alt+Space"); the binding itself when it cannot be read.
std::string words(std::string_view binding);
// The first of `bindings` that no GNOME shortcut other than the one running `command` holds,
// or why there is none. Writes nothing.
[[nodiscard]] std::expected<std::string, std::string> freeBinding(const std::string& command,
                                                                  const std::vector<std::string>& bindings,
                                                                  const Runner& run, std::stop_token stop = {});
// Adds a custom shortcut "Tovik" that runs `command`, or moves the one that runs `command`
// already, on the first of `bindings` that no other GNOME shortcut holds (the user's custom
// ones, the window manager's, the shell's, the media keys). Gives the binding set, or why none
// was: nothing is written when all are held.
[[nodiscard]] std::expected<std::string, std::string> add(const std::string& command,
                                                          const std::vector<std::string>& bindings, const Runner& run,
                                                          std::stop_token stop = {});

}  // namespace tovik::DesktopShortcut
