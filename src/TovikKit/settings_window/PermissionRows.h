#pragma once
// The rows of the permissions pane on Linux. Linux asks no permission for what Tovik uses;
// what can be missing is the part of the desktop behind each feature: an input device for
// the microphone, the keyring (Secret Service) for keys, an X11 session for reading the
// screen, a notification service, and Evolution Data Server for calendars and reminders.
// Each row says whether that part is there and, when it is not, what to do. The states are
// read by probes each time the pane is drawn; this file holds only the words and rules.
// Pure; safe from any thread (the probes say for themselves).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

enum class PermissionKind { microphone, keyring, screenText, notifications, calendars };

// allowed: the part is there and usable. denied: it is missing or cannot be used, with a
// sentence on what to do. notAsked: it is there but not ready yet (a locked keyring).
enum class PermissionStatus { allowed, denied, notAsked };

// How each row's state is read; an unset probe reads as denied.
struct PermissionProbes {
  std::function<PermissionStatus()> microphone;
  std::function<PermissionStatus()> keyring;
  std::function<PermissionStatus()> screenText;
  std::function<PermissionStatus()> notifications;
  std::function<PermissionStatus()> calendars;
  // The loader's words when the calendar service is there but its library would not load;
  // none otherwise (or unset).
  std::function<std::optional<std::string>()> calendarLibrary;
};

namespace PermissionRows {

// Every row, in order.
[[nodiscard]] const std::vector<PermissionKind>& all();
// "Microphone", "Keyring", "Screen Text", "Notifications", "Calendars".
[[nodiscard]] std::string_view title(PermissionKind kind);
// "Allowed", "Not allowed", "Not allowed yet".
[[nodiscard]] std::string_view statusText(PermissionStatus status);
// The same for one row: the calendar is found or not, as Linux asks no permission for it.
[[nodiscard]] std::string_view statusText(PermissionKind kind, PermissionStatus status);
// What the row means here, or what to do while it is not allowed.
[[nodiscard]] std::string_view detail(PermissionKind kind, PermissionStatus status);
// The panel of the desktop's settings that helps while the row is not allowed ("sound",
// "notifications"); none where the desktop's settings cannot help.
[[nodiscard]] std::optional<std::string_view> settingsPanel(PermissionKind kind);
// The caption under the rows.
[[nodiscard]] std::string_view caption();
// Reads every row's state with `probes`, in the order of all().
[[nodiscard]] std::vector<PermissionStatus> read(const PermissionProbes& probes);

// The rows as read: their states, and the calendar library's failure when it would not load.
struct Reading {
  std::vector<PermissionStatus> states;
  std::optional<std::string> calendarLibrary;
};
// As `read`, with a calendar whose library would not load as not found, whatever the bus says.
[[nodiscard]] Reading readAll(const PermissionProbes& probes);
// A row's words for the reading: `statusText` and `detail`, but for a calendar whose library
// would not load, "Can't load" and that failure.
[[nodiscard]] std::string_view statusText(PermissionKind kind, const Reading& reading, size_t row);
[[nodiscard]] std::string detail(PermissionKind kind, const Reading& reading, size_t row);

}  // namespace PermissionRows
}  // namespace tovik
