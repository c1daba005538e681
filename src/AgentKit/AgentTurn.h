#pragma once
// AgentTurn: a shared handle on one running turn, made only by AgentLoop::run. Copies
// share the same turn. Thread-safe.
//
// The turn runs on a thread of its own to its end whether or not anybody holds the handle:
// releasing the last handle never blocks and never cancels the turn.

#include <memory>
#include <variant>

#include "AgentKit/AgentEvent.h"
#include "AssistantCore/Channel.h"

namespace tovik {

// The turn's events. Text waits while more than AgentLoop::maxUnreadText bytes of it are
// unread (other events never wait), so a reader that stops reading holds the turn there
// until it is cancelled. It ends normally right after the final event (turnFinished or
// turnFailed); it never fails.
using AgentEventStream = Channel<AgentEvent, std::monostate>;

class AgentTurn {
 public:
  struct State;

  // The turn's events, in the order they were emitted. Read by one reader.
  std::shared_ptr<AgentEventStream> events;

  // Asks the turn to stop and returns at once. The turn looks at the request when a
  // model reply ends, before each tool call and after a step's last tool call; the back
  // end, a running tool and the retry pause see it through their stop tokens. A pending
  // approval is not interrupted: its answerer must answer (`deny`). Any number of calls,
  // also after the end, are harmless.
  void cancel() const;

  explicit AgentTurn(std::shared_ptr<State> state);

 private:
  std::shared_ptr<State> m_state;
};

}  // namespace tovik
