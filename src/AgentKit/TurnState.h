#pragma once
// Private to AgentKit: what an AgentTurn handle and its thread share.
//
// The thread holds a reference until its very end, so whichever side lets go last
// destroys the state: the handle joins a thread that has already returned; the thread
// itself detaches (a thread cannot join itself). Either way releasing never waits on a
// running turn.

#include <thread>

#include "AgentKit/AgentTurn.h"

namespace tovik {

struct AgentTurn::State {
  std::shared_ptr<AgentEventStream> events = std::make_shared<AgentEventStream>();
  // Set by run() before it hands the handle out; the thread never touches it.
  std::jthread thread;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
};

}  // namespace tovik
