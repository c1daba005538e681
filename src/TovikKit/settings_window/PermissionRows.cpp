/*
 * Turns the state of each desktop part Tovik needs into the words of a permissions pane. The
 * probes give one status per kind, in a fixed row order, and the text functions map a kind and
 * status to a title, a short state and a sentence of advice. A calendar library that fails to load
 * is carried beside the states and overrides the calendar row's words. Callers read once with
 * readAll(), then pass that same reading with each row's index, so the index must follow the order
 * of all().
 */
#include "TovikKit/settings_window/PermissionRows.h"

#include <algorithm>

#include "BuiltinTools/PermissionMessages.h"

namespace tovik::PermissionRows {

// The order here is the row order, and read() lists its results in the same order by hand. A kind
// added or moved in one must be added or moved in the other, or rows show another part's state.
const std::vector<PermissionKind>& all() {
  static const std::vector<PermissionKind> kinds{PermissionKind::microphone, PermissionKind::keyring,
                                                 PermissionKind::screenText, PermissionKind::notifications,
                                                 PermissionKind::calendars};
  return kinds;
}

std::string_view title(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::microphone: return "Microphone";
    case PermissionKind::keyring: return "Keyring";
    case PermissionKind::screenText: return "Screen Text";
    case PermissionKind::notifications: return "Notifications";
    case PermissionKind::calendars: return "Calendars";
  }
  return "Microphone";
}

// The switch names each status and has no default, so a compiler can warn when a new one is added.
// The return after it covers only a value outside the enum.
std::string_view statusText(PermissionStatus status) {
  switch (status) {
    case PermissionStatus::allowed: return "Allowed";
    case PermissionStatus::denied: return "Not allowed";
    case PermissionStatus::notAsked: return "Not allowed yet";
  }
  return "Not allowed";
}

// Calendars get their own words for all three states; other kinds fall through to the general
// ones. For example, notAsked reads "Restart needed" for calendars but "Not allowed yet" for the
// keyring.
std::string_view statusText(PermissionKind kind, PermissionStatus status) {
  if (kind != PermissionKind::calendars) return statusText(status);
  switch (status) {
    case PermissionStatus::allowed: return "Found";
    case PermissionStatus::denied: return "Not found";
    case PermissionStatus::notAsked: return "Restart needed";
  }
  return "Not found";
}

// Microphone, screen text and notifications know only allowed or not, so notAsked gives them the
// same words as denied. The keyring and calendars tell the three states apart, because a locked
// keyring or a late calendar service needs other advice than a missing one.
std::string_view detail(PermissionKind kind, PermissionStatus status) {
  const bool allowed = status == PermissionStatus::allowed;
  switch (kind) {
    case PermissionKind::microphone:
      return allowed ? "Used only while you hold the talk key, from your desktop's default input device."
                     : "No microphone was found. Plug one in, or choose an input device in your desktop's sound "
                       "settings.";
    case PermissionKind::keyring:
      if (allowed) return "Your API keys and the memory key are kept in your keyring.";
      return status == PermissionStatus::notAsked
                 ? "Your keyring is locked. It opens when you log in, or your desktop asks for its password the "
                   "next time Tovik saves or reads a key."
                 : "No keyring is running, so keys can't be saved. Install GNOME Keyring, or turn on the Secret "
                   "Service of your password manager, then quit and reopen Tovik.";
    case PermissionKind::screenText:
      return allowed ? "Tovik reads the window in front only when you ask it to, on this computer."
                     : "Reading another window needs an X11 session. On Wayland, log in with an X11 (Xorg) "
                       "session, then quit and reopen Tovik.";
    case PermissionKind::notifications:
      return allowed ? "Reminders and meeting heads-ups show as desktop notifications."
                     : "No notification service is running, so reminders and heads-ups can't show. Log in to a "
                       "full desktop session, or install a notification service such as dunst.";
    case PermissionKind::calendars:
      if (status == PermissionStatus::notAsked) {
        return "Your desktop's calendar service started after Tovik did. Quit and reopen Tovik to see your calendar.";
      }
      return allowed ? "Meetings and reminders are read from your desktop's calendars, on this computer."
                     : PermissionMessages::calendars;
  }
  return {};
}

// The names returned are string literals, so a caller may keep the view for as long as it likes.
std::optional<std::string_view> settingsPanel(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::microphone: return "sound";
    case PermissionKind::notifications: return "notifications";
    default: return std::nullopt;
  }
}

std::string_view caption() {
  return "Linux asks no permission for these. Each row says whether the part of your desktop that Tovik needs is "
         "there, and what to do when it is not.";
}

// Runs the probes one after another on the calling thread, so the call takes as long as all of
// them together.
std::vector<PermissionStatus> read(const PermissionProbes& probes) {
  const auto one = [](const std::function<PermissionStatus()>& probe) {
    return probe ? probe() : PermissionStatus::denied;
  };
  return {one(probes.microphone), one(probes.keyring), one(probes.screenText), one(probes.notifications),
          one(probes.calendars)};
}

// Reads the states first and then asks for the library failure; the braces fix that order.
Reading readAll(const PermissionProbes& probes) {
  Reading reading{read(probes), probes.calendarLibrary ? probes.calendarLibrary() : std::nullopt};
  if (reading.calendarLibrary) {
    // The service answers on the bus, but nothing can be read through it.
    const auto at = std::ranges::find(all(), PermissionKind::calendars) - all().begin();
    // The calendar's position is looked up in all() rather than written as a number: with the
    // present order it is 4, the last row. The cast is needed because the difference of iterators
    // is signed.
    reading.states[static_cast<size_t>(at)] = PermissionStatus::denied;
  }
  return reading;
}

// The row must be the index of this kind in all(). An index past the states makes at() throw
// std::out_of_range, except on the calendar row with a library failure, which returns before the
// states are looked at.
std::string_view statusText(PermissionKind kind, const Reading& reading, size_t row) {
  if (kind == PermissionKind::calendars && reading.calendarLibrary) return "Can't load";
  return statusText(kind, reading.states.at(row));
}

// Returns an owned string, unlike the form without a reading, because the library message is made
// from the loader's words.
std::string detail(PermissionKind kind, const Reading& reading, size_t row) {
  if (kind == PermissionKind::calendars && reading.calendarLibrary) {
    return PermissionMessages::calendarLibrary(*reading.calendarLibrary);
  }
  return std::string(detail(kind, reading.states.at(row)));
}

}  // namespace tovik::PermissionRows
