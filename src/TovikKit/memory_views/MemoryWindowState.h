#pragma once
// MemoryWindowState: everything the memory window shows and does, without a widget. It holds
// the window's own state (chosen assistant, section, query, loaded items and usage, the item
// being edited, deleted or looked back at, the rows shown in full, the typed memory key and
// the one problem sentence), words what each state shows, and carries out every action
// through the session, the memory opening and the open memory. The window is a thin view
// over it and redraws when `onChange` is told.
//
// The list and the usage are read through the opening's `offMain` (on the calling thread when
// it has none): one read at a time, and a read that comes back after a later change of query,
// section, assistant or memory is dropped for a fresh one. Until then the previous rows stay.
// Changes (a save, an edit, a delete) are written the same way, one at a time in the order
// asked, between reads; their rows say so until they land.
//
// Main thread only. The session, the opening and the gate must outlive it.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <set>
#include <string>
#include <vector>

#include "MemoryDoor/MemoryAccess.h"
#include "MemoryKit/Memories.h"
#include "TovikKit/memory/MemoryBackups.h"
#include "TovikKit/memory_views/MemoryBrowser.h"
#include "TovikKit/memory_views/MemoryFolder.h"

namespace tovik {

class Session;
class MemoryOpening;
class PrivateAccess;

class MemoryWindowState {
 public:
  // What the window reaches beyond the session, the opening and the gate. Unset members do
  // nothing (and offer nothing).
  struct Links {
    // Whether the memory can be fetched again from the account, and the fetch itself.
    std::function<bool()> canBringMemoryBackFromAccount;
    std::function<void()> bringMemoryBackFromAccount;
    // The folder panel of "Find it in another folder…".
    MemoryFolder::Panel folderPanel;
    // Puts text on the clipboard for good / on the clipboard that clears itself (private words).
    std::function<void(const std::string&)> copy;
    std::function<void(const std::string&)> copyBriefly;
    // Keeps dropped files as items of an assistant, then calls `done` on the main thread with
    // whether each was kept.
    std::function<void(const std::vector<std::filesystem::path>&, const std::string& assistant,
                        std::function<void(std::vector<bool>)> done)>
        keepFiles;
  };

  enum class Shows { signedOut, open, locked };
  // `opening`: no outcome yet, the memory is being opened (a large one takes a while).
  enum class Locked { keyNeeded, wrongKey, folderGone, damaged, couldNotOpen, opening };

  // What a row shows of one item, worked out when it is drawn.
  struct Row {
    MemoryItem item;
    std::string symbol;
    bool accented = false;  // private or pinned
    bool locked = false;    // private and the gate is shut: only its name and "Show"
    bool isLong = false;
    bool expanded = false;
    std::string text;                    // folded when long and not expanded; empty when locked
    std::optional<std::string> history;  // "History · 2 earlier versions"
    bool keptInMind = false;             // "Always kept in mind"
    std::optional<std::string> privateBadge;
    std::optional<MemoryDate> remindsAt;  // only while it lies ahead
    std::vector<std::string> files;       // names, when not locked
    std::optional<std::string> pending;   // "Saving…" or "Deleting…" until the change lands
    bool operator==(const Row&) const = default;
  };
  enum class Action { makePrivate, makePublic, pin, unpin, edit, dontRemind, copy, remove };
  struct MenuEntry {
    Action action;
    std::string title;
    bool enabled = true;
    bool operator==(const MenuEntry&) const = default;
  };

  static constexpr size_t foldAfter = 320;
  static constexpr int64_t listLimit = 500;
  static constexpr int64_t searchLimit = 100;
  static constexpr const char* couldNotSave = "That change could not be saved.";
  // The gate shut on a private edit: its draft is put aside until the owner confirms again.
  static constexpr const char* privateEditHeld =
      "Your private edit was put aside when private items closed. Confirm it's you to open them, and it comes back "
      "as you left it.";
  static constexpr const char* couldNotDelete = "That note could not be deleted. The disk may be full.";
  static constexpr const char* copyNotPutBack = "The copy could not be put back.";
  static constexpr const char* savingText = "Saving\u2026";
  static constexpr const char* deletingText = "Deleting\u2026";

