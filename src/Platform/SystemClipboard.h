#pragma once
// The desktop clipboard's plain text and other forms, through the clipboard programs of the
// session: on Wayland wl-paste/wl-copy, on X11 xclip or xsel (text only). Each call runs a
// program to its end, so it may take up to the time limit: call it off the main thread.
// Thread-safe: calls are independent.

#include <chrono>
#include <cstdint>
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

// The clipboard's contents in the MIME form `type` (such as "image/png"): at most `limit` bytes
// and one more, so that more than `limit` says the contents are larger. None when the clipboard
// holds no such form, or its owner does not hand it over within the time limit.
std::optional<std::string> readClipboardData(const std::string& type, uint64_t limit,
                                             const ClipboardOptions& options = {}, std::stop_token stop = {});

// Replaces the clipboard's contents with the text. False when no clipboard program could
// take it.
bool writeClipboardText(const std::string& text, const ClipboardOptions& options = {}, std::stop_token stop = {});

}  // namespace tovik::platform
