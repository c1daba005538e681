#pragma once
// ItemHistory: the changes the memory window makes to one kept item through the session: a
// saved edit, and the three history actions (clear, bring a version back, delete a version).
// Every item keeps the states its text and files replaced as versions, oldest first; the
// store appends one whenever the text or files change while the history is unchanged, so a
// brought-back version leaves the replaced state as the newest version.
//
// Each action takes the item as the caller last read it and stores that copy with its one
// change, at the session's clock; on success the session's memoryRevision rises by one and
// the stored item is answered. Nothing is ever reported saved while the memory is closed.
//
// Main thread only (the memory takes its own lock).

#include <expected>
#include <string>

#include "MemoryKit/MemoryError.h"
#include "MemoryKit/MemoryItem.h"

namespace tovik {

class Session;

class ItemHistory {
 public:
  struct Failure {
    enum class Kind {
      notReady,  // the memory is closed
      store,     // the store refused: the item is gone or could not be written
    };
    Kind kind = Kind::notReady;
    MemoryError store;  // for Kind::store

    // "Notes can't be saved right now." when closed; a sentence for the store's failure.
    std::string message() const;
    bool operator==(const Failure&) const = default;
  };
  using Result = std::expected<MemoryItem, Failure>;

  explicit ItemHistory(Session& session) : m_session(session) {}

  // Stores an edited copy of an item (the memory window's Save).
  [[nodiscard]] Result save(const MemoryItem& item) const;
  // Removes every version; text and files stay.
  [[nodiscard]] Result clearHistory(const MemoryItem& item) const;
  // Takes the version's text, label and files; the history is left as it is.
  [[nodiscard]] Result restore(const MemoryItem& item, const MemoryItem::Version& version) const;
  // Removes every version equal to the given one, keeping the others' order.
  [[nodiscard]] Result deleteVersion(const MemoryItem& item, const MemoryItem::Version& version) const;

  // The copies the three history actions store, for a caller that stores them itself.
  static MemoryItem cleared(MemoryItem item);
  static MemoryItem restored(MemoryItem item, const MemoryItem::Version& version);
  static MemoryItem withoutVersion(MemoryItem item, const MemoryItem::Version& version);

 private:
  template <typename Change>
  Result change(const MemoryItem& item, Change&& change) const;

  Session& m_session;
};

}  // namespace tovik