  MemoryWindowState(Session& session, MemoryOpening& opening, PrivateAccess& access, Links links = {});

  // Told after every change of what the window shows.
  std::function<void()> onChange;

  // ---- Being shown and reloading ----
  // Chooses the active assistant while none is chosen, then reloads.
  void shown();
  // Reloads when the session's memory revision moved since the last load.
  void memoryChanged();
  void reload();
  // A read of the list is under way; the rows shown are those of the read before it.
  bool loading() const { return m_reading; }

  Shows shows() const;
  Locked locked() const;
  // The memory could not be opened because the disk is full (it opens by itself once there is room).
  bool diskFull() const;
  // The disk takes no writes: said as such, not blamed on the index.
  bool diskReadOnly() const;
  // The index file that is in the way and could not be set aside, when that kept it closed.
  std::optional<std::string> indexInTheWay() const;

  // ---- Header ----
  const std::string& assistant() const { return m_assistant; }
  void setAssistant(const std::string& id);
  const std::string& query() const { return m_query; }
  void setQuery(const std::string& query);
  bool conversations() const { return m_conversations; }
  void setConversations(bool conversations);
  // Empty until the chosen assistant's usage has been counted.
  std::string usageLine() const;
  const Memories::Usage& usage() const { return m_usage; }

  // ---- List ----
  const std::vector<MemoryItem>& items() const { return m_items; }
  // Names the notes whose files are there but do not open, as the last read found them; none
  // when every note opens. A private note's words are not given.
  std::optional<std::string> unreadableText() const;
  // Hits are listed flat; otherwise by day.
  bool searching() const;
  std::vector<MemoryBrowser::Day> days() const;
  // "Nothing matches." or "Nothing kept here yet."; the hint only for an empty query.
  std::string emptyText() const;
  std::optional<std::string> emptyHint() const;

  // ---- Rows ----
  Row row(const MemoryItem& item) const;
  std::vector<MenuEntry> menu(const MemoryItem& item) const;
  void perform(Action action, const MemoryItem& item);
  void toggleShownInFull(const std::string& id);
  // Whether private items are open now.
  bool privateOpen() const;
  // "Show" on a locked row: asks the gate.
  void unlockPrivate();
  // Runs `action` at once for an item that is not private, else once the gate opens.
  void asOwner(const MemoryItem& item, std::function<void()> action);
  // Writes a changed item off the main thread; once written, sets the problem when it was not
  // (a failed write or a closed memory), else clears it, and raises the memory revision.
  void save(const MemoryItem& item);
  // A change asked for has not landed yet.
  bool writing() const { return !m_writes.empty(); }
  // A change of this item has not landed yet.
  bool writing(const std::string& id) const;
  // Writes what a history action made of an item (a version brought back or deleted, the
  // history cleared) in turn with the other changes. Its failure is not shown: the history
  // shows what the memory holds.
  void saveFromHistory(const MemoryItem& item);
  // Runs a job on the opening's worker (on the calling thread when it has none).
  void offMain(std::function<void()> job) const;

  // ---- Editor ----
  const std::optional<MemoryItem>& editing() const { return m_editing; }
  const std::string& draft() const { return m_draft; }
  void setDraft(const std::string& draft) { m_draft = draft; }
  bool canSaveEdit() const;
  // An edit the memory has not kept: one the disk refused, open again in the editor, or a
  // private one held while the gate is shut. A quit now would lose it.
  bool holdsUnkeptEdit() const { return m_editRefused || m_heldEdit.has_value(); }
  // A private edit held while the gate is shut.
  bool holdsHeldPrivateEdit() const { return m_heldEdit.has_value(); }
  // Saves the draft: the editor closes, and opens again with the draft when the change was not kept.
  void saveEdit();
  void cancelEdit();

  // ---- History and deleting ----
  const std::optional<MemoryItem>& historyOf() const { return m_historyOf; }
  void showHistory(const MemoryItem& item);
  void closeHistory();
  // The gate changed: once it is shut, the editor and the history of a private item close, the
  // editor's draft held back; the next confirmation opens the editor again with it.
  void gateChanged();
  const std::optional<MemoryItem>& deleting() const { return m_deleting; }
  void confirmDelete();
  void dismissDelete();

