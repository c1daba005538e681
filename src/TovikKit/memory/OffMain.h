#pragma once
// OffMain: runs blocking work (a model's answer, a call to the memory service) on a thread of
// its own and hands the result back to the main thread through a QObject's event queue.
// runOffMain and runDetached do the same for work nobody waits for. The
// threads are asked to stop and joined when the OffMain goes, and a result that arrives for a
// context object that is gone is dropped.
//
// Main thread only (run() and the destructor); the work runs on its own thread.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include "TovikKit/session/AppPost.h"

namespace tovik {

// Runs `work` through `offMain` (the shell's background work; on this thread when unset), then
// `then(result)` on the main thread. Quitting does not wait for `work`, so it must own what it
// uses; `then` checks that its own objects are still there. Requires: a running Qt application.
template <typename T>
void runOffMain(const std::function<void(std::function<void()>)>& offMain, std::function<T()> work,
                std::function<void(T)> then) {
  if (!offMain) return then(work());
  offMain([work = std::move(work), then = std::move(then)]() mutable {
    auto result = std::make_shared<T>(work());
    appPost([then = std::move(then), result] { then(std::move(*result)); });
  });
}

// Runs `work` on a detached thread, then `then(result)` on the main thread unless `context` is
// gone by then. Quitting never waits for `work`, so it must own what it uses; it is dropped on
// its own thread, so the last hold on what it owns is never let go on the main thread.
template <typename T>
void runDetached(QPointer<QObject> context, std::function<T()> work, std::function<void(T)> then) {
  std::thread([context = std::move(context), work = std::move(work), then = std::move(then)]() mutable {
    std::optional<T> result;
    {
      std::function<T()> once = std::move(work);
      result.emplace(once());
    }
    appPost(
        [context, then = std::move(then), result = std::move(result)]() mutable {
          if (context) then(std::move(*result));
        });
  }).detach();
}

class OffMain {
 public:
  // Results are handed to `context`'s thread; `context` must outlive this object.
  explicit OffMain(QObject* context) : m_context(context) {}
  OffMain(const OffMain&) = delete;
  OffMain& operator=(const OffMain&) = delete;
  ~OffMain() { stop(); }

  // Runs `work` off the main thread, then `then(result)` on the main thread, unless stopped.
  template <typename T>
  void run(std::function<T(std::stop_token)> work, std::function<void(T)> then) {
    std::erase_if(m_workers, [](const Worker& worker) { return worker.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    QObject* context = m_context;
    m_workers.push_back(Worker{std::jthread([context, work = std::move(work), then = std::move(then),
                                             done](std::stop_token stop) mutable {
                                 T result = work(stop);
                                 if (!stop.stop_requested()) {
                                   QMetaObject::invokeMethod(
                                       context,
                                       [then = std::move(then), result = std::move(result)]() mutable {
                                         then(std::move(result));
                                       },
                                       Qt::QueuedConnection);
                                 }
                                 done->store(true);
                               }),
                               done});
  }

  // Asks every running work to stop and waits for it; their results are dropped.
  void stop() {
    for (Worker& worker : m_workers) worker.thread.request_stop();
    m_workers.clear();
  }

 private:
  struct Worker {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  QObject* const m_context;
  std::list<Worker> m_workers;
};

}  // namespace tovik
