/*
 * Runs sync passes between a memory folder and the account's copy, one at a time, and keeps the
 * agreed state on disk between them. pass() claims the running flag under the mutex, drops the
 * lock and lets run() load the state, do the work and save it; then it publishes the outcome and a
 * copy of the state and wakes the waiters. The working state belongs to the running pass and is
 * used without the lock, so readers get the published copy. A stop is permanent: later passes are
 * refused.
 */
#include "MemorySync/MemorySyncer.h"

#include <cmath>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/Digest.h"
#include "AssistantCore/JSONValue.h"

namespace tovik {

namespace {

// About 150 bytes a note: room for several hundred thousand notes. A larger file, or no regular
// file, is damaged and the state is rebuilt, as for a cut one.
constexpr uintmax_t kLargestState = 64ull * 1024 * 1024;

// Entries are gathered in a second State, so one bad entry gives back the empty `state` rather
// than half a table. A missing account or token does not spoil the rest.
MemorySyncer::State loadState(const std::filesystem::path& file) {
  MemorySyncer::State state;
  auto text = readRegularFile(file, kLargestState);
  if (!text) return state;
  auto json = JSONValue::parse(*text);
  if (!json || !json->isObject()) return state;
  auto* agreed = json->get("agreed");
  if (!agreed || !agreed->objectValue()) return state;
  MemorySyncer::State loaded;
  for (const auto& [name, entry] : *agreed->objectValue()) {
    auto version = entry.string("version");
    auto* stamp = entry.get("stamp");
    if (!version || !stamp || !stamp->doubleValue()) return state;
    loaded.agreed[name] = {*version, *stamp->doubleValue()};
  }
  loaded.account = json->string("account");
  loaded.token = json->string("token");
  return loaded;
}

}  // namespace

MemorySyncer::MemorySyncer(MemoryVault vault, std::shared_ptr<MemoryRemote> remote, std::filesystem::path stateFile,
                           std::shared_ptr<DeletionLog> deletions)
    : m_vault(std::move(vault)),
      m_remote(std::move(remote)),
      m_stateFile(std::move(stateFile)),
      m_deletions(std::move(deletions)) {}

// The division takes the date's ticks as microseconds: 1499 ticks give 1, 1500 give 2.
double MemorySyncer::milliseconds(MemoryDate date) {
  return std::round(static_cast<double>(date.time_since_epoch().count()) / 1000.0);
}

std::string MemorySyncer::sha256(std::string_view bytes) { return sha256Hex(bytes); }

// For example "file-b" comes before "a", although plain comparison would put "a" first. Equal
// names give false, as a sort order must.
bool MemorySyncer::nameOrder(const std::string& a, const std::string& b) {
  bool fa = a.starts_with("file-"), fb = b.starts_with("file-");
  if (fa != fb) return fa;
  return a < b;
}

void MemorySyncer::reportProgress(Progress progress) {
  std::lock_guard lock(m_mutex);
  m_progress = std::move(progress);
}

void MemorySyncer::reportSending(Progress progress) {
  std::lock_guard lock(m_mutex);
  m_sending = std::move(progress);
}

void MemorySyncer::sending(int64_t done, int64_t total) {
  Progress p;
  {
    std::lock_guard lock(m_mutex);
    // Copied under the lock but called after it is released: a callback may then call back into
    // the syncer without locking the same mutex twice.
    p = m_sending;
  }
  if (p) p(done, total);
}

void MemorySyncer::progress(int64_t done, int64_t total) {
  Progress p;
  {
    std::lock_guard lock(m_mutex);
    p = m_progress;
  }
  if (p) p(done, total);
}

MemorySyncer::State MemorySyncer::state() const {
  std::lock_guard lock(const_cast<std::mutex&>(m_mutex));
  // Before any pass, the state is the one in the file.
  if (m_passes == 0 && !m_running) return loadState(m_stateFile);
  return m_published;
}

std::expected<MemorySyncer::Report, MemorySyncer::Problem> MemorySyncer::pass(bool restoring,
                                                                               bool allowingDeletions) {
  std::unique_lock lock(m_mutex);
  if (m_stopped) return std::unexpected(Problem{Problem::Kind::stopped});
  if (m_running) {
    // Join the pass under way: its outcome is ours, whatever flags we asked with.
    uint64_t waitingFor = m_passes;
    // Waits on the count, not on m_running: a joiner that wakes late could find the next pass
    // already running and would wait again.
    m_passEnded.wait(lock, [&] { return m_passes != waitingFor; });
    return *m_lastOutcome;
  }
  m_running = true;
  // Released for the length of the pass, because progress() and sending() take the same mutex, and
  // so do joiners and stop().
  lock.unlock();

  Report report;
  std::expected<void, Problem> outcome;
  {
    const RemoteStopScope scope(m_cancel.get_token());
    outcome = run(report, restoring, allowingDeletions);
  }
  // A request ended by the stop reads as offline: the pass was stopped.
  if (!outcome && m_stopping) outcome = std::unexpected(Problem{Problem::Kind::stopped});
  std::expected<Report, Problem> result = std::expected<Report, Problem>(report);
  if (!outcome) {
    Problem problem = outcome.error();
    // The report is dropped on failure, so this fact has to travel with the problem.
    problem.changedHere = report.changedHere();
    result = std::unexpected(problem);
  }
  lock.lock();
  m_published = m_state;
  m_lastOutcome = result;
  m_running = false;
  ++m_passes;
  lock.unlock();
  m_passEnded.notify_all();
  return result;
}

void MemorySyncer::stop() {
  requestStop();
  std::unique_lock lock(m_mutex);
  m_passEnded.wait(lock, [&] { return !m_running; });
}

void MemorySyncer::requestStop() {
  // Set before the cancel, so that when a request ends because of it, pass() already sees the flag
  // and reports stopped.
  m_stopping = true;
  m_cancel.request_stop();
  std::lock_guard lock(m_mutex);
  m_stopped = true;
}

bool MemorySyncer::ended(std::stop_token stop, std::chrono::milliseconds limit) {
  std::unique_lock lock(m_mutex);
  return m_passEnded.wait_for(lock, stop, limit, [&] { return !m_running; });
}

MemorySyncer::Step MemorySyncer::run(Report& report, bool restoring, bool allowingDeletions) {
  // Read by the first pass, on its own thread: at scale the file runs to megabytes.
  if (!m_loaded) {
    m_state = loadState(m_stateFile);
    m_loaded = true;
  }
  auto done = work(report, restoring, allowingDeletions);
  // Saved either way, so what was agreed before a failure survives it.
  save();
  return done;
}

void MemorySyncer::save() {
  JSONValue::Object agreed;
  for (const auto& [name, entry] : m_state.agreed)
    agreed[name] = JSONValue::object({{"version", entry.version}, {"stamp", entry.stamp}});
  JSONValue json = JSONValue::object({{"agreed", JSONValue(std::move(agreed))}});
  if (m_state.account) json.set("account", *m_state.account);
  if (m_state.token) json.set("token", *m_state.token);
  std::string text = json.serialized();
  if (text == "null") return;
  (void)writeFileAtomically(m_stateFile, text, {.mode = 0600, .createParents = true, .removeStaleTemporaries = true});
}

// Both stamps are whole milliseconds, so a difference under 1 means equal. An owed upload's -1 is
// at least 1 away from a date at or after 1970 and so counts as changed, as does an unknown name.
bool MemorySyncer::unchangedSinceAgreed(const std::string& name, MemoryDate stamp) const {
  auto it = m_state.agreed.find(name);
  return it != m_state.agreed.end() && std::fabs(milliseconds(stamp) - it->second.stamp) < 1;
}

}  // namespace tovik
