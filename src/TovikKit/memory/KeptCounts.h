#pragma once
// KeptCounts: how many notes each assistant keeps, read off the main thread: a count waits on
// the memory's one lock, which a long read (a listing, the usage) may hold for a while.
//
// Main thread only; the counting runs on a thread of its own.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tovik {

class Session;

namespace KeptCounts {

// Counts the notes of each of `assistants` (one query each) on a thread of its own, then hands
// the counts to `done` on the main thread; never when the session is gone by then. A memory
// closed meanwhile counts nothing more. Requires: a running Qt application.
void countOffMain(Session& session, std::vector<std::string> assistants,
                  std::function<void(std::map<std::string, int64_t>)> done);

}  // namespace KeptCounts
}  // namespace tovik
