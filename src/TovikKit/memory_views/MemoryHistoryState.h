#pragma once
// MemoryHistoryState: the history sheet of one kept item without a widget: its earlier
// versions, oldest first, as rows to draw, and the actions on them (copy a version's words,
// bring one back, delete one, clear them all after a confirmation). The item is read off the
// main thread, through the memory opening's worker, when the state is made and again at each
// change of the session's memory revision; `onChange` is told when a read is in, and an
// answer older than the last read asked for is dropped. Until the first is in there are no
// rows. A change is made of the item as last read and written by the memory window, off the
// main thread in turn with its other changes; until it lands and the item is read again the
// sheet is `working()` and takes no other change, so none is made of a stale item. An item
// gone meanwhile is not written again (the memory refuses to update an item it does not
// hold). Landing raises the session's memory revision. Failures are not shown: the rows show
// what the memory holds.
//
// Main thread only. The session and the window must outlive it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "MemoryKit/MemoryItem.h"

namespace tovik {

class MemoryWindowState;
class Session;

class MemoryHistoryState {
 public:
  static constexpr const char* emptyText = "No earlier versions. When you edit this, what it held before shows here.";
  static constexpr const char* footnote =
      "Each time you edit, what it held before is kept here. Only you see these; they are never sent to the AI.";

  struct Row {
    MemoryItem::Version version;
    std::string text;                // "No words" when the version had none
    bool noWords = false;
    std::optional<std::string> files;  // "a.pdf, b.png"
    bool canCopy = false;
    std::string copyTitle;  // "Copy", or "Copied" for the version copied last
  };

  MemoryHistoryState(Session& session, MemoryWindowState& window, std::string id, std::string assistant,
                     std::function<void(const std::string&)> copyBriefly);

  // Told on the main thread when a read of the item is in.
  std::function<void()> onChange;

  const std::string& id() const { return m_id; }
  // Whether a read of the item has come in.
  bool loaded() const { return m_loaded; }
  // The item as the open memory held it at the last read; none without a memory or such an item.
  const std::optional<MemoryItem>& item() const { return m_item; }
  std::vector<Row> rows() const;
  // "Clear History…" is offered only for an item with an earlier version.
  bool canClear() const;

  void copy(const MemoryItem::Version& version);
  // Neither does anything while busy().
  void bringBack(const MemoryItem::Version& version);
  void remove(const MemoryItem::Version& version);
  // A change made here is on its way to the memory, or its rows are not read yet.
  bool working() const;
  // Before the first read or while working(): no change is taken.
  bool busy() const;

  bool clearing() const { return m_clearing; }
  void askClear() { m_clearing = true; }
  // Clears the history of the item as last read, when there was one (and not busy()).
  void confirmClear();
  void dismissClear() { m_clearing = false; }

 private:
  Session& m_session;
  MemoryWindowState& m_window;
  const std::string m_id;
  const std::string m_assistant;
  const std::function<void(const std::string&)> m_copyBriefly;
  bool m_clearing = false;
  std::optional<MemoryDate> m_copied;
  std::optional<MemoryItem> m_item;
  bool m_loaded = false;
  // A change was asked for here and no read since it landed is in.
  bool m_changed = false;
  // The last read asked for; an answer to an earlier one is dropped.
  uint64_t m_asked = 0;
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);
  // Holds the subscription to the memory revision for as long as the state lives.
  QObject m_listener;

  void read();
  void change(const MemoryItem& item);
};

}  // namespace tovik
