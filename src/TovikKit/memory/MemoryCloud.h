#pragma once
// MemoryCloud: the app's front of memory sync for one open memory and one sync folder. It
// runs a pass every 30 seconds or on demand, turns each outcome into one state with a
// sentence for the user, refreshes the memory's index (on the pass's thread, in batches that let
// the window's reads in) after a pass that changed the folder, and logs the memory's deletions
// for the sync. Stopping never waits: quiet() tells, on any thread, when the work has ended.
//
// Main thread only. A pass runs off the main thread (`offMain`) and its outcome is handed
// back (`onMain`); the loop waits through `after`. The defaults use a worker thread, queued
// calls and a QTimer; tests may run them inline on a fake clock.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "MemoryKit/Memories.h"
#include "MemorySync/MemorySyncer.h"

namespace tovik {

class MemoryCloud : public std::enable_shared_from_this<MemoryCloud> {
 public:
  enum class Stop { manyDeletions, unavailable, differentMemory, folderEmptied, full };
  struct State {
    enum class Kind { upToDate, waiting, stopped, starting, working };
    Kind kind = Kind::starting;
    std::chrono::system_clock::time_point at{};  // upToDate
    std::string words;                           // waiting, stopped
    Stop stop = Stop::unavailable;               // stopped
    int64_t count = 0;                           // stopped for manyDeletions
    bool operator==(const State&) const = default;
  };
  struct Bringing {
    enum class Kind { stopped, going, done };
    Kind kind = Kind::going;
    std::string words;
    bool operator==(const Bringing&) const = default;
  };
  struct Fetching {
    int64_t done = 0;
    int64_t total = 0;
  };

  // Waits, on any thread, until the work has ended, at most `limit` or until `stop`; true when
  // nothing runs any more.
  using Quiet = std::function<bool(std::stop_token stop, std::chrono::milliseconds limit)>;

  struct Hooks {
    // The work of syncs stopped before this one, over the same folders: each pass waits for it.
    Quiet earlier;
    std::function<std::chrono::system_clock::time_point()> now;
    std::function<std::string()> timeZone;
    std::function<void()> changed;  // the memory changed: raise the revision, take in shared turns
    std::function<void()> settled;  // a pass ended: share the roster
    // Runs work off the main thread / hands a step back to it / runs a step after a delay.
    std::function<void(std::function<void()>)> offMain;
    std::function<void(std::function<void()>)> onMain;
    std::function<void(std::chrono::milliseconds, std::function<void()>)> after;
  };

  static constexpr std::chrono::seconds interval{30};
  // The sync state file of the agreement, in the sync folder.
  static constexpr const char* agreementFile = "agreed.json";

  // Makes the deletion log and the sync engine over the sync folder; writes nothing.
  static std::shared_ptr<MemoryCloud> make(std::shared_ptr<Memories> memories, std::shared_ptr<MemoryRemote> remote,
                                           const std::filesystem::path& folder, Hooks hooks);

  const State& state() const { return m_state; }
  const std::optional<MemorySyncer::Report>& last() const { return m_last; }
  // The share of the account's changes brought here in the running pass; none when not known.
  std::optional<double> fetched() const;
  // The share of this computer's changes sent in the running pass; none while none are sent.
  std::optional<double> sent() const;
  std::string words() const;
  std::function<void()> onChange;  // told when state, last or the fetch progress changes

  // Starts the loop: a pass now, then one `every` after each pass ends.
  void start(std::chrono::milliseconds every = interval);
  // Ends the loop and the logging of deletions, and asks a running pass to end at its next object
  // (its request in flight is cancelled) and a running index refresh at its next batch; returns
  // at once. The memory and sync folders may be replaced once quiet() says so. Nothing of that
  // pass is taken in afterwards; later passes do nothing.
  void stop();
  // Waits for the pass and refresh under way; outlives this object.
  Quiet quiet() const;
  // How long a pass waits for the syncs stopped before it.
  static constexpr std::chrono::minutes earlierLimit{2};
  // One pass; a stop that needs the user blocks plain passes.
  void sync(bool restoring, bool allowingDeletions, std::function<void()> done = nullptr);

  static State state(const MemorySyncer::Problem& problem);
  static Bringing bringing(const std::optional<State>& state, std::chrono::milliseconds waited);

 private:
  MemoryCloud(std::shared_ptr<Memories> memories, std::shared_ptr<MemorySyncer> syncer, Hooks hooks)
      : m_memories(std::move(memories)), m_syncer(std::move(syncer)), m_hooks(std::move(hooks)) {}
  void tick(int generation, std::chrono::milliseconds every);
  void finish(const std::expected<MemorySyncer::Report, MemorySyncer::Problem>& outcome);
  void setState(State state);

  std::shared_ptr<Memories> m_memories;
  std::shared_ptr<MemorySyncer> m_syncer;
  Hooks m_hooks;
  State m_state;
  std::optional<MemorySyncer::Report> m_last;
  std::optional<Fetching> m_fetching;
  std::optional<Fetching> m_sending;
  int m_generation = 0;
  bool m_stopped = false;
  // The passes with their index refresh, counted from when they are asked for until their
  // thread is done with the folders.
  struct Running {
    std::mutex mutex;
    std::condition_variable_any idle;
    int passes = 0;  // guarded by mutex
    std::stop_source stop;
  };
  const std::shared_ptr<Running> m_running = std::make_shared<Running>();
};

}  // namespace tovik
