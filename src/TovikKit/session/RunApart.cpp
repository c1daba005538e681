#include "TovikKit/session/RunApart.h"

#include <thread>

namespace tovik {

void runApart(std::function<void()> work) {
  // What the work holds is let go on its own thread, never on the caller's.
  std::thread([work = std::move(work)]() mutable {
    std::function<void()> once = std::move(work);
    once();
  }).detach();
}

}  // namespace tovik
