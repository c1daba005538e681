#pragma once
// SecretStore: named secrets (API keys, the account session, connection tokens, the
// memory's recovery code), each a text stored under a name. The lasting store is the
// desktop's Secret Service (KeychainSecretStore); ScopedSecrets puts a user id behind
// every name and CachingSecretStore keeps what was read or written for the run.
//
// Implementations are safe to call from any thread. A missing or locked Secret Service
// is a KeychainError, never an empty answer and never a fallback to plain files.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tovik {

// The failure of a Secret Service call. It carries the failing call's code and no
// sentence for the user: whoever shows it words it.
struct KeychainError {
  // The error code of the failed call (the GError code), or 0 when the call succeeded
  // without giving the expected result.
  int32_t status = 0;
  // The code's domain, e.g. "g-dbus-error-quark", "g-io-error-quark", "secret-error".
  std::string domain;
  // The library's own description, for logs only. It never holds a secret value.
  std::string detail;

  // Two errors are equal when their codes (and the domains of the codes) are.
  friend bool operator==(const KeychainError& a, const KeychainError& b) {
    return a.status == b.status && a.domain == b.domain;
  }

  // The keyring that holds (or would hold) the item is locked and was not unlocked.
  bool isLocked() const;
  // No session bus, or no Secret Service on it.
  bool isServiceMissing() const;
  // The call went out but no answer came in time: the service may still carry it out later.
  bool isUnanswered() const;

  static KeychainError locked(std::string detail = {});
  // A call given up on after the app's own limit.
  static KeychainError unanswered(std::string detail = {});
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The text stored under `name`, or none when nothing is stored. Errors: KeychainError.
  [[nodiscard]] virtual std::expected<std::optional<std::string>, KeychainError> secret(std::string_view name) = 0;
  // Stores `value` under `name`; none or the empty text removes what is stored.
  // Errors: KeychainError; a failed write leaves the previous value in place.
  [[nodiscard]] virtual std::expected<void, KeychainError> setSecret(std::optional<std::string_view> value,
                                                                     std::string_view name) = 0;
};

}  // namespace tovik
