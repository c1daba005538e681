/*
 * Changes one kept item on a copy and hands that copy to the memory, so the caller's item is
 * untouched whether or not the store accepts it. The four storing actions share one path,
 * change(), and differ only in the function they give it. The history actions build their copy
 * with the static helpers, so a caller that stores the copy itself gets the same result.
 */
#include "TovikKit/memory/ItemHistory.h"

#include <algorithm>

#include "TovikKit/session/AssistantProfile.h"
#include "TovikKit/session/Session.h"

namespace tovik {

std::string ItemHistory::Failure::message() const {
  if (kind == Kind::notReady) return NotesError::notReady().message();
  if (store.code == MemoryError::Code::notFound) return "This is no longer in your memory.";
  return "The change could not be saved.";
}

template <typename Change>
ItemHistory::Result ItemHistory::change(const MemoryItem& item, Change&& change) const {
  // Holding this shared pointer keeps the memory object alive until the update has returned.
  const std::shared_ptr<Memories> memories = m_session.memories();
  if (!memories) return std::unexpected(Failure{Failure::Kind::notReady, {}});
  MemoryItem copy = item;
  change(copy);
  auto stored = memories->update(std::move(copy), std::chrono::time_point_cast<std::chrono::microseconds>(m_session.now()));
  if (!stored) return std::unexpected(Failure{Failure::Kind::store, stored.error()});
  // Reached only after the store accepted the copy, so a failed update leaves the revision as it
  // was.
  m_session.raiseMemoryRevision();
  return std::move(*stored);
}

ItemHistory::Result ItemHistory::save(const MemoryItem& item) const {
  return change(item, [](MemoryItem&) {});
}

MemoryItem ItemHistory::cleared(MemoryItem item) {
  item.setHistory({});
  return item;
}

// Everything but these three fields stays as passed in; the replaced state is not added to the
// history here.
MemoryItem ItemHistory::restored(MemoryItem item, const MemoryItem::Version& version) {
  item.text = version.text;
  item.label = version.label;
  item.files = version.files;
  return item;
}

MemoryItem ItemHistory::withoutVersion(MemoryItem item, const MemoryItem::Version& version) {
  std::vector<MemoryItem::Version> versions = item.history();
  std::erase(versions, version);
  item.setHistory(std::move(versions));
  return item;
}

ItemHistory::Result ItemHistory::clearHistory(const MemoryItem& item) const {
  return change(item, [](MemoryItem& copy) { copy = cleared(std::move(copy)); });
}

ItemHistory::Result ItemHistory::restore(const MemoryItem& item, const MemoryItem::Version& version) const {
  return change(item, [&](MemoryItem& copy) { copy = restored(std::move(copy), version); });
}

ItemHistory::Result ItemHistory::deleteVersion(const MemoryItem& item, const MemoryItem::Version& version) const {
  return change(item, [&](MemoryItem& copy) { copy = withoutVersion(std::move(copy), version); });
}

}  // namespace tovik
