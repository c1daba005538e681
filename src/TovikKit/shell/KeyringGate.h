#pragma once
// KeyringGate: keeps the run's keyring calls from asking the user while the keyring is
// locked. Closed, every store made through it answers "locked" at once without calling the
// keyring, so no unlock prompt can hold the caller; the controller asks for the keyring
// itself, off the main thread, and opens the gate once it is unlocked.
//
// open() and close() on the main thread; the stores may be called from any thread.

#include <atomic>
#include <memory>

#include "Storage/SecretStore.h"

namespace tovik {

class KeyringGate {
 public:
  bool isOpen() const { return m_open->load(); }
  void open() { m_open->store(true); }
  void close() { m_open->store(false); }

  // `store` behind the gate; the gate's state is read at every call.
  std::shared_ptr<SecretStore> gated(std::shared_ptr<SecretStore> store) const;

 private:
  std::shared_ptr<std::atomic<bool>> m_open = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace tovik
