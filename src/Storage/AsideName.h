#pragma once
// The name ending of a copy kept aside of a stored value that could not be read.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

// ".unreadable-" and a short digest of `bytes`: reading the same damaged value again makes
// no second copy.
std::string asideSuffix(std::string_view bytes);

// The copies kept aside of `file` (its name followed by asideSuffix) in its folder in the last
// day, newest first; empty when there are none or the folder cannot be listed.
std::vector<std::filesystem::path> recentAsideCopies(const std::filesystem::path& file);

}  // namespace tovik
