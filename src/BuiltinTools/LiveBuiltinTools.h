#pragma once
// The one place that puts the built-in tool provider together with every live service of
// the Linux desktop. The application calls it once at start-up.

#include <functional>
#include <memory>
#include <string>

#include "BuiltinTools/BuiltinToolProvider.h"

namespace tovik {

struct LiveBuiltinToolsOptions {
  // The tools after the everyday group (projects, git, edits); none leaves them out.
  std::shared_ptr<BuiltinToolGroup> more;
  // The zone the everyday tools read and show dates in; empty asks the system on every call.
  std::function<std::string()> timeZone;
};

// The provider with the live app launcher, clipboard, file search, calendar, reminders, web
// search, page reader and screen reader.
std::unique_ptr<BuiltinToolProvider> makeLiveBuiltinToolProvider(LiveBuiltinToolsOptions options = {});

}  // namespace tovik
