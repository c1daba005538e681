// Sending a user message: the context blocks, the history, the save and the turn start.

#include <memory>

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include "AssistantCore/Text.h"
#include "AssistantCore/UUID.h"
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

bool Session::send(const std::string& text, bool spoken) {
  if (m_account && !m_account->isSignedIn()) return false;
  const std::string id = m_settings.activeSessionID;
  chat(id);
  // Held for the whole send, whatever the turn start does to the open chats.
  const std::shared_ptr<ChatRun> run = m_chats.at(id);
  const std::string trimmed = text::trimWhitespace(text);
  if (trimmed.empty() && run->attachments().empty()) return false;
  if (run->isRunning()) return false;

  // Checks that have not finished (or never ran) run now.
  for (const Attachment& attachment : std::vector<Attachment>(run->attachments())) {
    if (run->settledFiles.contains(attachment.path)) continue;
    const auto kind = m_parts.privateCheck ? m_parts.privateCheck(attachment) : std::nullopt;
    settle(attachment, kind, *run);
  }

  const std::vector<Attachment> pending = run->attachments();
  const ChatRun::PrivateFiles privateFiles = run->privateFiles();
  std::vector<std::string> withheld;
  TranscriptItem::User sent;
  std::vector<Attachment> shared;
  for (const Attachment& attachment : pending) {
    if (const auto found = privateFiles.find(attachment.path); found != privateFiles.end()) {
      sent.withheld.push_back(attachment.path);
      withheld.push_back(withhold(attachment, found->second));
    } else {
      shared.push_back(attachment);
    }
  }

  run->setAttachments({});
  run->setPrivateFiles({});
  run->settledFiles.clear();
  run->setAttachmentProblem(std::nullopt);
  removeNotices(*run);

  run->spoken = spoken || m_settings.speakReplies;
  if (run->spoken && speechHooks && speechHooks->begin) speechHooks->begin();

  std::vector<ContentBlock> content;
  content.push_back(ContentBlock::context(dateLine(now(), timeZone())));
  if (m_memories && m_parts.memory.recalled) {
    const std::string assistant = m_settings.activeAssistant().id;
    const std::vector<MemoryItem> recalled = m_memories->recall(trimmed, assistant, 5);
    const auto moment = now();
    const Memories::Range window{memoryDate(moment - std::chrono::seconds(86'400)),
                                 memoryDate(moment + std::chrono::seconds(60))};
    std::vector<MemoryItem> lately;
    for (MemoryItem& item : m_memories->list(assistant, window, 50, false)) {
      if (lately.size() == 5) break;
      if (keptLately(item)) lately.push_back(std::move(item));
    }
    if (const auto block = m_parts.memory.recalled(recalled, lately, timeZone())) {
      content.push_back(ContentBlock::context(*block));
    }
  }
  for (std::string& note : withheld) content.push_back(ContentBlock::context(std::move(note)));
  for (const Attachment& attachment : shared) content.push_back(ContentBlock::attachment(attachment));
  content.push_back(ContentBlock::text(trimmed));

  run->history.push_back(Message{Message::Role::user, std::move(content)});
  run->appendItem(TranscriptItem(newUUID(), std::move(sent), trimmed, spoken, pending));
  saveHistory(*run);

  if (m_turnStarter) m_turnStarter->startTurn(*this, *run);
  return true;
}

}  // namespace tovik
