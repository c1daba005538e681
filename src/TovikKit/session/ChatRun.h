#pragma once
// ChatRun: one open chat of the session: its transcript, its running state, the composer's
// pending attachments and the history the model sees. Made only by the Session when a chat
// is first asked for; lives on the main thread only.
//
// Observable members have a getter, a setter and a "...Changed" signal. A setter that is
// given the value already held changes nothing and tells nobody; otherwise the signal is
// posted to the event loop, once per member however many changes one operation made, so
// observers see the state only after the operation is complete. The other members are plain
// fields that no observer sees.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QObject>

#include "AgentKit/AgentTurn.h"
#include "AgentKit/ApprovalAnswer.h"
#include "AgentKit/ApprovalRequest.h"
#include "AssistantCore/Message.h"
#include "Storage/AppSettings.h"
#include "BuiltinTools/EditPreview.h"
#include "TovikKit/session/ChangeNotes.h"
#include "TovikKit/session/SessionParts.h"
#include "TovikKit/transcript/ReplyUsed.h"
#include "TovikKit/transcript/TranscriptItem.h"

namespace tovik {

class ChatRun final : public QObject {
  Q_OBJECT

 public:
  using PrivateFiles = std::map<std::string, std::optional<PrivateDocumentKind>>;

  explicit ChatRun(std::string id);

  // The chat id; also names its entry in the settings' chats and its stored conversation.
  const std::string& id() const { return m_id; }

  // ---- Observable ----
  const std::vector<TranscriptItem>& items() const { return m_items; }
  void setItems(std::vector<TranscriptItem> items);
  void appendItem(TranscriptItem item);
  // The row of `id`, looked for from the end (a streaming row is the last or near it); null
  // when there is none.
  const TranscriptItem* item(const std::string& id) const;
  // Adds `more` to the text of the row of `id`, touching no other row; false when there is none.
  bool appendText(const std::string& id, std::string_view more);
  // Puts `item` in place of row `index`, touching no other row.
  void setItem(size_t index, TranscriptItem item);
  // The last tool row of the call `callID`, found without a walk over the rows.
  std::optional<size_t> toolRow(const std::string& callID) const;
  // While itemsChanged is told: the index of the one row that changed in place when nothing
  // else changed since the last telling, so observers may look at that row alone.
  std::optional<size_t> changedRow() const { return m_toldOne; }
  // The same row when its text only grew.
  std::optional<size_t> grownRow() const { return m_toldGrew ? m_toldOne : std::nullopt; }

  bool isRunning() const { return m_isRunning; }
  void setRunning(bool running);

  const std::optional<ToolCall>& pendingApproval() const { return m_pendingApproval; }
  void setPendingApproval(std::optional<ToolCall> call);

  std::optional<ApprovalReason> pendingApprovalReason() const { return m_pendingApprovalReason; }
  void setPendingApprovalReason(std::optional<ApprovalReason> reason);

  // The conversation's size in tokens as last reported by the model service.
  std::optional<int64_t> chatTokens() const { return m_chatTokens; }
  void setChatTokens(std::optional<int64_t> tokens);

  // Files attached to the next message, in the order added.
  const std::vector<Attachment>& attachments() const { return m_attachments; }
  void setAttachments(std::vector<Attachment> attachments);

  // Why the last attempt to attach failed.
  const std::optional<std::string>& attachmentProblem() const { return m_attachmentProblem; }
  void setAttachmentProblem(std::optional<std::string> problem);

  // Private pending attachments by path; the kind the check recognised, none when the user
  // marked the file.
  const PrivateFiles& privateFiles() const { return m_privateFiles; }
  void setPrivateFiles(PrivateFiles files);

  // The stored history is being read off the main thread. Rows and messages added meanwhile
  // come after it when it lands; `history` holds only those until then.
  bool loading() const { return m_loading; }
  void setLoading(bool loading);

  // ---- Plain fields ----

