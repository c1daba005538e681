#pragma once
// AccountRemote: the memory remote over the memory service of the user's account (REST
// tables, procedures, a function and object storage). It only ever sends sealed bytes, their
// digests and sizes; it never opens an object. It keeps no state: every request asks for the
// current user and access token, so signing in again or a renewed token takes effect at once.
// Thread-safe; requests of one operation go strictly one after another.

#include <cstdint>
#include <functional>
#include <stop_token>
#include <memory>
#include <optional>
#include <string>

#include "Accounts/AccountService.h"
#include "AssistantCore/JSONValue.h"
#include "MemorySync/MemoryRemote.h"

namespace tovik {

class AccountRemote final : public MemoryRemote {
 public:
  using Lookup = std::function<std::optional<std::string>()>;

  struct Options {
    // Pages read in one listing of changes; an account with more fails to list rather than
    // filling memory (a partial first listing would read as deletions).
    int mostPages = 500;
  };

  // `url` and `apiKey` are the account service's; `user` and `token` read the signed-in
  // account; `send` performs one request.
  AccountRemote(std::string url, std::string apiKey, Lookup user, Lookup token, std::shared_ptr<AccountSending> send,
                Options options);
  AccountRemote(std::string url, std::string apiKey, Lookup user, Lookup token, std::shared_ptr<AccountSending> send)
      : AccountRemote(std::move(url), std::move(apiKey), std::move(user), std::move(token), std::move(send), Options()) {}

  RemoteResult<std::string> account() override;
  RemoteResult<std::optional<RemoteVault>> vault() override;
  RemoteResult<void> setVault(const RemoteVault& vault) override;
  RemoteResult<RemoteChanges> changes(const std::optional<std::string>& since) override;
  RemoteResult<RemoteFetched> fetch(const std::string& name) override;
  RemoteResult<std::string> save(const std::string& name, const std::string& data, const std::string& sha256,
                                 const std::optional<std::string>& over) override;
  RemoteResult<void> remove(const std::string& name) override;
  RemoteResult<std::optional<std::string>> keptKey() override;
  RemoteResult<void> keepKey(const std::string& key) override;
  RemoteResult<void> forgetKey() override;
  RemoteResult<void> startNewMemory() override;

  // Ends every request in flight and refuses later ones (quitting).
  void stop() { m_stop.request_stop(); }

  // Rows read per page of changes.
  static constexpr int kPage = 1000;
  // The most bytes read of a table or procedure reply (a page of changes is far smaller).
  static constexpr uint64_t kMostReplyBytes = 4 << 20;
  // The most bytes read of an object: the largest file the memory keeps (20 MB), sealed,
  // with room to spare.
  static constexpr uint64_t kMostObjectBytes = 24 << 20;

 private:
  struct Row {
    std::string sha256;
    int64_t version = 0;
  };
  RemoteResult<std::string> call(const std::string& path, const std::string& method,
                                 const std::optional<std::string>& body,
                                 std::vector<std::pair<std::string, std::string>> headers,
                                 uint64_t mostReplyBytes = kMostReplyBytes) const;
  RemoteResult<std::string> callJSON(const std::string& path, const std::string& method, const JSONValue& body,
                                     std::vector<std::pair<std::string, std::string>> headers = {}) const;
  RemoteResult<std::string> user() const;
  RemoteResult<std::optional<RemoteVault>> card() const;
  RemoteResult<std::optional<Row>> row(const std::string& name) const;
  RemoteResult<std::string> path(const std::string& name, const std::string& sha256) const;

  const std::string m_url;
  const std::string m_apiKey;
  const Lookup m_user;
  const Lookup m_token;
  const std::shared_ptr<AccountSending> m_send;
  const Options m_options;
  std::stop_source m_stop;
};

}  // namespace tovik
