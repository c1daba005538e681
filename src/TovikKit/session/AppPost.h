#pragma once
// Hands work from any thread to the application's thread, safely while the application goes:
// the application is let go under a lock before it is torn down, so a post either reaches a
// live application or is dropped. Checking QCoreApplication::instance() and then posting to
// it would race with its destruction.

#include <chrono>
#include <functional>
#include <stop_token>

namespace tovik {

// Queues `work` on the application's thread; false, and `work` dropped, when there is no
// application (none yet, or it is going).
bool appPost(std::function<void()> work);
// Runs `work` on the application's thread once `delay` has passed; the timer is started there.
bool appPostAfter(std::chrono::milliseconds delay, std::function<void()> work);
// Runs `work` on the application's thread and waits for it; true once it has run. Gives up,
// false, when `stop` is requested or the application goes before `work` began (a `work` that
// has begun is waited for: it may use the caller's values). On the application's thread
// `work` runs at once.
bool appRun(const std::function<void()>& work, std::stop_token stop);

}  // namespace tovik
