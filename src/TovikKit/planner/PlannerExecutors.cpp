/*
 * Pairs runApart for work with appPost for results; swapped, work would block the main thread.
 */
#include "TovikKit/planner/PlannerExecutors.h"

#include "TovikKit/session/AppPost.h"
#include "TovikKit/session/RunApart.h"

namespace tovik {

Executors qtExecutors() {
  return {[](std::function<void()> job) { runApart(std::move(job)); },
          [](std::function<void()> job) { appPost(std::move(job)); }};
}

}  // namespace tovik
