/*
 * Session writes become jobs keyed by name and run one at a time on a single writer thread.
 * Callers put jobs in through queue, or through hold for a write already refused elsewhere; run
 * takes each out, writes it without the lock, and moves a failed one to m_held until it is queued
 * again. m_order and m_queued hold the same names, the first for order and the second for the
 * jobs. m_mutex guards this shared state, and m_changed wakes both the writer and callers waiting
 * for it.
 */
#include "TovikKit/session/BackgroundSaves.h"

#include <algorithm>
#include <future>

#include "AssistantCore/Log.h"

namespace tovik {

namespace {

// The leading control byte sets this name apart from ordinary entry names, as all jobs share one
// map. The hex escape ends at "s" only because that is no hex digit.
constexpr const char* kSettingsName = "\x01settings";

}  // namespace

// Only shelfGone sets placeGone, which reaches held() through m_failing.
BackgroundSaves::Failure BackgroundSaves::failure(const ConversationStoreError& error) {
  return {error.message, error.code == ConversationStoreError::Code::shelfGone};
}

BackgroundSaves::BackgroundSaves(std::shared_ptr<ConversationStore> conversations,
                                 std::shared_ptr<SettingsStore> settings, Options options)
    : m_conversations(std::move(conversations)),
      m_settings(std::move(settings)),
      m_options(std::move(options)),
      m_thread([this](std::stop_token stop) { run(stop); }) {}

BackgroundSaves::~BackgroundSaves() {
  {
    std::lock_guard lock(m_mutex);
    // Set under the mutex, so the writer can't miss it between testing its condition and going to
    // sleep.
    m_ending = true;
  }
  m_changed.notify_all();
  m_thread.join();
}

void BackgroundSaves::saveHistory(const std::string& id, std::vector<Message> history) {
  Job job;
  // The history stays in the job, where queuedHistory can find it, and comes back through `self`.
  // A captured pointer would dangle, since the job moves between containers.
  job.write = [store = m_conversations, id](const Job& self) -> std::optional<Failure> {
    if (auto saved = store->saveHistory(*self.history, id); !saved) return failure(saved.error());
    return std::nullopt;
  };
  job.history = std::move(history);
  job.what = Problem::What::history;
  queue(id, std::move(job));
}

void BackgroundSaves::saveAfterStored(const std::string& id, std::vector<Message> said) {
  Job job;
  job.write = [store = m_conversations, id, said = std::move(said),
               wait = m_options.storedPartWait](const Job&) -> std::optional<Failure> {
    // Read on a thread of its own, which a file that never answers keeps, not the writer.
    using Stored = std::optional<std::vector<Message>>;
    // Shared with the reading thread, which may still set the value after the writer has given up
    // and left.
    auto reading = std::make_shared<std::promise<Stored>>();
    std::future<Stored> read = reading->get_future();
    std::thread([store, id, reading] { reading->set_value(store->loadHistory(id)); }).detach();
    if (read.wait_for(wait) != std::future_status::ready) {
      log().error("saves: {} not written: its stored part did not come in time, and is left as it was", id);
      // Giving up counts as success, so the job is neither held nor tried again.
      return std::nullopt;
    }
    std::vector<Message> history = read.get().value_or(std::vector<Message>{});
    // With 3 stored messages and 2 said, 5 are saved; with none stored, the said ones are saved
    // alone.
    history.insert(history.end(), said.begin(), said.end());
    if (auto saved = store->saveHistory(history, id); !saved) return failure(saved.error());
    return std::nullopt;
  };
  job.what = Problem::What::history;
  queue(id, std::move(job));
}

void BackgroundSaves::saveCount(const std::string& id, int64_t count) {
  queue(id, Job{std::nullopt, Problem::What::other,
                [store = m_conversations, id, count](const Job&) -> std::optional<Failure> {
                  if (auto saved = store->saveCount(count, id); !saved) return failure(saved.error());
                  return std::nullopt;
                }});
}

BackgroundSaves::Job BackgroundSaves::settingsJob() const {
  // The job carries no settings of its own: writeHeld runs when the writer gets to it, so one
  // queued job can serve several changes.
  return Job{std::nullopt, Problem::What::settings, [settings = m_settings](const Job&) -> std::optional<Failure> {
               if (auto failed = settings->writeHeld()) return Failure{std::move(*failed)};
               return std::nullopt;
             }};
}

void BackgroundSaves::writeSettings() { queue(kSettingsName, settingsJob()); }

void BackgroundSaves::settingsRefused(std::string reason) { hold(kSettingsName, settingsJob(), std::move(reason)); }

void BackgroundSaves::refusedElsewhere(const std::string& name, std::function<std::optional<std::string>()> write,
                                       std::string reason) {
  hold(name, elsewhereJob(std::move(write)), std::move(reason));
}

void BackgroundSaves::hold(const std::string& name, Job job, std::string reason) {
  bool report = false;
  {
    std::lock_guard lock(m_mutex);
    // A write of it queued or under way already stands for the refused one.
    if (!m_queued.contains(name) && m_writing != name) m_held[name] = std::make_shared<const Job>(std::move(job));
    m_retryAt = std::chrono::steady_clock::now() + m_options.retryAfter;
    // Only the first failure of a name is reported; it stays in m_failing until a write of it
    // succeeds.
    report = !m_failing.contains(name);
    m_failing.try_emplace(name, false);
  }
  m_changed.notify_all();
  log().error("saves: {} refused by the disk, to be tried again: {}", name == kSettingsName ? "settings" : name, reason);
  if (report && m_options.onProblem) {
    const Problem::What what = name == kSettingsName ? Problem::What::settings : Problem::What::elsewhere;
    // Runs on the thread that called hold, after the lock is released, so the callback may use
    // this object. `reason` is moved here, after the log line has used it.
    m_options.onProblem(Problem{what, name == kSettingsName ? std::string() : name, std::move(reason), false, false});
  }
}

// Takes the place of a save of `id` that is still queued, so that save does not run at all.
void BackgroundSaves::remove(const std::string& id) {
  queue(id, Job{std::nullopt, Problem::What::other,
                [store = m_conversations, id](const Job&) -> std::optional<Failure> {
                  if (auto removed = store->remove(id); !removed) return failure(removed.error());
                  return std::nullopt;
                }});
}

BackgroundSaves::Job BackgroundSaves::elsewhereJob(std::function<std::optional<std::string>()> write) {
  return Job{std::nullopt, Problem::What::elsewhere, [write = std::move(write)](const Job&) -> std::optional<Failure> {
               if (auto failed = write()) return Failure{std::move(*failed)};
               return std::nullopt;
             }};
}

void BackgroundSaves::saveElsewhere(const std::string& name, std::function<std::optional<std::string>()> write) {
  queue(name, elsewhereJob(std::move(write)));
}

void BackgroundSaves::inTurn(std::function<void()> work) {
  std::string name;
  {
    std::lock_guard lock(m_mutex);
    // The counter gives each piece of work its own name, so a second one doesn't replace the
    // first. The lock must end before queue, which takes the same mutex.
    name = "\x02turn " + std::to_string(++m_turns);
  }
  queue(name, Job{std::nullopt, Problem::What::other,
                  [work = std::move(work)](const Job&) -> std::optional<Failure> {
                    work();
                    return std::nullopt;
                  }});
}

void BackgroundSaves::queue(const std::string& name, Job job) {
  {
    std::lock_guard lock(m_mutex);
    // A replaced job keeps its name's place: queueing A, B, then A again leaves the order A, B,
    // with the newer A.
    const auto [slot, added] = m_queued.insert_or_assign(name, std::move(job));
    if (added) m_order.push_back(name);
    // The newer write stands for the held one.
    m_held.erase(name);
  }
  m_changed.notify_all();
}

std::optional<std::vector<Message>> BackgroundSaves::queuedHistory(const std::string& id) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_queued.find(id);
  // Looks from newest to oldest. A queued job without a history, such as a removal, gives none
  // here rather than letting an older history show through.
  if (found != m_queued.end()) return found->second.history;
  // Taken by the writer but not on disk yet.
  if (m_writing == id && m_inFlight) return m_inFlight->history;
  if (const auto held = m_held.find(id); held != m_held.end()) return held->second->history;
  return std::nullopt;
}

