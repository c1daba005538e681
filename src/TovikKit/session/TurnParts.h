#pragma once
// What the turn engine of the Session reaches beyond the session's own collaborators: the
// memory's parts in the app that a turn reads (the prompt section, the day's history, the
// journal of past days), the edit previews of the built-in tools and the state of the
// memory sync. Each is optional; an absent one counts as "nothing there". The app installs
// them with Session::turnParts; tests install doubles.
//
// Also the TurnStarter that the app installs so that sending a message starts a turn.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "AssistantCore/Message.h"
#include "BuiltinTools/EditPreview.h"
#include "TovikKit/session/SessionParts.h"

namespace tovik {

// The preview of a proposed file edit; none for a call that is no file edit; the error's
// sentence when the edit can't be planned.
using PlannedEdit = std::optional<std::expected<EditPreview, std::string>>;
using PreviewEdit = std::function<PlannedEdit(const ToolCall&)>;

struct TurnParts {
  // The memory section of the system prompt (opens with "## Your memory"); asked only
  // while the memory is open.
  std::function<std::string()> memoryPrompt;
  // The history a turn sends while the memory is open: the day of `dayKey` and the earlier
  // turns that lead into it. Absent: the whole history.
  std::function<std::vector<Message>(const std::vector<Message>& history, const std::string& dayKey)> currentDay;
  // Keeps the past days of the chats in memory; run on the main thread.
  std::function<void()> journalPastDays;
  // The preview of a proposed file edit (PlannedEdit). Taken when a turn starts and called on
  // the turn's loop thread, never the main one: it reads the project's file.
  PreviewEdit previewEdit;
  // The memory sync runs (absent: it does not).
  std::function<bool()> memorySyncRuns;
  // The memory sync's last pass is complete and nothing waits (absent: never).
  std::function<bool()> memorySyncUpToDate;
};

// The turn starter that the app installs: a sent message starts the session's own turn.
class SessionTurnStarter final : public TurnStarter {
 public:
  void startTurn(Session& session, ChatRun& run) override;
};

}  // namespace tovik
