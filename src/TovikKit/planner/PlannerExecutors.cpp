#include "TovikKit/planner/PlannerExecutors.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

namespace tovik {

Executors qtExecutors() {
  return {[](std::function<void()> job) { QThreadPool::globalInstance()->start(std::move(job)); },
          [](std::function<void()> job) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(job), Qt::QueuedConnection);
          }};
}

}  // namespace tovik
