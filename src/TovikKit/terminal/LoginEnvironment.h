#pragma once
// LoginEnvironment: the login shell's environment, captured once per run in the background
// on first use and kept for the rest of the run. Thread-safe: one mutex guards its state;
// the capture itself runs outside the lock, so `current` never waits for it.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "TovikKit/terminal/ShellEnvironment.h"

namespace tovik::terminal {

class LoginEnvironment {
 public:
  using Resolver = std::function<Environment()>;

  // The capture time limit of the shared instance.
  static constexpr std::chrono::milliseconds kCaptureLimit{6000};

  // `resolve` runs once, on a thread of its own, on the first call of `current`.
  explicit LoginEnvironment(Resolver resolve);

  // The one instance of the application, capturing with ShellEnvironment::resolve.
  static LoginEnvironment& shared();

  // The environment for the next command: the captured one once the capture has finished,
  // else this process's own; in both cases passed through ShellEnvironment::forCommands.
  // The first call starts the capture.
  [[nodiscard]] Environment current();

  // True once the capture has finished.
  [[nodiscard]] bool isResolved();

 private:
  struct State {
    std::mutex mutex;
    // Guarded by mutex:
    std::optional<Environment> resolved;
    bool asked = false;
  };

  const Resolver m_resolve;
  // Shared with the capture thread, which may outlive an instance made by a test.
  const std::shared_ptr<State> m_state;
};

}  // namespace tovik::terminal
