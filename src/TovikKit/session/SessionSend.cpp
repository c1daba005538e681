// Sending a user message: the context blocks, the history, the save and the turn start.

#include <memory>
#include <thread>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/Text.h"
#include "AssistantCore/UUID.h"
#include "TovikKit/session/AppPost.h"
#include "TovikKit/session/Session.h"

namespace tovik {

namespace {

MemoryDate memoryDate(std::chrono::system_clock::time_point time) {
  return std::chrono::time_point_cast<std::chrono::microseconds>(time);
}

bool keptLately(const MemoryItem& item) {
  using S = MemoryItem::Source;
  const bool ordinary =
      item.source == S::typed || item.source == S::spoken || item.source == S::pasted || item.source == S::chat;
  return ordinary && !item.pinned;
}

}  // namespace

std::string Session::dateLine(std::chrono::system_clock::time_point now, const std::string& timeZone) {
  const icu::UnicodeString zoneID = icu::UnicodeString::fromUTF8(timeZone);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale posix("en_US_POSIX");
  icu::SimpleDateFormat format(icu::UnicodeString("yyyy-MM-dd'T'HH:mm"), posix, status);
  auto calendar = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::createTimeZone(zoneID), posix, status);
  format.adoptCalendar(calendar.release());
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  icu::UnicodeString formatted;
  format.format(static_cast<UDate>(milliseconds), formatted);
  std::string moment;
  formatted.toUTF8String(moment);
  return "Current date and time: " + moment + " (" + timeZone + ").";
}

// The parts of a message that may take long to settle, and what they settled to.
struct Session::PreparedSend {
  std::string text;  // trimmed
  bool spoken = false;
  std::vector<Attachment> pending;
  std::string assistant;
  std::chrono::system_clock::time_point moment;
  // Filled where the checks ran:
  std::vector<std::string> withheld;
  std::vector<Attachment> shared;
  bool keptInMemory = false;
  // The files kept from the model, shown as such in the user's row, and that row once shown.
  std::vector<std::string> withheldPaths;
  std::string rowID;
};

namespace {

// What withholding a private file needs, taken on the main thread so it can run on any.
struct Withholding {
  std::weak_ptr<Memories> memory;
  MemoryHelpers helpers;
  std::shared_ptr<ChatFileStore> chatFiles;
  std::string assistant;
  MemoryDate moment;
};

// The model's note about a private file. It is sealed into the open memory when it can be,
// and its plain copy among the chat's files is deleted then.
std::string withhold(const Withholding& w, const Attachment& attachment,
                     const std::optional<PrivateDocumentKind>& kind, bool& keptInMemory) {
  const std::string reason = kind ? "It looks like " + kind->phrase + ", so it" : std::string("The user chose that it");
  std::string note = "The user attached \"" + attachment.name + "\" to this message. " + reason +
                     " is kept private and you are not shown it.";
  const auto memories = w.memory.lock();
  if (memories && w.helpers.fileFrom) {
    if (const auto bytes = readFile(attachment.path)) {
      if (auto file = w.helpers.fileFrom(*bytes, attachment.name)) {
        const std::vector<Memories::NewFile> files{std::move(*file)};
        const std::optional<std::string> label = kind ? std::optional<std::string>(kind->name) : std::nullopt;
        const auto reminder = w.helpers.dueReminder ? w.helpers.dueReminder("", files, label) : std::nullopt;
        const auto item = memories->add("", w.assistant, MemoryItem::Source::pasted, files, false, reminder, true,
                                        label, w.moment);
        if (item) {
          keptInMemory = true;
          w.chatFiles->remove(attachment);
          return note + " It is saved in your memory as the private item \"" + item->name() +
                 "\". Show it to them with memory-item:" + item->id;
        }
      }
    }
  }
  return note + " Answer without it. If you need to see it, ask the user to attach it again and choose to send it "
                "to the AI.";
}

}  // namespace

