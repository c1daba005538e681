#pragma once
// The live system services of the built-in tools on the Linux desktop: applications from
// the desktop's .desktop entries, web addresses through the desktop's opener, the
// clipboard's plain text, and file search by name in the home folder. All are stateless
// and thread-safe.

#include "BuiltinTools/SystemInterfaces.h"
#include "Platform/DesktopApps.h"
#include "Platform/FileLocator.h"
#include "Platform/SystemClipboard.h"

namespace tovik {

class LiveAppLauncher final : public AppLauncher {
 public:
  explicit LiveAppLauncher(platform::DesktopAppsOptions options = {}) : m_options(std::move(options)) {}
  // Error: "Couldn't open <name>. Check that the application is installed."
  [[nodiscard]] std::expected<void, ToolError> launchApp(const std::string& name, std::stop_token stop) override;
  // Error: "Couldn't open <url>."
  [[nodiscard]] std::expected<void, ToolError> openURL(const std::string& url, std::stop_token stop) override;

 private:
  const platform::DesktopAppsOptions m_options;
};

class LiveClipboard final : public Clipboard {
 public:
  std::optional<std::string> readText(std::stop_token stop) override;
  void writeText(const std::string& text, std::stop_token stop) override;
};

class LiveFileSearcher final : public FileSearcher {
 public:
  explicit LiveFileSearcher(platform::FileLocatorOptions options = {}) : m_options(std::move(options)) {}
  // Error: "The file search took too long and was stopped."
  [[nodiscard]] std::expected<std::vector<std::string>, ToolError> search(const std::string& text, int limit,
                                                                          std::stop_token stop) override;

 private:
  const platform::FileLocatorOptions m_options;
};

}  // namespace tovik
