#pragma once
// Whether an API key would travel in the clear: a key is sent only over https, or over
// plain http to a server on this machine. Pure; safe from any thread.

#include <string>

#include "Storage/AppSettings.h"
#include "TovikKit/session/Edition.h"

namespace tovik::KeySafety {

// The sentence shown instead of sending a key to a plain-http server on another machine.
inline constexpr const char* plainHTTPKey =
    "The key isn't sent over plain http to another computer. Use an https address, or a server on this "
    "computer.";

// True when the back end in use keeps a key and its server address is plain http to a host
// that is not this machine.
bool exposesKey(const AppSettings& settings, bool personal = Edition::personal);

}  // namespace tovik::KeySafety
