/*
 * Races a detached worker against a single-shot timer; both report through one shared outcome, and
 * the first report to reach it decides what the callback hears.
 */
#include "TovikKit/shell/WithDeadline.h"

#include <atomic>
#include <memory>
#include <thread>

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include "TovikKit/session/AppPost.h"

namespace tovik {

void runWithDeadline(QObject* context, std::function<void()> work, std::chrono::milliseconds limit,
                     std::function<void(bool)> then) {
  struct Outcome {
    std::atomic<bool> told = false;
    std::function<void(bool)> then;
  };
  auto outcome = std::make_shared<Outcome>();
  outcome->then = std::move(then);
  QPointer<QObject> held(context);
  auto tell = [outcome, held](bool finished) {
    // A vanished context ends the call before the callback is touched. exchange returns the old
    // value, so the second report sees true and leaves.
    if (!held || outcome->told.exchange(true)) return;
    outcome->then(finished);
  };
  QTimer::singleShot(limit, context, [tell] { tell(false); });
  std::thread([work = std::move(work), tell] {
    work();
    // The application outlives the main loop's receivers; the context may not.
    appPost([tell] { tell(true); });
  }).detach();
}

}  // namespace tovik