void BackgroundSaves::forget(const std::string& id) {
  std::unique_lock lock(m_mutex);
  // Both containers must lose the name: run takes a name from m_order and relies on finding its
  // job in m_queued.
  if (m_queued.erase(id) > 0) std::erase(m_order, id);
  m_held.erase(id);
  m_changed.wait(lock, [&] { return m_writing != id; });
}

void BackgroundSaves::settle() {
  std::unique_lock lock(m_mutex);
  // A job leaves m_queued before it runs, so m_writing must be checked too. Held writes are not
  // waited for. Work running on the writer's thread must not call this, as it would wait for
  // itself.
  m_changed.wait(lock, [&] { return m_queued.empty() && !m_writing; });
}

bool BackgroundSaves::writeHeldNow() {
  std::unique_lock lock(m_mutex);
  for (auto& [name, job] : m_held) {
    // emplace leaves a newer job already queued under the name untouched.
    if (m_queued.emplace(name, *job).second) m_order.push_back(name);
  }
  m_held.clear();
  m_changed.notify_all();
  m_changed.wait(lock, [&] { return m_queued.empty() && !m_writing; });
  // Writes that failed again are back in m_held by now.
  return m_held.empty();
}

BackgroundSaves::Held BackgroundSaves::held() const {
  std::lock_guard lock(m_mutex);
  Held held;
  const auto mark = [&](const std::string& name, const Job& job) {
    if (job.what == Problem::What::elsewhere) {
      held.elsewhere.insert(name);
      return;
    }
    (job.what == Problem::What::settings ? held.settings : held.chats) = true;
    // Counts and removals are marked as chats too, as is whatever else is neither settings nor
    // elsewhere.
    if (job.what != Problem::What::settings) {
      if (const auto failing = m_failing.find(name); failing != m_failing.end() && failing->second)
        held.chatsPlaceGone = true;
    }
  };
  for (const auto& [name, job] : m_held) mark(name, *job);
  // One being tried again is held until it lands.
  for (const auto& [name, gone] : m_failing) {
    if (const auto queued = m_queued.find(name); queued != m_queued.end()) mark(name, queued->second);
    else if (m_writing == name && m_inFlight) mark(name, *m_inFlight);
  }
  return held;
}

