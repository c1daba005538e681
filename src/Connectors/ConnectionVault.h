#pragma once
// ConnectionVault: the secrets of each service connection (a pasted token, the OAuth
// tokens of a browser sign-in, the client secret of the user's own app registration),
// kept as one item "connection:<id>" in the secret store, and the "Authorization" value
// that reaches the service, refreshing OAuth tokens shortly before they expire.
//
// Thread-safe: every operation is one read of the item, a change of one field and one
// write, and the store guards each call. Refreshes of one connection never overlap: a
// second caller waits for the first and then uses the tokens it stored, so a service that
// rotates its refresh tokens never sees an old one used twice.

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "Connectors/MCPError.h"
#include "Connectors/OAuthSignIn.h"
#include "Connectors/OAuthTokens.h"
#include "Connectors/StorageBridge.h"

namespace tovik {

class ConnectionVault {
 public:
  using Now = std::function<std::chrono::system_clock::time_point()>;

  // Tokens with less than this left are refreshed before use.
  static constexpr std::chrono::seconds kRefreshMargin{60};

  ConnectionVault(std::shared_ptr<SecretStore> secrets, std::shared_ptr<const OAuthSignIn> signIn,
                  Now now = [] { return std::chrono::system_clock::now(); });

  // The item's name in the secret store.
  static std::string itemName(const std::string& id) { return "connection:" + id; }

  // Stores the pasted token, trimmed (blank removes it). Errors: the store's, and the
  // item is then unchanged.
  [[nodiscard]] std::expected<void, KeychainError> setToken(const std::string& token, const std::string& id);
  bool hasToken(const std::string& id) const;
  // Stores the client secret, trimmed (an empty text stays empty). Errors: the store's.
  [[nodiscard]] std::expected<void, KeychainError> setClientSecret(const std::string& secret, const std::string& id);
  std::optional<std::string> clientSecret(const std::string& id) const;
  // Stores the tokens of a sign-in. Errors: the store's; the sign-in is then not kept.
  [[nodiscard]] std::expected<void, KeychainError> save(const OAuthTokens& tokens, const std::string& id);
  bool isSignedIn(const std::string& id) const;
  // Removes the OAuth tokens; the pasted token and the client secret stay, and a refresh of
  // them under way keeps nothing. Errors: the store's.
  [[nodiscard]] std::expected<void, KeychainError> signOut(const std::string& id);
  // Deletes the item whatever it holds; a refresh of it under way keeps nothing. Errors: the
  // store's.
  [[nodiscard]] std::expected<void, KeychainError> forget(const std::string& id);

  // The whole "Authorization" value, or none: a pasted token first, else the OAuth access
  // token, refreshed first when it expires within 60 seconds and can be refreshed.
  // Errors: unauthorized (empty challenge) when a needed refresh fails, its tokens cannot be
  // stored, or the item was forgotten while it ran; cancelled when `stop` is requested while
  // another refresh of it runs.
  [[nodiscard]] std::expected<std::optional<std::string>, MCPError> authorization(const std::string& id,
                                                                                  std::stop_token stop = {});

 private:
  struct Stored {
    std::optional<std::string> token;
    std::optional<OAuthTokens> oauth;
    std::optional<std::string> clientSecret;
  };
  // The item as read; nothing when it cannot be read.
  Stored load(const std::string& id) const;
  // The item as read, for changing one field; a keyring that cannot be read is its error.
  std::expected<Stored, KeychainError> loadForChange(const std::string& id) const;
  std::expected<void, KeychainError> store(const Stored& record, const std::string& id);
  bool needsRefresh(const OAuthTokens& tokens) const;

  const std::shared_ptr<SecretStore> m_secrets;
  const std::shared_ptr<const OAuthSignIn> m_signIn;
  const Now m_now;

  std::mutex m_refreshLock;
  std::condition_variable_any m_refreshDone;
  // Guarded by m_refreshLock: ids whose refresh is under way, and those of them forgotten or
  // signed out since it began (their refreshed tokens are dropped, never stored).
  std::set<std::string> m_refreshing;
  std::set<std::string> m_forgottenWhileRefreshing;

  // Held across forgetting an item or its sign-in and across storing a refresh's tokens, so
  // that a refresh ending as its connection is removed or signed out cannot write them back.
  std::mutex m_keepLock;
};

}  // namespace tovik
