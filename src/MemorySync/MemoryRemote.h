#pragma once
// MemoryRemote: the seam between the sync engine and whatever holds the account's copy of a
// memory: named sealed objects with opaque versions and change tokens, the memory card, and
// a key the user may let the account keep. Only sealed bytes, their digests, versions, tokens,
// the card and the chosen key text ever cross it.
//
// Operations block until the answer is there; implementations must accept calls from any
// thread.

#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tovik {

struct RemoteProblem {
  enum class Kind { unavailable, slowDown, failed, offline, full, tokenExpired, conflict, notFound };
  Kind kind = Kind::failed;
  std::string text;      // unavailable, failed: a sentence for the user
  double seconds = 0;    // slowDown: how long to wait

  static RemoteProblem unavailable(std::string text) { return {Kind::unavailable, std::move(text), 0}; }
  static RemoteProblem slowDown(double seconds) { return {Kind::slowDown, {}, seconds}; }
  static RemoteProblem failed(std::string text) { return {Kind::failed, std::move(text), 0}; }
  static RemoteProblem offline() { return {Kind::offline, {}, 0}; }
  static RemoteProblem full() { return {Kind::full, {}, 0}; }
  static RemoteProblem tokenExpired() { return {Kind::tokenExpired, {}, 0}; }
  static RemoteProblem conflict() { return {Kind::conflict, {}, 0}; }
  static RemoteProblem notFound() { return {Kind::notFound, {}, 0}; }

  bool operator==(const RemoteProblem&) const = default;
};

struct RemoteVault {
  std::string id;
  std::string check;  // the sealed check bytes
  bool operator==(const RemoteVault&) const = default;
};

struct RemoteChange {
  std::string name;
  std::string version;
  bool operator==(const RemoteChange&) const = default;
};

struct RemoteChanges {
  std::vector<RemoteChange> changed;
  std::vector<std::string> deleted;
  std::string token;
  bool operator==(const RemoteChanges&) const = default;
};

struct RemoteFetched {
  std::string data;
  std::string sha256;  // as the saver gave it
  std::string version;
  bool operator==(const RemoteFetched&) const = default;
};

template <class T>
using RemoteResult = std::expected<T, RemoteProblem>;

// The stop of the remote calls made on this thread while it lives: a sync pass sets its own,
// so that stopping the pass also ends the request it is waiting on. Scopes nest.
class RemoteStopScope {
 public:
  explicit RemoteStopScope(std::stop_token stop) : m_previous(current()) { current() = std::move(stop); }
  ~RemoteStopScope() { current() = std::move(m_previous); }
  RemoteStopScope(const RemoteStopScope&) = delete;
  RemoteStopScope& operator=(const RemoteStopScope&) = delete;
  // The stop of this thread's calls; one that is never requested outside any scope.
  static std::stop_token& current() {
    thread_local std::stop_token token;
    return token;
  }

 private:
  std::stop_token m_previous;
};

class MemoryRemote {
 public:
  virtual ~MemoryRemote() = default;

  // The signed-in account's id; unavailable when nobody is signed in.
  [[nodiscard]] virtual RemoteResult<std::string> account() = 0;
  // The account's memory card, or none when it holds no memory yet.
  [[nodiscard]] virtual RemoteResult<std::optional<RemoteVault>> vault() = 0;
  // Records the card; the same card again is fine, another one is a conflict.
  [[nodiscard]] virtual RemoteResult<void> setVault(const RemoteVault& vault) = 0;
  // What changed after `since` (everything present when none); tokenExpired for a token the
  // account no longer accepts.
  [[nodiscard]] virtual RemoteResult<RemoteChanges> changes(const std::optional<std::string>& since) = 0;
  [[nodiscard]] virtual RemoteResult<RemoteFetched> fetch(const std::string& name) = 0;
  // Stores bytes over `over` (none for a new name) and returns the new version.
  [[nodiscard]] virtual RemoteResult<std::string> save(const std::string& name, const std::string& data,
                                                       const std::string& sha256,
                                                       const std::optional<std::string>& over) = 0;
  [[nodiscard]] virtual RemoteResult<void> remove(const std::string& name) = 0;

  [[nodiscard]] virtual RemoteResult<std::optional<std::string>> keptKey() { return std::optional<std::string>(); }
  [[nodiscard]] virtual RemoteResult<void> keepKey(const std::string& /*key*/) {
    return std::unexpected(RemoteProblem::failed("This place cannot keep a key."));
  }
  [[nodiscard]] virtual RemoteResult<void> forgetKey() { return {}; }
  [[nodiscard]] virtual RemoteResult<void> startNewMemory() {
    return std::unexpected(RemoteProblem::failed("This place cannot start a new memory."));
  }
};

}  // namespace tovik