bool Session::send(const std::string& text, bool spoken) {
  if (m_account && !m_account->isSignedIn()) return false;
  const std::string id = m_settings.activeSessionID;
  chat(id);
  // Held for the whole send, whatever the turn start does to the open chats.
  const std::shared_ptr<ChatRun> run = m_chats.at(id);
  const std::string trimmed = text::trimWhitespace(text);
  if (trimmed.empty() && run->attachments().empty()) return false;
  if (run->isRunning()) return false;

  PreparedSend prepared{trimmed, spoken, run->attachments(), m_settings.activeAssistant().id, now()};
  ChatRun::PrivateFiles privateFiles = run->privateFiles();
  std::vector<Attachment> unchecked;
  for (const Attachment& attachment : prepared.pending) {
    if (m_parts.privateCheck && !run->settledFiles.contains(attachment.path)) unchecked.push_back(attachment);
  }

  run->setAttachments({});
  run->setPrivateFiles({});
  run->settledFiles.clear();
  run->setAttachmentProblem(std::nullopt);
  startNoticesSeen(*run);
  removeNotices(*run);

  run->spoken = spoken || m_settings.speakReplies;
  if (run->spoken && speechHooks && speechHooks->begin) speechHooks->begin();

  if (unchecked.empty() && privateFiles.empty()) {
    prepared.shared = prepared.pending;
    finishSend(*run, std::move(prepared), false);
    return true;
  }

  // Reading a page's words, a PDF and sealing into memory take seconds: the row shows now,
  // the chat runs meanwhile so its sends stay in order, and the rest comes back here.
  prepared.rowID = newUUID();
  // Until the check lands, a file marked private is listed as kept and one not yet checked is
  // named only: neither is drawn in full before it is known not to be private.
  TranscriptItem::User shownFirst;
  for (const Attachment& attachment : prepared.pending) {
    if (privateFiles.contains(attachment.path)) {
      shownFirst.withheld.push_back(attachment.path);
    } else if (std::ranges::find(unchecked, attachment.path, &Attachment::path) != unchecked.end()) {
      shownFirst.checking.push_back(attachment.path);
    }
  }
  run->appendItem(TranscriptItem(prepared.rowID, std::move(shownFirst), trimmed, spoken, prepared.pending));
  run->setRunning(true);
  run->stopping = false;
  m_sendsInCheck[id] = {run, trimmed};
  Withholding withholding{m_memories, m_parts.memory, m_parts.chatFiles, prepared.assistant, memoryDate(prepared.moment)};
  // Detached: quitting never waits for it; a session or chat gone meanwhile takes nothing.
  std::thread([check = m_parts.privateCheck, unchecked = std::move(unchecked), privateFiles = std::move(privateFiles),
               withholding = std::move(withholding), prepared = std::move(prepared),
               session = QPointer<Session>(this), weakRun = std::weak_ptr<ChatRun>(run)]() mutable {
    for (const Attachment& attachment : unchecked) {
      if (auto kind = check(attachment)) privateFiles.try_emplace(attachment.path, std::move(kind));
    }
    for (const Attachment& attachment : prepared.pending) {
      if (const auto found = privateFiles.find(attachment.path); found != privateFiles.end()) {
        prepared.withheldPaths.push_back(attachment.path);
        prepared.withheld.push_back(withhold(withholding, attachment, found->second, prepared.keptInMemory));
      } else {
        prepared.shared.push_back(attachment);
      }
    }
    appPost(
        [session, weakRun, prepared = std::move(prepared)]() mutable {
          const auto run = weakRun.lock();
          if (!session || !run) return;
          session->m_sendsInCheck.erase(run->id());
          const auto open = session->m_chats.find(run->id());
          if (open == session->m_chats.end() || open->second != run) return;
          session->finishSend(*run, std::move(prepared), true);
        });
  }).detach();
  return true;
}

void Session::finishSend(ChatRun& run, PreparedSend prepared, bool shown) {
  if (prepared.keptInMemory) raiseMemoryRevision();

  std::vector<ContentBlock> content;
  content.push_back(ContentBlock::context(dateLine(prepared.moment, timeZone())));
  if (m_memories && m_parts.memory.recalled) {
    const std::vector<MemoryItem> recalled = m_memories->recall(prepared.text, prepared.assistant, 5);
    const Memories::Range window{memoryDate(prepared.moment - std::chrono::seconds(86'400)),
                                 memoryDate(prepared.moment + std::chrono::seconds(60))};
    std::vector<MemoryItem> lately;
    for (MemoryItem& item : m_memories->list(prepared.assistant, window, 50, false)) {
      if (lately.size() == 5) break;
      if (keptLately(item)) lately.push_back(std::move(item));
    }
    if (const auto block = m_parts.memory.recalled(recalled, lately, timeZone())) {
      content.push_back(ContentBlock::context(*block));
    }
  }
  for (std::string& note : prepared.withheld) content.push_back(ContentBlock::context(std::move(note)));
  for (const Attachment& attachment : prepared.shared) content.push_back(ContentBlock::attachment(attachment));
  content.push_back(ContentBlock::text(prepared.text));

  run.history.push_back(Message{Message::Role::user, std::move(content)});
  if (!shown) {
    run.appendItem(TranscriptItem(newUUID(), TranscriptItem::User{prepared.withheldPaths}, prepared.text,
                                  prepared.spoken, std::move(prepared.pending)));
  } else {
    // The row went up before the check knew: its private files now show as such, the others
    // in full.
    std::vector<TranscriptItem> items = run.items();
    for (TranscriptItem& item : items) {
      if (item.id() != prepared.rowID) continue;
      item.kind = TranscriptItem::User{prepared.withheldPaths};
      break;
    }
    run.setItems(std::move(items));
  }
  if (shown) {
    run.setRunning(false);
    // The chat keeping may have moved while the chat waited; it goes on in the new place.
    if (run.keptIn != chatsKeptIn) run.keptIn = chatsKeptIn;
  }
  saveHistory(run);
  if (shown && run.stopping) {
    run.stopping = false;
    run.spoken = false;
    return;
  }
  if (run.loading()) {
    // The model is sent the whole history: the turn starts once the stored part has landed.
    run.turnWaitsForHistory = true;
    run.stopping = false;
    run.setRunning(true);
    return;
  }
  if (m_turnStarter) m_turnStarter->startTurn(*this, run);
}

}  // namespace tovik
