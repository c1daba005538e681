#pragma once
// Executors over Qt for the agenda watcher: work goes to a thread of its own (runApart), results come
// back as queued calls on the application's (main) thread. The watcher drops results that
// arrive after it is gone. Requires: a QCoreApplication exists.

#include "TovikKit/planner/AgendaWatcher.h"

namespace tovik {

[[nodiscard]] Executors qtExecutors();

}  // namespace tovik
