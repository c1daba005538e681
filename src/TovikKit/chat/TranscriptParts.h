#pragma once
// What the transcript view is handed: the chat it shows and the doors to the rest of the
// app, each a small function so the view can be shown over any chat (the panel's chat in
// front, a test's chat). Only `chat` is required; every door left empty turns off what
// depends on it (no links, no memory items, no buttons that lead anywhere).
//
// transcriptParts() fills the doors from the session for the panel.

#include <functional>

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "AssistantCore/Attachment.h"
#include "MemoryKit/MemoryItem.h"
#include "TovikKit/transcript/FileOpener.h"
#include "TovikKit/transcript/NoticeAction.h"
#include "TovikKit/transcript/ReplyContent.h"

class QWidget;

namespace tovik {

class ChatRun;
struct ChatScroll;
class PreviewFolder;
class Session;

// What the ticket sheet shows for a key: the ticket's text, or why it can't be shown.
struct TicketAnswer {
  bool failed = false;
  std::string text;
};

struct TranscriptParts {
  ChatRun* chat = nullptr;  // required; outlives the view
  // The following state of the panel (kept across redraws); the view keeps its own when none.
  ChatScroll* scroll = nullptr;
  // Settings in force for links: Jira site usable, the active assistant's project roots, the
  // home folder and the cached existence test.
  std::function<ReplyContent::LinkContext()> links;
  // The Jira site as typed (for tips and browse addresses).
  std::function<std::string()> jiraSite;
  // Whether a connected service can show a ticket inside the app.
  std::function<bool()> ticketsInApp;
  // Looks a ticket up for the ticket sheet; `done` runs on the main thread.
  std::function<void(const std::string& key, std::function<void(TicketAnswer)> done)> lookUpTicket;
  // The app's own sheets for a followed ticket or file, over `over`; none: the transcript's
  // plain sheets. `outside` is the sheet's way out ("Open in Jira", "Open in Its App"...).
  std::function<void(const std::string& key, std::function<void()> outside, QWidget* over)> showTicket;
  std::function<void(const std::string& path, std::optional<int64_t> line, const std::string& text,
                     const QString& outsideTitle, std::function<void()> outside, QWidget* over)>
      showFile;
  // Looks the active assistant's memory items with these ids up (the memory's index and
  // sealed files: never on the main thread) and then runs `done` on the main thread with one
  // answer per id, in order: none where there is no such item, or for all while the memory is
  // closed. `done` may run before the call returns, or never when the app goes first.
  std::function<void(std::vector<std::string> ids, std::function<void(std::vector<std::optional<MemoryItem>>)> done)>
      memoryItems;
  // Makes a preview copy of a kept file of an assistant's item in the private preview folder
  // (decrypting and an fsync: never on the main thread) and then runs `done` on the main
  // thread with it; none when it could not be made. `done` may run before the call returns
  // (a copy at hand), or never when the app goes first.
  std::function<void(const std::string& item, const std::string& file, const std::string& assistant,
                     std::function<void(std::optional<Attachment>)> done)>
      keptCopy;
  // Whether private items are open now.
  std::function<bool()> privateOpen;
  // A private item's "Show": asks the device owner to open private items. The views learn
  // the answer from the gate (privateItemsOpened), not from this call.
  std::function<void()> showPrivate;
  // The private folder of preview copies; emptied when private items close.
  PreviewFolder* previews = nullptr;
  // The desktop's doors for links followed out of the app.
  FileOpener* opener = nullptr;
  // A notice's button was pressed.
  std::function<void(const NoticeAction&)> noticeAction;
  // Whether the desktop has settings that a permission notice's button can open; none: never,
  // so such a notice shows its sentence alone.
  std::function<bool(PrivacyPane)> opensPrivacy;
  // The display names of the active assistant's connections (the working row's phrases).
  std::function<std::vector<std::string>()> connectionNames;
};

// What the panel does for notice buttons the session does not handle; each may be empty.
struct TranscriptPanelActions {
  std::function<void()> openSettings;
  std::function<void(PrivacyPane)> openPrivacy;
  std::function<bool(PrivacyPane)> opensPrivacy;
  // Silences speech and clears the voice notice (before a new conversation).
  std::function<void()> quietVoice;
  std::function<std::vector<std::string>()> connectionNames;
  std::function<bool()> ticketsInApp;
  std::function<void(const std::string& key, std::function<void(TicketAnswer)> done)> lookUpTicket;
  std::function<bool()> privateOpen;
  std::function<void()> showPrivate;
  std::function<void(const std::string& key, std::function<void()> outside, QWidget* over)> showTicket;
  std::function<void(const std::string& path, std::optional<int64_t> line, const std::string& text,
                     const QString& outsideTitle, std::function<void()> outside, QWidget* over)>
      showFile;
};

// The doors of a session's chat: links from its settings and the shared path checks,
// memory items of the active assistant, preview copies in `previews` (asked only after the
// view's private-items check), Retry, Continue and New Conversation through the session,
// the rest through the panel's actions.
// Requires: session, previews and opener outlive the view.
TranscriptParts transcriptParts(Session& session, ChatRun& chat, PreviewFolder& previews, FileOpener& opener,
                                TranscriptPanelActions actions);

}  // namespace tovik
