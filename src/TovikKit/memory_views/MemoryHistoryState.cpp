/*
 * Turns one item, as last read, into rows and sends edits of it through the window. A read takes a
 * ticket, fetches the item off the main thread and settles back here, where a late answer is
 * dropped. An edit runs the other way: it marks the sheet as changed and goes to the window, and
 * the rows follow only when a rise of the memory revision starts another read. That round trip is
 * what ends the wait.
 */
#include "TovikKit/memory_views/MemoryHistoryState.h"

#include "AssistantCore/Text.h"
#include "TovikKit/memory/ItemHistory.h"
#include "TovikKit/memory/OffMain.h"
#include "TovikKit/memory_views/MemoryWindowState.h"
#include "TovikKit/session/Session.h"

namespace tovik {

MemoryHistoryState::MemoryHistoryState(Session& session, MemoryWindowState& window, std::string id,
                                       std::string assistant, std::function<void(const std::string&)> copyBriefly)
    : m_session(session),
      m_window(window),
      m_id(std::move(id)),
      m_assistant(std::move(assistant)),
      m_copyBriefly(std::move(copyBriefly)) {
  QObject::connect(&m_session, &Session::memoryRevisionChanged, &m_listener, [this] { read(); });
  read();
}

void MemoryHistoryState::read() {
  // If the revision rises twice quickly, reads 2 and 3 are both out; the answer to 2 finds m_asked
  // at 3 and is dropped, even when it comes in last.
  const uint64_t ticket = ++m_asked;
  // Asked with no change of the item under way: it holds every change made here.
  const bool afterChanges = !m_window.writing(m_id);
  // Held weakly: a memory closed meanwhile (a restore, a join) is not read.
  runOffMain<std::optional<MemoryItem>>(
      [window = &m_window](std::function<void()> job) { window->offMain(std::move(job)); },
      [memory = std::weak_ptr<Memories>(m_session.memories()), id = m_id, assistant = m_assistant]()
          -> std::optional<MemoryItem> {
        const std::shared_ptr<Memories> memories = memory.lock();
        if (!memories) return std::nullopt;
        return memories->item(id, assistant);
      },
      [this, alive = std::weak_ptr<int>(m_alive), ticket, afterChanges](std::optional<MemoryItem> item) {
        // `alive` is tested first: m_asked belongs to this object and must not be touched once it
        // is gone.
        if (alive.expired() || ticket != m_asked) return;
        m_item = std::move(item);
        m_loaded = true;
        // A read asked for while a write was under way may hold the item from before it, so it
        // leaves the sheet working until a later read.
        if (afterChanges) m_changed = false;
        if (onChange) onChange();
      });
}

std::vector<MemoryHistoryState::Row> MemoryHistoryState::rows() const {
  std::vector<Row> out;
  if (!m_item) return out;
  for (const MemoryItem::Version& version : m_item->history()) {
    Row row;
    row.version = version;
    row.noWords = version.text.empty();
    row.text = row.noWords ? "No words" : version.text;
    if (!version.files.empty()) {
      std::vector<std::string> names;
      for (const MemoryItem::File& file : version.files) names.push_back(file.name);
      row.files = text::join(names, ", ");
    }
    row.canCopy = !row.noWords;
    // The version is recognised by its moment, as the rows are made anew at each call.
    row.copyTitle = m_copied && *m_copied == version.at ? "Copied" : "Copy";
    out.push_back(std::move(row));
  }
  return out;
}

bool MemoryHistoryState::canClear() const { return m_item && !m_item->history().empty(); }

void MemoryHistoryState::copy(const MemoryItem::Version& version) {
  if (version.text.empty()) return;
  if (m_copyBriefly) m_copyBriefly(version.text);
  m_copied = version.at;
}

bool MemoryHistoryState::working() const { return m_window.writing(m_id) || m_changed; }

bool MemoryHistoryState::busy() const { return !m_loaded || working(); }

void MemoryHistoryState::change(const MemoryItem& item) {
  // Marked before the window gets the item, so the sheet is already busy during that call.
  m_changed = true;
  m_window.saveFromHistory(item);
}

void MemoryHistoryState::bringBack(const MemoryItem::Version& version) {
  if (!busy() && m_item) change(ItemHistory::restored(*m_item, version));
}

void MemoryHistoryState::remove(const MemoryItem::Version& version) {
  if (!busy() && m_item) change(ItemHistory::withoutVersion(*m_item, version));
}

void MemoryHistoryState::confirmClear() {
  // The question closes even when the clearing is not taken.
  m_clearing = false;
  if (!busy() && m_item) change(ItemHistory::cleared(*m_item));
}

}  // namespace tovik
