/*
 * Holds a chat's state and gathers its changes into few signals. A setter stores a differing value
 * and marks its bit in m_pending; the first mark queues tell(), which later takes all the bits and
 * emits one signal for each. Changes to rows also record whether a single row was touched, so
 * observers can redraw just that one. m_toolRows has to follow m_items, so code that adds or
 * replaces rows must update both.
 */
#include "TovikKit/session/ChatRun.h"

#include <QMetaObject>

namespace tovik {

ChatRun::ChatRun(std::string id) : m_id(std::move(id)) {}

void ChatRun::changed(Member member) { m_pending.mark(member, this, &ChatRun::tell); }

void ChatRun::tell() {
  // The bits are taken before any signal goes out. A setter called by an observer therefore finds
  // none marked and queues another tell(), so its change is not lost.
  const unsigned pending = m_pending.take();
  if (pending & kItems) {
    // The record moves to the m_told fields and is cleared before the signal, so a row changed by
    // an observer counts towards the next telling. After the signal the m_told fields are emptied,
    // and changedRow() gives none outside it.
    m_toldOne = m_anyRow ? std::nullopt : m_one;
    m_toldGrew = m_oneGrew;
    m_one.reset();
    m_oneGrew = false;
    m_anyRow = false;
    emit itemsChanged();
    m_toldOne.reset();
    m_toldGrew = false;
  }
  if (pending & kRunning) emit isRunningChanged();
  if (pending & kPendingApproval) emit pendingApprovalChanged();
  if (pending & kPendingApprovalReason) emit pendingApprovalReasonChanged();
  if (pending & kChatTokens) emit chatTokensChanged();
  if (pending & kAttachments) emit attachmentsChanged();
  if (pending & kAttachmentProblem) emit attachmentProblemChanged();
  if (pending & kPrivateFiles) emit privateFilesChanged();
  if (pending & kLoading) emit loadingChanged();
}

// Growth holds only if every change to the row since the last telling was growth. Calls (4, true),
// (4, false), (4, true) leave row 4 changed but not grown; a further (5, true) sets m_anyRow, and
// no single row is reported.
void ChatRun::changedOne(size_t index, bool grew) {
  if (m_one && *m_one != index) m_anyRow = true;
  if (!m_one || *m_one != index) m_oneGrew = true;
  m_oneGrew = m_oneGrew && grew;
  m_one = index;
  changed(kItems);
}

void ChatRun::indexTools() {
  m_toolRows.clear();
  for (size_t i = 0; i < m_items.size(); ++i) {
    // Going forwards lets a later row overwrite an earlier one with the same call id, so the last
    // one wins.
    if (const auto* tool = m_items[i].tool()) m_toolRows[tool->call.id] = i;
  }
}

void ChatRun::setItems(std::vector<TranscriptItem> items) {
  if (!assign(m_items, std::move(items))) return;
  indexTools();
  m_anyRow = true;
  changed(kItems);
}

void ChatRun::appendItem(TranscriptItem item) {
  // Must run before the push: the size is then the new row's index, and `item` has not yet been
  // moved from.
  if (const auto* tool = item.tool()) m_toolRows[tool->call.id] = m_items.size();
  m_items.push_back(std::move(item));
  m_anyRow = true;
  changed(kItems);
}

void ChatRun::setItem(size_t index, TranscriptItem item) {
  if (index >= m_items.size() || m_items[index] == item) return;
  const auto* before = m_items[index].tool();
  const auto* after = item.tool();
  // Worked out before the assignment, which overwrites what `before` and `after` point to.
  const bool sameCall = before && after && before->call.id == after->call.id;
  m_items[index] = std::move(item);
  // A full rebuild is needed because an earlier row may become the last of its call. With rows 2
  // and 5 both for one call, replacing row 5 by plain text must make toolRow() give 2.
  if (!sameCall && (before || after)) indexTools();
  changedOne(index, false);
}

std::optional<size_t> ChatRun::toolRow(const std::string& callID) const {
  const auto found = m_toolRows.find(callID);
  if (found == m_toolRows.end()) return std::nullopt;
  return found->second;
}

// The pointer leads into m_items, so it must not be kept across a call that adds or replaces rows.
const TranscriptItem* ChatRun::item(const std::string& id) const {
  for (auto row = m_items.rbegin(); row != m_items.rend(); ++row) {
    if (row->id() == id) return &*row;
  }
  return nullptr;
}

bool ChatRun::appendText(const std::string& id, std::string_view more) {
  for (size_t i = m_items.size(); i-- > 0;) {
    if (m_items[i].id() != id) continue;
    // The row exists, so the answer is true, but nothing changed and no signal is queued.
    if (more.empty()) return true;
    m_items[i].text += more;
    changedOne(i, true);
    return true;
  }
  return false;
}

void ChatRun::setRunning(bool running) {
  if (assign(m_isRunning, running)) changed(kRunning);
}

void ChatRun::setPendingApproval(std::optional<ToolCall> call) {
  if (assign(m_pendingApproval, std::move(call))) changed(kPendingApproval);
}

void ChatRun::setPendingApprovalReason(std::optional<ApprovalReason> reason) {
  if (assign(m_pendingApprovalReason, reason)) changed(kPendingApprovalReason);
}

void ChatRun::setChatTokens(std::optional<int64_t> tokens) {
  if (assign(m_chatTokens, tokens)) changed(kChatTokens);
}

void ChatRun::setAttachments(std::vector<Attachment> attachments) {
  if (assign(m_attachments, std::move(attachments))) changed(kAttachments);
}

void ChatRun::setAttachmentProblem(std::optional<std::string> problem) {
  if (assign(m_attachmentProblem, std::move(problem))) changed(kAttachmentProblem);
}

void ChatRun::setPrivateFiles(PrivateFiles files) {
  if (assign(m_privateFiles, std::move(files))) changed(kPrivateFiles);
}

void ChatRun::setLoading(bool loading) {
  if (assign(m_loading, loading)) changed(kLoading);
}

}  // namespace tovik
