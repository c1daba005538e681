#include "TovikKit/memory_views/MemoryHistoryState.h"

#include "AssistantCore/Text.h"
#include "TovikKit/memory/ItemHistory.h"
#include "TovikKit/session/Session.h"

namespace tovik {

MemoryHistoryState::MemoryHistoryState(Session& session, std::string id, std::string assistant,
                                       std::function<void(const std::string&)> copyBriefly)
    : m_session(session), m_id(std::move(id)), m_assistant(std::move(assistant)), m_copyBriefly(std::move(copyBriefly)) {}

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

void MemoryHistoryState::bringBack(const MemoryItem::Version& version) {
  if (const std::optional<MemoryItem> found = item()) (void)ItemHistory(m_session).restore(*found, version);
}

void MemoryHistoryState::remove(const MemoryItem::Version& version) {
  if (const std::optional<MemoryItem> found = item()) (void)ItemHistory(m_session).deleteVersion(*found, version);
}

void MemoryHistoryState::confirmClear() {
  m_clearing = false;
  if (const std::optional<MemoryItem> found = item()) (void)ItemHistory(m_session).clearHistory(*found);
}

}  // namespace tovik
