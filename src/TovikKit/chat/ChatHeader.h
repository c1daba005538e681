#pragma once
// The texts of the chat panel's header: the model name, the chat's size in tokens and the
// second caption line. Pure functions; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "Storage/AppSettings.h"
#include "TovikKit/session/Edition.h"

namespace tovik::ChatHeader {

// The trimmed model name; when it is blank, the display name of the back end in use
// ("Claude" for an unknown kind or one this build does not offer).
std::string model(const AppSettings& settings, bool personal = Edition::personal);

// "1 token", "999 tokens", "1.2k tokens", "11k tokens", "1.3M tokens".
std::string tokens(int64_t count);

// "<activity> · <tokens>", the activity alone, "<tokens> in this chat", or "New chat".
std::string detail(const std::optional<std::string>& activity, const std::optional<int64_t>& tokens);

}  // namespace tovik::ChatHeader
