// Approval questions and edit previews of a running turn, and the user's controls over it:
// stopping, retrying and continuing.

#include <algorithm>

#include "AssistantCore/Text.h"
#include "AssistantCore/UUID.h"
#include "TovikKit/session/Session.h"
#include "TovikKit/transcript/SpokenAnswer.h"

namespace tovik {

namespace {

// What the model reads when the user keeps a private memory item from being sent.
std::string shownInstead(const std::string& id) {
  // The id goes in verbatim after "memory-item:", so an id of "a1" asks the model for a line
  // reading memory-item:a1. The rest tells the model that it has not seen the content, so that it
  // doesn't invent any.
  return "The user did not allow what this private item holds to be sent to you. Show it to them instead: put "
         "memory-item:" +
         id + " on a line of its own in your reply, and say nothing of what it holds, which you have not been given.";
}

// Compares addresses, not ids: the run is in front only if the map's entry for the front id is
// this very object. An id with no entry gives false.
bool isFrontRun(const std::map<std::string, std::shared_ptr<ChatRun>>& chats, const std::string& front,
                const ChatRun& run) {
  const auto found = chats.find(front);
  return found != chats.end() && found->second.get() == &run;
}

}  // namespace

// Providers are asked in order and the first one that knows the tool decides. An empty result
// means none knew it, which the callers here treat differently from danger.
std::optional<RiskLevel> Session::riskLevel(const std::string& tool) const {
  for (const auto& provider : m_parts.providers) {
    if (const auto level = provider->riskLevel(tool)) return level;
  }
  return std::nullopt;
}

void Session::requestApproval(const ApprovalRequest& request, PlannedEdit planned, ChatRun& run,
                              std::function<void(ApprovalAnswer)> answer) {
  // Denied before any pending state is set, so a run being stopped never shows a new question.
  if (run.stopping) return answer(ApprovalAnswer::deny());
  const ToolCall& call = request.call;

  // Always allowed since the turn started: its policy still holds the names of the start.
  if (request.reason == ApprovalReason::policy && !TicketActions::isTicketChange(call.name) &&
      std::ranges::find(m_settings.alwaysAllowedTools, call.name) != m_settings.alwaysAllowedTools.end()) {
    // Danger tools fall through and are asked about even when listed as always allowed. A tool
    // with no known level passes.
    const auto level = riskLevel(call.name);
    if (!level || *level != RiskLevel::danger) return answer(ApprovalAnswer::allow());
  }

  std::optional<EditPreview> preview;
  // Three cases: no plan is an ordinary question, a plan holding an error is refused with its text
  // without asking the user, and a good plan becomes the preview to show.
  if (planned) {
    if (!*planned) return answer(ApprovalAnswer::refuse("This change can't be made: " + planned->error()));
    preview = std::move(**planned);
  }

  // From here to storing the continuation nothing can answer in between: all on this thread.
  setTool(call, ToolStatus::pending, "", run);
  run.pendingEdit = preview;
  run.setPendingApprovalReason(request.reason);
  run.setPendingApproval(call);
  const bool inFront = isFrontRun(m_chats, m_settings.activeSessionID, run);
  // Signalled only for the chat in front. A run behind it still keeps its preview in pendingEdit.
  if (preview && inFront && onEditPending) onEditPending();
  if (run.spoken && inFront && speechHooks) {
    if (const auto action = TicketActions::action(call, run.transitionNames)) {
      if (speechHooks->flush) speechHooks->flush();
      if (speechHooks->say) speechHooks->say(action->question());
    }
  }
  // Stored last, and the answering methods all check for it. It leaves the run again only through
  // resume, which calls it at most once.
  run.approvalContinuation = std::move(answer);
}

void Session::setTool(const ToolCall& call, ToolStatus status, const std::string& text, ChatRun& run) {
  run.streamingItemID.reset();
  // Changed in place, found by its call: a step of many calls costs each event one row.
  if (const auto row = run.toolRow(call.id)) {
    // Only a row still pending or running is updated, keeping its id, spoken flag and attachments
    // while status and text are replaced. If the row found has already settled, it stays as it is
    // and a new row is appended below.
    const TranscriptItem& item = run.items()[*row];
    const TranscriptItem::Tool* tool = item.tool();
    if (tool && (tool->status == ToolStatus::pending || tool->status == ToolStatus::running)) {
      run.setItem(*row, TranscriptItem(item.id(), TranscriptItem::Tool{call, status}, text, item.spoken, item.attachments));
      return;
    }
  }
  run.appendItem(TranscriptItem(newUUID(), TranscriptItem::Tool{call, status}, text, false, {}));
}

void Session::clearPending(ChatRun& run) {
  // Noted before the reset, because onEditSettled is called last, when the run no longer holds an
  // edit or a question.
  const bool hadEdit = run.pendingEdit.has_value();
  run.pendingEdit.reset();
  run.setPendingApproval(std::nullopt);
  run.setPendingApprovalReason(std::nullopt);
  if (hadEdit && isFrontRun(m_chats, m_settings.activeSessionID, run) && onEditSettled) onEditSettled();
}

void Session::resume(ChatRun& run, ApprovalAnswer answer) {
  // Taken out first, so that whatever the answer sets off can never resume it again.
  auto continuation = std::exchange(run.approvalContinuation, nullptr);
  // Cleared before the call: if the continuation leads straight to another requestApproval on this
  // run, clearing afterwards would wipe the new question.
  clearPending(run);
  if (continuation) continuation(std::move(answer));
}

void Session::answerApproval(ApprovalChoice choice) {
  ChatRun& run = front();
  if (!run.pendingApproval() || !run.approvalContinuation) return;
  // Copied, since resume clears the run's pending call while the name and arguments are still
  // being used here.
  const ToolCall call = *run.pendingApproval();
  const std::optional<ApprovalReason> reason = run.pendingApprovalReason();

  switch (choice) {
    case ApprovalChoice::allow:
      return resume(run, ApprovalAnswer::allow());
    case ApprovalChoice::deny: {
      // Denying a private memory read sends the model instructions for showing the item instead.
      // Without a string id there is nothing to point to, so it becomes a plain denial.
      const JSONValue* id = call.name == "memory_read_private" ? call.arguments.get("id") : nullptr;
      if (id && id->stringValue()) return resume(run, ApprovalAnswer::refuse(shownInstead(*id->stringValue())));
      return resume(run, ApprovalAnswer::deny());
    }
    case ApprovalChoice::alwaysAllow: {
      const std::string name = call.name;
      if (reason == ApprovalReason::policy) {
        const auto level = riskLevel(name);
        // Danger tools, ticket changes and names already listed are not stored. The choice then
        // allows just this one call, as it also does when the question was not raised by policy.
        const bool storable = !(level && *level == RiskLevel::danger) && !TicketActions::isTicketChange(name) &&
                              std::ranges::find(m_settings.alwaysAllowedTools, name) == m_settings.alwaysAllowedTools.end();
        if (storable) updateSettings([name](AppSettings& settings) { settings.alwaysAllowedTools.push_back(name); });
      }
      // The settings change may have moved the chat in front; the answer belongs to this chat.
      return resume(run, ApprovalAnswer::allow());
    }
  }
}

bool Session::awaitsSpokenAnswer() {
  ChatRun& run = front();
  // A pending edit can't be answered by voice; it is settled through applyEdit or rejectEdit.
  return run.pendingApproval() && !run.pendingEdit && run.approvalContinuation;
}

// Returns true when the words were used up as an answer. False, for no open question or blank
// speech, leaves the run untouched.
bool Session::answerApproval(const std::string& spoken) {
  if (!awaitsSpokenAnswer()) return false;
  const std::string said = text::trimWhitespace(spoken);
  if (said.empty()) return false;
  ChatRun& run = front();
  // Added before the answer is passed on, so the user's words stand in the transcript ahead of
  // anything the continuation appends.
  run.appendItem(TranscriptItem(newUUID(), TranscriptItem::User{}, said, true, {}));
  const SpokenAnswer answer = SpokenAnswer::parse(said);
  if (answer.isYes()) {
    answerApproval(ApprovalChoice::allow);
  } else if (answer.isNo()) {
    answerApproval(ApprovalChoice::deny);
  } else {
    // Neither yes nor no counts as a refusal, but the words are quoted to the model so it can act
    // on them.
    resume(run, ApprovalAnswer::refuse("The user did not allow this. Asked to confirm, they said: \"" + said +
                                       "\". Do what they said. If it changes the action, make the changed action; "
                                       "they will be asked to confirm it."));
  }
  return true;
}

void Session::applyEdit(const std::string& newText) {
  ChatRun& run = front();
  if (!run.pendingApproval() || !run.pendingEdit || !run.approvalContinuation) return;
  // Copied because resume resets pendingEdit. For the same reason the call id is recorded in
  // appliedEdit before resuming.
  const EditPreview preview = *run.pendingEdit;
  run.appliedEdit = std::pair(run.pendingApproval()->id,
                              preview.project.empty() ? preview.path : preview.project + "/" + preview.path);
  // Text left as proposed keeps the call's own arguments. Otherwise only one argument is replaced:
  // "content" for a new file, "new_text" for an existing one. Arguments that are not an object
  // start from an empty one, so the set has something to write to.
  if (newText == preview.newText) return resume(run, ApprovalAnswer::allow());
  JSONValue arguments = run.pendingApproval()->arguments.objectValue() ? run.pendingApproval()->arguments
                                                                       : JSONValue::object({});
  arguments.set(preview.isNew ? "content" : "new_text", JSONValue(newText));
  resume(run, ApprovalAnswer::allowChanged(std::move(arguments)));
}

void Session::rejectEdit(const std::string& reason) {
  ChatRun& run = front();
  if (!run.pendingEdit || !run.approvalContinuation) return;
  const std::string trimmed = text::trimWhitespace(reason);
  // A blank reason gives a plain denial; otherwise the model reads the trimmed reason.
  if (trimmed.empty()) return resume(run, ApprovalAnswer::deny());
  resume(run, ApprovalAnswer::refuse("The user declined this change. Their reason: " + trimmed));
}

void Session::stop() {
  // Speech is stopped even when the front run is idle, as it may outlast the turn.
  if (speechHooks && speechHooks->stop) speechHooks->stop();
  ChatRun& run = front();
  if (run.isRunning()) end(run);
}

void Session::end(ChatRun& run) {
  if (!run.isRunning()) return;
  run.spoken = false;
  // Set before anything is cancelled or denied, so that a question raised from here on is turned
  // down at once by requestApproval.
  run.stopping = true;
  // Cancelled before the waiting question is denied, so the loop stops right after it.
  if (run.turn) run.turn->cancel();
  if (run.approvalContinuation) resume(run, ApprovalAnswer::deny());
}

void Session::retry() { retryFront(); }

void Session::continueTurn() { retryFront(); }

// Starts a turn again from the stored history, so it needs an idle run whose last message, once a
// cut reply is dropped, is the user's.
void Session::retryFront() {
  ChatRun& run = front();
  if (run.isRunning() || run.history.empty()) return;
  if (run.cutReplyItemID && run.history.back().role == Message::Role::assistant) {
    // A reply cut for its length is asked for again from the user's message; sent along,
    // it would leave no room for the new one.
    run.history.pop_back();
    // The reply has to leave the transcript as well as the history, or the user would still see
    // the cut text above the new one.
    std::vector<TranscriptItem> items = run.items();
    std::erase_if(items, [&](const TranscriptItem& item) { return item.id() == *run.cutReplyItemID; });
    run.setItems(std::move(items));
  }
  run.cutReplyItemID.reset();
  if (run.history.back().role != Message::Role::user) return;
  removeNotices(run);
  // A retried turn is not spoken, even if the first was, so requestApproval won't ask its ticket
  // questions aloud.
  run.spoken = false;
  startTurn(run);
}

}  // namespace tovik
