/*
 * Keeps what the memory window shows and turns its actions into reads and writes of the open
 * memory. A change to the assistant, the query or the memory goes through reload(), while an edit,
 * a pin or a deletion becomes a Write in a queue. Both end in next(), which runs one read or write
 * at a time away from the caller and takes waiting writes first. A finished write lands in
 * landed(), which reports failure and reloads; a finished read fills the list if nothing newer was
 * asked for. Redraws are requested through changed(), and private items pass the PrivateAccess
 * gate before they are edited, copied or made public.
 */
#include "TovikKit/memory_views/MemoryWindowState.h"

#include <algorithm>

#include "AssistantCore/Text.h"
#include "Intake/PrivateWords.h"
#include "TovikKit/memory/MemoryOpening.h"
#include "TovikKit/memory/OffMain.h"
#include "TovikKit/memory/PrivateAccess.h"
#include "TovikKit/session/Session.h"

namespace tovik {

namespace {

// Cuts a moment down to whole microseconds, so that it can be compared with an item's reminder
// time and stored with a write: 1.0000019 s becomes 1.000001 s.
MemoryDate memoryTime(std::chrono::system_clock::time_point moment) {
  return std::chrono::time_point_cast<std::chrono::microseconds>(moment);
}

// row() asks for this label when there is at least one earlier version, so a count of zero is not
// worded specially.
std::string historyLabel(size_t count) {
  if (count == 1) return "History \u00B7 1 earlier version";
  return "History \u00B7 " + std::to_string(count) + " earlier versions";
}

}  // namespace

// Nothing is read yet: the assistant is chosen in shown(), and until one is set read() just
// empties the list.
MemoryWindowState::MemoryWindowState(Session& session, MemoryOpening& opening, PrivateAccess& access, Links links)
    : m_session(session), m_opening(opening), m_access(access), m_links(std::move(links)) {}

void MemoryWindowState::changed() {
  if (onChange) onChange();
}

// The count rises when a problem is set and not when one is cleared, so the same sentence set
// twice still counts as two problems. No redraw is requested here; that is left to the caller.
void MemoryWindowState::setProblem(std::optional<std::string> problem) {
  if (problem) ++m_problemsSet;
  m_problem = std::move(problem);
}

// ---- Being shown and reloading ----

void MemoryWindowState::shown() {
  // The active assistant is a starting choice only. Once one is chosen it stays, even when the
  // window is shown again.
  if (m_assistant.empty()) m_assistant = m_session.settings().activeAssistant().id;
  reload();
}

void MemoryWindowState::memoryChanged() {
  // Compares with the revision noted by the last reload, so several notices of one revision cost a
  // single read.
  if (m_session.memoryRevision() != m_loadedRevision) reload();
}

void MemoryWindowState::reload() {
  // While no memory is open, the locked view may offer a backup copy, so each reload then looks
  // for copies again.
  if (!m_session.memories()) lookForCopies();
  m_loadedRevision = m_session.memoryRevision();
  // Makes a read already under way out of date: its items are dropped when it comes back, because
  // it carries the older number.
  ++m_generation;
  // The read or write under way comes back and starts the newest read then: reads of a large
  // memory would otherwise pile up behind the memory's one lock.
  next();
}

// Starts the next job, if none is running. Writes go first, so that the read after them sees their
// results. A read starts only if a reload was asked for since the last one began: if m_generation
// goes from 4 to 7 during a read, the result for 4 is dropped and one read for 7 follows, not
// three.
void MemoryWindowState::next() {
  if (m_reading || m_writing) return;
  if (!m_writes.empty()) return writeNext();
  if (m_readOf != m_generation) read();
}

void MemoryWindowState::read() {
  // Noted before anything else, also when there is nothing to read, so that next() does not start
  // the same read again.
  m_readOf = m_generation;
  std::shared_ptr<Memories> memories = m_session.memories();
  if (!memories || m_assistant.empty()) {
    m_items.clear();
    m_unreadable.clear();
    // Forgetting what the count was for hides the usage line and makes the next read of an open
    // memory count again.
    m_usageOf.reset();
    changed();
    return;
  }
  struct Read {
    std::vector<MemoryItem> items;
    std::vector<MemoryItem> unreadable;
    std::optional<Memories::Usage> usage;
  };
  // The usage depends on the revision and the assistant, not on the query, so typing in the search
  // field does not count the memory again once a count for this pair has arrived.
  const auto of = std::make_pair(m_loadedRevision, m_assistant);
  const bool countUsage = m_usageOf != of;
  m_reading = true;
  // The job gets copies of all it needs and touches no member, since the state may change while it
  // runs. Its shared pointer keeps the memory alive until the read is done.
  runOffMain<Read>(
      m_opening.offMain,
      [memories = std::move(memories), assistant = m_assistant, query = text::trimWhitespace(m_query),
       conversations = m_conversations, countUsage] {
        Read found;
        // The query was trimmed above, so one of spaces alone lists the items as an empty one
        // does.
        found.items = query.empty() ? memories->list(assistant, std::nullopt, listLimit, conversations)
                                   : memories->search(query, assistant, searchLimit, conversations);
        if (countUsage) found.usage = memories->usage(assistant);
        // A note whose deletion the disk cut short is gone from the vault, and so from the count,
        // while the index lists it until its next refresh: it is not listed either.
        std::erase_if(found.items, [&](const MemoryItem& item) { return memories->vault().itemSize(item.id) == 0; });
        found.unreadable = memories->unreadable();
        return found;
      },
      [this, alive = std::weak_ptr<int>(m_alive), generation = m_generation, of](Read found) {
        // This state may be gone by the time the read comes back. The weak pointer tells so before
        // `this` is touched; the other callbacks holding `alive` do the same.
        if (alive.expired()) return;
        // Cleared before next() is called below, which would otherwise return at once and leave
        // waiting writes unstarted.
        m_reading = false;
        // A count for the revision and assistant still chosen stands, whichever query it came with.
        if (found.usage && of == std::make_pair(m_loadedRevision, m_assistant)) {
          m_usage = *found.usage;
          m_usageOf = of;
        }
        // An out-of-date result leaves the present list standing until the newer read replaces it.
        if (generation == m_generation) {
          m_items = std::move(found.items);
          m_unreadable = std::move(found.unreadable);
          changed();
        }
        next();
      });
}

// Being signed out comes first, whether or not a memory is open.
MemoryWindowState::Shows MemoryWindowState::shows() const {
  if (m_session.signedOut()) return Shows::signedOut;
  return m_session.memories() ? Shows::open : Shows::locked;
}

bool MemoryWindowState::diskFull() const {
  return m_opening.problem() && MemoryOpening::diskFull(*m_opening.problem());
}

bool MemoryWindowState::diskReadOnly() const {
  return m_opening.problem() && MemoryOpening::diskReadOnly(*m_opening.problem());
}

std::optional<std::string> MemoryWindowState::indexInTheWay() const {
  // The path comes from the opening's place, so without one there is nothing to name and no value
  // is returned.
  if (!m_opening.problem() || !m_opening.place || !MemoryOpening::indexInTheWay(*m_opening.problem())) return std::nullopt;
  return m_opening.place->index.string();
}

MemoryWindowState::Locked MemoryWindowState::locked() const {
  using Kind = MemoryAccess::Problem::Kind;
  const std::optional<MemoryAccess::Problem>& problem = m_opening.problem();
  // Without a recorded problem the memory is either being opened now or did not open for a reason
  // not known here. A recorded problem is shown even while the opening is busy.
  if (!problem) return m_opening.busy() ? Locked::opening : Locked::couldNotOpen;
  switch (problem->kind) {
    case Kind::needsRecoveryCode: return Locked::keyNeeded;
    case Kind::wrongCode: return Locked::wrongKey;
    case Kind::missing: return Locked::folderGone;
    case Kind::damaged: return Locked::damaged;
    case Kind::failed: break;
  }
  return Locked::couldNotOpen;
}

// ---- Header ----

void MemoryWindowState::setAssistant(const std::string& id) {
  // Choosing the same assistant again starts no read. The query and conversation setters below
  // guard themselves the same way.
  if (id == m_assistant) return;
  m_assistant = id;
  reload();
}

void MemoryWindowState::setQuery(const std::string& query) {
  if (query == m_query) return;
  // Kept as typed; read() and searching() trim it themselves. Each change reloads, and next()
  // merges changes made during a running read into one.
  m_query = query;
  reload();
}

void MemoryWindowState::setConversations(bool conversations) {
  if (conversations == m_conversations) return;
  m_conversations = conversations;
  reload();
}

std::string MemoryWindowState::usageLine() const {
  // Compares the assistant but not the revision: after a save the former count stays until the new
  // one arrives, while another assistant's count is not shown.
  if (!m_usageOf || m_usageOf->second != m_assistant) return {};
  return MemoryBrowser::summary(m_usage);
}

// ---- List ----

std::optional<std::string> MemoryWindowState::unreadableText() const {
  if (m_unreadable.empty()) return std::nullopt;
  // At most five notes are named and the rest are counted: with seven, five names are followed by
  // "and 2 more".
  constexpr size_t named = 5;
  std::vector<std::string> names;
  for (size_t i = 0; i < m_unreadable.size() && i < named; ++i) {
    const MemoryItem& item = m_unreadable[i];
    // Asked before the text is looked at, so a private note's words do not get into the sentence.
    if (item.isPrivate) {
      names.push_back("a private note");
    } else if (!text::isBlank(item.text)) {
      const std::string words = text::trimWhitespace(item.text);
      // Sixty characters are shown whole; with sixty-one, the first sixty are followed by an
      // ellipsis.
      const bool cut = text::characterCount(words) > 60;
      names.push_back("\u201C" + text::prefix(words, 60) + (cut ? "\u2026" : "") + "\u201D");
    } else {
      names.push_back("the file \u201C" + item.id + ".cwm\u201D");
    }
  }
  if (m_unreadable.size() > named) names.push_back("and " + std::to_string(m_unreadable.size() - named) + " more");
  const bool one = m_unreadable.size() == 1;
  return (one ? std::string("A note couldn't be read, because its file is damaged: ")
              : std::to_string(m_unreadable.size()) + " notes couldn't be read, because their files are damaged: ") +
         text::join(names, ", ") +
         (one ? "\nThe file is left as it is, and a daily copy of the memory may hold it whole."
              : "\nThe files are left as they are, and a daily copy of the memory may hold them whole.");
}

bool MemoryWindowState::searching() const { return !text::trimWhitespace(m_query).empty(); }

std::vector<MemoryBrowser::Day> MemoryWindowState::days() const {
  // Grouped by the session's time zone, which decides the day an item near midnight falls under.
  return MemoryBrowser::days(m_items, m_session.timeZone());
}

std::string MemoryWindowState::emptyText() const {
  return m_query.empty() ? "Nothing kept here yet." : "Nothing matches.";
}

std::optional<std::string> MemoryWindowState::emptyHint() const {
  if (!m_query.empty()) return std::nullopt;
  return "Tell the assistant something worth keeping, or attach a file and ask it to keep it. A file dropped on this "
         "window is kept without being sent to the AI.";
}

// ---- Rows ----

MemoryWindowState::Row MemoryWindowState::row(const MemoryItem& item) const {
  // Worked out afresh from the item, the gate, the clock and the queued writes, so a row is right
  // only for the moment it was built and must be asked for again after any of them changes.
  Row row;
  row.item = item;
  row.symbol = MemoryBrowser::symbol(item);
  row.accented = item.isPrivate || item.pinned;
  row.locked = item.isPrivate && !m_access.isOpen();
  row.isLong = text::characterCount(item.text) > foldAfter;
  row.expanded = m_opened.contains(item.id);
  // While the gate is closed, a private row's text, history label and file names stay empty.
  if (!row.locked) {
    // A text of exactly foldAfter characters is shown whole. A longer one is cut there and gets an
    // ellipsis, until toggleShownInFull() adds its id to m_opened.
    row.text = row.isLong && !row.expanded ? text::prefix(item.text, foldAfter) + "\u2026" : item.text;
    if (!item.history().empty()) row.history = historyLabel(item.history().size());
    for (const MemoryItem::File& file : item.files) row.files.push_back(file.name);
  }
  row.keptInMind = item.pinned;
  if (item.isPrivate) row.privateBadge = item.name() + " \u00B7 " + std::string(PrivateWords::badge);
  // A reminder whose time has come is no longer shown; menu() makes the same comparison before it
  // offers to drop one.
  if (item.remindAt && *item.remindAt > memoryTime(m_session.now())) row.remindsAt = item.remindAt;
  // A write stays in the queue until it has landed, so the row is marked while it waits and while
  // it runs. The last write for the item decides: a save followed by a deletion shows the
  // deletion's text.
  for (const Write& write : m_writes) {
    if (write.item.id == item.id) row.pending = write.remove ? deletingText : savingText;
  }
  return row;
}

std::vector<MemoryWindowState::MenuEntry> MemoryWindowState::menu(const MemoryItem& item) const {
  std::vector<MenuEntry> entries;
  entries.push_back(item.isPrivate ? MenuEntry{Action::makePublic, "Make Public"}
                                   : MenuEntry{Action::makePrivate, "Make Private"});
  // Transcripts are offered neither pinning nor editing.
  if (item.source != MemoryItem::Source::transcript) {
    // The last value is false for private items, in step with perform(), which ignores pin and
    // unpin for them.
    entries.push_back(item.pinned ? MenuEntry{Action::unpin, "Stop keeping always in mind", !item.isPrivate}
                                  : MenuEntry{Action::pin, "Keep always in mind", !item.isPrivate});
    entries.push_back({Action::edit, "Edit\u2026"});
  }
  if (item.remindAt && *item.remindAt > memoryTime(m_session.now())) {
    entries.push_back({Action::dontRemind, "Don't Remind Me"});
  }
  entries.push_back({Action::copy, "Copy"});
  entries.push_back({Action::remove, "Delete\u2026"});
  return entries;
}

// Carries out a menu choice. Making an item public, editing it and copying it go through
// asOwner(), while making it private needs no confirmation. The item is captured by value, because
// a confirmation may answer after the caller's reference is gone. Deleting merely marks the item
// here; confirmDelete() queues the write.
void MemoryWindowState::perform(Action action, const MemoryItem& item) {
  switch (action) {
    case Action::makePrivate: {
      MemoryItem copy = item;
      copy.isPrivate = true;
      save(copy);
      return;
    }
    case Action::makePublic:
      asOwner(item, [this, item] {
        MemoryItem copy = item;
        copy.isPrivate = false;
        save(copy);
      });
      return;
    case Action::pin:
    case Action::unpin: {
      // Pinning is refused for private items here too, whatever the menu showed.
      if (item.isPrivate) return;
      MemoryItem copy = item;
      copy.pinned = !item.pinned;
      save(copy);
      return;
    }
    case Action::edit:
      asOwner(item, [this, item] {
        // The confirmation may just have brought back this item's held draft: it stays.
        if (!(m_editing && m_editing->id == item.id)) {
          m_draft = item.text;
          m_editing = item;
        }
        changed();
      });
      return;
    case Action::dontRemind: {
      MemoryItem copy = item;
      copy.remindAt.reset();
      save(copy);
      return;
    }
    case Action::copy:
      // A private item's words go through the clipboard that clears itself, never to linger there.
      asOwner(item, [this, text = item.text, isPrivate = item.isPrivate] {
        const auto& copy = isPrivate ? m_links.copyBriefly : m_links.copy;
        if (copy) copy(text);
      });
      return;
    case Action::remove:
      m_deleting = item;
      changed();
      return;
  }
}

void MemoryWindowState::toggleShownInFull(const std::string& id) {
  // erase() returns how many ids it removed: zero means the item was folded, so its id is added
  // instead.
  if (!m_opened.erase(id)) m_opened.insert(id);
  changed();
}

bool MemoryWindowState::privateOpen() const { return m_access.isOpen(); }

void MemoryWindowState::unlockPrivate() {
  // Redraws whatever the answer was.
  m_access.unlock(PrivateAccess::reason, [this](bool) { changed(); });
}

// Runs the action at once for an ordinary item. For a private one it runs after the gate has
// opened, and is dropped without a message if the gate stays closed.
void MemoryWindowState::asOwner(const MemoryItem& item, std::function<void()> action) {
  if (!item.isPrivate) {
    action();
    return;
  }
  m_access.unlock(PrivateAccess::reason, [action = std::move(action)](bool open) {
    if (open) action();
  });
}

// The time is taken when the save is asked for, so waiting behind other writes does not shift it.
// The two empty values mean there is no editor draft to bring back should the write fail.
void MemoryWindowState::save(const MemoryItem& item) { ask(Write{false, item, memoryTime(m_session.now()), {}, {}}); }

void MemoryWindowState::saveFromHistory(const MemoryItem& item) {
  Write write{false, item, memoryTime(m_session.now()), {}, {}};
  // Makes landed() leave the problem line alone, neither setting a failure there nor clearing an
  // earlier one.
  write.quiet = true;
  ask(std::move(write));
}

void MemoryWindowState::offMain(std::function<void()> job) const {
  // Without a runner the job is done right here, before the call returns.
  if (m_opening.offMain) {
    m_opening.offMain(std::move(job));
  } else {
    job();
  }
}

bool MemoryWindowState::writing(const std::string& id) const {
  // True from the moment a write is asked for until its result has come back, as the running write
  // stays at the front of the queue.
  return std::ranges::any_of(m_writes, [&](const Write& write) { return write.item.id == id; });
}

void MemoryWindowState::ask(Write write) {
  m_writes.push_back(std::move(write));
  // Redraws before the write starts, so that the row shows it as pending straight away.
  changed();
  next();
}

void MemoryWindowState::writeNext() {
  m_writing = true;
  // Held weakly: a memory closed meanwhile (a restore, a join) takes nothing more.
  runOffMain<bool>(
      m_opening.offMain,
      [memory = std::weak_ptr<Memories>(m_session.memories()), write = m_writes.front()] {
        const std::shared_ptr<Memories> memories = memory.lock();
        if (!memories) return false;
        // Gone from the vault is deleted, though the index could not be told (a full disk).
        if (write.remove) return memories->remove(write.item.id).has_value() || memories->vault().itemSize(write.item.id) == 0;
        return memories->update(write.item, write.at).has_value();
      },
      [this, alive = std::weak_ptr<int>(m_alive)](bool stored) {
        if (alive.expired()) return;
        // The flag is cleared and the write popped before landed() is called. It reloads and so
        // reaches next(), which would otherwise do nothing or start the same write again.
        m_writing = false;
        const Write write = std::move(m_writes.front());
        m_writes.pop_front();
        landed(write, stored);
      });
}

void MemoryWindowState::landed(const Write& write, bool stored) {
  // A deletion that worked clears the problem line, even of an earlier problem; one that failed
  // replaces it.
  if (write.remove && !write.quiet) setProblem(stored ? std::nullopt : std::optional<std::string>(couldNotDelete));
  if (!write.remove && !write.quiet) {
    // A memory closed meanwhile writes nothing: that is said as a failed write is, never hidden.
    setProblem(stored ? std::nullopt : std::optional<std::string>(couldNotSave));
    // An edit not kept comes back with its text as typed, unless its words may not be shown now.
    // A private one the gate hides meanwhile is held for the next confirmation, never dropped.
    if (!stored && write.edited && !m_editing && (!write.edited->isPrivate || m_access.isOpen())) {
      m_editing = write.edited;
      m_draft = write.draft;
      m_editRefused = true;
    } else if (!stored && write.edited && !m_editing && !m_heldEdit) {
      m_heldEdit.emplace(*write.edited, write.draft);
    }
  }
  // Done after a failed write as well. The new revision makes the next read count the usage again,
  // and reload() goes on with the next queued write or, when none is left, the read.
  m_session.raiseMemoryRevision();
  reload();
  // The read may still wait behind other writes, so the problem line and the finished row are
  // redrawn now.
  changed();
}

// ---- Editor ----

bool MemoryWindowState::canSaveEdit() const {
  if (!m_editing) return false;
  // An item with files may be saved without words; one without files needs some.
  return !text::trimWhitespace(m_draft).empty() || !m_editing->files.empty();
}

void MemoryWindowState::saveEdit() {
  if (!canSaveEdit()) return;
  // The editor closes before the write is done, so the write carries the item and the draft for
  // landed() to bring back. The draft goes along untrimmed: "  tea " is saved as "tea", but
  // returns as "  tea " if refused. Both must be taken before m_editing is reset.
  MemoryItem copy = *m_editing;
  copy.text = text::trimWhitespace(m_draft);
  Write write{false, std::move(copy), memoryTime(m_session.now()), m_editing, m_draft};
  m_editing.reset();
  m_editRefused = false;
  ask(std::move(write));
}

void MemoryWindowState::cancelEdit() {
  m_editing.reset();
  m_editRefused = false;
  changed();
}

// ---- History and deleting ----

void MemoryWindowState::showHistory(const MemoryItem& item) {
  m_historyOf = item;
  changed();
}

void MemoryWindowState::closeHistory() {
  m_historyOf.reset();
  changed();
}

void MemoryWindowState::gateChanged() {
  if (m_access.isOpen()) {
    // The owner confirmed again: the edit the gate closed on comes back as it was typed.
    if (!m_heldEdit || m_editing) return;
    m_editing = std::move(m_heldEdit->first);
    m_draft = std::move(m_heldEdit->second);
    m_heldEdit.reset();
    // Clears the line only if it still says that an edit is held; any other problem set since then
    // stays.
    if (m_problem == std::optional<std::string>(privateEditHeld)) setProblem(std::nullopt);
    changed();
    return;
  }
  // Private words leave the screen with the gate: an open editor closes, its draft held back
  // rather than lost, and the history drops its rows.
  bool closed = false;
  if (m_editing && m_editing->isPrivate) {
    // The item and draft are moved out before m_editing is reset, which would destroy them.
    m_heldEdit.emplace(std::move(*m_editing), std::move(m_draft));
    m_editing.reset();
    m_draft.clear();
    closed = true;
    // Said on screen and heard: the edit is not lost, and how to get it back.
    setProblem(privateEditHeld);
  }
  if (m_historyOf && m_historyOf->isPrivate) {
    m_historyOf.reset();
    closed = true;
  }
  if (closed) changed();
}

void MemoryWindowState::confirmDelete() {
  // With no item marked, for instance when the question is answered twice, nothing is queued.
  if (!m_deleting) return changed();
  Write write{true, *m_deleting, memoryTime(m_session.now()), {}, {}};
  // The question goes away at once; the row shows the deletion as pending until it lands.
  m_deleting.reset();
  ask(std::move(write));
}

void MemoryWindowState::dismissDelete() {
  m_deleting.reset();
  changed();
}

// ---- Locked ----

bool MemoryWindowState::canOpenWithCode() const { return !text::trimWhitespace(m_typedCode).empty(); }

bool MemoryWindowState::working() const { return m_opening.busy(); }

void MemoryWindowState::openWithCode() {
  if (!canOpenWithCode() || working()) return;
  // The `false` opens an existing memory; confirmStartNew() is the one caller here that passes
  // `true`.
  m_opening.openMemory(m_typedCode, false, [this, alive = std::weak_ptr<int>(m_alive)] {
    if (alive.expired()) return;
    // A key that opened the memory is not kept in the window; a wrong one stays to be corrected.
    if (m_session.memories()) m_typedCode.clear();
    reload();
  });
  // Shows that the opening is under way; its end is drawn through reload().
  changed();
}

std::optional<std::string> MemoryWindowState::memoryFolder() const {
  const auto folder = m_opening.memoryFolder();
  if (!folder) return std::nullopt;
  return folder->string();
}

bool MemoryWindowState::canBringBack() const {
  // Without the link the offer is not made. bringBack() asks again, since the answer may have
  // changed after the offer was drawn.
  return m_links.canBringMemoryBackFromAccount && m_links.canBringMemoryBackFromAccount();
}

void MemoryWindowState::bringBack() {
  if (canBringBack() && m_links.bringMemoryBackFromAccount) m_links.bringMemoryBackFromAccount();
}

void MemoryWindowState::lookForCopies() {
  // One look runs at a time. Requests made during it set a flag, so that however many there were,
  // a single further look follows.
  if (m_lookingForCopies) {
    m_lookForCopiesAgain = true;
    return;
  }
  if (!m_opening.backups) return;
  m_lookingForCopies = true;
  // The keeper is copied into the job, which therefore does not reach into m_opening while it
  // runs.
  runOffMain<std::vector<MemoryBackups::Copy>>(
      m_opening.offMain, [keeper = *m_opening.backups] { return keeper.copies(); },
      [this, alive = std::weak_ptr<int>(m_alive)](std::vector<MemoryBackups::Copy> found) {
        if (alive.expired()) return;
        m_lookingForCopies = false;
        m_copies = std::move(found);
        changed();
        // Clears the flag before looking again, so the new look repeats only if another request
        // comes in during it.
        if (std::exchange(m_lookForCopiesAgain, false)) lookForCopies();
      });
}

std::optional<std::string> MemoryWindowState::restoreTitle() const {
  // No title is given before the first look has ended, nor when it found nothing. The first copy
  // is taken as the newest, here and in restoreNewest(), so the title names the copy that is
  // restored.
  if (!m_copies || m_copies->empty()) return std::nullopt;
  const MemoryBackups::Copy& newest = m_copies->front();
  return "Restore the copy from " + MemoryBrowser::dayTitle(newest.id) + " (" + std::to_string(newest.items) +
         (newest.items == 1 ? " item)" : " items)");
}

void MemoryWindowState::restoreNewest() {
  if (!m_copies || m_copies->empty() || working()) return;
  m_opening.restoreMemory(m_copies->front(), [this, alive = std::weak_ptr<int>(m_alive)](MemoryOpening::Outcome restored) {
    if (alive.expired()) return;
    // A failure is worded here; a success leaves the problem line as it was.
    if (!restored) setProblem(copyNotPutBack);
    reload();
  });
  changed();
}

void MemoryWindowState::lookAgain() {
  if (working()) return;
  m_opening.openMemory(std::nullopt, false, [this, alive = std::weak_ptr<int>(m_alive)] {
    if (!alive.expired()) reload();
  });
  changed();
}

void MemoryWindowState::findElsewhere() {
  if (working()) return;
  MemoryFolder::choose(true, m_session, m_opening, m_links.folderPanel,
                       [this, alive = std::weak_ptr<int>(m_alive)](std::optional<MemoryFolder::Outcome> outcome) {
                         if (alive.expired()) return;
                         // No outcome leaves the problem line alone. An outcome replaces it, and
                         // clears it if it carries no problem.
                         if (outcome) setProblem(outcome->problem);
                         reload();
                       });
  // Redraws here only if an opening is already under way when the call returns.
  if (working()) changed();
}

void MemoryWindowState::askStartNew() {
  m_startingAnew = true;
  changed();
}

void MemoryWindowState::confirmStartNew() {
  // Taken down before the busy check, so the question goes away even when nothing can be started.
  m_startingAnew = false;
  if (working()) return changed();
  m_opening.openMemory(std::nullopt, true, [this, alive = std::weak_ptr<int>(m_alive)] {
    if (!alive.expired()) reload();
  });
  changed();
}

void MemoryWindowState::dismissStartNew() {
  m_startingAnew = false;
  changed();
}

// ---- Drops ----

bool MemoryWindowState::drop(const std::vector<std::filesystem::path>& files) {
  // False means the drop was not taken. True means it was, not that its files were kept: a file
  // that failed is named on the problem line.
  if (!m_session.memories() || m_assistant.empty()) return false;
  setProblem(std::nullopt);
  const auto named = [this](const std::filesystem::path& file) {
    // Each call replaces the sentence before it, so after several failures the last file is the
    // one named.
    setProblem("\"" + file.filename().string() + "\" could not be kept. Images, PDFs and text files can be.");
  };
  // Without the link no file can be kept, so the drop counts as taken and its failure is reported.
  if (!m_links.keepFiles) {
    for (const std::filesystem::path& file : files) named(file);
    reload();
    return true;
  }
  m_links.keepFiles(files, m_assistant, [this, alive = std::weak_ptr<int>(m_alive), files, named](std::vector<bool> kept) {
    if (alive.expired()) return;
    for (size_t i = 0; i < files.size(); ++i) {
      // A missing answer counts as a failure: with three files and the single answer true, the
      // second and third are reported.
      if (i >= kept.size() || !kept[i]) named(files[i]);
    }
    reload();
  });
  return true;
}

// For a drop that failed before drop() could be given its files: the caller words the problem, and
// it is shown at once.
void MemoryWindowState::dropFailed(const std::string& sentence) {
  setProblem(sentence);
  changed();
}

}  // namespace tovik
