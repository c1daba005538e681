#pragma once
// Fresh random (version 4) UUIDs in their 36-character text form.

#include <string>
#include <string_view>

namespace tovik {

// Upper case, e.g. "1B4E28BA-2FA1-4D2B-883F-0016D3CCA427". Thread-safe.
std::string newUUID();
// Lower case, where a format asks for it.
std::string newLowercaseUUID();
// True for a 36-character UUID text of either case.
bool isUUID(std::string_view text);

}  // namespace tovik
