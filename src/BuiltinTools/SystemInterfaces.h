#pragma once
// Contracts of the system tools' services: launching apps and opening web addresses, the
// clipboard's plain text, and finding files by name. Implementations must be safe to call
// from several threads at once; every call blocks and returns promptly once `stop` is
// requested (with ToolError::cancelled where it can fail).

#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "BuiltinTools/ToolError.h"

namespace tovik {

class AppLauncher {
 public:
  virtual ~AppLauncher() = default;
  // Opens the installed application with that name. Fails with a sentence for the model.
  [[nodiscard]] virtual std::expected<void, ToolError> launchApp(const std::string& name, std::stop_token stop) = 0;
  // Opens the address in the user's default browser.
  // Requires: an http or https address with a host (the caller checks).
  [[nodiscard]] virtual std::expected<void, ToolError> openURL(const std::string& url, std::stop_token stop) = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The plain text on the clipboard, or none when it holds no plain text. Never fails.
  virtual std::optional<std::string> readText(std::stop_token stop) = 0;
  // Replaces the clipboard's whole contents with this plain text. Never fails.
  virtual void writeText(const std::string& text, std::stop_token stop) = 0;
};

class FileSearcher {
 public:
  virtual ~FileSearcher() = default;
  // Full paths of files in the user's home folder whose name contains `text`, at most
  // `limit` of them (the searcher applies the limit), in the searcher's order.
  [[nodiscard]] virtual std::expected<std::vector<std::string>, ToolError> search(const std::string& text, int limit,
                                                                                  std::stop_token stop) = 0;
};

}  // namespace tovik
