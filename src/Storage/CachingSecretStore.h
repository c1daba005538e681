#pragma once
// CachingSecretStore: remembers every value (or known absence) read or written through
// it for the rest of the run, so the Secret Service is asked once per name. Failed calls
// cache nothing. The cache is never cleared, so changes made past this object (another
// program, a reset) are not seen for names already cached.
//
// Thread-safe. The lock guards the map only and is never held while the backing store is
// called, so two threads missing the same name may both ask it.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Storage/SecretStore.h"

namespace tovik {

class CachingSecretStore final : public SecretStore {
 public:
  // Requires: `backing` is not null.
  explicit CachingSecretStore(std::shared_ptr<SecretStore> backing);

  // A cached answer at once; otherwise the backing store's, cached on success.
  [[nodiscard]] std::expected<std::optional<std::string>, KeychainError> secret(std::string_view name) override;
  // Writes through first; on success caches the value (the empty text as an absence).
  [[nodiscard]] std::expected<void, KeychainError> setSecret(std::optional<std::string_view> value,
                                                             std::string_view name) override;
  // The names known to hold a value, in order.
  std::vector<std::string> held() const;

 private:
  const std::shared_ptr<SecretStore> m_backing;

  // Guards m_cache: a name's known value, or none for a known absence.
  mutable std::mutex m_lock;
  std::map<std::string, std::optional<std::string>, std::less<>> m_cache;
};

}  // namespace tovik
