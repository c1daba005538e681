#pragma once
// ScopedSecrets: gives each account user names of their own by putting "@" and the user
// id behind every name before it reaches the store below. Holds no mutable state; as
// thread-safe as its base.

#include <memory>
#include <string>
#include <string_view>

#include "Storage/SecretStore.h"

namespace tovik {

class ScopedSecrets final : public SecretStore {
 public:
  // `name`, then "@", then `user`.
  static std::string name(std::string_view name, std::string_view user);

  // Requires: `base` is not null.
  ScopedSecrets(std::shared_ptr<SecretStore> base, std::string user);

  const std::string& user() const { return m_user; }

  [[nodiscard]] std::expected<std::optional<std::string>, KeychainError> secret(std::string_view name) override;
  [[nodiscard]] std::expected<void, KeychainError> setSecret(std::optional<std::string_view> value,
                                                             std::string_view name) override;

 private:
  const std::shared_ptr<SecretStore> m_base;
  const std::string m_user;
};

}  // namespace tovik
