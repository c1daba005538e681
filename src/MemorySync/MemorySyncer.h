#pragma once
// MemorySyncer: keeps the memory folder (the vault) in step with the account's copy through a
// MemoryRemote. It owns the sync state and its file "agreed.json", which records object by
// object which version of the account's copy the folder last agreed with, and it runs at most
// one pass at a time: a pass asked for while one runs joins it and gets its outcome.
//
// Thread-safe. A pass runs on the thread of the caller that started it; state is touched only
// by the running pass. stop() ends a running pass at its next object, waits for it and refuses
// later ones, so a folder can be replaced safely afterwards.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "MemoryKit/MemoryError.h"
#include "MemoryKit/MemoryVault.h"
#include "MemorySync/DeletionLog.h"
#include "MemorySync/MemoryRemote.h"

namespace tovik {

class MemorySyncer {
 public:
  struct Report {
    int64_t received = 0;
    int64_t sent = 0;
    int64_t removedHere = 0;
    int64_t removedThere = 0;
    int64_t copies = 0;
    std::vector<std::string> refused;
    bool full = false;

    // The pass changed the local memory (the memory's index then needs a refresh).
    bool changedHere() const { return received > 0 || removedHere > 0 || copies > 0; }
    bool operator==(const Report&) const = default;
  };

  struct Problem {
    enum class Kind { tooManyDeletions, remote, differentMemory, folderEmptied, memory, stopped };
    Kind kind = Kind::remote;
    int64_t count = 0;       // tooManyDeletions
    RemoteProblem remote{};  // remote
    MemoryError memory{};    // memory: a failure of the folder
    // The pass had already changed the local folder when it failed, so the memory's index
    // needs a refresh all the same. Not part of equality.
    bool changedHere = false;
    friend bool operator==(const Problem& a, const Problem& b) {
      return a.kind == b.kind && a.count == b.count && a.remote == b.remote && a.memory == b.memory;
    }
  };

  struct Agreed {
    std::string version;
    double stamp = 0;  // whole milliseconds since 1970; -1 marks an upload still owed
    bool operator==(const Agreed&) const = default;
  };

  struct State {
    std::optional<std::string> account;
    std::optional<std::string> token;
    std::map<std::string, Agreed> agreed;
    bool operator==(const State&) const = default;
  };

  using Progress = std::function<void(int64_t done, int64_t total)>;

  // Reads nothing: the first pass loads the state file (a missing or damaged one gives an
  // empty state).
  MemorySyncer(MemoryVault vault, std::shared_ptr<MemoryRemote> remote, std::filesystem::path stateFile,
               std::shared_ptr<DeletionLog> deletions);

  // Told, on the pass's thread, how many of the account's changes were brought here so far.
  void reportProgress(Progress progress);
  // Told, on the pass's thread, how many of this computer's changes were sent so far; the
  // last report of a pass has done equal to total.
  void reportSending(Progress progress);
  // Runs one pass, or joins the one under way and returns its outcome.
  [[nodiscard]] std::expected<Report, Problem> pass(bool restoring, bool allowingDeletions);
  // Ends a running pass before its next object, cancelling the remote's request in flight, and
  // waits for it; that pass and later ones fail with Problem::stopped.
  void stop();
  // As stop(), but returns at once; ended() tells when the pass has ended.
  void requestStop();
  // Whether no pass runs; waits for a running one at most until `limit` or `stop`.
  bool ended(std::stop_token stop, std::chrono::milliseconds limit);

  // The state as last saved or changed (for tests); before the first pass, read from the file.
  State state() const;
  // Whole milliseconds of a date, halves away from zero.
  static double milliseconds(MemoryDate date);
  static std::string sha256(std::string_view bytes);
  // The sync walk order: "file-" names first, each group ascending.
  static bool nameOrder(const std::string& a, const std::string& b);

 private:
  using Step = std::expected<void, Problem>;

  Step run(Report& report, bool restoring, bool allowingDeletions);
  Step work(Report& report, bool restoring, bool allowingDeletions);
  Step agreeWhichMemory();
  // True when placed; false when refused. Fails only when fetching fails.
  std::expected<bool, Problem> bring(const std::string& name, Report& report);
  Step settle(const std::string& name, Report& report);
  void save();
  void progress(int64_t done, int64_t total);
  void sending(int64_t done, int64_t total);
  bool unchangedSinceAgreed(const std::string& name, MemoryDate stamp) const;

  const MemoryVault m_vault;
  const std::shared_ptr<MemoryRemote> m_remote;
  const std::filesystem::path m_stateFile;
  const std::shared_ptr<DeletionLog> m_deletions;

  // Read by the running pass between objects.
  std::atomic<bool> m_stopping = false;
  // Ends the remote's request in flight when the pass is stopped.
  std::stop_source m_cancel;

  std::mutex m_mutex;
  std::condition_variable_any m_passEnded;
  // Guarded by m_mutex:
  bool m_running = false;
  bool m_stopped = false;
  uint64_t m_passes = 0;  // passes ended so far
  std::optional<std::expected<Report, Problem>> m_lastOutcome;
  Progress m_progress;
  Progress m_sending;
  State m_published;  // copy of m_state after each pass

  // Touched only by the running pass.
  State m_state;
  bool m_loaded = false;
};

}  // namespace tovik
