#pragma once
// The name ending of a copy kept aside of a stored value that could not be read.

#include <string>
#include <string_view>

namespace tovik {

// ".unreadable-" and a short digest of `bytes`: reading the same damaged value again makes
// no second copy.
std::string asideSuffix(std::string_view bytes);

}  // namespace tovik
