#pragma once
// MemoryOpening: opens the user's memory for the Session, or records why it could not, and
// runs the chain that follows every open: the chat place follows the open vault, the
// session's memoryRevision is raised, the memory tools are told, the sync is started or
// stopped, and, when open, assistants' notes move into memory, the copy of the day is made
// and a settle with the account starts.
//
// Every operation (open, move, restore, join) asks on the main thread and does its slow part
// (the keyring, files, the vault and its index) through `offMain`, after the sync it stopped has
// ended; the outcome comes back to the main thread, and operations run one at a time in the
// order asked. With no `offMain` they run on the calling thread.
//
// The shell makes one after the Session, sets the place, the keeper of copies, the chat place
// and the hooks, then calls openMemory(). Main thread only.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <vector>

#include "MemoryDoor/ChatPlace.h"
#include "MemoryDoor/MemoryAccess.h"
#include "TovikKit/memory/MemoryBackups.h"

namespace tovik {

class ChatRun;
class Session;

class MemoryOpening {
 public:
  struct Place {
    std::filesystem::path folder;  // the default memory folder
    std::filesystem::path index;   // the word index; stays here when the memory moves
  };

  explicit MemoryOpening(Session& session) : m_session(session) {}
  ~MemoryOpening() { stop(); }
  // Quitting: a join still carrying items stops at the next one, leaving its record for the
  // next start, which undoes it.
  void stop() { m_stop.request_stop(); }

  std::optional<Place> place;
  std::optional<MemoryBackups> backups;
  std::shared_ptr<ChatPlace> chatPlace;
  // The data home's conversations folder from before the memory held the chats.
  std::optional<std::filesystem::path> oldConversations;
  // Called after every open with whether the memory is open now (the shell hands the open
  // memory, or none, to the memory tools here).
  std::function<void(bool)> onMemoryOpened;
  // Told when the problem changes.
  std::function<void()> onProblemChange;
  // Runs a job on a thread other than the main one.
  using OffMain = std::function<void(std::function<void()> job)>;
  // Where the slow work goes (the operations, the copy of the day); none: on the calling thread.
  OffMain offMain;

  using Outcome = std::expected<void, MemoryAccess::Problem>;
  using Done = std::function<void(Outcome)>;
  // Waits, on any thread, until work has ended, at most `limit` or until `stop`; true when none
  // runs any more.
  using Settled = std::function<bool(std::stop_token stop, std::chrono::milliseconds limit)>;
  // How long an operation waits for the sync it stopped.
  static constexpr std::chrono::seconds syncStopLimit{60};

  // Why the memory is closed when the disk refused to write it: said in place of the words of
  // the problem, and the memory is opened again after `diskRetryAfter` until there is room.
  static constexpr const char* diskFullText =
      "Your memory couldn't be opened or made: the disk is full. Free some space on the disk; the memory opens "
      "by itself once there is room.";
  static bool diskFull(const MemoryAccess::Problem& problem);
  // As diskFull, for a disk that takes no writes at all: said as such, and opened again the same
  // way once it is writable.
  static constexpr const char* readOnlyText =
      "Your memory couldn't be opened or made: the disk is read-only. Make it writable again; the memory opens "
      "by itself once it is.";
  static bool diskReadOnly(const MemoryAccess::Problem& problem);
  // Full or read-only: the disk refused the memory's writes, and opening is tried again.
  static bool diskRefused(const MemoryAccess::Problem& problem) { return diskFull(problem) || diskReadOnly(problem); }
  // Something that is no file lies where the index goes, and it could not be set aside (the
  // folder may be read-only): trying again cannot help until the user moves it.
  static bool indexInTheWay(const MemoryAccess::Problem& problem);
  // Chats were said in while the disk (full or read-only) kept the memory closed: they are lost if
  // the program ends now.
  bool holdsUnkeptChats() const;
  // The pause before a memory the disk refused is opened again; zero: never.
  std::chrono::milliseconds diskRetryAfter{5000};

  // The memory folder in use: the settings' folder when set, else the place's; none when neither.
  std::optional<std::filesystem::path> memoryFolder() const;
  const std::optional<MemoryAccess::Problem>& problem() const { return m_problem; }

  // An operation has been asked for and its outcome is not back yet.
  bool busy() const { return m_pending > 0; }

