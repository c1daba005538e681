#pragma once
// EditJournal: the applied project edits of every chat, oldest first, kept in
// "changes.json" so that the user can undo or revise them later. Each chat keeps its 20
// newest changes. Thread-safe: one lock guards the entries and the current owner; the file is
// written by the changing call after it lets that lock go (a reader never waits on the disk),
// each write holding the newest entries, so writes never land out of order. Undo and revise
// read and rewrite the project file outside the lock. A change's file write is the calling
// thread's: a window runs these calls apart.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "AssistantCore/KeptRecord.h"
#include "BuiltinTools/ToolError.h"

namespace tovik {

struct RecordedChange {
  std::string id;                          // upper-case UUID
  std::string label;                       // project name, "/", relative path
  std::string path;                        // absolute path of the written file
  std::chrono::system_clock::time_point date;
  std::optional<std::string> previous;     // the text before; none when the change created the file
  std::string written;                     // the text as written (revised text after a revision)
  std::string owner;                       // the chat of the turn; "" when it has none yet

  bool operator==(const RecordedChange&) const = default;
};

class EditJournal {
 public:
  // Loads `storage` when given; a missing file gives an empty journal. One that can't be read
  // or decoded is put aside (see keptAside) and never written over: the journal starts empty,
  // and saves wait until the file is out of the way. Without storage the journal lives in
  // memory only.
  explicit EditJournal(std::optional<std::filesystem::path> storage);

  EditJournal(const EditJournal&) = delete;
  EditJournal& operator=(const EditJournal&) = delete;

  // The chat whose changes `changes`, `lastLabel` and `undoLast` concern.
  std::string owner() const;
  void setOwner(std::string owner);

  // The current owner's changes, newest first.
  std::vector<RecordedChange> changes() const;
  // Counts the changes to the entries and to the owner; read without waiting on the lock, so a
  // reader can tell whether anything needs reading again.
  uint64_t revision() const { return m_revision.load(); }
  // How many changes the current owner has, counted without copying them.
  size_t changeCount() const;
  // The label of the current owner's newest change.
  std::optional<std::string> lastLabel() const;
  // Every change of every owner, oldest first.
  std::vector<RecordedChange> entries() const;

  // Records a written change for the chat of the calling thread's turn (the current owner
  // outside a turn); that chat then keeps only its 20 newest changes.
  void record(const std::filesystem::path& url, const std::string& label, std::optional<std::string> previous,
              std::string written);

  // Gives the changes without an owner to `owner`.
  void adoptUnowned(const std::string& owner);
  // Drops the changes of every owner not in `keep`.
  void forgetOwners(const std::set<std::string>& keep);

  // Reverts the current owner's newest change; returns the sentence for the user.
  // Errors: failed "There is no change to undo."; failed "<label> has changed since, so it
  // was not undone." (the change leaves the journal); a failed write or deletion, in which
  // case the change stays in the journal.
  [[nodiscard]] std::expected<std::string, ToolError> undoLast();

  // Whether no later change touched the same file.
  bool canRevise(const std::string& id) const;
  // Replaces the text a change wrote; returns the sentence for the user.
  // Errors: failed "That change is no longer in the list."; "<label> has a newer change. ...";
  // "<label> has changed since, so it was left alone. ..."; checkWritable's and write's failures.
  [[nodiscard]] std::expected<std::string, ToolError> revise(const std::string& id, const std::string& text);

  // Where the journal found damaged at load is kept ("changes.json.damaged", numbered when
  // that name is taken), or one kept at an earlier start whose notice is still due; none
  // otherwise.
  std::optional<std::filesystem::path> keptAside() const;
  // The user has seen the notice of the copy kept aside: later starts no longer tell it.
  void noticeSeen();

  // Hands every later save to `saves` rather than writing at once: the program's held and
  // retried saves then call saveNow, so a refusal is retried and counted. Set before first use.
  void saveThrough(std::function<void()> saves);
  // Writes the newest entries not yet written. Gives why it failed, for the log; none once
  // written (or nothing was due).
  std::optional<std::string> saveNow();

  // Changes a chat keeps.
  static constexpr size_t kPerOwner = 20;
  // The ending of a damaged journal's copy.
  static constexpr std::string_view kAsideSuffix = KeptRecord::kDamagedSuffix;

 private:
  // Marks the entries changed and takes what the next write holds; hands the write on when
  // saveThrough is set. Requires: m_lock held.
  void save() const;
  // Writes the entries save() last took, unless saves are handed on. Requires: m_lock not held.
  // Every call that saves ends with it (a Flush made before its lock).
  void flush() const;
  struct Flush {
    const EditJournal& journal;
    ~Flush() { journal.flush(); }
  };
  // Writes the entries save() last took unless a newer write already did; why it failed
  // otherwise (they stay taken for the next try). Requires: m_lock not held.
  std::optional<std::string> writeTaken() const;

  // None for a journal kept in memory only.
  std::unique_ptr<KeptRecord> m_storage;

  mutable std::atomic<uint64_t> m_revision{0};
  mutable std::mutex m_lock;
  // Guarded by m_lock:
  std::vector<RecordedChange> m_entries;
  std::string m_currentOwner;
  std::function<void()> m_saveThrough;
  mutable std::shared_ptr<const std::vector<RecordedChange>> m_toWrite;  // newest entries not yet written
  mutable uint64_t m_taken = 0;                                         // saves taken so far

  mutable std::mutex m_writeLock;  // taken before m_lock, never the other way
  mutable uint64_t m_written = 0;  // the save last written; guarded by m_writeLock
};

}  // namespace tovik
