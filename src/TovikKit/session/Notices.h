#pragma once
// The sentences the chat and the back-end settings show about failures: a notice (one
// sentence, at most one button) for every back-end failure and for a tool that lacked a
// permission, the check of a back end's base address, and whether messages leave this
// computer. Pure functions; safe from any thread.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "AssistantCore/Brain.h"
#include "Storage/AppSettings.h"
#include "TovikKit/session/Edition.h"
#include "TovikKit/transcript/NoticeAction.h"

namespace tovik {

struct UserNotice {
  std::string text;
  std::optional<NoticeAction> action;
  bool operator==(const UserNotice&) const = default;
};

namespace PrivacyPanes {

// Every pane, in order: microphone, speech recognition, calendars, reminders, screen recording.
const std::vector<PrivacyPane>& allCases();
// "microphone", "speechRecognition", "calendars", "reminders", "screenRecording".
std::string_view rawValue(PrivacyPane pane);
// The title shown by the permissions section ("Microphone", ...).
std::string_view title(PrivacyPane pane);
// The desktop's settings panel that governs the permission ("microphone" for the GNOME
// settings), or none where the desktop has none; the shell opens it.
std::optional<std::string_view> settingsPanel(PrivacyPane pane);
// The sentence a built-in tool returns when this permission is missing; none for the
// microphone and speech recognition.
std::optional<std::string_view> toolMessage(PrivacyPane pane);
// The pane whose permission sentence occurs in `text`, tried in the order calendars,
// reminders, screen recording; none otherwise.
std::optional<PrivacyPane> matching(std::string_view text);

}  // namespace PrivacyPanes

namespace Notices {

// The notice for a back-end failure, worded for the kind in use.
UserNotice forError(const BrainError& error, const AppSettings& settings, bool personal = Edition::personal);
// The notice for a failed tool whose output says a permission is missing, or none.
std::optional<UserNotice> forToolFailure(std::string_view output);
// Why the chosen server's address cannot be used, or none (also for back ends without one).
std::optional<std::string> baseURLProblem(const AppSettings& settings, bool personal = Edition::personal);
// Whether messages go to another machine: true for hosted services and for any server whose
// address is not this machine's loopback name.
bool sendsContentOffMac(const AppSettings& settings, bool personal = Edition::personal);
// True when `host` (any case) names this machine: "127.0.0.1", "localhost" or "::1".
bool isLocalHost(std::string_view host);

// "Stopped after 12 steps." with the continue button.
UserNotice stepLimit();
// "No persona is loaded. Check the packs in Settings." with the settings button.
UserNotice noPersona();
// A chat whose stored file could not be read, and the copy of it kept at `keptAt`, with a
// button that shows the copy in the file manager.
UserNotice unreadableChat(const std::string& keptAt);
// The record of a memory change cut short (a join, restore or move) that could not be read,
// so the change was neither finished nor undone; the record kept at `keptAt`, with a button
// that shows it in the file manager.
UserNotice memoryChangeUnreadable(const std::string& keptAt);
// The memory's card was damaged but its key opened what the memory holds, so the card was
// made again; the damaged one kept at `keptAt`.
UserNotice memoryCardRemade(const std::string& keptAt);
// A join of the account's memory the disk refused: undone, and tried again at the next start.
UserNotice joinNotSaved();
// A chat, or the settings, that could not be written to disk: kept here and tried again.
UserNotice chatNotSaved();
// A chat that could not be written because the memory's folder is gone: kept here and tried
// again, so it is saved once the folder is back.
UserNotice chatNotSavedMemoryGone();
UserNotice settingsNotSaved();
// A note the model kept that the memory could not write to disk: not kept.
UserNotice memoryNoteNotSaved();
// A note the model kept that the memory could not write because its folder is gone: not kept.
UserNotice memoryNoteNotSavedMemoryGone();
// Settings that did not read in full at launch, and the copy of them kept at `keptAt`.
UserNotice settingsKeptAside(const std::string& keptAt);
// The journal of project changes that did not read at launch, and where it was kept: earlier
// changes can't be undone, new ones start a fresh journal.
UserNotice changesKeptAside(const std::string& keptAt);
// The journal of project changes could not be written; it is held and tried again.
UserNotice changesNotSaved();
// The device file naming this computer's chats could not be written; held and tried again.
UserNotice chatDeviceNotSaved();
// The note of reminders already shown could not be written; held and tried again.
UserNotice remindersShownNotSaved();
// The kept files' own notices of a copy kept aside.
UserNotice chatDeviceKeptAside(const std::string& keptAt);
UserNotice connectionKeysKeptAside(const std::string& keptAt);
UserNotice remindersShownKeptAside(const std::string& keptAt);
// Failure texts shown as they are when a back end reports them as a bad response.
const std::set<std::string, std::less<>>& ownExplanations();
// True for an agent program's own sentence on a start that failed, shown as it is too.
bool isAgentStartFailure(std::string_view text);

}  // namespace Notices

}  // namespace tovik
