#include "TovikKit/memory_views/MemoryHistoryState.h"

#include "AssistantCore/Text.h"
#include "TovikKit/memory/ItemHistory.h"
#include "TovikKit/memory_views/MemoryWindowState.h"
#include "TovikKit/session/Session.h"

namespace tovik {

MemoryHistoryState::MemoryHistoryState(Session& session, MemoryWindowState& window, std::string id,
                                       std::string assistant, std::function<void(const std::string&)> copyBriefly)
    : m_session(session),
      m_window(window),
      m_id(std::move(id)),
      m_assistant(std::move(assistant)),
      m_copyBriefly(std::move(copyBriefly)) {}

std::optional<MemoryItem> MemoryHistoryState::item() const {
  const std::shared_ptr<Memories>& memories = m_session.memories();
  if (!memories) return std::nullopt;
  return memories->item(m_id, m_assistant);
}

std::vector<MemoryHistoryState::Row> MemoryHistoryState::rows() const {
  std::vector<Row> out;
  const std::optional<MemoryItem> found = item();
  if (!found) return out;
  for (const MemoryItem::Version& version : found->history()) {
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
    row.copyTitle = m_copied && *m_copied == version.at ? "Copied" : "Copy";
    out.push_back(std::move(row));
  }
  return out;
}

bool MemoryHistoryState::canClear() const {
  const std::optional<MemoryItem> found = item();
  return found && !found->history().empty();
}

void MemoryHistoryState::copy(const MemoryItem::Version& version) {
  if (version.text.empty()) return;
  if (m_copyBriefly) m_copyBriefly(version.text);
  m_copied = version.at;
}

bool MemoryHistoryState::working() const { return m_window.writing(m_id); }

void MemoryHistoryState::bringBack(const MemoryItem::Version& version) {
  if (working()) return;
  if (const std::optional<MemoryItem> found = item()) m_window.saveFromHistory(ItemHistory::restored(*found, version));
}

void MemoryHistoryState::remove(const MemoryItem::Version& version) {
  if (working()) return;
  if (const std::optional<MemoryItem> found = item()) {
    m_window.saveFromHistory(ItemHistory::withoutVersion(*found, version));
  }
}

void MemoryHistoryState::confirmClear() {
  m_clearing = false;
  if (working()) return;
  if (const std::optional<MemoryItem> found = item()) m_window.saveFromHistory(ItemHistory::cleared(*found));
}

}  // namespace tovik
