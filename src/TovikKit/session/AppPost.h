#pragma once
// Hands work from any thread to the application's thread, safely while the application goes:
// the application is let go under a lock before it is torn down, so a post either reaches a
// live application or is dropped. Checking QCoreApplication::instance() and then posting to
// it would race with its destruction.

#include <chrono>
#include <functional>

namespace tovik {

// Queues `work` on the application's thread; false, and `work` dropped, when there is no
// application (none yet, or it is going).
bool appPost(std::function<void()> work);
// Runs `work` on the application's thread once `delay` has passed; the timer is started there.
bool appPostAfter(std::chrono::milliseconds delay, std::function<void()> work);

}  // namespace tovik
