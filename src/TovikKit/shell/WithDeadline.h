#pragma once
// runWithDeadline: a blocking outside call (the account service, say) run off the main thread
// under a total time limit. The main thread is told once: when the work ends, or when the
// limit passes first. Nobody waits for a late worker: it must own what it uses (shared
// pointers), and what it does after the limit is dropped. Call on the main thread.

#include <chrono>
#include <functional>

class QObject;

namespace tovik {

// Runs `work` on a thread of its own; `then(true)` on the main thread when it ended in time,
// `then(false)` when `limit` passed first. Neither runs once `context` is gone.
void runWithDeadline(QObject* context, std::function<void()> work, std::chrono::milliseconds limit,
                     std::function<void(bool finished)> then);

}  // namespace tovik
