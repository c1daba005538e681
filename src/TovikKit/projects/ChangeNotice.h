#pragma once
// ChangeNotice: the words that tell of a file change waiting for review: the notification's
// title and body, and the line under the chat's review bar. Pure; safe from any thread.

#include <string>
#include <string_view>

#include "BuiltinTools/EditPreview.h"

namespace tovik::ChangeNotice {

// The identifier of the one change notification; a newer one replaces it.
inline constexpr std::string_view kIdentifier = "change-review";

// "<name> wants to change a file". Requires: `cleanName` went through
// AssistantProfile::cleanName.
std::string title(std::string_view cleanName);
// "New file proj/a.txt · 12 added. Click to review."
std::string body(const EditPreview& preview);
// "proj/a.txt · line 40 · 2 removed, 3 added" (no line part for a new file).
std::string barDetail(const EditPreview& preview);

}  // namespace tovik::ChangeNotice
