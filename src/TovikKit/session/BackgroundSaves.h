#pragma once
// BackgroundSaves: the session's writes to disk (a chat's history, its size count, the held
// settings record) made on one thread of its own, so a send or a keystroke never waits on
// sealing or an fsync. Writes run in the order they were first queued; a write queued under a
// name whose earlier write has not started yet replaces it (only the newest state matters), so
// the last state queued is always the one left on disk.
//
// A write that fails is logged, held (a reader still sees its history) and tried again after
// a pause, until it succeeds or a newer write under its name replaces it; `onProblem` hears of
// the failure and of the success that ends it.
//
// Thread-safe. The destructor runs every write still queued, and tries each held one once
// more, before it returns: quitting right after a change keeps it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AssistantCore/Message.h"
#include "Storage/ConversationStore.h"
#include "Storage/SettingsStore.h"

namespace tovik {

// What a failed background write or its later success reports.
struct SaveProblem {
  // elsewhere: a store outside the session's (the change journal) written through these saves.
  enum class What { history, settings, other, elsewhere };
  What what = What::other;
  // The chat id for a history; the entry's name for other writes.
  std::string name;
  // Why, in the storage's own words (for the log).
  std::string reason;
  // True once a write of it succeeded after failing.
  bool solved = false;
  // The chat's place is no longer where it was (the memory's folder moved or deleted), rather
  // than refused by the disk.
  bool placeGone = false;
};

struct BackgroundSavesOptions {
  // The pause before a failed write is tried again.
  std::chrono::milliseconds retryAfter{5000};
  // Runs on the writer's thread, without a lock held.
  std::function<void(const SaveProblem&)> onProblem;
  // How long a save after the stored part waits for that part to be read; past it the stored
  // part is left as it is, and what was said is lost rather than written over it.
  std::chrono::milliseconds storedPartWait{2000};
};

class BackgroundSaves {
 public:
  using Problem = SaveProblem;
  using Options = BackgroundSavesOptions;

  // Requires: `conversations` and `settings` are not null.
  BackgroundSaves(std::shared_ptr<ConversationStore> conversations, std::shared_ptr<SettingsStore> settings,
                  Options options = {});
  ~BackgroundSaves();
  BackgroundSaves(const BackgroundSaves&) = delete;
  BackgroundSaves& operator=(const BackgroundSaves&) = delete;

  // Queues the history of the chat `id`; failures are ignored, as they were when saving waited.
  void saveHistory(const std::string& id, std::vector<Message> history);
  // Queues `said` to be saved after the history stored for `id`, which the writer reads, waiting
  // for it at most `storedPartWait` (it is made at quit, which must not wait on a file).
  void saveAfterStored(const std::string& id, std::vector<Message> said);
  // Queues a whole number stored under the entry `id`.
  void saveCount(const std::string& id, int64_t count);
  // Queues writing what the settings store holds unwritten.
  void writeSettings();
  // Queues removing the entry `id`, in turn with the writes.
  void remove(const std::string& id);
  // Queues a write of a store outside the session's under `name`, held and tried again as the
  // session's own are: `write` writes the store as it stands then, and gives why it failed.
  void saveElsewhere(const std::string& name, std::function<std::optional<std::string>()> write);
  // A write the disk refused outside these saves, handed to them: told through onProblem as a
  // failure of its own (once, as theirs are), held, and tried again after the pause, as if it had
  // failed here. `write` is as for saveElsewhere; settingsRefused holds the settings' write.
  void refusedElsewhere(const std::string& name, std::function<std::optional<std::string>()> write,
                        std::string reason);
  void settingsRefused(std::string reason);
  // Queues `work` to run on the writer's thread in turn: after every write queued before it.
  void inTurn(std::function<void()> work);

  // The history queued (or held after a failure) for `id` and not written yet, so a reader
  // never sees an older one.
  std::optional<std::vector<Message>> queuedHistory(const std::string& id) const;
  // Drops the write queued under `id` and waits for one of it under way: after this an entry
  // removed stays removed.
  void forget(const std::string& id);
  // Waits until every write queued before the call has run.
  void settle();
  // Tries every held write now and waits for it: true when nothing is left unwritten.
  bool writeHeldNow();
  // What the held writes are of: chats (histories and their counts), settings, or both; a held
  // write being tried again counts until it lands.
  struct Held {
    bool chats = false;
    bool settings = false;
    // Chats held because their place is gone rather than refused by the disk.
    bool chatsPlaceGone = false;
    // The names of the stores elsewhere held (saveElsewhere).
    std::set<std::string> elsewhere;
  };
  [[nodiscard]] Held held() const;

 private:
  // Why a write failed.
  struct Failure {
    std::string reason;
    bool placeGone = false;
  };
  static Failure failure(const ConversationStoreError& error);
  struct Job {
    std::optional<std::vector<Message>> history;
    Problem::What what = Problem::What::other;
    // Gives why it failed; none once written.
    std::function<std::optional<Failure>(const Job&)> write;
  };
  void queue(const std::string& name, Job job);
  void hold(const std::string& name, Job job, std::string reason);
  static Job elsewhereJob(std::function<std::optional<std::string>()> write);
  Job settingsJob() const;
  void run(std::stop_token stop);

  const std::shared_ptr<ConversationStore> m_conversations;
  const std::shared_ptr<SettingsStore> m_settings;
  const Options m_options;

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  // Guarded by m_mutex:
  std::deque<std::string> m_order;
  std::map<std::string, Job> m_queued;
  std::optional<std::string> m_writing;
  // The job under way (named by m_writing); only read while it runs.
  std::shared_ptr<const Job> m_inFlight;
  // Writes that failed, by name, waiting for m_retryAt.
  std::map<std::string, std::shared_ptr<const Job>> m_held;
  std::chrono::steady_clock::time_point m_retryAt;
  // Names whose last write failed and was reported, and whether their place was gone.
  std::map<std::string, bool> m_failing;
  bool m_ending = false;
  uint64_t m_turns = 0;

  std::jthread m_thread;  // last: started once the members above exist
};

}  // namespace tovik
