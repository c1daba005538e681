/*
 * Joins a vault, which holds the sealed items and files, with an index that answers searches,
 * lists and counts. Writes go to the vault first and the index second, so whatever the index
 * misses can be brought in by a later refresh, which compares the stamps of both sides. Files are
 * written before the item that names them, and removed only after the index no longer counts a
 * holder. One lock, m_lock, orders the writes and index reads, while some vault reads go without
 * it. The names of removed objects are passed to the deletion hook.
 */
#include "MemoryKit/Memories.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "AssistantCore/Digest.h"
#include "AssistantCore/Log.h"
#include "AssistantCore/Text.h"
#include "AssistantCore/UUID.h"
#include "MemoryKit/MemoryWords.h"

namespace tovik {

namespace {

// The order is kept, so in update a mere reordering of files counts as changed content, while a
// new name on the same file id does not.
std::vector<std::string> fileIDs(const std::vector<MemoryItem::File>& files) {
  std::vector<std::string> ids;
  for (const auto& f : files) ids.push_back(f.id);
  return ids;
}

// Allows 1 to 64 letters, digits and "-", so no slash or dot gets into a name handed to the vault.
// The cast matters: isalnum is undefined for a negative char.
bool isVaultID(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

}  // namespace

// The count is in microseconds: 1,234,567 becomes 1234.567, rounds to 1235 and comes back as
// 1,235,000. Halves round away from zero.
MemoryDate roundedToMilliseconds(MemoryDate date) {
  double ms = std::round(static_cast<double>(date.time_since_epoch().count()) / 1000.0);
  return MemoryDate(std::chrono::microseconds(static_cast<int64_t>(ms) * 1000));
}

std::expected<std::unique_ptr<Memories>, MemoryError> Memories::open(MemoryVault vault,
                                                                     const std::filesystem::path& indexPath) {
  auto index = MemoryIndex::open(indexPath);
  if (!index) return std::unexpected(index.error());
  std::unique_ptr<Memories> memories(new Memories(std::move(vault), std::move(*index)));
  {
    std::lock_guard lock(memories->m_lock);
    // `true` says the lock is already held, so the whole first refresh runs under it. A folder
    // that looks emptied is no error here: open succeeds and folderLooksEmptied then tells.
    if (auto refreshed = memories->refreshInBatches(Refreshing{}, true); !refreshed) {
      return std::unexpected(refreshed.error());
    }
  }
  return memories;
}

// The hook is called with m_lock held, so other threads wait while it runs, and a call from it
// back into a locking method would ask for a lock this thread already has.
void Memories::tellDeletions(DeletionHook hook) {
  std::lock_guard lock(m_lock);
  m_deleted = std::move(hook);
}

// Called with m_lock held. The same bytes kept again share one vault object, found by their hash,
// yet the returned File takes its name, type and text from `file`. Only ids of newly written
// objects go into `written`, so a caller that undoes its work cannot remove an object that was
// there before.
std::expected<MemoryItem::File, MemoryError> Memories::keepFile(const NewFile& file, const std::string& assistant,
                                                                std::vector<std::string>& written) {
  std::string hash = sha256Hex(file.data);
  if (hash.empty()) return std::unexpected(MemoryError::notSaved());  // libcrypto missing
  std::string id;
  auto found = m_index->file(hash, assistant);
  // The index may remember a file whose object is gone (the sync removed it): reuse only
  // what the vault still holds.
  if (found && *found && m_vault.stamp(std::string(MemoryVault::filePrefix) + (*found)->id)) {
    // A failed index lookup also ends in the other branch: at worst the same bytes are stored
    // twice.
    id = (*found)->id;
  } else {
    auto stored = m_vault.writeFile(file.data);
    if (!stored) return std::unexpected(stored.error());
    id = *stored;
    written.push_back(id);
  }
  return MemoryItem::File{id, file.name, file.mediaType, file.kind, file.text, hash, file.origin};
}

// Called with m_lock held, by add and say. The order is files, item, index: a failure up to the
// item's write removes the files written so far, and a failure after it removes nothing.
std::expected<MemoryItem, MemoryError> Memories::addLocked(const std::string& text, const std::string& assistant,
                                                           MemoryItem::Source source, const std::vector<NewFile>& files,
                                                           bool pinned, std::optional<MemoryDate> remindAt,
                                                           bool isPrivate, std::optional<std::string> label,
                                                           MemoryDate now) {
  std::vector<std::string> written;
  auto undo = [&](MemoryError error) {
    for (const auto& id : written) m_vault.removeFile(id);
    return std::unexpected(std::move(error));
  };
  std::vector<MemoryItem::File> kept;
  for (const auto& f : files) {
    auto file = keepFile(f, assistant, written);
    if (!file) return undo(file.error());
    kept.push_back(std::move(*file));
  }
  MemoryDate at = roundedToMilliseconds(now);
  // Both dates start out equal. A private item is never pinned, whatever the caller asked; update
  // keeps the same rule.
  MemoryItem item(newUUID(), assistant, text::trimWhitespace(text), at, at, source, pinned && !isPrivate,
                  remindAt ? std::optional(roundedToMilliseconds(*remindAt)) : std::nullopt, std::move(kept),
                  isPrivate, std::move(label));
  auto stamp = m_vault.write(item);
  if (!stamp) return undo(stamp.error());
  // The item is in the vault now: a failing index leaves it for the next refresh, which needs
  // its files, so they stay.
  if (auto put = m_index->put(item, *stamp); !put) return std::unexpected(put.error());
  return item;
}

std::expected<MemoryItem, MemoryError> Memories::add(const std::string& text, const std::string& assistant,
                                                     MemoryItem::Source source, const std::vector<NewFile>& files,
                                                     bool pinned, std::optional<MemoryDate> remindAt, bool isPrivate,
                                                     std::optional<std::string> label, MemoryDate now) {
  std::lock_guard lock(m_lock);
  return addLocked(text, assistant, source, files, pinned, remindAt, isPrivate, std::move(label), now);
}

// Writes the files to the vault with no item around them and puts nothing in the index; the
// returned entries are what an item later needs to refer to them.
std::expected<std::vector<MemoryItem::File>, MemoryError> Memories::store(const std::vector<NewFile>& files,
                                                                           const std::string& assistant) {
  std::lock_guard lock(m_lock);
  std::vector<std::string> written;
  std::vector<MemoryItem::File> out;
  for (const auto& f : files) {
    auto file = keepFile(f, assistant, written);
    if (!file) return std::unexpected(file.error());
    out.push_back(std::move(*file));
  }
  return out;
}

// Called with m_lock held, and only after the index has taken the change: otherwise the item that
// just let go of a file would still count as its holder and the file would stay. Appends the name
// of each file it removes to `names`.
void Memories::release(const std::vector<MemoryItem::File>& files, const std::string& assistant,
                       std::vector<std::string>& names) {
  std::set<std::string> seen;
  for (const auto& f : files) {
    // One file may appear in several versions of an item; it is handled and named once.
    if (!seen.insert(f.id).second) continue;
    auto holders = m_index->holders(f.id, assistant);
    // When the index cannot count, keep the file: removing a held file would lose data.
    if (!holders || *holders > 0) continue;
    m_vault.removeFile(f.id);
    names.push_back(std::string(MemoryVault::filePrefix) + f.id);
  }
}

std::expected<MemoryItem, MemoryError> Memories::update(MemoryItem item, MemoryDate now) {
  std::lock_guard lock(m_lock);
  // The comparison is made with the vault's copy, not the index's, and an item that cannot be read
  // there is not written over.
  auto stored = m_vault.item(item.id);
  if (!stored) return std::unexpected(stored.error());
  bool contentChanged = item.text != stored->text || fileIDs(item.files) != fileIDs(stored->files);
  // The old content is added as a version only when the caller left the history alone; a history
  // the caller changed is stored as given. Changing the text from "a" to "b" appends a version
  // with "a" and its old edited date, while a change of label alone appends none.
  if (contentChanged && item.history() == stored->history()) {
    auto versions = item.history();
    versions.push_back(MemoryItem::Version{stored->edited, stored->text, stored->label, stored->files});
    item.setHistory(std::move(versions));
  }
  item.edited = roundedToMilliseconds(now);
  if (item.remindAt) item.remindAt = roundedToMilliseconds(*item.remindAt);
  if (item.isPrivate) item.pinned = false;
  auto stamp = m_vault.write(item);
  if (!stamp) return std::unexpected(stamp.error());
  // Leaving here on an error skips the release below, so no file is removed while the index may
  // still list the old state.
  if (auto put = m_index->put(item, *stamp); !put) return std::unexpected(put.error());

  // Taken after the new version was added to the history. `stored` is the copy from before the
  // write, so its held files less these are the ones this update let go.
  std::set<std::string> stillHeld;
  for (const auto& f : item.heldFiles()) stillHeld.insert(f.id);
  std::vector<MemoryItem::File> dropped;
  for (const auto& f : stored->heldFiles())
    if (!stillHeld.contains(f.id)) dropped.push_back(f);
  std::vector<std::string> names;
  release(dropped, item.assistant, names);
  if (!names.empty() && m_deleted) m_deleted(names);
  return item;
}

std::expected<void, MemoryError> Memories::remove(const std::string& id) {
  std::lock_guard lock(m_lock);
  // Read before anything is removed, since the item's files are known only from it. When it cannot
  // be read the item still goes, but its files stay.
  auto stored = m_vault.item(id);
  if (auto removed = m_index->remove(id); !removed) {
    // The index cannot be told (a full disk): the object still goes, and the next refresh
    // brings the index in step. Not the last one: an index that lists items of an empty
    // folder reads as a memory moved away.
    const auto stamps = m_vault.stamps();
    // With items x and y in the folder, removing x deletes its object even though the index
    // failed; with x alone the object stays. The caller gets the index's error in both cases.
    if (std::ranges::any_of(stamps, [&](const auto& stamp) { return stamp.first != id; })) m_vault.removeItem(id);
    return removed;
  }
  m_vault.removeItem(id);
  std::vector<std::string> names{std::string(MemoryVault::itemPrefix) + id};
  // The index has dropped the item by now, so release counts only the other holders.
  if (stored) release(stored->heldFiles(), stored->assistant, names);
  if (m_deleted) m_deleted(names);
  return {};
}

// Keeps a turn as an ordinary item whose text is the turn's JSON; turns() parses it back. The
// returned date is the item's, rounded to milliseconds, not `at` itself.
std::expected<KeptTurn, MemoryError> Memories::say(const Turn& turn, const std::string& assistant, MemoryDate at) {
  std::string text = turn.toJSON().serialized();
  std::lock_guard lock(m_lock);
  auto item = addLocked(text, assistant, MemoryItem::Source::turn, {}, false, std::nullopt, false, std::nullopt, at);
  if (!item) return std::unexpected(item.error());
  return KeptTurn{item->id, assistant, item->created, turn};
}

// Runs without the lock, as only the vault is read. An id of the wrong form is answered as not
// found before it reaches the vault.
std::expected<std::string, MemoryError> Memories::file(const std::string& id) const {
  if (!isVaultID(id)) return std::unexpected(MemoryError::notFound());
  return m_vault.file(id);
}

std::expected<bool, MemoryError> Memories::keep(const Roster& roster, MemoryDate now) {
  std::lock_guard lock(m_lock);
  auto wrote = Roster::write(m_vault, roster, now);
  // Passes on an error, or false when nothing was written; the index then has nothing to take.
  if (!wrote || !*wrote) return wrote;
  // Only the roster changed: the index takes that one item, not a walk of the whole folder.
  const std::string id(Roster::itemID);
  const auto stamp = m_vault.stamp(std::string(MemoryVault::itemPrefix) + id);
  auto item = m_vault.item(id);
  // The roster is already written, so failing to read it back is no error: the index keeps its old
  // row until a refresh.
  if (!stamp || !item) return wrote;
  if (auto applied = m_index->apply({MemoryIndex::Put{std::move(*item), *stamp}}, {}); !applied) {
    return std::unexpected(applied.error());
  }
  return wrote;
}

std::vector<MemoryItem> Memories::search(const std::string& query, const std::string& assistant, int64_t limit,
                                         bool conversations) {
  std::lock_guard lock(m_lock);
  auto found = m_index->search(query, assistant, limit, conversations);
  // An index error looks like no result, here and in the other lists that return plain vectors.
  return found ? std::move(*found) : std::vector<MemoryItem>{};
}

// Finds notes that share enough words with a message. Pinned items are left out, and the order the
// index gave is kept.
std::vector<MemoryItem> Memories::recall(const std::string& message, const std::string& assistant, int64_t limit) {
  auto words = memorywords::words(message);
  if (words.empty()) return {};
  // A message of one word needs that word shared; one of five words needs two.
  int needed = std::min<int>(2, static_cast<int>(words.size()));
  std::vector<MemoryItem> candidates;
  {
    std::lock_guard lock(m_lock);
    // Asks for four times the limit, since the filter below drops candidates: a limit of 5 fetches
    // up to 20. The lock ends with this block, so the words are compared without holding up
    // others.
    if (auto found = m_index->search(message, assistant, 4 * limit, false)) candidates = std::move(*found);
  }
  std::vector<MemoryItem> out;
  for (auto& item : candidates) {
    if (static_cast<int64_t>(out.size()) >= limit) break;
    if (item.pinned) continue;
    if (memorywords::shared(words, item) < needed) continue;
    out.push_back(std::move(item));
  }
  return out;
}

std::optional<MemoryItem> Memories::item(const std::string& id, const std::string& assistant) const {
  auto found = m_vault.item(id);
  // An item of another assistant is answered just like one that does not exist.
  if (!found || found->assistant != assistant) return std::nullopt;
  return std::move(*found);
}

std::vector<MemoryItem> Memories::list(const std::string& assistant, std::optional<Range> range, int64_t limit,
                                       bool conversations) {
  std::lock_guard lock(m_lock);
  auto found = m_index->list(assistant, range, limit, conversations);
  return found ? std::move(*found) : std::vector<MemoryItem>{};
}

std::vector<MemoryItem> Memories::pinned(const std::string& assistant) {
  std::lock_guard lock(m_lock);
  auto found = m_index->pinned(assistant);
  return found ? std::move(*found) : std::vector<MemoryItem>{};
}

// Takes no assistant, unlike the other lists: what is due is asked for all of them at once.
std::vector<MemoryItem> Memories::due(MemoryDate by) {
  std::lock_guard lock(m_lock);
  auto found = m_index->due(by);
  return found ? std::move(*found) : std::vector<MemoryItem>{};
}

std::vector<MemoryItem> Memories::ahead(MemoryDate after, const std::vector<std::string>& assistants, int64_t limit) {
  std::lock_guard lock(m_lock);
  auto found = m_index->ahead(after, assistants, limit);
  return found ? std::move(*found) : std::vector<MemoryItem>{};
}

std::vector<KeptTurn> Memories::turns(const std::string& assistant, std::optional<Range> range, int64_t limit) {
  std::vector<MemoryItem> items;
  {
    std::lock_guard lock(m_lock);
    // Only the index read is locked; the JSON is parsed afterwards.
    if (auto found = m_index->turns(assistant, range, limit)) items = std::move(*found);
  }
  std::vector<KeptTurn> out;
  for (const auto& item : items) {
    auto json = JSONValue::parse(item.text);
    // A turn that does not parse is skipped and not replaced, so with a limit of 50 and two such
    // turns, 48 come back.
    if (!json) continue;
    auto turn = Turn::fromJSON(*json);
    if (!turn) continue;
    out.push_back(KeptTurn{item.id, item.assistant, item.created, std::move(*turn)});
  }
  return out;
}

// Counts what the assistant keeps by taking the names from the index and each size from the vault.
// When both ways of reading the names fail, the result is a default Usage.
Memories::Usage Memories::usage(const std::string& assistant, const Counting& options) {
  // Taken without the lock where the index can be read apart: on a large memory the listing
  // alone held every writer (a send among them) for a tenth of a second.
  auto found = m_index->contentsApart(assistant);
  if (!found) {
    std::lock_guard lock(m_lock);
    found = m_index->contents(assistant);
  }
  if (!found) return {};
  MemoryIndex::Contents contents = std::move(*found);
  const auto total = static_cast<int64_t>(contents.notes.size() + contents.conversations.size() + contents.files.size());
  int64_t done = 0;
  // Counts every name, also those whose object is gone. With a batch of 100 and 250 names,
  // progress hears 0, 100 and 200: the end is known by the return, not by a last call.
  const auto told = [&] {
    ++done;
    if (options.progress && options.batch > 0 && done % static_cast<int64_t>(options.batch) == 0) {
      options.progress(done, total);
    }
  };
  if (options.progress) options.progress(0, total);
  // A sealed object is never empty: a size of 0 is one removed since its name was taken.
  Usage usage;
  // Each list is paired with a pointer to its own counter, so one loop serves both; their sizes
  // add up in the same textBytes.
  for (auto [names, count] : {std::pair{&contents.notes, &usage.notes},
                               std::pair{&contents.conversations, &usage.conversations}}) {
    for (const std::string& id : *names) {
      if (const uint64_t size = m_vault.itemSize(id); size > 0) {
        *count += 1;
        usage.textBytes += static_cast<int64_t>(size);
      }
      told();
    }
  }
  for (const std::string& id : contents.files) {
    if (const uint64_t size = m_vault.fileSize(id); size > 0) {
      usage.files += 1;
      usage.fileBytes += static_cast<int64_t>(size);
    }
    told();
  }
  return usage;
}

int64_t Memories::count(const std::string& assistant) {
  std::lock_guard lock(m_lock);
  auto n = m_index->count(assistant);
  return n ? *n : 0;
}

// Gives the number of index changes applied. The lock is taken anew for each batch, so other calls
// can run in between.
std::expected<int, MemoryError> Memories::refresh(const Refreshing& options) {
  return refreshInBatches(options, false);
}

// Brings the index in step with the folder: items with a new or changed stamp are put, rows
// without an object are removed. The work list is made once from two listings that may be out of
// date by the time a batch runs, so each entry is checked again under the lock.
std::expected<int, MemoryError> Memories::refreshInBatches(const Refreshing& options, bool holdingLock) {
  // Holds the lock for one step unless the caller holds it for the whole.
  const auto locked = [&](auto&& step) {
    if (holdingLock) return step();
    std::lock_guard lock(m_lock);
    return step();
  };
  // The index is read before the folder: an item added in between is then only indexed again,
  // never dropped.
  auto indexStamps = locked([&] { return m_index->stamps(); });
  if (!indexStamps) return std::unexpected(indexStamps.error());
  const std::map<std::string, MemoryDate> vaultStamps = m_vault.stamps();
  // An empty folder beside a filled index is taken for a memory moved away, not for a mass
  // deletion: nothing is dropped until forgetWhatIsGone is called.
  const bool emptied = vaultStamps.empty() && !indexStamps->empty();
  locked([&] {
    m_looksEmptied = emptied;
    // Filled again by the batches below. An item that could not be read was not put, so its row
    // keeps the old stamp, or is absent, and the item is tried again.
    m_unreadable.clear();
    return 0;
  });
  if (emptied) return 0;

  std::vector<std::string> puts;
  std::vector<std::string> removes;
  for (const auto& [id, stamp] : vaultStamps) {
    auto row = indexStamps->find(id);
    // Stamps less than 1000 microseconds apart count as equal; a difference of 567 leaves the item
    // alone.
    if (row != indexStamps->end() && std::llabs((row->second - stamp).count()) < 1000) continue;
    puts.push_back(id);
  }
  for (const auto& [id, stamp] : *indexStamps) {
    if (!vaultStamps.contains(id)) removes.push_back(id);
  }
  const int64_t total = static_cast<int64_t>(puts.size() + removes.size());
  // With a batch of 0 neither loop below would take an entry, and the outer loop would never end.
  const size_t batch = std::max<size_t>(1, options.batch);
  int changes = 0;
  size_t nextPut = 0;
  size_t nextRemove = 0;
  while (nextPut < puts.size() || nextRemove < removes.size()) {
    // Stops between batches only. What was applied stays, and the count so far is returned as a
    // success; a later refresh works out the rest afresh.
    if (options.stop.stop_requested()) break;
    auto done = locked([&]() -> std::expected<void, MemoryError> {
      // Read under the lock: a write of the item is then either wholly before or after.
      std::vector<MemoryIndex::Put> batchPuts;
      std::vector<std::string> batchRemoves;
      // Shared by both loops: with a batch of 100, 70 puts and 50 removes, the first round takes
      // 70 puts and 30 removes, the second the other 20.
      size_t taken = 0;
      for (; nextPut < puts.size() && taken < batch; ++nextPut, ++taken) {
        const std::string& id = puts[nextPut];
        // Read before the item itself: if another program replaces the file in between, the row
        // gets the older stamp and the next refresh takes the item again.
        const auto stamp = m_vault.stamp(std::string(MemoryVault::itemPrefix) + id);
        if (!stamp) {
          // Gone since the folder was listed, so a row it may have must go too.
          batchRemoves.push_back(id);
          continue;
        }
        auto item = m_vault.item(id);
        if (!item) {
          // Left as it is until it opens, and told, never taken for gone.
          if (m_unreadable.insert(id).second)
            log().warn("memory: the item {} could not be read; its file is left as it is", id);
          continue;
        }
        batchPuts.push_back({std::move(*item), *stamp});
      }
      for (; nextRemove < removes.size() && taken < batch; ++nextRemove, ++taken) {
        const std::string& id = removes[nextRemove];
        // An object that has appeared since the listing keeps its row.
        if (!m_vault.stamp(std::string(MemoryVault::itemPrefix) + id)) batchRemoves.push_back(id);
      }
      // A failing batch ends the refresh; the batches before it remain in the index.
      if (auto applied = m_index->apply(batchPuts, batchRemoves); !applied) return applied;
      changes += static_cast<int>(batchPuts.size() + batchRemoves.size());
      return {};
    });
    if (!done) return std::unexpected(done.error());
    if (options.progress) {
      // Counts entries gone through, unreadable ones included, so it reaches the total even when
      // fewer changes were made.
      options.progress(static_cast<int64_t>(nextPut + nextRemove), total);
    }
  }
  return changes;
}

// Drops every row whose object is gone, even when the folder is empty, which is the case refresh
// holds back from. It changes only the index. If a removal fails, the rows already dropped stay
// dropped and m_looksEmptied keeps its value.
std::expected<void, MemoryError> Memories::forgetWhatIsGone() {
  std::lock_guard lock(m_lock);
  auto vaultStamps = m_vault.stamps();
  auto indexStamps = m_index->stamps();
  if (!indexStamps) return std::unexpected(indexStamps.error());
  for (const auto& [id, stamp] : *indexStamps) {
    if (vaultStamps.contains(id)) continue;
    if (auto removed = m_index->remove(id); !removed) return removed;
  }
  m_looksEmptied = false;
  return {};
}

std::vector<MemoryItem> Memories::unreadable() {
  std::lock_guard lock(m_lock);
  std::vector<MemoryItem> out;
  if (m_unreadable.empty()) return out;
  const std::vector<std::string> ids(m_unreadable.begin(), m_unreadable.end());
  // When the index cannot answer, each item below comes back with its id alone.
  std::vector<MemoryItem> held = m_index->held(ids).value_or(std::vector<MemoryItem>{});
  for (const std::string& id : ids) {
    auto row = std::ranges::find(held, id, &MemoryItem::id);
    if (row != held.end()) {
      // The row shows what the index last knew of the item, not what its file holds now. Ids in
      // the set are unique, so no row is moved from twice.
      out.push_back(std::move(*row));
    } else {
      out.push_back(MemoryItem{});
      out.back().id = id;
    }
  }
  return out;
}

// Repeats what the last refresh found, or false after forgetWhatIsGone; it does not look at the
// folder itself.
bool Memories::folderLooksEmptied() {
  std::lock_guard lock(m_lock);
  return m_looksEmptied;
}

}  // namespace tovik
