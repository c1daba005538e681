/*
 * Hands each call to the platform layer and turns its error codes into the tools' errors. For
 * launching, opening and searching, a stop comes back as cancelled and other failures as a
 * sentence. The clipboard has no error to return: reading gives an optional, and writing gives
 * nothing.
 */
#include "BuiltinTools/LiveSystem.h"

namespace tovik {

std::expected<void, ToolError> LiveAppLauncher::launchApp(const std::string& name, std::stop_token stop) {
  // Built before the lookup because two failures share it: no application of that name, and one
  // that was found but didn't start.
  const ToolError notInstalled = ToolError::failed("Couldn't open " + name + ". Check that the application is installed.");
  auto app = platform::findApplication(name, m_options);
  if (!app) return std::unexpected(notInstalled);
  auto launched = platform::launchApplication(*app, m_options, stop);
  if (!launched) {
    // Checked first, so that a stop isn't reported as a missing application.
    if (launched.error().code == platform::PlatformError::Code::cancelled) return std::unexpected(ToolError::cancelled());
    return std::unexpected(notInstalled);
  }
  return {};
}

std::expected<void, ToolError> LiveAppLauncher::openURL(const std::string& url, std::stop_token stop) {
  auto opened = platform::openAddress(url, m_options, stop);
  if (!opened) {
    if (opened.error().code == platform::PlatformError::Code::cancelled) return std::unexpected(ToolError::cancelled());
    return std::unexpected(ToolError::failed("Couldn't open " + url + "."));
  }
  return {};
}

std::optional<std::string> LiveClipboard::readText(std::stop_token stop) { return platform::readClipboardText({}, stop); }

// The result is dropped on purpose, as the cast shows; a caller can't learn from this call whether
// the text reached the clipboard.
void LiveClipboard::writeText(const std::string& text, std::stop_token stop) {
  (void)platform::writeClipboardText(text, {}, stop);
}

std::expected<std::vector<std::string>, ToolError> LiveFileSearcher::search(const std::string& text, int limit,
                                                                            std::stop_token stop) {
  auto found = platform::findFiles(text, limit, m_options, stop);
  if (!found) {
    if (found.error().code == platform::PlatformError::Code::cancelled) return std::unexpected(ToolError::cancelled());
    // A time-out gets its own sentence, apart from the general failure below.
    if (found.error().code == platform::PlatformError::Code::timedOut) {
      return std::unexpected(ToolError::failed("The file search took too long and was stopped."));
    }
    return std::unexpected(ToolError::failed("The file search failed."));
  }
  return *found;
}

}  // namespace tovik
