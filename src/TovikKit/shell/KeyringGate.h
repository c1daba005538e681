#pragma once
// KeyringGate: keeps the run's keyring calls from asking the user while the keyring is
// locked. Closed, every store made through it answers "locked" at once without calling the
// keyring, so no unlock prompt can hold the caller; the controller asks for the keyring
// itself, off the main thread, and opens the gate once it is unlocked.
//
// At launch the gate may wait for its verdict (whether the keyring can be read without a
// prompt, asked off the main thread): until then a call through it, or isOpen(), waits for the
// verdict, and past the deadline the gate counts as closed. So the launch waits for the
// keyring's answer only once something needs the keyring.
//
// Safe from any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "Storage/SecretStore.h"

namespace tovik {

class KeyringGate {
 public:
  using Clock = std::chrono::steady_clock;

  // Waits for a pending verdict first (at most until its deadline).
  bool isOpen() const;
  // The verdict; open() and close() also settle one still pending.
  void open() { settle(true); }
  void close() { settle(false); }
  // From now on isOpen() and the calls wait for a verdict, at most until `deadline`; a verdict
  // that does not come by then closes the gate.
  void awaitVerdict(Clock::time_point deadline);
  // Settles the pending verdict; does nothing once it was settled (or timed out).
  void verdict(bool open);
  // Whether the last verdict was made by the deadline passing, not by open() or close().
  bool timedOut() const;

  // `store` behind the gate; the gate's state is read at every call.
  std::shared_ptr<SecretStore> gated(std::shared_ptr<SecretStore> store) const;

  struct State {
    std::mutex mutex;
    std::condition_variable settled;
    // Guarded by mutex:
    bool open = true;
    bool pending = false;
    bool timedOut = false;
    Clock::time_point deadline;
    bool isOpen();
  };

 private:
  void settle(bool open);

  std::shared_ptr<State> m_state = std::make_shared<State>();
};

}  // namespace tovik
