/*
 * Holds one account's objects, card and key under a single lock and orders changes by one counter,
 * m_clock. Saving and removing advance it and note the new value for the name in m_touched;
 * changes() hands the counter out as the token and later compares a returned token with those
 * notes. Counted operations pass through count() before they touch anything, so a planned failure
 * leaves the stored data as it was.
 */
#include "MemorySync/InMemoryRemote.h"

#include <charconv>

namespace tovik {

std::optional<int64_t> readDecimal64(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    // std::from_chars takes no plus sign, so it is dropped here. A minus after it is refused, or
    // "+-5" would read as -5.
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  size_t digitsFrom = text.front() == '-' ? 1 : 0;
  if (digitsFrom == text.size()) return std::nullopt;
  for (size_t i = digitsFrom; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  int64_t value = 0;
  // The digits are checked already, so what can still fail is the range: "9223372036854775808" is
  // one too large and gives none.
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<RemoteProblem> InMemoryRemote::count() {
  ++m_calls;
  // The threshold is the count at the time of fail() plus `after`. With 3 calls made, fail(2, p)
  // stores 5: calls 4 and 5 pass, call 6 and later ones fail until the plan is cleared.
  if (m_failure && m_failure->first < m_calls) return m_failure->second;
  return std::nullopt;
}

RemoteResult<std::string> InMemoryRemote::account() {
  std::lock_guard lock(m_lock);
  if (auto p = count()) return std::unexpected(*p);
  if (!m_who) return std::unexpected(RemoteProblem::unavailable("Sign in to Tovik to sync your memory."));
  return *m_who;
}

RemoteResult<std::optional<RemoteVault>> InMemoryRemote::vault() {
  std::lock_guard lock(m_lock);
  if (auto p = count()) return std::unexpected(*p);
  return m_card;
}

RemoteResult<void> InMemoryRemote::setVault(const RemoteVault& vault) {
  std::lock_guard lock(m_lock);
  if (auto p = count()) return std::unexpected(*p);
  if (m_card && *m_card != vault) return std::unexpected(RemoteProblem::conflict());
  m_card = vault;
  return {};
}

RemoteResult<RemoteChanges> InMemoryRemote::changes(const std::optional<std::string>& since) {
  std::lock_guard lock(m_lock);
  if (auto p = count()) return std::unexpected(*p);
  RemoteChanges out;
  // The token is the counter under the same lock as the listing, so a later change gets a higher
  // number. Save a (1), save b (2), remove a (3): the token "1" then lists b as changed and a as
  // deleted, and returns "3".
  out.token = std::to_string(m_clock);
  if (!since) {
    for (const auto& [name, kept] : m_objects) out.changed.push_back({name, kept.version});
    return out;
  }
  auto token = readDecimal64(*since);
  // A token equal to m_oldest is still accepted; a lower one, or text that is no number, makes the
  // caller list everything anew.
  if (!token || *token < m_oldest) return std::unexpected(RemoteProblem::tokenExpired());
  for (const auto& [name, at] : m_touched) {
    if (at <= *token) continue;
    if (auto it = m_objects.find(name); it != m_objects.end()) out.changed.push_back({name, it->second.version});
    else out.deleted.push_back(name);
  }
  return out;
}

RemoteResult<RemoteFetched> InMemoryRemote::fetch(const std::string& name) {
  std::lock_guard lock(m_lock);
  if (auto p = count()) return std::unexpected(*p);
  auto it = m_objects.find(name);
  if (it == m_objects.end()) return std::unexpected(RemoteProblem::notFound());
  return RemoteFetched{it->second.data, it->second.sha256, it->second.version};
}

RemoteResult<std::string> InMemoryRemote::save(const std::string& name, const std::string& data,
                                               const std::string& sha256, const std::optional<std::string>& over) {
  std::lock_guard lock(m_lock);
  if (auto p = count()) return std::unexpected(*p);
  auto it = m_objects.find(name);
  // A new name must come without `over`, and an existing one with exactly its current version;
  // anything else means the caller has not seen the latest state.
  bool matches = it == m_objects.end() ? !over.has_value() : (over && *over == it->second.version);
  if (!matches) return std::unexpected(RemoteProblem::conflict());
  if (m_room) {
    // Sums what would be stored after the save, so the bytes being replaced do not count. With
    // room 100 and 70 bytes in other objects, replacing 40 bytes by 30 just fits.
    int64_t total = static_cast<int64_t>(data.size());
    for (const auto& [other, kept] : m_objects)
      if (other != name) total += static_cast<int64_t>(kept.data.size());
    if (total > *m_room) return std::unexpected(RemoteProblem::full());
  }
  ++m_clock;
  std::string version = "v" + std::to_string(m_clock);
  m_objects[name] = Kept{data, sha256, version};
  m_touched[name] = m_clock;
  return version;
}

RemoteResult<void> InMemoryRemote::remove(const std::string& name) {
  std::lock_guard lock(m_lock);
  if (auto p = count()) return std::unexpected(*p);
  if (!m_objects.erase(name)) return std::unexpected(RemoteProblem::notFound());
  // The name stays in m_touched without an object, which is how changes() recognises a deletion.
  ++m_clock;
  m_touched[name] = m_clock;
  return {};
}

RemoteResult<std::optional<std::string>> InMemoryRemote::keptKey() {
  std::lock_guard lock(m_lock);
  return m_key;
}

RemoteResult<void> InMemoryRemote::keepKey(const std::string& key) {
  std::lock_guard lock(m_lock);
  if (auto p = count()) return std::unexpected(*p);
  m_key = key;
  return {};
}

RemoteResult<void> InMemoryRemote::forgetKey() {
  std::lock_guard lock(m_lock);
  if (auto p = count()) return std::unexpected(*p);
  m_key.reset();
  return {};
}

RemoteResult<void> InMemoryRemote::startNewMemory() {
  std::lock_guard lock(m_lock);
  if (auto p = count()) return std::unexpected(*p);
  m_card.reset();
  m_key.reset();
  m_objects.clear();
  m_touched.clear();
  // The counter goes on instead of restarting, so versions are not reused and tokens handed out
  // earlier fall below m_oldest: at 7 the last token is "7", and the oldest accepted becomes 8.
  ++m_clock;
  m_oldest = m_clock;
  return {};
}

void InMemoryRemote::signIn(std::optional<std::string> who) {
  std::lock_guard lock(m_lock);
  m_who = std::move(who);
}

void InMemoryRemote::keep(std::optional<std::string> key) {
  std::lock_guard lock(m_lock);
  m_key = std::move(key);
}

void InMemoryRemote::expireTokens() {
  std::lock_guard lock(m_lock);
  ++m_clock;
  m_oldest = m_clock;
}

void InMemoryRemote::fail(int64_t after, std::optional<RemoteProblem> problem) {
  std::lock_guard lock(m_lock);
  if (problem) m_failure = std::pair{m_calls + after, *problem};
  else m_failure.reset();
}

void InMemoryRemote::limit(std::optional<int64_t> room) {
  std::lock_guard lock(m_lock);
  m_room = room;
}

std::set<std::string> InMemoryRemote::names() const {
  std::lock_guard lock(m_lock);
  std::set<std::string> out;
  for (const auto& [name, kept] : m_objects) out.insert(name);
  return out;
}

std::optional<std::string> InMemoryRemote::data(const std::string& name) const {
  std::lock_guard lock(m_lock);
  auto it = m_objects.find(name);
  if (it == m_objects.end()) return std::nullopt;
  return it->second.data;
}

void InMemoryRemote::damage(const std::string& name) {
  std::lock_guard lock(m_lock);
  // The digest no longer fits the bytes, so a sync pass that fetches this object refuses it.
  if (auto it = m_objects.find(name); it != m_objects.end()) it->second.data.push_back('\0');
}

int64_t InMemoryRemote::calls() const {
  std::lock_guard lock(m_lock);
  return m_calls;
}

}  // namespace tovik
