#pragma once
// ChangeNotice: the words that tell of a file change waiting for review: the notification's
// title and body, and the line under the chat's review bar. Pure; safe from any thread.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "BuiltinTools/EditPreview.h"

namespace tovik::ChangeNotice {

// The identifier of the one change notification; a newer one replaces it.
inline constexpr std::string_view kIdentifier = "change-review";

// "<name> wants to change a file". Requires: `cleanName` went through
// AssistantProfile::cleanName.
std::string title(std::string_view cleanName);
// "2 removed, 3 added": a comparison of the whole proposal, so slow for a large one. A
// requested `stop` ends it early (the caller drops what it gives).
std::string summary(const EditPreview& preview, std::stop_token stop = {});
// "New file proj/a.txt · 12 added. Click to review."; `summary` is summary(preview).
std::string body(const EditPreview& preview, const std::string& summary);
// "proj/a.txt · line 40 · 2 removed, 3 added" (no line part for a new file); without the
// counts while `summary` is not known yet.
std::string barDetail(const EditPreview& preview, const std::optional<std::string>& summary);

}  // namespace tovik::ChangeNotice
