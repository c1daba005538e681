#pragma once
// The desktop clipboard's plain text, through the clipboard programs of the session: on
// Wayland wl-paste/wl-copy, on X11 xclip or xsel. Thread-safe: calls are independent.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

namespace tovik::platform {

struct ClipboardOptions {
  // Each program run is stopped after this long.
  std::chrono::milliseconds timeLimit{std::chrono::seconds(5)};
};

// The clipboard's plain text, or none when it holds none or no clipboard can be reached.
std::optional<std::string> readClipboardText(const ClipboardOptions& options = {}, std::stop_token stop = {});

// Replaces the clipboard's contents with the text. False when no clipboard program could
// take it.
bool writeClipboardText(const std::string& text, const ClipboardOptions& options = {}, std::stop_token stop = {});

}  // namespace tovik::platform
