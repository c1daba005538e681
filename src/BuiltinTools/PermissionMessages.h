#pragma once
// The fixed sentences that end a tool call for lack of access, and the web tools' own two.
// Other parts of the app recognise the permission sentences by their text (to offer the
// matching settings), so these strings are an interface: change them only here.

#include <string>
#include <string_view>

namespace tovik {

namespace PermissionMessages {
inline constexpr const char* calendars =
    "Tovik can't read your calendar. Make sure Evolution Data Server is installed and running "
    "(it comes with GNOME Calendar and Evolution), then try again.";
inline constexpr const char* reminders =
    "Tovik can't read your reminders. Make sure Evolution Data Server is installed and running "
    "(it comes with GNOME Calendar and Evolution), then try again.";
inline constexpr const char* screenRecording =
    "Tovik can't read the screen. Reading another window needs an X11 session; on Wayland, log in "
    "with an X11 (Xorg) session, then quit and reopen Tovik.";
// The calendar service is there but its library would not load (a broken or partial install):
// said in every view of the calendar's state, with the loader's words naming the library.
inline std::string calendarLibrary(std::string_view loader) {
  return "Tovik can't see your calendar. Its library would not load (" + std::string(loader) +
         "). Reinstall Evolution Data Server (the evolution-data-server package), then quit and reopen Tovik.";
}
}  // namespace PermissionMessages

namespace ToolMessages {
inline constexpr const char* searchNotWorking = "Web search isn't working right now.";
inline constexpr const char* notPublic = "Only public http and https pages can be read.";
}  // namespace ToolMessages

}  // namespace tovik
