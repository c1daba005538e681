/*
 * Starts one background capture on the first request and answers from whatever the shared state
 * holds at that moment, so early callers get the process's own environment.
 */
#include "TovikKit/terminal/LoginEnvironment.h"

#include <thread>

namespace tovik::terminal {

LoginEnvironment::LoginEnvironment(Resolver resolve)
    : m_resolve(std::move(resolve)), m_state(std::make_shared<State>()) {}

LoginEnvironment& LoginEnvironment::shared() {
  static LoginEnvironment instance([] { return ShellEnvironment::resolve(kCaptureLimit); });
  return instance;
}

Environment LoginEnvironment::current() {
  std::optional<Environment> resolved;
  {
    std::lock_guard lock(m_state->mutex);
    if (!m_state->asked) {
      m_state->asked = true;
      // Setting the flag under the lock keeps two first callers from starting two captures. The
      // thread copies the state pointer and the resolver, not this.
      std::thread([state = m_state, resolve = m_resolve] {
        Environment captured = resolve();
        std::lock_guard lock(state->mutex);
        state->resolved = std::move(captured);
      }).detach();
    }
    resolved = m_state->resolved;
  }
  return ShellEnvironment::forCommands(resolved ? std::move(*resolved) : ShellEnvironment::processEnvironment());
}

bool LoginEnvironment::isResolved() {
  std::lock_guard lock(m_state->mutex);
  return m_state->resolved.has_value();
}

}  // namespace tovik::terminal
