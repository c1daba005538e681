/*
 * Both calls build the scoped name and hand the base's answer, errors included, back unchanged.
 */
#include "Storage/ScopedSecrets.h"

namespace tovik {

// An empty user still leaves the mark: "token" becomes "token@", not "token".
std::string ScopedSecrets::name(std::string_view name, std::string_view user) {
  std::string out(name);
  out.push_back('@');
  out += user;
  return out;
}

ScopedSecrets::ScopedSecrets(std::shared_ptr<SecretStore> base, std::string user)
    : m_base(std::move(base)), m_user(std::move(user)) {}

std::expected<std::optional<std::string>, KeychainError> ScopedSecrets::secret(std::string_view name) {
  // Qualified because the parameter hides the static function.
  return m_base->secret(ScopedSecrets::name(name, m_user));
}

std::expected<void, KeychainError> ScopedSecrets::setSecret(std::optional<std::string_view> value,
                                                            std::string_view name) {
  return m_base->setSecret(value, ScopedSecrets::name(name, m_user));
}

}  // namespace tovik
