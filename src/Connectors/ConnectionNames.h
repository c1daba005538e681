#pragma once
// ConnectionNames: the names under which the model sees and calls services' actions.
// Pure functions; thread-safe.

#include <string>
#include <string_view>

namespace tovik::ConnectionNames {

// Lower-cased; keeps a-z and 0-9, every other scalar becomes one "_" between kept runs;
// never starts or ends with "_"; may be empty.
std::string slug(std::string_view text);
// The slug's first 24 characters (or "connection" when empty) followed by "_".
std::string prefix(std::string_view service);
// The service's prefix and the action's slug (or "tool"), cut to 64 characters.
std::string tool(std::string_view name, std::string_view service);

}  // namespace tovik::ConnectionNames
