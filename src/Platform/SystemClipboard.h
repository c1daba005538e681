#pragma once
// The desktop clipboard's plain text and other forms, through the clipboard programs of the
// session: on Wayland wl-paste/wl-copy, on X11 xclip or xsel (text only). Each call runs a
// program to its end, so it may take up to the time limit: call it off the main thread.
// Thread-safe: calls are independent.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>
#include <stop_token>
#include <string>

namespace tovik::platform {

struct ClipboardOptions {
  // Each program run is stopped after this long.
  std::chrono::milliseconds timeLimit{std::chrono::seconds(5)};
  // Read the primary selection (what a middle click pastes) rather than the clipboard.
  bool primary = false;
};

// The clipboard's plain text, or none when it holds none or no clipboard can be reached.
std::optional<std::string> readClipboardText(const ClipboardOptions& options = {}, std::stop_token stop = {});

// The clipboard's contents in the MIME form `type` (such as "image/png"): at most `limit` bytes
// and one more, so that more than `limit` says the contents are larger. None when the clipboard
// holds no such form, or its owner does not hand it over within the time limit.
std::optional<std::string> readClipboardData(const std::string& type, uint64_t limit,
                                             const ClipboardOptions& options = {}, std::stop_token stop = {});

// What the clipboard offers a paste: its forms, the files it names and its text.
struct ClipboardOffer {
  std::vector<std::string> types;   // the forms offered (MIME types and X target names)
  std::vector<std::string> uris;    // from "text/uri-list" or a file manager's copied-files list
  std::optional<std::string> text;  // UTF-8 text, when offered and no files are
};

enum class ClipboardFailure {
  empty,        // nothing owns the clipboard, or it offers nothing
  noAnswer,     // its owner did not answer within the time limit (or the stop was requested)
  unavailable,  // no clipboard program can reach a clipboard in this session
};

// The clipboard's offer for a paste, read in a few program runs under one time limit for
// them all (`options.timeLimit`); the file list and the text are read only up to `limit`
// bytes and one more. Blocks up to the time limit: call it off the main thread.
[[nodiscard]] std::expected<ClipboardOffer, ClipboardFailure> readClipboardOffer(uint64_t limit,
                                                                                const ClipboardOptions& options = {},
                                                                                std::stop_token stop = {});

// Replaces the clipboard's contents with the text. False when no clipboard program could
// take it.
bool writeClipboardText(const std::string& text, const ClipboardOptions& options = {}, std::stop_token stop = {});

}  // namespace tovik::platform
