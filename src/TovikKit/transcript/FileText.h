#pragma once
// The text of a file a followed link shows in the app: the one reader of such files. Reads on
// the caller's thread (never the main one), bounded by kMaxBytes; safe from any thread.

#include <optional>
#include <string>

namespace tovik::FileText {

inline constexpr long long kMaxBytes = 1'000'000;

// The text of a regular file (a symbolic link is not followed, a pipe is not waited on), at
// most kMaxBytes, with no NUL byte, valid UTF-8. None otherwise; nothing is reported.
std::optional<std::string> load(const std::string& path);

}  // namespace tovik::FileText