void BackgroundSaves::run(std::stop_token) {
  std::unique_lock lock(m_mutex);
  bool lastTry = false;
  for (;;) {
    const auto ready = [&] {
      return m_ending || !m_order.empty() || (!m_held.empty() && std::chrono::steady_clock::now() >= m_retryAt);
    };
    if (m_held.empty()) m_changed.wait(lock, ready);
    else m_changed.wait_until(lock, m_retryAt, ready);
    // At the end, held writes go once without waiting for m_retryAt; lastTry then stops the pause
    // from being skipped again.
    if (m_order.empty() && !m_held.empty() && (std::chrono::steady_clock::now() >= m_retryAt || (m_ending && !lastTry))) {
      // Held writes go again, in name order; a newer write queued meanwhile already took their place.
      lastTry = m_ending;
      for (auto& [name, job] : m_held) {
        // m_order is empty here, and so is m_queued, so each insert succeeds and no name is listed
        // twice.
        m_queued.emplace(name, *job);
        m_order.push_back(name);
      }
      m_held.clear();
    }
    if (m_order.empty()) {
      if (m_ending) return;  // nothing left to write, or held writes already tried at the end
      continue;
    }
    std::string name = std::move(m_order.front());
    m_order.pop_front();
    // Shared, so readers can see the job while it runs and a failure can hold it without copying
    // its history. It leaves m_queued and becomes m_inFlight under one lock, so queuedHistory sees
    // no gap.
    auto job = std::make_shared<const Job>(std::move(m_queued.extract(name).mapped()));
    m_writing = name;
    m_inFlight = job;
    lock.unlock();
    const std::optional<Failure> failed = job->write(*job);
    Problem problem{job->what, name == kSettingsName ? std::string() : name, failed ? failed->reason : "", !failed,
                    failed && failed->placeGone};
    if (failed) {
      log().error("saves: {} not written, {}: {}", name == kSettingsName ? "settings" : name,
                  lastTry ? "lost as the program ends" : "to be tried again", failed->reason);
    }
    lock.lock();
    bool report = false;
    if (failed) {
      // A newer job queued during the write makes the failed one out of date. The retry time is
      // shared, so each failure moves it for all held writes.
      if (!m_queued.contains(name)) m_held[name] = job;
      m_retryAt = std::chrono::steady_clock::now() + m_options.retryAfter;
      report = !m_failing.contains(name);
      m_failing[name] = failed->placeGone;
    } else {
      // Success is reported only after a reported failure: fail, fail, succeed gives two reports,
      // the first failure and the success.
      report = m_failing.erase(name) > 0;
    }
    m_writing.reset();
    m_inFlight.reset();
    m_changed.notify_all();
    if (report && m_options.onProblem) {
      // Unlocked so the callback can queue more work. Waiters were already notified, so settle may
      // return before the callback has run.
      lock.unlock();
      m_options.onProblem(problem);
      lock.lock();
    }
  }
}

}  // namespace tovik
