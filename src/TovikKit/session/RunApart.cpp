#include "TovikKit/session/RunApart.h"

#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace tovik {

void runApart(std::function<void()> work) {
  // What the work holds is let go on its own thread, never on the caller's.
  std::thread([work = std::move(work)]() mutable {
    std::function<void()> once = std::move(work);
    once();
  }).detach();
}

namespace {

struct InOrder {
  std::mutex lock;
  std::deque<std::function<void()>> waiting;  // guarded by lock
  bool running = false;                       // a thread takes work from `waiting`; guarded by lock
};

}  // namespace

void runApartInOrder(std::function<void()> work) {
  // Never destroyed: a thread may still be taking work from it while the program ends.
  static auto* line = new InOrder;
  std::lock_guard lock(line->lock);
  line->waiting.push_back(std::move(work));
  if (line->running) return;
  line->running = true;
  runApart([] {
    for (;;) {
      std::function<void()> next;
      {
        std::lock_guard taken(line->lock);
        if (line->waiting.empty()) {
          line->running = false;
          return;
        }
        next = std::move(line->waiting.front());
        line->waiting.pop_front();
      }
      next();
    }
  });
}

}  // namespace tovik
