/*
 * Answers secrets from a map in memory, going to the backing store for names not yet in it and for
 * each write.
 */
#include "Storage/CachingSecretStore.h"

namespace tovik {

CachingSecretStore::CachingSecretStore(std::shared_ptr<SecretStore> backing) : m_backing(std::move(backing)) {}

std::expected<std::optional<std::string>, KeychainError> CachingSecretStore::secret(std::string_view name) {
  {
    std::lock_guard lock(m_lock);
    // An entry without a value is a hit too: a known absence is answered without asking again.
    if (auto it = m_cache.find(name); it != m_cache.end()) return it->second;
  }
  auto read = m_backing->secret(name);
  if (!read) return read;
  std::lock_guard lock(m_lock);
  m_cache.insert_or_assign(std::string(name), *read);
  return read;
}

std::expected<void, KeychainError> CachingSecretStore::setSecret(std::optional<std::string_view> value,
                                                                 std::string_view name) {
  // A failed write returns before the map is touched, so the cache keeps what it held.
  if (auto written = m_backing->setSecret(value, name); !written) return written;
  std::lock_guard lock(m_lock);
  if (value && !value->empty()) {
    m_cache.insert_or_assign(std::string(name), std::string(*value));
  } else {
    m_cache.insert_or_assign(std::string(name), std::nullopt);
  }
  return {};
}

std::vector<std::string> CachingSecretStore::held() const {
  std::lock_guard lock(m_lock);
  std::vector<std::string> names;
  for (const auto& [name, value] : m_cache) {
    // Known absences are in the map as well and are left out here.
    if (value) names.push_back(name);
  }
  return names;
}

}  // namespace tovik
