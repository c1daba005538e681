// Opening a chat, rebuilding its transcript, and the chat's notices.

#include <thread>
#include <unordered_map>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include "AgentKit/AgentLoop.h"
#include "AssistantCore/KeptRecord.h"
#include "AssistantCore/Text.h"
#include "AssistantCore/UUID.h"
#include "TovikKit/session/AppPost.h"
#include "TovikKit/session/Session.h"

namespace tovik {

namespace {

constexpr size_t kToolTextLimit = 200;

std::string toolRowText(std::string text) {
  std::ranges::replace(text, '\n', ' ');
  if (text::characterCount(text) > kToolTextLimit) return text::prefix(text, kToolTextLimit) + "\u2026";
  return text;
}

// The chat's rows, and after them the word that its file did not read and where it was kept.
std::vector<TranscriptItem> withAsideNotice(std::vector<TranscriptItem> rows,
                                            const std::optional<std::filesystem::path>& keptAside) {
  if (!keptAside) return rows;
  const UserNotice notice = Notices::unreadableChat(keptAside->string());
  rows.emplace_back(newUUID(), TranscriptItem::Notice{notice.action}, notice.text, false, std::vector<Attachment>{});
  return rows;
}

}  // namespace

ChatRun& Session::chat(const std::string& id) {
  if (const auto found = m_chats.find(id); found != m_chats.end()) return *found->second;

  // The id of a removed chat still being read is taken again (an assistant's first chat): the
  // old one goes from the disk now, unjournaled, so the new chat starts empty.
  if (m_forgetting.erase(id) > 0) deleteStoredChat(id);
  auto run = std::make_shared<ChatRun>(id);
  run->keptIn = chatsKeptIn;
  ChatRun& made = *m_chats.emplace(id, run).first->second;
  if (id == m_settings.activeSessionID) {
    for (const UserNotice& notice : m_startNotices) appendNotice(made, notice);
  }
  // A history still queued for writing is at hand; only one on disk is read off this thread.
  auto queued = m_saves->queuedHistory(id);
  if (queued || !m_parts.loadChatsOff) {
    StoredHistory stored = queued ? StoredHistory{std::move(*queued), std::nullopt}
                                  : m_parts.conversations->readHistory(id);
    std::vector<Message> history = std::move(stored.messages).value_or(std::vector<Message>{});
    std::vector<TranscriptItem> rows = withAsideNotice(items(history), stored.keptAside);
    landHistory(run, std::move(history), std::move(rows), m_parts.conversations->loadCount(id + "_size"));
    return made;
  }
  run->setLoading(true);
  m_parts.loadChatsOff([store = m_parts.conversations, id, session = QPointer<Session>(this),
                        weakRun = std::weak_ptr<ChatRun>(run), conversation = run->conversation] {
    StoredHistory stored = store->readHistory(id);
    auto history = std::move(stored.messages).value_or(std::vector<Message>{});
    auto count = store->loadCount(id + "_size");
    // The rows are made here too: copying a long chat's texts is what stalls the main thread.
    auto rows = withAsideNotice(items(history), stored.keptAside);
    landLater(session, weakRun, conversation, std::move(history), std::move(rows), count, std::nullopt);
  });
  return made;
}

void Session::landLater(QPointer<Session> session, std::weak_ptr<ChatRun> weakRun, int conversation,
                        std::vector<Message> stored, std::vector<TranscriptItem> rows, std::optional<int64_t> count,
                        std::optional<std::vector<Message>> savedCopy) {
  appPost(
      [session, weakRun, conversation, stored = std::move(stored), rows = std::move(rows), count,
       savedCopy = std::move(savedCopy)]() mutable {
        const auto run = weakRun.lock();
        if (!session || !run || !run->loading()) return;
        // A chat started anew meanwhile has no use for what it held.
        if (run->conversation != conversation) {
          stored.clear();
          rows.clear();
          savedCopy.reset();
        }
        session->landHistory(run, std::move(stored), std::move(rows), count, std::move(savedCopy));
      });
}

void Session::landHistory(const std::shared_ptr<ChatRun>& run, std::vector<Message> stored,
                          std::vector<TranscriptItem> rows, std::optional<int64_t> count,
                          std::optional<std::vector<Message>> savedCopy) {
  const bool loaded = run->loading();
  // What was said while the history loaded comes after it, in the order it was said.
  const bool added = !run->history.empty();
  if (loaded && added && !stored.empty() && !savedCopy && m_parts.loadChatsOff) {
    // Saved whole with it: the long copy for the save is made off this thread first.
    m_parts.loadChatsOff([session = QPointer<Session>(this), weakRun = std::weak_ptr<ChatRun>(run),
                          conversation = run->conversation, stored = std::move(stored), rows = std::move(rows),
                          count]() mutable {
      std::vector<Message> copy = stored;
      landLater(session, weakRun, conversation, std::move(stored), std::move(rows), count, std::move(copy));
    });
    return;
  }
  if (added && savedCopy) savedCopy->insert(savedCopy->end(), run->history.begin(), run->history.end());
  // A reply the cap cut, last in the chat, keeps its notice and Retry after a restart.
  std::optional<std::string> cutReply;
  if (!added && endsCutAtTheCap(stored)) {
    const auto row = std::ranges::find_if(rows.rbegin(), rows.rend(), [](const TranscriptItem& item) {
      return std::holds_alternative<TranscriptItem::Assistant>(item.kind);
    });
    if (row != rows.rend()) {
      cutReply = row->id();
      const UserNotice notice =
          Notices::forError(BrainError::badResponse(std::string(AgentLoop::replyTooLongMessage)), m_settings);
      rows.emplace_back(newUUID(), TranscriptItem::Notice{notice.action}, notice.text, false, std::vector<Attachment>{});
    }
  }
  std::vector<Message> history = std::move(stored);
  std::vector<Attachment> files;
  for (const Message& message : history) {
    for (const ContentBlock& block : message.content) {
      if (const Attachment* attachment = block.attachmentValue()) files.push_back(*attachment);
    }
  }
  rows.reserve(rows.size() + run->items().size());
  for (const TranscriptItem& row : run->items()) rows.push_back(row);
  for (Message& message : run->history) history.push_back(std::move(message));
  run->history = std::move(history);
  run->setItems(std::move(rows));
  if (cutReply) run->cutReplyItemID = std::move(cutReply);
  if (!run->chatTokens()) run->setChatTokens(count);
  run->setLoading(false);
  if (added && savedCopy) {
    if (run->keptIn == chatsKeptIn) m_saves->saveHistory(run->id(), std::move(*savedCopy));
  } else if (added) {
    saveHistory(*run);
  }
  if (!files.empty()) writeOutFiles(run, std::move(files));
  if (!loaded || !run->turnWaitsForHistory) return;
  run->turnWaitsForHistory = false;
  run->setRunning(false);
  if (run->stopping) {
    run->stopping = false;
    return;
  }
  const auto open = m_chats.find(run->id());
  if (open != m_chats.end() && open->second == run && m_turnStarter) m_turnStarter->startTurn(*this, *run);
}

void Session::writeOutFiles(const std::shared_ptr<ChatRun>& run, std::vector<Attachment> files) {
  run->filesPending = true;
  // Decrypting and writing out every picture of a long chat takes long: detached, so quitting
  // never waits for it; a session or chat gone meanwhile is told nothing.
  std::thread([store = m_parts.chatFiles, files = std::move(files), session = QPointer<Session>(this),
               weakRun = std::weak_ptr<ChatRun>(run)] {
    store->materialize(files);
    appPost(
        [session, weakRun] {
          const auto run = weakRun.lock();
          if (!session || !run) return;
          run->filesPending = false;
          emit run->filesWritten();
          if (!run->turnWaitsForFiles) return;
          run->turnWaitsForFiles = false;
          run->setRunning(false);
          if (run->stopping) {
            run->stopping = false;
            return;
          }
          const auto open = session->m_chats.find(run->id());
          if (open != session->m_chats.end() && open->second == run) session->startTurn(*run);
        });
  }).detach();
}

std::vector<TranscriptItem> Session::items(const std::vector<Message>& messages) {
  std::unordered_map<std::string, const ToolResult*> results;
  for (const Message& message : messages) {
    for (const ContentBlock& block : message.content) {
      if (const ToolResult* result = block.toolResultValue()) results[result->callID] = result;
    }
  }

  std::vector<TranscriptItem> rows;
  for (const Message& message : messages) {
    std::vector<Attachment> files;
    for (const ContentBlock& block : message.content) {
      if (const Attachment* attachment = block.attachmentValue()) files.push_back(*attachment);
    }
    for (const ContentBlock& block : message.content) {
      if (block.kind() == ContentBlock::Kind::text) {
        const std::string& text = *block.textValue();
        if (text.empty() && files.empty()) continue;
        TranscriptItem::Kind kind = message.role == Message::Role::user ? TranscriptItem::Kind(TranscriptItem::User{})
                                                                         : TranscriptItem::Kind(TranscriptItem::Assistant{});
        rows.emplace_back(newUUID(), std::move(kind), text, false, std::move(files));
        files.clear();
      } else if (const ToolCall* call = block.toolCallValue()) {
        const auto found = results.find(call->id);
        ToolStatus status = ToolStatus::failed;
        std::string text;
        if (found != results.end()) {
          status = found->second->isError ? ToolStatus::failed : ToolStatus::succeeded;
          text = found->second->output;
        }
        rows.emplace_back(newUUID(), TranscriptItem::Tool{*call, status}, toolRowText(std::move(text)), false,
                          std::vector<Attachment>{});
      }
    }
  }
  return rows;
}

void Session::appendNotice(ChatRun& run, const UserNotice& notice) {
  run.appendItem(TranscriptItem(newUUID(), TranscriptItem::Notice{notice.action}, notice.text, false, {}));
}

void Session::addNotice(const std::string& text) { appendNotice(front(), UserNotice{text, std::nullopt}); }

void Session::tellAtStart(const UserNotice& notice, std::function<void()> seen) {
  // Made first: a chat made now shows the notices told before this one by itself.
  ChatRun& run = front();
  m_startNotices.push_back(notice);
  if (seen) m_toldUntilSeen.emplace_back(notice.text, std::move(seen));
  appendNotice(run, notice);
}

void Session::tellKeptAside(const std::filesystem::path& file, const UserNotice& notice) {
  if (!m_keptTold.insert(file).second) return;
  tellAtStart(notice, [file] { KeptRecord::clearNotice(file); });
}

void Session::removeNotices(ChatRun& run) const {
  const auto held = [&](const TranscriptItem& item) {
    return std::ranges::any_of(m_saveNotices, [&](const auto& shown) {
      return shown.second.first == run.id() && shown.second.second == item.id();
    });
  };
  std::vector<TranscriptItem> kept;
  for (const TranscriptItem& item : run.items()) {
    if (!std::holds_alternative<TranscriptItem::Notice>(item.kind) || held(item)) kept.push_back(item);
  }
  run.setItems(std::move(kept));
}

void Session::startNoticesSeen(const ChatRun& run) {
  std::erase_if(m_toldUntilSeen, [&](const auto& told) {
    const bool shown = std::ranges::any_of(run.items(), [&](const TranscriptItem& item) {
      return std::holds_alternative<TranscriptItem::Notice>(item.kind) && item.text == told.first;
    });
    if (shown) runInBackground([seen = told.second](std::stop_token) { seen(); });
    return shown;
  });
}

void Session::saveHistory(const ChatRun& run) const {
  if (run.keptIn != chatsKeptIn) return;
  // Saved whole once the stored part has landed; saving the rest alone would lose it.
  if (run.loading()) return;
  m_saves->saveHistory(run.id(), run.history);
}

void Session::deleteStoredChat(const std::string& id) const {
  const ConversationStore& store = *m_parts.conversations;
  for (const char* suffix : {"", "_size"}) {
    m_saves->forget(id + suffix);
    (void)store.remove(id + suffix);
  }
  // The journal's counts go in turn, after the journal has read them off this thread.
  for (const char* suffix : {"_archived", "_digested"}) m_saves->remove(id + suffix);
  m_parts.chatFiles->deleteChat(id);
}

void Session::readCountsInTurn(std::vector<std::string> ids,
                               std::function<void(std::vector<std::optional<int64_t>>)> then) {
  m_saves->inTurn([store = m_parts.conversations, ids = std::move(ids), then = std::move(then),
                   session = QPointer<Session>(this)]() mutable {
    std::vector<std::optional<int64_t>> counts;
    for (const std::string& id : ids) counts.push_back(store->loadCount(id));
    appPost([session, then = std::move(then), counts = std::move(counts)]() mutable {
      if (session) then(std::move(counts));
    });
  });
}

}  // namespace tovik