  // Opens the memory; never fails to its caller: the outcome is the session's memory and
  // problem(), applied when it is back unless another operation or a close came after it (then
  // it is dropped). Until then the session keeps what it had. `done` follows, unless this
  // object is gone. Requires, with `offMain`: a running Qt application.
  void openMemory(std::optional<std::string> recoveryCode = std::nullopt, bool startingAnew = false,
                  std::function<void()> done = {});
  void openMemoryOffMain() { openMemory(); }
  // Starts an empty memory with the stored key for the account to fill: the sync's state and the
  // index are forgotten once the sync stopped, then the memory is opened anew.
  void openEmptyForAccount(std::function<void()> done = {});
  // Closes the memory and its sync, so nothing writes into the memory's files once settled()
  // says so (a factory reset erases them).
  void close();
  // Waits until no work runs off the main thread any more (an operation, the copy of the day,
  // the sync stopped by close()). Outlives this object (a reset's worker holds it).
  Settled settled() const;
  static constexpr const char* memoryFolderName = "Tovik Memory";
  // The subfolder of `chosen` that holds a memory (under the current or an earlier name),
  // else its "Tovik Memory" subfolder.
  static std::filesystem::path memoryFolder(const std::filesystem::path& chosen);
  // Keeps the memory in a folder the user chose: the memory already there, else a whole copy
  // of the memory in use (the original stays untouched; the sync stops while it is made, and a
  // copy cut short leaves nothing), then opens it there and records the place. Errors: a
  // problem; on any failure the open memory and settings stay as they were.
  // A copy cut short on quitting leaves nothing; one made whole is the memory in use from the
  // next start on, however soon the program ends after it.
  void keepMemory(const std::filesystem::path& chosen, std::optional<std::string> recoveryCode, Done done);
  static constexpr const char* couldNotCopy = "The memory could not be copied to that folder.";
  // Said when the chosen folder's disk has no room for the copy: what it takes, and what is
  // free there when the disk tells (a quota may leave it unsaid).
  static std::string noRoomText(std::uintmax_t needed, std::optional<std::uintmax_t> available);
  // The steps of a move off the main thread: before each file it copies, and once the whole
  // copy is in place.
  enum class MoveStep { copyingFile, copied };
  // Told on the mover's thread at each step (tests stop the move there).
  std::function<void(MoveStep)> onMoveStep;
  std::vector<MemoryBackups::Copy> memoryCopies() const;
  // Puts a daily copy back in the memory folder in use (the folder there is set aside, never
  // deleted) and opens it. The memory is closed meanwhile. Errors: a problem when the copy could
  // not be put back.
  void restoreMemory(const MemoryBackups::Copy& copy, Done done);
  static constexpr std::string_view keyBeforeAccount = "memory-key-before-account";
  // Told when a join could not add one of this computer's notes: the join is undone.
  static constexpr const char* joinRefusedByDisk =
      "Your notes on this computer could not be added to the memory from your account: the disk may be full or "
      "read-only. Nothing was lost: your memory here is back as it was.";
  // Stops the sync before a folder is set aside (the shell stops its memory cloud) without
  // waiting; the answer tells when the stopped syncs have ended.
  std::function<Settled()> stopSync;
  // The sync state folder; its agreement is forgotten when the memory is replaced.
  std::optional<std::filesystem::path> cloudFolder;
  // Where a join, a restore or a move records that it is under way (MemoryUnderWay). The first
  // open after a start finishes or undoes the one it finds there before it opens anything.
  std::optional<std::filesystem::path> underWayFile;
  // Opens the account's memory here with its code, carrying over every item of the memory in
  // use. The old folder is set aside beside it and its key kept under a name of its own for
  // each join, never overwriting one kept by an earlier join; that key is kept before the new
  // one can replace it, and a keyring that refuses it stops the join. The set-aside folder is
  // named with the session clock's seconds since 1970; the sync state folder is set aside
  // likewise and removed only once the join went through. Errors: a problem; on failure the
  // old memory is put back with its sync state and its place in the account, and opened. The
  // memory is closed meanwhile. A join cut short (quitting stops it between two carried items)
  // leaves its record, and the next start undoes it the same way.
  void joinAccountMemory(const std::string& recoveryCode, Done done);

  // Makes the copy of the day when it is due, through `offMain` when there is one (one copy at
  // a time: a copy still being made makes this do nothing).
  void backUpMemory();
  // Hands the chat place the open vault (or none) and drops chats loaded under the old place.
  void keepChatsWithMemory();
  // Expires when this object goes: an answer from off the main thread checks it first.
  std::weak_ptr<bool> life() const { return m_life; }

 private:
  using Opened = std::expected<std::unique_ptr<Memories>, MemoryAccess::Problem>;
  // The part of an open that follows the vault's opening: the session, the chat place, the hooks.
  // A failed join reopens the memory without settling again, which would only join again.
  void applyOpened(Opened opened, bool startingAnew, bool settleAfter = true);
  void setProblem(std::optional<MemoryAccess::Problem> problem);
  void dropRestingChats();
  bool saidWhileUnkept(const ChatRun& run) const;
  void retryOnceThereIsRoom();
  // Stops the sync; the answer waits for it and for the syncs stopped earlier.
  Settled stopTheSync();
  void setPending(int change);
  // A move's record goes once the settings naming its folder are on the disk, in turn with
  // the other operations.
  void forgetMoveOnceRecorded(const std::filesystem::path& target);
  // Runs `work` through offMain after the operations asked before it, then `apply` on the main
  // thread with whether no other operation or close came since (`current`).
  template <typename Result>
  void run(std::function<Result()> work, std::function<void(Result, bool current)> apply);

  Session& m_session;
  std::optional<MemoryAccess::Problem> m_problem;
  // Stops a join between two carried items (this object is going: the program quits).
  std::stop_source m_stop;
  // Raised by every open, so an open still running off the main thread knows it came too late.
  uint64_t m_generation = 0;
  // Gone with this object: an open coming back afterwards finds nobody to tell.
  std::shared_ptr<bool> m_life = std::make_shared<bool>(true);
  // The work running off the main thread, counted until its job is gone.
  struct OffMainWork {
    std::mutex mutex;
    std::condition_variable_any idle;
    int running = 0;       // guarded by mutex
    bool copying = false;  // a copy of the day is being made; guarded by mutex
    // Operations take turns in the order asked; guarded by mutex.
    uint64_t issued = 0;
    uint64_t served = 0;
    std::set<uint64_t> finished;
  };
  // Counts one job for as long as it lives.
  struct Busy;
  // One operation's turn: waited for before its work, given up when the job is gone.
  struct Turn;
  // The generations of opens that are retries after a full disk.
  std::set<uint64_t> m_retries;
  // Operations asked and not yet back.
  int m_pending = 0;
  // The syncs stopped so far (settled() waits for them too).
  Settled m_stoppedSync;
  std::shared_ptr<OffMainWork> m_offMain = std::make_shared<OffMainWork>();
};

}  // namespace tovik
