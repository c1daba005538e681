#pragma once
// The one place where this module meets the settings and secret records of Storage:
// `ConnectionEntry` (a settings record) and the `SecretStore` contract. Only their inline
// parts are used, so nothing here needs Storage's library.

#if __has_include("Storage/SecretStore.h") && __has_include("Storage/SettingsLists.h")
#include "Storage/SecretStore.h"
#include "Storage/SettingsLists.h"
#else
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tovik {

struct KeychainError {
  int32_t status = 0;
  std::string domain;
  std::string detail;
  friend bool operator==(const KeychainError& a, const KeychainError& b) {
    return a.status == b.status && a.domain == b.domain;
  }
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  [[nodiscard]] virtual std::expected<std::optional<std::string>, KeychainError> secret(std::string_view name) = 0;
  [[nodiscard]] virtual std::expected<void, KeychainError> setSecret(std::optional<std::string_view> value,
                                                                     std::string_view name) = 0;
};

struct ConnectionEntry {
  static constexpr const char* kAuthNone = "none";
  static constexpr const char* kAuthSignIn = "signIn";
  static constexpr const char* kAuthToken = "token";

  std::string id;
  std::string name;
  std::string address;
  std::string command;
  std::string auth = kAuthNone;
  std::string clientID;
  bool enabled = true;
  std::string preset;

  bool operator==(const ConnectionEntry&) const = default;
};

}  // namespace tovik
#endif
