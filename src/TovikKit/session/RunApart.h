#pragma once
// runApart: work taken off the main thread onto a thread of its own that nothing joins. Qt
// waits for its global thread pool when the application ends, so an outside call run there (a
// keyring that does not answer during a sign-out) holds the quit for the bus's time limit;
// quitting never waits on work run here. The work must own what it uses (shared pointers,
// copies) and hand results back through appPost to receivers it checks are still there.
//
// Callable from any thread.

#include <functional>

namespace tovik {

// Starts `work` on a detached thread.
void runApart(std::function<void()> work);

// Runs `work` apart, after every work given here before it has ended: the file writes of the
// user's actions (a change's Save, an Undo) land in the order they were asked for. One line
// of work for the whole program; its thread is started when work comes and ends when none waits.
void runApartInOrder(std::function<void()> work);

}  // namespace tovik
