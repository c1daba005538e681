// Starting a turn, applying its events to the chat and ending it.

#include <algorithm>
#include <memory>

#include <QCoreApplication>
#include <QEventLoop>

#include "AgentKit/AgentLoop.h"
#include "AssistantCore/Log.h"
#include "AssistantCore/Text.h"
#include "AssistantCore/TurnScope.h"
#include "AssistantCore/UUID.h"
#include "TovikKit/session/AssistantProfile.h"
#include "TovikKit/session/OperationChanges.h"
#include "TovikKit/session/Session.h"
#include "TovikKit/session/TurnPrompt.h"
#include "TovikKit/session/TurnTask.h"
#include "TovikKit/transcript/ReplyUsed.h"

namespace tovik {

namespace {

constexpr int kMaxSteps = 12;
constexpr auto kRetryDelay = std::chrono::seconds(2);
constexpr auto kDayShift = std::chrono::seconds(14'400);
constexpr size_t kToolTextLimit = 200;

std::string toolSummary(std::string text) {
  std::ranges::replace(text, '\n', ' ');
  if (text::characterCount(text) > kToolTextLimit) return text::prefix(text, kToolTextLimit) + "\u2026";
  return text;
}

void addName(std::vector<std::string>& names, const std::vector<std::string>& offered, const std::string& name) {
  if (std::ranges::find(offered, name) == offered.end()) names.push_back(name);
}

// The words of a message: its text blocks joined by a blank line, trimmed.
std::string words(const Message& message) {
  std::vector<std::string> parts;
  for (const ContentBlock& block : message.content) {
    if (block.kind() == ContentBlock::Kind::text) parts.push_back(*block.textValue());
  }
  return text::trimWhitespace(text::join(parts, "\n\n"));
}

bool onlyUserContent(const Message& message) {
  return std::ranges::all_of(message.content, [](const ContentBlock& block) {
    const auto kind = block.kind();
    return kind == ContentBlock::Kind::text || kind == ContentBlock::Kind::context ||
           kind == ContentBlock::Kind::attachment;
  });
}

std::shared_ptr<detail::TurnTask> taskOf(const ChatRun& run) {
  return std::static_pointer_cast<detail::TurnTask>(run.turnTask);
}

void waitFor(const std::weak_ptr<detail::TurnTask>& weak) {
  while (true) {
    const auto task = weak.lock();
    if (!task || task->finished()) return;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}

}  // namespace

void SessionTurnStarter::startTurn(Session& session, ChatRun& run) { session.startTurn(run); }

std::string Session::chatDay(std::chrono::system_clock::time_point moment, const std::string& timeZone) {
  return SettingsChanges::dayKey(moment - kDayShift, timeZone);
}

void Session::startTurn(ChatRun& run) {
  m_startNotices.clear();
  run.cutReplyItemID.reset();  // a reply after it is no longer the cut one
  if (run.loading()) {
    // The model is sent the whole history: the turn starts once it has landed.
    run.turnWaitsForHistory = true;
    run.stopping = false;
    run.setRunning(true);
    return;
  }
  if (run.filesPending) {
    // The model is sent the history's files: the turn starts once they are written out.
    run.turnWaitsForFiles = true;
    run.stopping = false;
    run.setRunning(true);
    return;
  }
  const AppSettings settings = m_settings;
  const std::vector<Persona> skills = AssistantProfile::enabledSkills(settings, m_parts.packs.personas());
  if (skills.empty()) {
    appendNotice(run, Notices::noPersona());
    return;
  }
  const AssistantEntry assistant = settings.activeAssistant();

  const std::string pinned = m_memories ? TurnPrompt::pinnedBlock(m_memories->pinned(assistant.id)) : std::string();
  const AssistantProfile::Composed profile =
      AssistantProfile::compose(assistant.name, skills, assistant.role,
                                TurnPrompt::notesWithPinned(assistant.notes, pinned), settings.projectsFor(assistant.id));

  if (const auto problem = Notices::baseURLProblem(settings)) {
    appendNotice(run, UserNotice{*problem, NoticeAction::openSettings()});
    return;
  }

  run.setRunning(true);
  run.stopping = false;
  run.streamingItemID.reset();
  run.turnSettings = settings;

  // A ticket change is asked about in every turn, even when the user always allowed it.
  ToolPolicySettings policy{settings.askBeforeEveryTool, settings.askFirstForActions, {}};
  for (const std::string& name : settings.alwaysAllowedTools) {
    if (!TicketActions::isTicketChange(name)) policy.alwaysAllowed.insert(name);
  }
  const ConnectedTools connected = connectedTools ? connectedTools() : ConnectedTools{};
  const AgentLoop loop(m_parts.makeBrain(m_settings), m_parts.providers, ToolPolicy(std::move(policy)), kMaxSteps,
                       kRetryDelay);

  std::optional<std::string> memorySection;
  if (m_memories && turnParts.memoryPrompt) memorySection = turnParts.memoryPrompt();
  std::string system = TurnPrompt::systemPrompt(profile.system, memorySection, connected.prompt);

  std::vector<std::string> names = profile.tools;
  addName(names, profile.tools, "say_as");
  addName(names, profile.tools, "read_document");
  if (m_memories) {
    addName(names, profile.tools, "memory_search");
    addName(names, profile.tools, "memory_read");
  }
  for (const std::string& name : connected.tools) addName(names, profile.tools, name);

  std::vector<Message> history = run.history;
  if (m_memories && turnParts.currentDay) history = turnParts.currentDay(run.history, chatDay(now(), timeZone()));
  boundCutReplies(history);

  auto link = std::make_shared<detail::TurnLink>();
  link->session = this;
  link->previewEdit = turnParts.previewEdit;
  if (const auto found = m_chats.find(run.id()); found != m_chats.end() && found->second.get() == &run) {
    link->run = found->second;
  }

  // The loop binds the scope bound here on its own thread, so its tools see this turn's chat.
  const TurnScopeBinding scope(TurnScope{run.id(), assistant.id});
  AgentTurn turn = loop.run(std::move(system), settings.model, std::move(names), std::move(history),
                            detail::TurnTask::approver(link));
  run.turn = turn;
  auto task = std::make_shared<detail::TurnTask>(turn, link, run.history.size());
  run.turnTask = task;
  task->start(task);
}

void Session::waitForTurn() {
  // A turn asked for while the history loads starts once it has landed.
  while (front().loading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  if (const auto task = taskOf(front())) waitFor(task);
}

void Session::waitForTurns() {
  const auto loading = [this] {
    return std::ranges::any_of(m_chats, [](const auto& entry) { return entry.second->loading(); });
  };
  while (loading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  std::vector<std::weak_ptr<detail::TurnTask>> tasks;
  for (const auto& [id, run] : m_chats) {
    if (const auto task = taskOf(*run)) tasks.push_back(task);
  }
  for (const auto& task : tasks) waitFor(task);
}

void Session::handle(const AgentEvent& event, ChatRun& run) {
  const auto speak = [&](const auto& hook, auto&&... arguments) {
    if (run.spoken && speechHooks && hook) hook(arguments...);
  };

  switch (event.kind) {
    case AgentEvent::Kind::textDelta: {
      // Only the growing row is looked at: a delta costs the same in a long chat as in a new one.
      const TranscriptItem* row = run.streamingItemID ? run.item(*run.streamingItemID) : nullptr;
      if (!row) run.spokenGrowth = {};
      if (run.spoken && speechHooks && speechHooks->delta) {
        // Worked out from the piece alone: a piece costs its own length, not the reply's.
        const std::string more = run.spokenGrowth.add(event.text);
        if (!more.empty()) speechHooks->delta(more);
      }
      if (row) {
        run.appendText(*run.streamingItemID, event.text);
      } else {
        const std::string id = newUUID();
        run.appendItem(TranscriptItem(id, TranscriptItem::Assistant{}, event.text, false, {}));
        run.streamingItemID = id;
        run.stepReplyIDs.push_back(id);
      }
      break;
    }
    case AgentEvent::Kind::toolPendingApproval:
      setTool(event.call, ToolStatus::pending, "", run);
      break;
    case AgentEvent::Kind::toolStarted:
      setTool(event.call, ToolStatus::running, "", run);
      break;
    case AgentEvent::Kind::toolFinished: {
      const ToolResult& result = event.result;
      setTool(event.call, result.isError ? ToolStatus::failed : ToolStatus::succeeded, toolSummary(result.output), run);
      if (run.appliedEdit && run.appliedEdit->first == event.call.id) {
        // The user pressed Apply: a change that could not be made (the file was edited
        // meanwhile) is said where they look, with the tool's own reason.
        if (result.isError) {
          std::string why = text::trimWhitespace(result.output);
          if (why.starts_with("Error: ")) why.erase(0, 7);
          appendNotice(run, UserNotice{"The change to " + run.appliedEdit->second + " was not applied. " + why,
                                       std::nullopt});
        }
        run.appliedEdit.reset();
      }
      if (result.isError) {
        if (const auto pane = PrivacyPanes::matching(result.output)) {
          const bool shown = std::ranges::any_of(run.items(), [&](const TranscriptItem& item) {
            const auto* notice = std::get_if<TranscriptItem::Notice>(&item.kind);
            return notice && notice->action && notice->action->privacyPane() && *notice->action->privacyPane() == *pane;
          });
          if (!shown) {
            if (const auto notice = Notices::forToolFailure(result.output)) appendNotice(run, *notice);
          }
        }
      } else if (TicketActions::listsTransitions(event.call.name)) {
        for (auto& [id, name] : TicketActions::transitionNames(result.output)) run.transitionNames[id] = name;
      }
      break;
    }
    case AgentEvent::Kind::messageAppended:
      run.history.push_back(event.message);
      run.stepReplyIDs.clear();
      saveHistory(run);
      if (event.message.role == Message::Role::assistant) {
        speak(speechHooks ? speechHooks->flush : nullptr);
        if (const auto task = taskOf(run)) task->answered = true;
      }
      run.streamingItemID.reset();
      break;
    case AgentEvent::Kind::usage: {
      const int64_t tokens = event.usage.inputTokens + event.usage.outputTokens;
      run.setChatTokens(tokens);
      m_saves->saveCount(run.id() + "_size", tokens);
      break;
    }
    case AgentEvent::Kind::turnFinished:
      speak(speechHooks ? speechHooks->flush : nullptr);
      if (event.end == TurnEnd::stepLimit) appendNotice(run, Notices::stepLimit());
      break;
    case AgentEvent::Kind::turnFailed: {
      speak(speechHooks ? speechHooks->stop : nullptr);
      if (run.streamingItemID) {
        std::vector<TranscriptItem> items = run.items();
        std::erase_if(items, [&](const TranscriptItem& item) { return item.id() == *run.streamingItemID; });
        run.setItems(std::move(items));
        run.streamingItemID.reset();
      }
      const bool cut = (event.error.kind == BrainError::Kind::badResponse &&
                        event.error.text == AgentLoop::replyTooLongMessage) ||
                       event.error.isCutOff();
      if (cut && !run.history.empty() && run.history.back().role == Message::Role::assistant) {
        // The kept reply says where it was cut, in the chat and once read back.
        Message& reply = run.history.back();
        if (!reply.content.empty() && reply.content.back().kind() == ContentBlock::Kind::text) {
          // Made afresh at its full size: the writer still shares the reply, which may be
          // megabytes, and a copy that then grows would copy it twice on this thread.
          const std::string& kept = *reply.content.back().textValue();
          std::string marked;
          marked.reserve(kept.size() + kCutShort.size());
          marked.append(kept).append(kCutShort);
          reply.content.back() = ContentBlock::text(std::move(marked));
          saveHistory(run);
        }
        const auto& items = run.items();
        const auto row = std::ranges::find_if(items.rbegin(), items.rend(), [](const TranscriptItem& item) {
          return std::holds_alternative<TranscriptItem::Assistant>(item.kind);
        });
        if (row != items.rend()) {
          const std::string id = row->id();
          run.appendText(id, kCutShort);
          run.cutReplyItemID = id;
        }
      }
      if (event.error.kind == BrainError::Kind::refused && !run.history.empty() &&
          run.history.back().role == Message::Role::user && onlyUserContent(run.history.back())) {
        run.history.pop_back();
      }
      log().error("Turn failed: {}", event.error.description());
      appendNotice(run, Notices::forError(event.error, run.turnSettings ? *run.turnSettings : m_settings));
      break;
    }
    case AgentEvent::Kind::retrying:
      break;
  }
}

void Session::finishTurn(ChatRun& run) {
  run.setRunning(false);
  run.stopping = false;
  run.turn.reset();
  run.spoken = false;
  clearPending(run);
  run.streamingItemID.reset();
  run.stepReplyIDs.clear();

  if (const auto found = m_chats.find(run.id()); found != m_chats.end() && found->second.get() == &run) {
    // The chat keeping moved while this chat ran (it stayed open because it was running):
    // it goes on in the new place, so its exchange is not silently left unsaved.
    if (run.keptIn != chatsKeptIn) run.keptIn = chatsKeptIn;
    saveHistory(run);
    // A turn that added no answer (the model refused, or it was stopped before replying)
    // has nothing new to share; the last exchange found would be an older one.
    const auto task = taskOf(run);
    if (!task || task->answered) shareTurn(run);
  }

  const std::string day = chatDay(now(), timeZone());
  if (lastTurnDay && *lastTurnDay != day) {
    ++journalWork;
    detail::TurnTask::post([session = QPointer<Session>(this)] {
      if (session && session->turnParts.journalPastDays) session->turnParts.journalPastDays();
    });
  }
  lastTurnDay = day;
}

void Session::boundCutReplies(std::vector<Message>& history) {
  // Only a text it shortens is made anew: the others stay shared with the chat's history.
  const auto bound = [](ContentBlock& block) {
    const std::string& text = *block.textValue();
    if (text.size() <= kCutReplySent + kCutShort.size()) return;
    size_t cut = kCutReplySent;
    // On a character's first byte.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    std::string shortened;
    shortened.reserve(cut + kCutShort.size());
    shortened.append(text, 0, cut).append(kCutShort);
    block = ContentBlock::text(std::move(shortened));
  };
  // A turn is a user's words and what follows them; the cap counts all of its text, so a turn
  // whose reply was cut has its tool steps' words shortened as well.
  size_t end = history.size();
  while (end > 0) {
    size_t start = end;
    while (start > 0 && !(history[start - 1].role == Message::Role::user && !words(history[start - 1]).empty())) --start;
    bool cut = false;
    for (size_t i = end; i-- > start && !cut;) {
      if (history[i].role != Message::Role::assistant) continue;
      for (const ContentBlock& block : history[i].content) {
        if (const std::string* text = block.textValue()) cut = text->ends_with(kCutShort);
      }
      break;
    }
    for (size_t i = start; i < end; ++i) {
      if (history[i].role != Message::Role::assistant) continue;
      for (ContentBlock& block : history[i].content) {
        if (block.kind() != ContentBlock::Kind::text) continue;
        if (cut || block.textValue()->ends_with(kCutShort)) bound(block);
      }
    }
    end = start > 0 ? start - 1 : 0;
  }
}

bool Session::endsCutAtTheCap(const std::vector<Message>& history) {
  if (history.empty() || history.back().role != Message::Role::assistant) return false;
  const auto& content = history.back().content;
  if (content.empty() || content.back().kind() != ContentBlock::Kind::text ||
      !content.back().textValue()->ends_with(kCutShort)) {
    return false;
  }
  // The cap counts the turn's text since the user's message, cut on a character's first byte.
  size_t text = 0;
  for (auto message = history.rbegin(); message != history.rend(); ++message) {
    if (message->role == Message::Role::user && !words(*message).empty()) break;
    if (message->role != Message::Role::assistant) continue;
    for (const ContentBlock& block : message->content) {
      if (const std::string* piece = block.textValue()) text += piece->size();
    }
  }
  return text >= AgentLoop::maxReplyText + kCutShort.size() - 3;
}

std::optional<Session::LastTurn> Session::lastTurn(const std::vector<Message>& history) {
  std::optional<size_t> question;
  for (size_t i = history.size(); i-- > 0;) {
    if (history[i].role == Message::Role::user && !words(history[i]).empty()) {
      question = i;
      break;
    }
  }
  if (!question) return std::nullopt;

  std::vector<std::string> replies;
  bool usedTools = false;
  for (size_t i = *question + 1; i < history.size(); ++i) {
    const Message& message = history[i];
    if (message.role != Message::Role::assistant) continue;
    if (std::string said = words(message); !said.empty()) replies.push_back(std::move(said));
    usedTools = usedTools || std::ranges::any_of(message.content, [](const ContentBlock& block) {
                  return block.kind() == ContentBlock::Kind::toolCall;
                });
  }
  ReplyUsed::Split split = ReplyUsed::split(text::join(replies, "\n\n"), true);
  if (split.shown.empty()) return std::nullopt;
  return LastTurn{words(history[*question]), std::move(split.shown), usedTools, std::move(split.ids)};
}

}  // namespace tovik
