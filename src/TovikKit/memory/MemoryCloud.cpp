/*
 * Runs the sync engine in passes off the main thread and turns each outcome into the one state the
 * window shows. tick() asks sync() for a pass, the pass refreshes the index if the folder changed,
 * finish() takes the outcome in on the main thread, and the done callback then sets the delay
 * before the next tick. State, progress and generation number belong to the main thread; the count
 * of passes under way sits in Running behind a mutex, held by shared_ptr so that it outlives the
 * cloud.
 */
#include "TovikKit/memory/MemoryCloud.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QTimeZone>
#include <QTimer>
#include <algorithm>
#include <thread>

#include "TovikKit/session/AppPost.h"

namespace tovik {

namespace {

MemoryCloud::State waiting(std::string words) {
  return {MemoryCloud::State::Kind::waiting, {}, std::move(words), MemoryCloud::Stop::unavailable, 0};
}
MemoryCloud::State stopped(MemoryCloud::Stop stop, std::string words, int64_t count = 0) {
  return {MemoryCloud::State::Kind::stopped, {}, std::move(words), stop, count};
}

// Fills just the hooks that are called without a check. earlier, timeZone, changed and settled may
// stay empty, and each is tested before its call.
void fillDefaults(MemoryCloud::Hooks& hooks) {
  if (!hooks.now) hooks.now = [] { return std::chrono::system_clock::now(); };
  if (!hooks.offMain) hooks.offMain = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
  if (!hooks.onMain) {
    hooks.onMain = [](std::function<void()> step) {
      appPost(std::move(step));
    };
  }
  if (!hooks.after) {
    hooks.after = [](std::chrono::milliseconds delay, std::function<void()> step) {
      appPostAfter(delay, std::move(step));
    };
  }
}

}  // namespace

std::shared_ptr<MemoryCloud> MemoryCloud::make(std::shared_ptr<Memories> memories, std::shared_ptr<MemoryRemote> remote,
                                               const std::filesystem::path& folder, Hooks hooks) {
  // Must come before onMain is copied below, or the progress steps would hold an empty function.
  fillDefaults(hooks);
  auto log = std::make_shared<DeletionLog>(folder / "deleted.json");
  memories->tellDeletions([log](const std::vector<std::string>& names) { log->add(names); });
  auto syncer = std::make_shared<MemorySyncer>(memories->vault(), std::move(remote), folder / agreementFile, log);
  std::shared_ptr<MemoryCloud> cloud(new MemoryCloud(std::move(memories), syncer, std::move(hooks)));
  // The cloud owns the syncer and the syncer keeps these callbacks, so a strong pointer in them
  // would be a cycle and neither would be freed.
  std::weak_ptr<MemoryCloud> weak = cloud;
  const auto onMain = cloud->m_hooks.onMain;
  syncer->reportProgress([weak, onMain](int64_t done, int64_t total) {
    onMain([weak, done, total] {
      const auto self = weak.lock();
      if (!self) return;
      // Progress is kept only while it is partial: 3 of 12 stays and fetched() gives 0.25, while
      // 12 of 12 or a total of 0 clears it and fetched() gives none.
      self->m_fetching = total < 1 || done >= total ? std::nullopt : std::optional(Fetching{done, total});
      if (self->onChange) self->onChange();
    });
  });
  syncer->reportSending([weak, onMain](int64_t done, int64_t total) {
    onMain([weak, done, total] {
      const auto self = weak.lock();
      if (!self) return;
      self->m_sending = total < 1 || done >= total ? std::nullopt : std::optional(Fetching{done, total});
      if (self->onChange) self->onChange();
    });
  });
  return cloud;
}

std::optional<double> MemoryCloud::sent() const {
  if (!m_sending || m_sending->total < 1) return std::nullopt;
  return std::min(1.0, static_cast<double>(m_sending->done) / static_cast<double>(m_sending->total));
}

std::optional<double> MemoryCloud::fetched() const {
  if (!m_fetching || m_fetching->total < 1) return std::nullopt;
  return std::min(1.0, static_cast<double>(m_fetching->done) / static_cast<double>(m_fetching->total));
}

std::string MemoryCloud::words() const {
  switch (m_state.kind) {
    case State::Kind::upToDate: {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(m_state.at.time_since_epoch()).count();
      QDateTime when = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
      if (m_hooks.timeZone) {
        const QTimeZone zone(QByteArray::fromStdString(m_hooks.timeZone()));
        if (zone.isValid()) when = when.toTimeZone(zone);
      }
      return "Up to date · " + QLocale().toString(when.time(), QLocale::ShortFormat).toStdString();
    }
    case State::Kind::waiting:
    case State::Kind::stopped: return m_state.words;
    case State::Kind::starting: return "Starting…";
    case State::Kind::working: return "Checking…";
  }
  return {};
}

// A new generation number retires a loop already running: when start() is called twice, the
// delayed tick of loop 1 finds m_generation at 2 and returns.
void MemoryCloud::start(std::chrono::milliseconds every) {
  const int generation = ++m_generation;
  tick(generation, every);
}

void MemoryCloud::tick(int generation, std::chrono::milliseconds every) {
  if (generation != m_generation) return;
  std::weak_ptr<MemoryCloud> weak = weak_from_this();
  // The delay is set from the done callback, so the gap counts from the end of a pass: with 30
  // seconds and a pass of 12, passes begin 42 seconds apart. A pass that sync() turns away calls
  // done too, which keeps the loop asking.
  sync(false, false, [weak, generation, every, after = m_hooks.after] {
    after(every, [weak, generation, every] {
      if (const auto self = weak.lock()) self->tick(generation, every);
    });
  });
}

void MemoryCloud::stop() {
  ++m_generation;
  // Not set back anywhere, so a cloud is not used again after stop(): sync() turns each pass away
  // and finish() drops an outcome still on its way.
  m_stopped = true;
  m_memories->tellDeletions(nullptr);
  // The window never waits for the pass: whoever replaces the folders waits for quiet() on a
  // thread of their own.
  m_syncer->requestStop();
  // The syncer was asked to stop above; this token ends the wait for earlier syncs and the index
  // refresh, which run outside its pass.
  m_running->stop.request_stop();
}

MemoryCloud::Quiet MemoryCloud::quiet() const {
  return [running = m_running, syncer = m_syncer](std::stop_token stop, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(running->mutex);
    if (!running->idle.wait_until(lock, stop, until, [&] { return running->passes == 0; })) return false;
    // Let go before the second wait, or sync() on the main thread could block on this mutex for as
    // long as that wait lasts.
    lock.unlock();
    // A pass run by someone else (a test, the bring-back page) ends too.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // Both waits share one limit: of 2000 ms, a first wait of 1500 leaves 500 here. Past the
    // deadline the rest is 0, not negative.
    return syncer->ended(stop, std::max(left, std::chrono::milliseconds(0)));
  };
}

void MemoryCloud::sync(bool restoring, bool allowingDeletions, std::function<void()> done) {
  // These three stops need the user's answer, so only a pass with restoring or allowingDeletions
  // gets through them. unavailable and full do not block: plain passes go on and can clear them.
  const bool blocked = m_state.kind == State::Kind::stopped &&
                       (m_state.stop == Stop::manyDeletions || m_state.stop == Stop::differentMemory ||
                        m_state.stop == Stop::folderEmptied);
  if (m_stopped || (blocked && !restoring && !allowingDeletions)) {
    if (done) done();
    return;
  }
  setState({State::Kind::working, {}, {}, Stop::unavailable, 0});
  std::weak_ptr<MemoryCloud> weak = weak_from_this();
  {
    std::lock_guard lock(m_running->mutex);
    // Counted before the job is handed over; counted inside it, quiet() could see 0 between the
    // two and report the folders free.
    ++m_running->passes;
  }
  // Counted down when the job is gone, run or not (a runner may drop it at quit); last, so once
  // quiet, the outcome is already on its way to the main thread.
  std::shared_ptr<void> counted(nullptr, [running = m_running](void*) {
    {
      // Runs although the pointer held is null: a shared_ptr calls its deleter when the last owner
      // goes. Copies of the job share that one count, so it goes down once.
      std::lock_guard lock(running->mutex);
      --running->passes;
    }
    running->idle.notify_all();
  });
  m_hooks.offMain([weak, syncer = m_syncer, memories = m_memories, running = m_running, earlier = m_hooks.earlier,
                   restoring, allowingDeletions, onMain = m_hooks.onMain, done = std::move(done),
                   counted = std::move(counted)]() mutable {
    const std::stop_token stop = running->stop.get_token();
    // Stands when the earlier syncs do not end in time and the pass is skipped; finish() then
    // shows it as waiting.
    std::expected<MemorySyncer::Report, MemorySyncer::Problem> outcome =
        std::unexpected(MemorySyncer::Problem{MemorySyncer::Problem::Kind::stopped});
    // A sync stopped just before may still be writing into the same folders.
    if (!earlier || earlier(stop, earlierLimit)) outcome = syncer->pass(restoring, allowingDeletions);
    // The index catches up here, off the main thread and in batches, so the window's reads get
    // in: a pass may bring thousands of items. A pass that failed after changing the folder
    // leaves the index to refresh all the same.
    if (outcome ? outcome->changedHere() : outcome.error().changedHere) {
      Memories::Refreshing refreshing;
      refreshing.stop = stop;
      (void)memories->refresh(refreshing);
      // A folder that looks emptied is not enough to forget items: this pass must itself have
      // removed some, and no stop may have been asked for.
      if (!stop.stop_requested() && outcome && outcome->removedHere > 0 && memories->folderLooksEmptied()) {
        (void)memories->forgetWhatIsGone();
      }
    }
    // finish() goes first so that done sees the new state. done runs even when the cloud is gone,
    // so a caller waiting on it is not left hanging.
    onMain([weak, outcome = std::move(outcome), done = std::move(done)] {
      if (const auto self = weak.lock()) self->finish(outcome);
      if (done) done();
    });
    counted.reset();
  });
}

void MemoryCloud::finish(const std::expected<MemorySyncer::Report, MemorySyncer::Problem>& outcome) {
  if (m_stopped) return;
  if (!outcome) {
    if (outcome.error().changedHere && m_hooks.changed) m_hooks.changed();
    setState(state(outcome.error()));
    return;
  }
  const MemorySyncer::Report& report = *outcome;
  if (report.changedHere() && m_hooks.changed) m_hooks.changed();
  // An empty report leaves the last one with content in place, and the same report twice is not
  // told again.
  if (report != MemorySyncer::Report{} && report != m_last) {
    m_last = report;
    if (onChange) onChange();
  }
  if (m_hooks.settled) m_hooks.settled();
  if (report.full) {
    setState(stopped(Stop::full, "Your account is full. What is new here is not being sent; what is new elsewhere still arrives."));
  } else if (!report.refused.empty()) {
    setState(waiting("Some of your memory arrived damaged and was not kept. It is asked for again."));
  } else {
    setState({State::Kind::upToDate, m_hooks.now(), {}, Stop::unavailable, 0});
  }
}

void MemoryCloud::setState(State state) {
  if (state == m_state) return;
  m_state = std::move(state);
  if (onChange) onChange();
}

MemoryCloud::State MemoryCloud::state(const MemorySyncer::Problem& problem) {
  using Kind = MemorySyncer::Problem::Kind;
  switch (problem.kind) {
    case Kind::tooManyDeletions:
      return stopped(Stop::manyDeletions,
                     std::to_string(problem.count) + " things were deleted on another device. Nothing has been removed here.",
                     problem.count);
    case Kind::differentMemory:
      return stopped(Stop::differentMemory,
                     "Your account holds a different memory from the one on this device. Nothing was sent and nothing "
                     "was changed.");
    case Kind::folderEmptied:
      return stopped(Stop::folderEmptied,
                     "The memory on this device is empty where there was one. It can be brought back from your account.");
    case Kind::remote:
      switch (problem.remote.kind) {
        case RemoteProblem::Kind::unavailable: return stopped(Stop::unavailable, problem.remote.text);
        case RemoteProblem::Kind::slowDown: return waiting("Tovik's server asked to wait a little.");
        case RemoteProblem::Kind::offline: return waiting("Waiting for a connection.");
        case RemoteProblem::Kind::full: return stopped(Stop::full, "Your account is full.");
        default: return waiting("Tovik's server could not be reached just now.");
      }
    case Kind::memory:
    case Kind::stopped: break;
  }
  return waiting("Your memory could not be kept in step just now.");
}

// With no state yet, 4 seconds is going and 5 is stopped; waiting is going at 19 seconds and
// stopped at 20, with the state's own words. starting and working have no limit and stay going.
MemoryCloud::Bringing MemoryCloud::bringing(const std::optional<State>& state, std::chrono::milliseconds waited) {
  using std::chrono::seconds;
  if (!state) {
    return waited < seconds(5) ? Bringing{Bringing::Kind::going, {}}
                               : Bringing{Bringing::Kind::stopped, "Sync did not start. Try again from Settings."};
  }
  switch (state->kind) {
    case State::Kind::upToDate: return {Bringing::Kind::done, {}};
    case State::Kind::waiting:
      return waited < seconds(20) ? Bringing{Bringing::Kind::going, {}} : Bringing{Bringing::Kind::stopped, state->words};
    case State::Kind::stopped: return {Bringing::Kind::stopped, state->words};
    default: return {Bringing::Kind::going, {}};
  }
}

}  // namespace tovik
