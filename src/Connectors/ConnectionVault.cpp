/*
 * Reads and writes each connection's secrets as one JSON object, and turns them into the header
 * value that a request carries. A setter loads the whole record, changes one field and writes all
 * of it back; readers take the same path without the error. When an OAuth token is near its
 * expiry, one caller per id renews it while others wait on the condition. Where both locks are
 * needed, m_keepLock is taken first, and m_refreshLock is never held across a store or network
 * call.
 */
#include "Connectors/ConnectionVault.h"

#include "AssistantCore/Text.h"

namespace tovik {

ConnectionVault::ConnectionVault(std::shared_ptr<SecretStore> secrets, std::shared_ptr<const OAuthSignIn> signIn, Now now)
    : m_secrets(std::move(secrets)), m_signIn(std::move(signIn)), m_now(std::move(now)) {}

ConnectionVault::Stored ConnectionVault::load(const std::string& id) const {
  auto record = loadForChange(id);
  return record ? std::move(*record) : Stored{};
}

std::expected<ConnectionVault::Stored, KeychainError> ConnectionVault::loadForChange(const std::string& id) const {
  auto text = m_secrets->secret(itemName(id));
  // A keyring that could not be read is no empty item: writing one field back would drop
  // the others.
  if (!text) return std::unexpected(text.error());
  if (!*text) return Stored{};
  auto json = JSONValue::parse(**text);
  if (!json || !json->isObject()) return Stored{};
  Stored record;
  // Absent and null both leave the field unset; false means a value of another type, and then the
  // whole record counts as empty, not just that field.
  auto optionalText = [&](const char* key, std::optional<std::string>& field) {
    const JSONValue* value = json->get(key);
    if (!value || value->isNull()) return true;
    if (!value->isString()) return false;
    field = *value->stringValue();
    return true;
  };
  if (!optionalText("token", record.token) || !optionalText("clientSecret", record.clientSecret)) return Stored{};
  if (const JSONValue* oauth = json->get("oauth"); oauth && !oauth->isNull()) {
    auto tokens = OAuthTokens::fromJSON(*oauth);
    if (!tokens) return Stored{};
    record.oauth = std::move(*tokens);
  }
  return record;
}

std::expected<void, KeychainError> ConnectionVault::store(const Stored& record, const std::string& id) {
  // An empty client secret does not keep an item alive by itself, but beside a token it is written
  // out as "" and read back as such.
  const bool empty = !record.token && !record.oauth && (!record.clientSecret || record.clientSecret->empty());
  if (empty) return m_secrets->setSecret(std::nullopt, itemName(id));
  JSONValue json = JSONValue::object();
  if (record.token) json.set("token", *record.token);
  if (record.oauth) json.set("oauth", record.oauth->toJSON());
  if (record.clientSecret) json.set("clientSecret", *record.clientSecret);
  const std::string text = json.serialized();
  return m_secrets->setSecret(std::string_view(text), itemName(id));
}

std::expected<void, KeychainError> ConnectionVault::setToken(const std::string& token, const std::string& id) {
  auto loaded = loadForChange(id);
  if (!loaded) return std::unexpected(loaded.error());
  Stored& record = *loaded;
  std::string trimmed = text::trimWhitespace(token);
  record.token = trimmed.empty() ? std::nullopt : std::optional<std::string>(std::move(trimmed));
  return store(record, id);
}

bool ConnectionVault::hasToken(const std::string& id) const { return load(id).token.has_value(); }

std::expected<void, KeychainError> ConnectionVault::setClientSecret(const std::string& secret, const std::string& id) {
  auto loaded = loadForChange(id);
  if (!loaded) return std::unexpected(loaded.error());
  Stored& record = *loaded;
  record.clientSecret = text::trimWhitespace(secret);
  return store(record, id);
}

std::optional<std::string> ConnectionVault::clientSecret(const std::string& id) const { return load(id).clientSecret; }

std::expected<void, KeychainError> ConnectionVault::save(const OAuthTokens& tokens, const std::string& id) {
  auto loaded = loadForChange(id);
  if (!loaded) return std::unexpected(loaded.error());
  Stored& record = *loaded;
  record.oauth = tokens;
  return store(record, id);
}

bool ConnectionVault::isSignedIn(const std::string& id) const { return load(id).oauth.has_value(); }

std::expected<void, KeychainError> ConnectionVault::signOut(const std::string& id) {
  // As with forgetting: a refresh ending meanwhile must not bring the tokens back.
  std::lock_guard keeping(m_keepLock);
  {
    std::lock_guard lock(m_refreshLock);
    // Marked only while a refresh runs: a mark left without one would make the next refresh drop
    // its good tokens.
    if (m_refreshing.contains(id)) m_forgottenWhileRefreshing.insert(id);
  }
  auto loaded = loadForChange(id);
  if (!loaded) return std::unexpected(loaded.error());
  Stored& record = *loaded;
  record.oauth.reset();
  return store(record, id);
}

std::expected<void, KeychainError> ConnectionVault::forget(const std::string& id) {
  // The refresh stores under this lock too, so there are two orders: it stored first and the item
  // is deleted here, or it comes later, finds the mark and stores nothing.
  std::lock_guard keeping(m_keepLock);
  {
    std::lock_guard lock(m_refreshLock);
    if (m_refreshing.contains(id)) m_forgottenWhileRefreshing.insert(id);
  }
  return m_secrets->setSecret(std::nullopt, itemName(id));
}

bool ConnectionVault::needsRefresh(const OAuthTokens& tokens) const {
  // With 50 seconds left this is true, with exactly 60 it is false, and past expiry the difference
  // is negative, so true. Without an expiry or a refresh token, the access token is used as it
  // stands.
  return tokens.expiresAt && tokens.refreshToken && *tokens.expiresAt - m_now() < kRefreshMargin;
}

std::expected<std::optional<std::string>, MCPError> ConnectionVault::authorization(const std::string& id,
                                                                                   std::stop_token stop) {
  Stored record = load(id);
  if (record.token) return "Bearer " + *record.token;
  if (!record.oauth) return std::optional<std::string>();
  if (!needsRefresh(*record.oauth)) return "Bearer " + record.oauth->accessToken;

  {
    std::unique_lock lock(m_refreshLock);
    // The wait gives the predicate's value, so a stop ends it with false only while another
    // refresh of this id still runs. The lock is held again on return, so of several woken callers
    // one inserts the id and the rest wait on.
    if (!m_refreshDone.wait(lock, stop, [&] { return !m_refreshing.contains(id); })) {
      return std::unexpected(MCPError::cancelled());
    }
    m_refreshing.insert(id);
  }
  // Returns whether the item was forgotten while the refresh ran.
  auto release = [&] {
    bool forgotten = false;
    {
      std::lock_guard lock(m_refreshLock);
      // Both go under one lock, so a mark cannot outlast its refresh. Each return below must come
      // after this, or later callers would wait for a refresh that has ended.
      m_refreshing.erase(id);
      forgotten = m_forgottenWhileRefreshing.erase(id) > 0;
    }
    // All are woken because waiters for different ids share the condition; a single wake could
    // reach one whose id is still busy.
    m_refreshDone.notify_all();
    return forgotten;
  };

  // Another caller may have refreshed while this one waited: use what it stored.
  record = load(id);
  if (record.token || !record.oauth || !needsRefresh(*record.oauth)) {
    (void)release();
    if (record.token) return "Bearer " + *record.token;
    if (!record.oauth) return std::optional<std::string>();
    return "Bearer " + record.oauth->accessToken;
  }

  auto renewed = m_signIn->refresh(*record.oauth, stop);
  if (!renewed) {
    (void)release();
    if (renewed.error().code == OAuthError::Code::stopped) return std::unexpected(MCPError::cancelled());
    return std::unexpected(MCPError::unauthorized(""));
  }
  std::expected<void, KeychainError> stored;
  bool forgotten = false;
  {
    std::lock_guard keeping(m_keepLock);
    forgotten = [&] {
      std::lock_guard lock(m_refreshLock);
      return m_forgottenWhileRefreshing.contains(id);
    }();
    if (!forgotten) {
      // Read again rather than reusing `record`: no lock was held during the exchange, and a token
      // or client secret set meanwhile would be overwritten with its old value.
      auto fresh = loadForChange(id);
      if (fresh) {
        fresh->oauth = *renewed;
        stored = store(*fresh, id);
      } else {
        stored = std::unexpected(fresh.error());
      }
    }
  }
  release();
  // A removed connection's sign-in stays deleted, as its removal promised.
  if (forgotten) return std::unexpected(MCPError::unauthorized(""));
  // Tokens that could not be kept would be lost with the rotated refresh token: say so.
  if (!stored) return std::unexpected(MCPError::unauthorized(""));
  return "Bearer " + renewed->accessToken;
}

}  // namespace tovik
