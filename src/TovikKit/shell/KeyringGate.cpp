/*
 * Puts a shared open-or-closed state in front of a secret store, so reads and writes return a
 * locked error while it is closed. awaitVerdict makes callers block until settle or verdict
 * publishes an answer or the deadline passes. Wrapped stores share ownership of the state, so they
 * keep working after the gate object is gone.
 */
#include "TovikKit/shell/KeyringGate.h"

namespace tovik {

namespace {

class GatedSecretStore final : public SecretStore {
 public:
  GatedSecretStore(std::shared_ptr<SecretStore> store, std::shared_ptr<KeyringGate::State> state)
      : m_store(std::move(store)), m_state(std::move(state)) {}

  std::expected<std::optional<std::string>, KeychainError> secret(std::string_view name) override {
    if (!m_state->isOpen()) return std::unexpected(KeychainError::locked("the keyring is locked"));
    return m_store->secret(name);
  }
  std::expected<void, KeychainError> setSecret(std::optional<std::string_view> value, std::string_view name) override {
    if (!m_state->isOpen()) return std::unexpected(KeychainError::locked("the keyring is locked"));
    return m_store->setSecret(value, name);
  }

 private:
  const std::shared_ptr<SecretStore> m_store;
  const std::shared_ptr<KeyringGate::State> m_state;
};

}  // namespace

bool KeyringGate::State::isOpen() {
  std::unique_lock lock(mutex);
  // The first caller to pass the deadline records the closed verdict, so later calls return at
  // once instead of waiting again.
  if (pending && !settled.wait_until(lock, deadline, [this] { return !pending; })) {
    pending = false;
    open = false;
    timedOut = true;
  }
  return open;
}

bool KeyringGate::isOpen() const { return m_state->isOpen(); }

void KeyringGate::settle(bool open) {
  {
    std::lock_guard lock(m_state->mutex);
    // Unlike verdict, this applies even when nothing is pending, so it can reopen a gate that
    // timed out.
    m_state->open = open;
    m_state->pending = false;
    m_state->timedOut = false;
  }
  m_state->settled.notify_all();
}

void KeyringGate::verdict(bool open) {
  {
    std::lock_guard lock(m_state->mutex);
    // An answer that arrives after the deadline is dropped: the gate stays closed until open() is
    // called.
    if (!m_state->pending) return;
    m_state->open = open;
    m_state->pending = false;
  }
  m_state->settled.notify_all();
}

void KeyringGate::awaitVerdict(Clock::time_point deadline) {
  std::lock_guard lock(m_state->mutex);
  // The old value of open is left alone, because isOpen() does not return it while a verdict is
  // pending.
  m_state->pending = true;
  m_state->deadline = deadline;
}

bool KeyringGate::timedOut() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->timedOut;
}

std::shared_ptr<SecretStore> KeyringGate::gated(std::shared_ptr<SecretStore> store) const {
  return std::make_shared<GatedSecretStore>(std::move(store), m_state);
}

}  // namespace tovik
