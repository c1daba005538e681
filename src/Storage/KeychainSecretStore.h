#pragma once
// KeychainSecretStore: secrets in the desktop's Secret Service (through libsecret), one
// item per name in the default collection, with the attributes "service" (the store's
// service) and "account" (the name as received). A plain value that holds no state
// beyond its service name; safe to call from any thread. Calls block on D-Bus and may
// wait for the desktop's unlock prompt.
//
// Writing replaces an item's value in one step, so a failed write keeps the old value.
// Locked items are reported as locked, never as absent.

#include <string>
#include <string_view>
#include <vector>

#include "Storage/SecretStore.h"

namespace tovik {

class KeychainSecretStore final : public SecretStore {
 public:
  // The service of the app's own items.
  static constexpr const char* kAppService = "com.tovik.app";

  explicit KeychainSecretStore(std::string service = kAppService);

  const std::string& service() const { return m_service; }

  // Errors: no bus or Secret Service, a locked item, or a failing call.
  [[nodiscard]] std::expected<std::optional<std::string>, KeychainError> secret(std::string_view name) override;
  // Errors: as secret(); nothing is changed then.
  [[nodiscard]] std::expected<void, KeychainError> setSecret(std::optional<std::string_view> value,
                                                             std::string_view name) override;

  // The names (account attributes) of all items of the service, in the service's order.
  // Never fails: trouble gives an empty list (and a log line).
  std::vector<std::string> accounts() const;
  // The same names; errors: no bus or Secret Service, a locked keyring, or a failing call.
  [[nodiscard]] std::expected<std::vector<std::string>, KeychainError> listed() const;
  // Deletes every item of the service. Returns true when none is left.
  bool removeAll();

 private:
  const std::string m_service;
};

}  // namespace tovik
