#include "TovikKit/session/ChatRun.h"

#include <QMetaObject>

namespace tovik {

ChatRun::ChatRun(std::string id) : m_id(std::move(id)) {}

void ChatRun::changed(Member member) { m_pending.mark(member, this, &ChatRun::tell); }

void ChatRun::tell() {
  const unsigned pending = m_pending.take();
  if (pending & kItems) {
    m_toldGrown = m_anyRow ? std::nullopt : m_grown;
    m_grown.reset();
    m_anyRow = false;
    emit itemsChanged();
    m_toldGrown.reset();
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

void ChatRun::setItems(std::vector<TranscriptItem> items) {
  if (!assign(m_items, std::move(items))) return;
  m_anyRow = true;
  changed(kItems);
}

void ChatRun::appendItem(TranscriptItem item) {
  m_items.push_back(std::move(item));
  m_anyRow = true;
  changed(kItems);
}

const TranscriptItem* ChatRun::item(const std::string& id) const {
  for (auto row = m_items.rbegin(); row != m_items.rend(); ++row) {
    if (row->id() == id) return &*row;
  }
  return nullptr;
}

bool ChatRun::appendText(const std::string& id, std::string_view more) {
  for (size_t i = m_items.size(); i-- > 0;) {
    if (m_items[i].id() != id) continue;
    if (more.empty()) return true;
    m_items[i].text += more;
    if (m_grown && *m_grown != i) m_anyRow = true;
    m_grown = i;
    changed(kItems);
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