  // ---- Locked ----
  // Opening, restoring or looking for the memory is under way (off the main thread): the
  // locked page's buttons wait for it.
  bool working() const;
  const std::string& typedCode() const { return m_typedCode; }
  void setTypedCode(const std::string& code) { m_typedCode = code; }
  bool canOpenWithCode() const;
  void openWithCode();
  std::optional<std::string> memoryFolder() const;
  bool canBringBack() const;
  void bringBack();
  // The daily copies as last looked at: off the main thread, at each reload while the memory
  // is closed (a copy's items are counted file by file). None before the first look is back.
  const std::optional<std::vector<MemoryBackups::Copy>>& copies() const { return m_copies; }
  // "Restore the copy from Saturday 12 December 2026 (5 items)"; none without copies.
  std::optional<std::string> restoreTitle() const;
  void restoreNewest();
  void lookAgain();
  void findElsewhere();
  bool startingAnew() const { return m_startingAnew; }
  void askStartNew();
  void confirmStartNew();
  void dismissStartNew();
  // Forgets the typed key (the window closed).
  void forgetTyped() { m_typedCode.clear(); }

  // ---- Problem and drops ----
  const std::optional<std::string>& problem() const { return m_problem; }
  // False (nothing done) while the memory is closed or no assistant is chosen. A drop's
  // outcome takes the place of the last problem.
  bool drop(const std::vector<std::filesystem::path>& files);
  // A drop whose data never came: `sentence` says why, in the problem.
  void dropFailed(const std::string& sentence);
  // Counts the problems set, so a problem said again is told again.
  uint64_t problemsSet() const { return m_problemsSet; }

 private:
  void changed();
  // Starts the read of what the current header asks for, or clears the list when nothing can be read.
  void read();
  void setProblem(std::optional<std::string> problem);
  // Looks at the daily copies off the main thread, one look at a time.
  void lookForCopies();
  // A change to write: an item's new state, or its removal.
  struct Write {
    bool remove = false;
    MemoryItem item;
    MemoryDate at;
    // An edit's item and draft, for the editor to open again with when it was not kept.
    std::optional<MemoryItem> edited;
    std::string draft;
    // A history action's: a failure sets no problem.
    bool quiet = false;
  };
  void ask(Write write);
  // Starts the next change, else a read the header asks for, unless one is under way.
  void next();
  void writeNext();
  void landed(const Write& write, bool stored);

  Session& m_session;
  MemoryOpening& m_opening;
  // Gone with the state: what arrives for it later (kept files) is dropped.
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);
  PrivateAccess& m_access;
  const Links m_links;

  std::string m_assistant;
  std::string m_query;
  bool m_conversations = false;
  std::vector<MemoryItem> m_items;
  std::vector<MemoryItem> m_unreadable;
  Memories::Usage m_usage;
  // The revision and assistant the usage was counted for: it lists and sizes every item, so a
  // search or a switch of section never counts it again.
  std::optional<std::pair<int, std::string>> m_usageOf;
  // Raised by every reload: a read that comes back under an older one is stale.
  uint64_t m_generation = 0;
  // The generation the last read was started for.
  uint64_t m_readOf = 0;
  bool m_reading = false;
  // Changes asked for, oldest first; the first is being written while m_writing.
  std::deque<Write> m_writes;
  bool m_writing = false;
  std::optional<MemoryItem> m_editing;
  std::optional<MemoryItem> m_historyOf;
  std::string m_draft;
  // A private item's edit the gate closed on, and its draft, until the owner confirms again.
  std::optional<std::pair<MemoryItem, std::string>> m_heldEdit;
  // The editor holds an edit the memory refused, until it is saved or cancelled.
  bool m_editRefused = false;
  std::optional<MemoryItem> m_deleting;
  std::set<std::string> m_opened;
  bool m_startingAnew = false;
  std::string m_typedCode;
  std::optional<std::string> m_problem;
  uint64_t m_problemsSet = 0;
  int m_loadedRevision = -1;
  std::optional<std::vector<MemoryBackups::Copy>> m_copies;
  bool m_lookingForCopies = false;
  bool m_lookForCopiesAgain = false;
};

}  // namespace tovik
