#pragma once
// Where the account service is and how requests reach it: AccountService (address and public
// key), the AccountSending contract, and AccountWeb, its implementation over the project's
// HTTP client. AccountWeb holds no state and may be used from any thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "AssistantCore/JSONValue.h"

namespace tovik {

struct AccountService {
  std::string url;  // base address; "https" in every configured service
  std::string key;  // public key sent with every request; never empty

  // From the configuration map ("TovikAccountURL", "TovikAccountKey"); none when it does
  // not configure a service: a missing or empty map, a URL whose scheme is not exactly
  // "https", or an empty key.
  static std::optional<AccountService> bundled(const JSONValue* info);

  // The configuration map of this installation: the environment variables TOVIK_ACCOUNT_URL
  // and TOVIK_ACCOUNT_KEY when set, else the JSON object in `configFile` when it exists.
  static JSONValue configuration(const std::filesystem::path& configFile);

  bool operator==(const AccountService&) const = default;
};

struct AccountRequest {
  std::string url;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // Longest wait for the connection, and for each byte after it.
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  // Longest time for the whole request, whatever arrives.
  std::chrono::milliseconds total{std::chrono::minutes(2)};
  // The most reply body bytes read; a longer reply fails as a transport failure. Never zero.
  uint64_t maxBodyBytes = kMostReplyBytes;

  // Account replies are small JSON texts: a megabyte is far more than any of them needs.
  static constexpr uint64_t kMostReplyBytes = 1 << 20;
};

// A transport failure; `code` follows the familiar URL-loading codes (negative): -1103 for a
// reply longer than the request allows.
struct AccountTransportError {
  int64_t code = 0;
};

class AccountSending {
 public:
  virtual ~AccountSending() = default;
  // The status (0 when no HTTP status came) and the whole body, or the transport failure.
  [[nodiscard]] virtual std::expected<std::pair<int, std::string>, AccountTransportError> send(
      const AccountRequest& request, std::stop_token stop) = 0;
};

class AccountWeb final : public AccountSending {
 public:
  [[nodiscard]] std::expected<std::pair<int, std::string>, AccountTransportError> send(const AccountRequest& request,
                                                                                       std::stop_token stop) override;
};

}  // namespace tovik
