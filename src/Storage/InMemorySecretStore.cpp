/*
 * Keeps named secrets in an in-memory map, with each call holding one lock throughout, so a read
 * never sees a half-made write.
 */
#include "Storage/InMemorySecretStore.h"

namespace tovik {

std::expected<std::optional<std::string>, KeychainError> InMemorySecretStore::secret(std::string_view name) {
  std::lock_guard lock(m_lock);
  auto it = m_values.find(name);
  if (it == m_values.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

std::expected<void, KeychainError> InMemorySecretStore::setSecret(std::optional<std::string_view> value,
                                                                  std::string_view name) {
  std::lock_guard lock(m_lock);
  // An empty value erases the entry just as none does, so no empty text is stored here; erasing an
  // absent name also succeeds.
  if (value && !value->empty()) {
    m_values.insert_or_assign(std::string(name), std::string(*value));
  } else if (auto it = m_values.find(name); it != m_values.end()) {
    m_values.erase(it);
  }
  return {};
}

}  // namespace tovik
