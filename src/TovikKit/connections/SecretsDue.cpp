/*
 * Keeps the ids whose secrets are due for deletion and mirrors that one set to a JSON record;
 * held, parked and live ids stay in memory and only filter what may be deleted now. `hold` and
 * `owe` put an id in, `drop` takes it out, and `ready` lists the rest for the deleter that won
 * `claim`. Where both locks are needed, m_lock is taken first and m_liveLock inside it.
 */
#include "TovikKit/connections/SecretsDue.h"

#include <algorithm>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/JSONValue.h"
#include "AssistantCore/KeptRecord.h"
#include "AssistantCore/Log.h"

namespace tovik {

namespace {

constexpr size_t kLongestID = 200;

}  // namespace

SecretsDue::SecretsDue(std::filesystem::path file)
    : m_file(file.empty() ? nullptr : std::make_unique<KeptRecord>(std::move(file), kLargestFile)) {}

void SecretsDue::setLive(std::set<std::string> ids) {
  std::lock_guard lock(m_liveLock);
  m_live = std::move(ids);
}

void SecretsDue::hold(const std::string& id) {
  std::lock_guard lock(m_lock);
  loadLocked();
  m_held.insert(id);
  // An id that was already due leaves the file untouched, here and in `owe`.
  if (m_due.insert(id).second) saveLocked();
}

void SecretsDue::owe(const std::string& id) {
  {
    std::lock_guard lock(m_lock);
    loadLocked();
    m_held.erase(id);
    m_parked.erase(id);
    {
      std::lock_guard live(m_liveLock);
      // Without this, `ready` would take the id for an existing connection and drop it from the
      // record.
      m_live.erase(id);
    }
    if (m_due.insert(id).second) saveLocked();
    // Counted under m_lock, so a thread in `pause` sees the new value when it wakes and tests its
    // condition.
    ++m_wakes;
  }
  m_changed.notify_all();
}

void SecretsDue::drop(const std::string& id) {
  std::lock_guard lock(m_lock);
  loadLocked();
  m_held.erase(id);
  m_parked.erase(id);
  if (m_due.erase(id) > 0) saveLocked();
}

void SecretsDue::kept(const std::string& id) {
  std::lock_guard lock(m_lock);
  ++m_keeps[id];
  std::lock_guard live(m_liveLock);
  m_live.insert(id);
}

uint64_t SecretsDue::keeps(const std::string& id) const {
  std::lock_guard lock(m_lock);
  const auto found = m_keeps.find(id);
  return found == m_keeps.end() ? 0 : found->second;
}

bool SecretsDue::stillReady(const std::string& id) const {
  std::lock_guard lock(m_lock);
  std::lock_guard live(m_liveLock);
  return m_due.contains(id) && !m_held.contains(id) && !m_parked.contains(id) && !m_live.contains(id);
}

void SecretsDue::park(const std::string& id) {
  std::lock_guard lock(m_lock);
  // Parking is not saved: the id stays in the record, so the next run finds it due again.
  if (m_due.contains(id)) m_parked.insert(id);
}

std::vector<std::string> SecretsDue::ready() {
  std::lock_guard lock(m_lock);
  loadLocked();
  // A connection that exists keeps its items: one added again under the same id, or a record
  // older than the settings it sits beside.
  bool dropped = false;
  std::unique_lock live(m_liveLock);
  for (auto it = m_due.begin(); it != m_due.end();) {
    // A held id stays due even while it is live, because its keyring write may still be given up;
    // `drop` or `owe` settles it.
    if (m_live.contains(*it) && !m_held.contains(*it)) {
      it = m_due.erase(it);
      dropped = true;
    } else {
      ++it;
    }
  }
  // Let go before the file is written, so that `setLive` does not wait for the disk.
  live.unlock();
  if (dropped) saveLocked();
  std::vector<std::string> out;
  for (const std::string& id : m_due) {
    if (!m_held.contains(id) && !m_parked.contains(id)) out.push_back(id);
  }
  return out;
}

std::vector<std::string> SecretsDue::recorded() {
  std::lock_guard lock(m_lock);
  loadLocked();
  return {m_due.begin(), m_due.end()};
}

bool SecretsDue::claim() {
  std::lock_guard lock(m_lock);
  if (m_claimed) return false;
  m_claimed = true;
  return true;
}

bool SecretsDue::release() {
  std::lock_guard lock(m_lock);
  // The test and the letting go share one lock: an id owed at the same moment is either seen here
  // or its caller finds the claim free.
  if (anyReadyLocked()) return false;
  m_claimed = false;
  return true;
}

void SecretsDue::pause(std::chrono::milliseconds wait, std::stop_token stop) {
  std::unique_lock lock(m_lock);
  // Only an `owe` after this point ends the wait early; `hold` does not count as a wake.
  const int wakes = m_wakes;
  m_changed.wait_for(lock, stop, wait, [&] { return m_wakes != wakes; });
}

bool SecretsDue::anyReadyLocked() const {
  std::lock_guard live(m_liveLock);
  return std::ranges::any_of(m_due, [&](const std::string& id) {
    return !m_held.contains(id) && !m_parked.contains(id) && !m_live.contains(id);
  });
}

void SecretsDue::loadLocked() {
  if (m_loaded) return;
  // Set before the read, so a record that fails to load is not tried again in this run.
  m_loaded = true;
  if (!m_file) return;
  // One that is not as the app wrote it is kept aside, never written over: the keys it names
  // stay in the keyring.
  (void)m_file->read([this](std::string_view bytes) {
    const auto json = JSONValue::parse(bytes);
    const JSONValue* list = json && json->isObject() ? json->get("connections") : nullptr;
    if (!list || !list->isArray()) return false;
    // Collected apart from m_due, so a bad item halfway through the list adds nothing.
    std::set<std::string> due;
    for (const JSONValue& item : *list->arrayValue()) {
      const std::string* id = item.stringValue();
      if (!id) return false;
      // An empty or overlong id is skipped without rejecting the record, unlike an item that is
      // not a string.
      if (due.size() < kMostEntries && !id->empty() && id->size() <= kLongestID) due.insert(*id);
    }
    m_due.insert(due.begin(), due.end());
    return true;
  });
}

void SecretsDue::saveLocked() {
  if (!m_file) return;
  if (m_due.empty()) {
    (void)m_file->remove();
    return;
  }
  JSONValue list = JSONValue::array();
  size_t count = 0;
  for (const std::string& id : m_due) {
    // The 501st id stops the loop; ids past the limit stay due in memory but are not in the file.
    if (++count > kMostEntries) break;
    list.push(JSONValue(id));
  }
  const JSONValue record = JSONValue::object({{"connections", list}});
  // After a failed write the set in memory still stands, and the next change writes it whole
  // again.
  if (auto written = m_file->write(record.serialized()); !written) {
    log().warn("The record of connection secrets to delete could not be written: {}", written.error().message());
  }
}

}  // namespace tovik
