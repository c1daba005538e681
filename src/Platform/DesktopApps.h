#pragma once
// The desktop's installed applications (freedesktop .desktop entries) and launching them,
// and opening web addresses with the desktop's opener. Launched programs run detached from
// our pipes and terminal, in a session of their own. Thread-safe: calls are independent.

#include <chrono>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Platform/PlatformError.h"

namespace tovik::platform {

struct DesktopApp {
  std::string id;                 // the file name without ".desktop"
  std::string name;               // Name=
  std::string path;               // the .desktop file
  std::vector<std::string> argv;  // Exec= split into arguments, field codes expanded
  bool terminal = false;          // Terminal=true
};

struct DesktopAppsOptions {
  // The folders holding .desktop files, most important first; empty means the XDG ones
  // ($XDG_DATA_HOME/applications, then each of $XDG_DATA_DIRS).
  std::vector<std::string> folders;
  // How long a launched program is watched for an early failure.
  std::chrono::milliseconds watchFor{std::chrono::milliseconds(1500)};
  // The program that opens web addresses; empty means "xdg-open" on PATH.
  std::string opener;
};

// The folders searched when none are given.
std::vector<std::string> applicationFolders();

// Splits an Exec= value into arguments (quoting and escapes as the desktop-entry rules
// give them) and expands its field codes; none when the quoting is broken.
std::optional<std::vector<std::string>> execArguments(const std::string& exec, const std::string& name,
                                                      const std::string& icon, const std::string& path);

// The application whose name or id equals `name` (without regard to case); entries shown in
// menus win over hidden ones, earlier folders over later ones.
std::optional<DesktopApp> findApplication(const std::string& name, const DesktopAppsOptions& options = {});

// Launches the application. Errors: notFound (no such program), failed (it ended at once
// with a non-zero status), cancelled.
[[nodiscard]] std::expected<void, PlatformError> launchApplication(const DesktopApp& app,
                                                                   const DesktopAppsOptions& options = {},
                                                                   std::stop_token stop = {});

// Opens the address with the desktop's opener. Errors: unavailable (no opener), failed.
[[nodiscard]] std::expected<void, PlatformError> openAddress(const std::string& url,
                                                             const DesktopAppsOptions& options = {},
                                                             std::stop_token stop = {});

}  // namespace tovik::platform
