#include "TovikKit/shell/KeyringGate.h"

namespace tovik {

namespace {

class GatedSecretStore final : public SecretStore {
 public:
  GatedSecretStore(std::shared_ptr<SecretStore> store, std::shared_ptr<std::atomic<bool>> open)
      : m_store(std::move(store)), m_open(std::move(open)) {}

  std::expected<std::optional<std::string>, KeychainError> secret(std::string_view name) override {
    if (!m_open->load()) return std::unexpected(KeychainError::locked("the keyring is locked"));
    return m_store->secret(name);
  }
  std::expected<void, KeychainError> setSecret(std::optional<std::string_view> value, std::string_view name) override {
    if (!m_open->load()) return std::unexpected(KeychainError::locked("the keyring is locked"));
    return m_store->setSecret(value, name);
  }

 private:
  const std::shared_ptr<SecretStore> m_store;
  const std::shared_ptr<std::atomic<bool>> m_open;
};

}  // namespace

std::shared_ptr<SecretStore> KeyringGate::gated(std::shared_ptr<SecretStore> store) const {
  return std::make_shared<GatedSecretStore>(std::move(store), m_open);
}

}  // namespace tovik
