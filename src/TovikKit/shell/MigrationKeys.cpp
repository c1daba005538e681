/*
 * Runs the keyring carry-over through a caller-supplied runner and makes readers and writers of
 * the wrapped store wait for it. A shared state holds the running flag, the stop request and the
 * common deadline, all under one mutex. The work clears the flag and notifies when it ends, which
 * wakes both kinds of waiters.
 */
#include "TovikKit/shell/MigrationKeys.h"

#include <utility>

#include "AssistantCore/Log.h"
#include "TovikKit/shell/Migration.h"

namespace tovik {

namespace {

bool awaitCarryOver(MigrationKeys::State& state) {
  std::unique_lock lock(state.mutex);
  // Before any start, running is false and this returns true at once. After the deadline it no
  // longer blocks, so later readers lose no further time.
  if (state.ended.wait_until(lock, state.deadline, [&] { return !state.running; })) return true;
  // The exchange happens under the lock, so only the first reader to give up writes the warning.
  if (!std::exchange(state.readersWentOn, true)) {
    log().warn("The former product's keys are still being carried over; going on without them");
  }
  return false;
}

class AwaitingSecretStore final : public SecretStore {
 public:
  AwaitingSecretStore(std::shared_ptr<SecretStore> store, std::shared_ptr<MigrationKeys::State> state)
      : m_store(std::move(store)), m_state(std::move(state)) {}

  std::expected<std::optional<std::string>, KeychainError> secret(std::string_view name) override {
    awaitCarryOver(*m_state);
    return m_store->secret(name);
  }
  std::expected<void, KeychainError> setSecret(std::optional<std::string_view> value, std::string_view name) override {
    // A write during the carry-over could be overwritten by it: present keys win.
    awaitCarryOver(*m_state);
    return m_store->setSecret(value, name);
  }

 private:
  const std::shared_ptr<SecretStore> m_store;
  const std::shared_ptr<MigrationKeys::State> m_state;
};

}  // namespace

void MigrationKeys::start(Parts parts, Clock::time_point readersDeadline, const Run& run) {
  {
    std::lock_guard lock(m_state->mutex);
    // Set before the work is handed over, so a reader arriving before the worker begins already
    // waits.
    m_state->running = true;
    m_state->deadline = readersDeadline;
  }
  // The work owns a reference to the state and can therefore outlive this object.
  run([state = m_state, parts = std::move(parts)](std::stop_token quit) {
    auto stopped = [&] {
      std::lock_guard lock(state->mutex);
      return state->stopAsked || quit.stop_requested();
    };
    // The second stopped() catches a stop that came after the last key, when the copying itself
    // still reports true but the mark must not be written.
    if (Migration::carryOverKeyring(*parts.former, parts.formerNames, *parts.present, stopped) && !stopped()) {
      Migration::markDone(*parts.preferences);
    }
    {
      // Reached after success, a stop or a failed listing alike, so waiters are released in each
      // case.
      std::lock_guard lock(state->mutex);
      state->running = false;
    }
    state->ended.notify_all();
  });
}

bool MigrationKeys::awaitForReader() const { return awaitCarryOver(*m_state); }

void MigrationKeys::stop() {
  std::lock_guard lock(m_state->mutex);
  m_state->stopAsked = true;
}

bool MigrationKeys::waitUntilEnded(std::stop_token stop, std::chrono::milliseconds limit) const {
  std::unique_lock lock(m_state->mutex);
  // Returns the predicate's value, so a stop request or the time limit gives false while the work
  // still runs.
  return m_state->ended.wait_for(lock, stop, limit, [this] { return !m_state->running; });
}

std::shared_ptr<SecretStore> MigrationKeys::awaited(std::shared_ptr<SecretStore> store) const {
  return std::make_shared<AwaitingSecretStore>(std::move(store), m_state);
}

}  // namespace tovik
