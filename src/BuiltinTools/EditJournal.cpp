/*
 * Keeps the applied edits as one oldest-first list under m_lock and mirrors it to storage in two
 * stages. A changing call alters the list and calls save(), which takes a snapshot under the lock;
 * a Flush object then writes that snapshot once the lock is gone, or leaves it to saveNow when a
 * save handler is set. undoLast and revise first compare the project file with the recorded text
 * and leave it alone when the two differ. m_writeLock puts the disk writes in order, and m_taken
 * and m_written tell a writer whether its snapshot is already stored.
 */
#include "BuiltinTools/EditJournal.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/JSONValue.h"
#include "AssistantCore/KeptRecord.h"
#include "AssistantCore/Log.h"
#include "AssistantCore/TurnScope.h"
#include "AssistantCore/UUID.h"
#include "BuiltinTools/ProjectEdits.h"

namespace tovik {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::system_clock;

// Stored dates count seconds from 2001-01-01 00:00:00 UTC.
constexpr double kReferenceEpoch = 978307200.0;

double storedDate(Clock::time_point date) {
  return std::chrono::duration<double>(date.time_since_epoch()).count() - kReferenceEpoch;
}

// Dates keep whole microseconds, which survive the trip through a stored double.
Clock::time_point dateFromStored(double seconds) {
  // Rounds rather than truncates, since the double may fall just below the microsecond it stands
  // for. A stored 0 gives 978307200000000 microseconds after the Unix epoch, which is the start of
  // 2001.
  auto micros = static_cast<int64_t>(std::llround((seconds + kReferenceEpoch) * 1e6));
  return Clock::time_point(std::chrono::microseconds(micros));
}

// Cut to whole microseconds before it is recorded, so an entry read back from storage compares
// equal to the one in memory.
Clock::time_point recordedNow() { return std::chrono::time_point_cast<std::chrono::microseconds>(Clock::now()); }

JSONValue encode(const std::vector<RecordedChange>& entries) {
  JSONValue list = JSONValue::array();
  for (const auto& e : entries) {
    JSONValue item = JSONValue::object({{"id", e.id},
                                        {"label", e.label},
                                        {"path", e.path},
                                        {"date", storedDate(e.date)},
                                        {"written", e.written},
                                        {"owner", e.owner}});
    // The key is left out when the change created the file; an empty string would instead mean
    // that the file existed and was empty.
    if (e.previous) item.set("previous", *e.previous);
    list.push(std::move(item));
  }
  return list;
}

// All or nothing: one malformed entry rejects the whole list, so the caller never carries on with
// part of a journal and later saves that part over the rest. Absent or null "previous" and "owner"
// are accepted and leave the defaults, no earlier text and an empty owner.
std::optional<std::vector<RecordedChange>> decode(const std::string& bytes) {
  auto json = JSONValue::parse(bytes);
  if (!json || !json->isArray()) return std::nullopt;
  std::vector<RecordedChange> entries;
  for (const auto& item : *json->arrayValue()) {
    const JSONValue* id = item.get("id");
    const JSONValue* label = item.get("label");
    const JSONValue* path = item.get("path");
    const JSONValue* date = item.get("date");
    const JSONValue* written = item.get("written");
    if (!id || !id->isString() || !isUUID(*id->stringValue()) || !label || !label->isString() || !path ||
        !path->isString() || !date || !date->isNumber() || !written || !written->isString()) {
      return std::nullopt;
    }
    RecordedChange change;
    change.id = *id->stringValue();
    change.label = *label->stringValue();
    change.path = *path->stringValue();
    change.date = dateFromStored(*date->doubleValue());
    change.written = *written->stringValue();
    if (const JSONValue* previous = item.get("previous"); previous && !previous->isNull()) {
      if (!previous->isString()) return std::nullopt;
      change.previous = *previous->stringValue();
    }
    if (const JSONValue* owner = item.get("owner"); owner && !owner->isNull()) {
      if (!owner->isString()) return std::nullopt;
      change.owner = *owner->stringValue();
    }
    entries.push_back(std::move(change));
  }
  return entries;
}

// The file's text, or none when it is no regular file or can't be read.
std::optional<std::string> currentText(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  auto bytes = readFile(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

EditJournal::EditJournal(std::optional<fs::path> storage) {
  if (!storage) return;
  // Read at launch: far past any real journal is damage. The only record of what Undo would put
  // back: damage is kept for the user, never written over, and told until seen.
  m_storage = std::make_unique<KeptRecord>(std::move(*storage), 256ull << 20);
  (void)m_storage->read([this](std::string_view text) {
    // Returning false reports the text as damaged, and m_entries then stays empty. No lock is
    // needed, as no other thread can reach the journal during construction.
    auto entries = decode(std::string(text));
    if (entries) m_entries = std::move(*entries);
    return entries.has_value();
  });
}

std::optional<fs::path> EditJournal::keptAside() const {
  if (!m_storage) return std::nullopt;
  return m_storage->keptAside();
}

void EditJournal::noticeSeen() {
  if (m_storage) m_storage->noticeSeen();
}

std::string EditJournal::owner() const {
  std::lock_guard lock(m_lock);
  return m_currentOwner;
}

void EditJournal::setOwner(std::string owner) {
  std::lock_guard lock(m_lock);
  // Setting the same owner again leaves the revision alone, so readers that watch it don't reload
  // for nothing.
  if (owner == m_currentOwner) return;
  m_currentOwner = std::move(owner);
  ++m_revision;
}

std::vector<RecordedChange> EditJournal::changes() const {
  std::lock_guard lock(m_lock);
  std::vector<RecordedChange> mine;
  // Entries are stored oldest first, so walking backwards gives the newest first.
  for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
    if (it->owner == m_currentOwner) mine.push_back(*it);
  }
  return mine;
}

size_t EditJournal::changeCount() const {
  std::lock_guard lock(m_lock);
  return static_cast<size_t>(
      std::ranges::count_if(m_entries, [&](const RecordedChange& change) { return change.owner == m_currentOwner; }));
}

std::optional<std::string> EditJournal::lastLabel() const {
  std::lock_guard lock(m_lock);
  for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
    if (it->owner == m_currentOwner) return it->label;
  }
  return std::nullopt;
}

std::vector<RecordedChange> EditJournal::entries() const {
  std::lock_guard lock(m_lock);
  return m_entries;
}

void EditJournal::record(const fs::path& url, const std::string& label, std::optional<std::string> previous,
                         std::string written) {
  auto scope = TurnScope::current();
  // Declared before the lock so that it is destroyed after it. flush() takes m_lock itself, and
  // with the two lines swapped this thread would lock a mutex it already holds.
  Flush flush{*this};
  std::lock_guard lock(m_lock);
  // Inside a turn the change belongs to the turn's chat, even when m_currentOwner names another
  // one.
  RecordedChange change{newUUID(), label,          url.string(), recordedNow(), std::move(previous), std::move(written),
                        scope ? scope->chat : m_currentOwner};
  // Copied now because the entry is moved into the list on the next line and the limit below still
  // needs its owner.
  std::string owner = change.owner;
  m_entries.push_back(std::move(change));
  auto count = std::count_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e.owner == owner; });
  // The limit counts one owner's entries, not the list: a chat's 21st change pushes out that
  // chat's oldest, and the other chats' entries stay.
  if (static_cast<size_t>(count) > kPerOwner) {
    m_entries.erase(std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e.owner == owner; }));
  }
  save();
}

