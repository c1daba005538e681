#pragma once
// DefaultKeyring: the desktop's keyring that new items go to (the Secret Service's "default"
// collection), as a whole: whether it can be read without asking the user, and the asking.
// Both calls block on D-Bus, so they belong off the main thread; safe from any thread.

#include <chrono>
#include <stop_token>
#include <string>

namespace tovik::DefaultKeyring {

enum class Readiness {
  // Unlocked: items can be read and written without a prompt.
  open,
  // It exists and is locked: reading a secret would ask for its password.
  locked,
  // There is none yet: the first write would ask for a password for a new one.
  missing,
  // No session bus or no Secret Service: every call fails at once, nothing would be asked.
  noService,
};

// Never shows a prompt.
Readiness readiness();

struct Unlocking {
  enum class Answer { unlocked, dismissed, failed } answer = Answer::failed;
  // The library's words, for logs only.
  std::string detail;
};

// How long reaching the keyring may take before its prompt, in all: a keyring that does not
// answer is told in this time, not after the bus's own limit for each call (25 s, or 2 min
// while the bus starts a service).
inline constexpr std::chrono::milliseconds kReachLimit{10'000};

// Unlocks the default keyring, or makes one, through the desktop's own prompt. Waits for
// the user's answer; a stop dismisses the prompt and answers `dismissed`. A keyring not
// reached within `reachLimit` answers `failed`.
Unlocking unlock(std::stop_token stop, std::chrono::milliseconds reachLimit = kReachLimit);

}  // namespace tovik::DefaultKeyring
