#include "TovikKit/planner/PlannerExecutors.h"

#include <QThreadPool>

#include "TovikKit/session/AppPost.h"

namespace tovik {

Executors qtExecutors() {
  return {[](std::function<void()> job) { QThreadPool::globalInstance()->start(std::move(job)); },
          [](std::function<void()> job) { appPost(std::move(job)); }};
}

}  // namespace tovik
