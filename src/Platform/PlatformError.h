#pragma once
// The error of the Linux platform layers. Each layer says which code it gives when; the
// message is for logs only (callers word failures for the user themselves).

#include <string>

namespace tovik::platform {

struct PlatformError {
  enum class Code {
    unavailable,  // the facility is missing or not allowed here (no X11 display, no calendar service)
    notFound,     // the thing asked for does not exist
    failed,       // it exists, but the operation did not work
    cancelled,    // the stop token was requested
    timedOut,     // a time limit passed
    cannotLoad,   // the facility is there but its library would not load (the message is the loader's)
  };
  Code code = Code::failed;
  std::string message;
};

}  // namespace tovik::platform