  // The session's chatsKeptIn when this chat was opened; the history is saved only while
  // the two are equal.
  int keptIn = 0;
  // How many times the chat was started anew.
  int conversation = 0;
  // Pending attachments whose privacy is settled.
  std::set<std::string> settledFiles;
  // The history's attachments are being written out from their kept copies (off the main
  // thread); a turn started meanwhile waits for them, the chat running.
  bool filesPending = false;
  bool turnWaitsForFiles = false;
  // A turn started while the stored history loads waits for it, the chat running.
  bool turnWaitsForHistory = false;
  // The conversation as the model sees it; the stored form of the chat.
  std::vector<Message> history;
  // The running turn and whatever applies its events (the turn engine's own object).
  std::optional<AgentTurn> turn;
  std::shared_ptr<void> turnTask;
  // Resumes the turn waiting for an approval; taken out before it is called, so it runs once.
  std::function<void(ApprovalAnswer)> approvalContinuation;
  // The assistant row that receives streamed text.
  std::optional<std::string> streamingItemID;
  // The reply rows of the model step under way: the history gets their words only when the
  // step ends, after its tool calls.
  std::vector<std::string> stepReplyIDs;
  // What the streaming row has added to its shown text so far, for speech.
  ReplyUsed::Growth spokenGrowth;
  // The user ended the turn.
  bool stopping = false;
  // The row of a reply kept when it was cut for being longer than a chat holds, while it ends
  // the history: Retry asks again without it.
  std::optional<std::string> cutReplyItemID;
  // Issue-tracker transition ids and names seen in tool results.
  std::map<std::string, std::string> transitionNames;
  // The replies of the current exchange are spoken.
  bool spoken = false;
  // The settings as they stood when the running turn started.
  std::optional<AppSettings> turnSettings;

  // ---- Turn engine ----
  // The file edit waiting for review with pendingApproval; set and cleared together with
  // it, so observers of pendingApprovalChanged see it too.
  std::optional<EditPreview> pendingEdit;
  // The call of a change the user applied from its review, with the file's label, until its
  // result comes: a failure is then told in the chat.
  std::optional<std::pair<std::string, std::string>> appliedEdit;

 signals:
  void itemsChanged();
  void isRunningChanged();
  void pendingApprovalChanged();
  void pendingApprovalReasonChanged();
  void chatTokensChanged();
  void attachmentsChanged();
  void attachmentProblemChanged();
  void privateFilesChanged();
  void loadingChanged();
  // The history's attachments were written out: files missing before may be there now.
  void filesWritten();

 private:
  enum Member : unsigned {
    kItems = 1u << 0,
    kRunning = 1u << 1,
    kPendingApproval = 1u << 2,
    kPendingApprovalReason = 1u << 3,
    kChatTokens = 1u << 4,
    kAttachments = 1u << 5,
    kAttachmentProblem = 1u << 6,
    kPrivateFiles = 1u << 7,
    kLoading = 1u << 8,
  };
  void changed(Member member);
  void tell();
  // Marks row `index` changed in place; `grew` when only text was added to it.
  void changedOne(size_t index, bool grew);
  void indexTools();
  // Rows changed since the last telling: one row changed in place (only grown, or not), or
  // any other change.
  std::optional<size_t> m_one;
  bool m_oneGrew = false;
  bool m_anyRow = false;
  std::optional<size_t> m_toldOne;
  bool m_toldGrew = false;
  // The last row of each tool call id.
  std::unordered_map<std::string, size_t> m_toolRows;

  const std::string m_id;
  std::vector<TranscriptItem> m_items;
  bool m_isRunning = false;
  std::optional<ToolCall> m_pendingApproval;
  std::optional<ApprovalReason> m_pendingApprovalReason;
  std::optional<int64_t> m_chatTokens;
  std::vector<Attachment> m_attachments;
  std::optional<std::string> m_attachmentProblem;
  PrivateFiles m_privateFiles;
  bool m_loading = false;
  // Members changed since observers were last told.
  ChangeNotes m_pending;
};

}  // namespace tovik