void EditJournal::adoptUnowned(const std::string& owner) {
  Flush flush{*this};
  std::lock_guard lock(m_lock);
  bool changed = false;
  for (auto& e : m_entries) {
    if (e.owner.empty()) {
      e.owner = owner;
      changed = true;
    }
  }
  if (changed) save();
}

void EditJournal::forgetOwners(const std::set<std::string>& keep) {
  Flush flush{*this};
  std::lock_guard lock(m_lock);
  // Entries with an empty owner go too unless `keep` holds the empty string, so changes worth
  // keeping must be given an owner through adoptUnowned first.
  auto removed = std::erase_if(m_entries, [&](const auto& e) { return !keep.contains(e.owner); });
  if (removed > 0) save();
}

// Works in three steps: take the entry out of the list under the lock, change the project file
// without the lock, and put the entry back if that failed. Taking it out first means that two
// calls at once can't both undo the same change.
std::expected<std::string, ToolError> EditJournal::undoLast() {
  RecordedChange change;
  size_t place = 0;
  {
    Flush flush{*this};
    std::lock_guard lock(m_lock);
    auto it = std::find_if(m_entries.rbegin(), m_entries.rend(),
                           [&](const auto& e) { return e.owner == m_currentOwner; });
    if (it == m_entries.rend()) return std::unexpected(ToolError::failed("There is no change to undo."));
    // A reverse iterator's base() points one past its element, so the step back gives the forward
    // iterator that erase needs. With five entries and a match at index 3, base() is at 4 and
    // place becomes 3.
    auto forward = std::prev(it.base());
    place = static_cast<size_t>(forward - m_entries.begin());
    change = std::move(*forward);
    m_entries.erase(forward);
    save();
  }
  // A file altered since is left alone, and its change leaves the journal for good.
  auto present = currentText(change.path);
  // A file that is gone or unreadable counts as altered too.
  if (!present || *present != change.written) {
    return std::unexpected(ToolError::failed(change.label + " has changed since, so it was not undone."));
  }
  std::expected<void, ToolError> reverted;
  // Tests whether an earlier text exists, not whether it has content: a file that was empty before
  // is written back empty, while one the change created is deleted.
  if (change.previous) {
    reverted = ProjectEdits::write(*change.previous, change.path);
  } else {
    std::error_code ec;
    fs::remove(change.path, ec);
    if (ec) reverted = std::unexpected(ToolError::failed(ec.message()));
  }
  if (!reverted) {
    // Nothing was undone, so the change stays undoable.
    Flush flush{*this};
    std::lock_guard lock(m_lock);
    // Goes back to its old index to keep the list in age order. Other calls may have shortened the
    // list meanwhile, hence the cap: with place 3 and two entries left, it goes in at index 2, the
    // end.
    m_entries.insert(m_entries.begin() + static_cast<std::ptrdiff_t>(std::min(place, m_entries.size())),
                     std::move(change));
    save();
    return std::unexpected(reverted.error());
  }
  return (change.previous ? "Restored " : "Removed ") + change.label + ".";
}

