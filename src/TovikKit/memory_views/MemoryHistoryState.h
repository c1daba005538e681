#pragma once
// MemoryHistoryState: the history sheet of one kept item without a widget: its earlier
// versions, oldest first, as rows to draw, and the actions on them (copy a version's words,
// bring one back, delete one, clear them all after a confirmation). The item is read from
// the open memory each time the rows are asked for. A change is made of the item as read and
// written by the memory window, off the main thread in turn with its other changes; until it
// lands the sheet is `working()` and takes no other change, so none is made of a stale item.
// Landing raises the session's memory revision. Failures are not shown: the rows show what
// the memory holds.
//
// Main thread only. The session and the window must outlive it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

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

  const std::string& id() const { return m_id; }
  // The item as the open memory holds it now; none without a memory or such an item.
  std::optional<MemoryItem> item() const;
  std::vector<Row> rows() const;
  // "Clear History…" is offered only for an item with an earlier version.
  bool canClear() const;

  void copy(const MemoryItem::Version& version);
  // Neither does anything while working().
  void bringBack(const MemoryItem::Version& version);
  void remove(const MemoryItem::Version& version);
  // A change of the item is on its way to the memory.
  bool working() const;

  bool clearing() const { return m_clearing; }
  void askClear() { m_clearing = true; }
  // Looks the item up again; clears its history when it is still there (and not working()).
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
};

}  // namespace tovik
