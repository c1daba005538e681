// Attachments of the next message and private files kept in memory.

#include <algorithm>

#include <thread>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include "AssistantCore/Text.h"
#include "Intake/ChatFileProblem.h"
#include "TovikKit/session/AppPost.h"
#include "TovikKit/session/Session.h"

namespace tovik {

namespace {

// Puts files on a chat's next message, tracks which of them are private, and writes private texts
// to memory. Every attach overload ends in the one taking a ChatRun, which makes the file, applies
// the limits and starts a privacy check on its own thread. The finding returns to the main thread
// in settle, while the user's own choice goes through keepPrivate to mark. Both note the path in
// settledFiles, so a late finding can't overrule a choice already made. Memory writes are queued
// one behind the other by writePrivately.
constexpr int kCountLimit = 4;
constexpr size_t kPrivateNameLimit = 80;
constexpr const char* kNotSaved = "The file couldn't be saved.";

// Cuts off anything finer than a microsecond: 1.2345678 s becomes 1.234567 s.
MemoryDate memoryDate(std::chrono::system_clock::time_point time) {
  return std::chrono::time_point_cast<std::chrono::microseconds>(time);
}

}  // namespace

bool Session::attach(const std::filesystem::path& file) {
  return attach([&](const std::string& chat) { return m_parts.chatFiles->add(file, chat); });
}

bool Session::attach(const std::string& data, const std::string& name) {
  return attach([&](const std::string& chat) { return m_parts.chatFiles->add(data, name, chat); });
}

bool Session::attach(const std::string& data, const std::string& name, const std::string& chatID) {
  const auto found = m_chats.find(chatID);
  // Checked before the file is made, so an unknown chat leaves nothing behind to remove.
  if (found == m_chats.end()) return false;
  return attach([&](const std::string& chat) { return m_parts.chatFiles->add(data, name, chat); }, found->second);
}

bool Session::attach(std::expected<Attachment, ChatFileFailure> made, const std::string& chatID) {
  const auto found = m_chats.find(chatID);
  if (found == m_chats.end()) {
    // The file already exists but has no chat to belong to, so it is removed here.
    if (made) m_parts.chatFiles->remove(*made);
    return false;
  }
  // Moves the result out, so this callback is good for one call only; the overload below calls it
  // once.
  return attach([&](const std::string&) { return std::move(made); }, found->second);
}

bool Session::attach(const std::function<std::expected<Attachment, ChatFileFailure>(const std::string& chat)>& make) {
  const std::string id = m_settings.activeSessionID;
  // Opens the chat if it isn't open yet, so that at() below finds it. The shared pointer is needed
  // because the privacy check holds the chat weakly.
  chat(id);
  return attach(make, m_chats.at(id));
}

bool Session::attach(const std::function<std::expected<Attachment, ChatFileFailure>(const std::string& chat)>& make,
                     const std::shared_ptr<ChatRun>& run) {

  // Made before the limits are checked, because they depend on its kind. A refused file is removed
  // again below.
  auto made = make(run->id());
  if (!made) {
    run->setAttachmentProblem(made.error().message.empty() ? std::string(kNotSaved) : made.error().message);
    return false;
  }
  const Attachment attachment = *made;
  const bool picture = attachment.kind == Attachment::Kind::image;
  std::optional<std::string> refusal;
  if (picture && backend() == BackendKind::antigravity) {
    refusal = ChatFileProblem::cannotSee().message;
  } else {
    // Images and other files are counted apart, and the new one isn't in the list yet. With four
    // images pending a fifth is refused, but a text file still fits.
    const auto sameSort = std::ranges::count_if(run->attachments(), [&](const Attachment& pending) {
      return (pending.kind == Attachment::Kind::image) == picture;
    });
    if (sameSort >= kCountLimit) {
      refusal = "A message can carry " + std::to_string(kCountLimit) + " " + (picture ? "images" : "files") +
                " at most.";
    }
  }
  if (refusal) {
    m_parts.chatFiles->remove(attachment);
    run->setAttachmentProblem(std::move(refusal));
    return false;
  }

  std::vector<Attachment> attachments = run->attachments();
  attachments.push_back(attachment);
  run->setAttachments(std::move(attachments));
  run->setAttachmentProblem(std::nullopt);
  // Comes after the file is in the list, because settle ignores a file it doesn't find there.
  startPrivacyCheck(attachment, run);
  return true;
}

void Session::startPrivacyCheck(const Attachment& attachment, const std::shared_ptr<ChatRun>& run) {
  if (!m_parts.privateCheck) return;
  // Detached: reading a page's words can take a minute, and quitting never waits for it.
  std::thread([check = m_parts.privateCheck, attachment, weakRun = std::weak_ptr<ChatRun>(run),
               session = QPointer<Session>(this)] {
    std::optional<PrivateDocumentKind> kind = check(attachment);
    // The session and the chat are looked at on the main thread only.
    appPost(
        [session, attachment, kind = std::move(kind), weakRun] {
          // The chat is held weakly, so a check that ends after it has gone keeps nothing alive
          // and its finding is dropped.
          const auto run = weakRun.lock();
          if (session && run) session->settle(attachment, kind, *run);
        });
  }).detach();
}

void Session::settle(const Attachment& attachment, const std::optional<PrivateDocumentKind>& kind, ChatRun& run) {
  // The file may have been removed while the check ran.
  if (std::ranges::find(run.attachments(), attachment) == run.attachments().end()) return;
  // True only if nothing has settled this path yet. If mark came first, the finding is dropped; a
  // check that finds nothing settles the path too.
  const bool first = run.settledFiles.insert(attachment.path).second;
  if (first && kind) {
    ChatRun::PrivateFiles files = run.privateFiles();
    files[attachment.path] = kind;
    run.setPrivateFiles(std::move(files));
  }
}

void Session::removeAttachment(const Attachment& pending) {
  // A copy: the caller's reference may point into the list changed below.
  const Attachment attachment = pending;
  ChatRun& run = front();
  std::vector<Attachment> attachments = run.attachments();
  const auto found = std::ranges::find(attachments, attachment);
  if (found == attachments.end()) return;
  attachments.erase(found);
  run.setAttachments(std::move(attachments));
  ChatRun::PrivateFiles files = run.privateFiles();
  files.erase(attachment.path);
  run.setPrivateFiles(std::move(files));
  // Forgotten as well, so a file attached later under the same path can be settled afresh.
  run.settledFiles.erase(attachment.path);
  run.setAttachmentProblem(std::nullopt);
  m_parts.chatFiles->remove(attachment);
}

Session::Privacy Session::privacy(const Attachment& attachment) {
  const ChatRun::PrivateFiles& files = front().privateFiles();
  const auto found = files.find(attachment.path);
  if (found == files.end()) return {};
  // An entry without a kind was marked by hand: private, but with no phrase to show for it.
  if (!found->second) return {true, std::nullopt};
  return {true, found->second->phrase};
}

void Session::keepPrivate(const Attachment& attachment, bool isPrivate) {
  ChatRun& run = front();
  if (std::ranges::find(run.attachments(), attachment) == run.attachments().end()) return;
  const PrivateGate& gate = m_parts.privateGate;
  // Only taking away an existing mark needs the gate open; marking a file private goes straight
  // through. A gate without isOpen counts as closed, and one without unlock leaves the mark in
  // place.
  if (!isPrivate && privacy(attachment).isPrivate && !(gate.isOpen && gate.isOpen())) {
    if (!gate.unlock) return;
    // The chat in front may have changed by the time the owner answers: the mark goes only
    // from the chat it was asked in.
    gate.unlock([session = QPointer<Session>(this), chat = run.id(), attachment](bool open) {
      if (open && session && session->front().id() == chat) session->mark(attachment, false);
    });
    return;
  }
  mark(attachment, isPrivate);
}

void Session::mark(const Attachment& attachment, bool isPrivate) {
  ChatRun& run = front();
  if (std::ranges::find(run.attachments(), attachment) == run.attachments().end()) return;
  // Recorded for either choice, so a check still running can't put back a mark the user has just
  // taken away.
  run.settledFiles.insert(attachment.path);
  ChatRun::PrivateFiles files = run.privateFiles();
  if (isPrivate) {
    // Leaves an existing entry alone, so a kind found by the check keeps its phrase.
    files.try_emplace(attachment.path, std::nullopt);
  } else {
    files.erase(attachment.path);
  }
  run.setPrivateFiles(std::move(files));
}

std::optional<MemoryDate> Session::dueReminder(const std::string& text, const std::vector<Memories::NewFile>& files,
                                               const std::optional<std::string>& label) const {
  return m_parts.memory.dueReminder ? m_parts.memory.dueReminder(text, files, label) : std::nullopt;
}

// True means the write was queued, not that it succeeded. The outcome reaches kept later through
// appPost, as the item's id or as nullopt if adding failed; if the session is gone by then, kept
// isn't called.
bool Session::keepPrivately(const std::string& text, std::function<void(std::optional<std::string>)> kept) {
  const std::string trimmed = text::trimWhitespace(text);
  if (trimmed.empty() || !m_memories) return false;
  const auto reminder = dueReminder(trimmed, {}, std::nullopt);
  // The assistant and the time are taken now, so switching assistants before the write runs
  // doesn't move the item.
  writePrivately([memories = m_memories, trimmed, assistant = m_settings.activeAssistant().id, reminder,
                  at = memoryDate(now()), session = QPointer<Session>(this), kept = std::move(kept)] {
    const auto item =
        memories->add(trimmed, assistant, MemoryItem::Source::typed, {}, false, reminder, true, std::nullopt, at);
    appPost([session, kept, id = item ? std::optional(item->id) : std::nullopt] {
      if (!session) return;
      if (id) session->raiseMemoryRevision();
      if (kept) kept(id);
    });
  });
  return true;
}

void Session::namePrivate(const std::string& id, const std::string& name) {
  const std::string trimmed = text::trimWhitespace(name);
  if (trimmed.empty() || !m_memories) return;
  writePrivately([memories = m_memories, id, assistant = m_settings.activeAssistant().id,
                  label = text::prefix(trimmed, kPrivateNameLimit), at = memoryDate(now()),
                  session = QPointer<Session>(this)] {
    // Looked up when the write runs, so an item queued just before by keepPrivately is already
    // there.
    auto item = memories->item(id, assistant);
    if (!item) return;
    item->label = label;
    (void)memories->update(std::move(*item), at);
    appPost([session] {
      if (session) session->raiseMemoryRevision();
    });
  });
}

void Session::writePrivately(std::function<void()> write) {
  // Each write waits for the one before, so a name never lands ahead of its item.
  std::promise<void> written;
  // Leaves this write's future for the next caller and takes the previous one. With A, B and C
  // queued, B waits for A and C waits for B.
  std::shared_future<void> before = std::exchange(m_privateWrites, written.get_future().share());
  // A promise can't be copied; holding it by shared pointer keeps the lambda copyable.
  runInBackground([before = std::move(before), written = std::make_shared<std::promise<void>>(std::move(written)),
                   write = std::move(write)](std::stop_token) {
    // The first write has no predecessor, and waiting on an empty future is undefined.
    if (before.valid()) before.wait();
    write();
    // Set only after write returns; this is what lets the next one start.
    written->set_value();
  });
}

}  // namespace tovik
