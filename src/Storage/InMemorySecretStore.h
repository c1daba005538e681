#pragma once
// InMemorySecretStore: secrets held in memory only, for tests and previews; the app never
// builds one. Never fails. Thread-safe (one lock around its map).

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "Storage/SecretStore.h"

namespace tovik {

class InMemorySecretStore final : public SecretStore {
 public:
  [[nodiscard]] std::expected<std::optional<std::string>, KeychainError> secret(std::string_view name) override;
  [[nodiscard]] std::expected<void, KeychainError> setSecret(std::optional<std::string_view> value,
                                                             std::string_view name) override;

 private:
  // Guards m_values.
  std::mutex m_lock;
  std::map<std::string, std::string, std::less<>> m_values;
};

}  // namespace tovik
