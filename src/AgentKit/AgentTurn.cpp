/*
 * Links a turn's handle to its shared state.
 */
#include "AgentKit/AgentTurn.h"

#include "AgentKit/TurnState.h"

namespace tovik {

// The events member is declared first, so it is copied before state is moved from.
AgentTurn::AgentTurn(std::shared_ptr<State> state) : events(state->events), m_state(std::move(state)) {}

void AgentTurn::cancel() const {
  if (m_state) m_state->thread.request_stop();
}

}  // namespace tovik