bool EditJournal::canRevise(const std::string& id) const {
  std::lock_guard lock(m_lock);
  auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e.id == id; });
  if (it == m_entries.end()) return false;
  // Later entries are newer, so a match after this one means the file was written again since.
  // Entries of all owners count, because two chats can edit the same file.
  return std::none_of(std::next(it), m_entries.end(), [&](const auto& e) { return e.path == it->path; });
}

std::expected<std::string, ToolError> EditJournal::revise(const std::string& id, const std::string& text) {
  RecordedChange change;
  {
    std::lock_guard lock(m_lock);
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e.id == id; });
    if (it == m_entries.end()) return std::unexpected(ToolError::failed("That change is no longer in the list."));
    if (std::any_of(std::next(it), m_entries.end(), [&](const auto& e) { return e.path == it->path; })) {
      return std::unexpected(ToolError::failed(it->label + " has a newer change. Edit that one instead."));
    }
    // A copy, since the entry may be moved or erased by other calls once the lock is released.
    change = *it;
  }
  // The project file is read and written outside the lock: readers of the list never wait on it.
  auto present = currentText(change.path);
  if (!present || *present != change.written) {
    return std::unexpected(
        ToolError::failed(change.label + " has changed since, so it was left alone. Open it in your editor."));
  }
  // Returns before the file and the entry are touched, so an unchanged text neither renews the
  // date nor causes a save.
  if (text == change.written) return std::string("Nothing changed.");
  if (auto ok = ProjectEdits::checkWritable(text); !ok) return std::unexpected(ok.error());
  if (auto written = ProjectEdits::write(text, change.path); !written) return std::unexpected(written.error());
  Flush flush{*this};
  std::lock_guard lock(m_lock);
  // Still listed (a change of another chat may have been recorded meanwhile): it now holds the text.
  auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e.id == id; });
  if (it != m_entries.end()) {
    it->written = text;
    it->date = recordedNow();
    save();
  }
  return "Saved " + change.label + ".";
}

void EditJournal::save() const {
  // Raised before the storage check, so a journal kept only in memory also signals its changes.
  ++m_revision;
  if (!m_storage) return;
  // A separate copy that is never modified, so the writer can encode it without holding m_lock
  // while other calls go on changing m_entries.
  m_toWrite = std::make_shared<const std::vector<RecordedChange>>(m_entries);
  ++m_taken;
  // Handed on: the saves' thread writes the newest entries, and holds them while refused.
  // Only queued here; the file is written outside this lock.
  if (m_saveThrough) m_saveThrough();
}

void EditJournal::flush() const {
  if (!m_storage) return;
  {
    std::lock_guard lock(m_lock);
    // With a handler set, save() has already passed the work on, and writing here as well would
    // put the disk wait back on the calling thread.
    if (m_saveThrough) return;
  }
  // The journal in memory stays right, and the next save tries again.
  if (auto failed = writeTaken()) log().error("changes: {} not written", *failed);
}

std::optional<std::string> EditJournal::writeTaken() const {
  if (!m_storage) return std::nullopt;
  // Held through the whole write, so a second writer waits and then takes the newest snapshot. If
  // saves 4 and 5 are both due, whichever call comes first after save 5 writes 5, and the other
  // finds 5 <= 5 and returns.
  std::lock_guard write(m_writeLock);
  std::shared_ptr<const std::vector<RecordedChange>> entries;
  uint64_t taken = 0;
  {
    std::lock_guard lock(m_lock);
    entries = m_toWrite;
    taken = m_taken;
  }
  // A later call wrote these entries already, or newer ones.
  if (!entries || taken <= m_written) return std::nullopt;
  // On failure m_written and m_toWrite stay as they are, so the next call tries these entries
  // again, or newer ones.
  if (auto written = m_storage->write(encode(*entries).serialized()); !written) {
    return m_storage->file().string() + ": " + written.error().message();
  }
  m_written = taken;
  std::lock_guard lock(m_lock);
  // Releases the snapshot only if no save came during the write. If save 6 was taken while 5 was
  // being written, m_toWrite already holds 6 and must stay for the next call.
  if (m_taken == taken) m_toWrite.reset();
  return std::nullopt;
}

void EditJournal::saveThrough(std::function<void()> saves) {
  std::lock_guard lock(m_lock);
  m_saveThrough = std::move(saves);
}

std::optional<std::string> EditJournal::saveNow() { return writeTaken(); }

}  // namespace tovik
