#pragma once
// MigrationKeys: the carry-over of the former product's keyring items on a worker (a keyring
// listing is a slow round trip), and the wait for it that the readers of the app's keys take,
// so that none of them reads a key it carries before that key has landed.
//
// It is kept apart from the keyring gate: the gate answers whether the keyring can be used
// without a prompt, and nothing there waits for this. Only the readers of carried keys wait
// here, each at most until the one deadline given at start; past it they go on without.
//
// A reset stops it (nothing more is written, no mark) and waits for it to end before erasing.
//
// Copies share one carry-over. Safe from any thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Storage/Preferences.h"
#include "Storage/SecretStore.h"

namespace tovik {

class MigrationKeys {
 public:
  using Clock = std::chrono::steady_clock;
  // Runs a work on another thread, handing it the stop asked for at quit.
  using Run = std::function<void(std::function<void(std::stop_token)>)>;

  struct Parts {
    // The former product's store, and the names it holds (none when the listing failed).
    std::shared_ptr<SecretStore> former;
    std::function<std::optional<std::vector<std::string>>()> formerNames;
    // The app's store itself: not one that waits for this carry-over.
    std::shared_ptr<SecretStore> present;
    // Gets the "carried over" mark once every former key was visited.
    std::shared_ptr<Preferences> preferences;
  };

  // Starts the carry-over through `run`; until it ends, readers wait for it, at most until
  // `readersDeadline`. Without a start there is nothing to wait for.
  // Requires: called once, before any reader.
  void start(Parts parts, Clock::time_point readersDeadline, const Run& run);

  // Waits until the carry-over has ended or the readers' deadline has passed. True when it
  // has ended (or never started).
  bool awaitForReader() const;

  // From now on the carry-over writes nothing more, neither keys nor its mark.
  void stop();
  // Waits until the carry-over has ended, at most `limit`, returning early when `stop` is
  // asked. True when it has ended (or never started).
  bool waitUntilEnded(std::stop_token stop, std::chrono::milliseconds limit) const;

  // `store` behind the wait: each of its calls first waits as awaitForReader does.
  std::shared_ptr<SecretStore> awaited(std::shared_ptr<SecretStore> store) const;

  struct State {
    std::mutex mutex;
    std::condition_variable_any ended;
    // Guarded by mutex:
    bool running = false;
    bool stopAsked = false;
    bool readersWentOn = false;  // a reader passed the deadline (said once in the log)
    Clock::time_point deadline;
  };

 private:
  std::shared_ptr<State> m_state = std::make_shared<State>();
};

}  // namespace tovik
