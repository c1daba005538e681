#pragma once
// Session: the one app-wide model of a run. It holds the settings record, the collaborators
// a chat needs, the open chats (ChatRun, one per chat id) and the state the memory work
// keeps on it. Every view reads its state; every change of settings, chats, keys or memory
// goes through its operations. Made by the shell at launch and kept for the whole run.
//
// Main thread only. Observable members notify through "...Changed" signals posted to the
// event loop after the operation that changed them (an equal value tells nobody). Work off
// the main thread (connection checks, privacy checks, the withholding of private files)
// reports back through queued calls; the session joins the connection checks when it is
// destroyed, never the privacy work, which can take a minute and finds the session gone.
//
// The operations live in several files by concern: SessionChats.cpp (opening chats,
// rebuilding transcripts, notices), SessionSend.cpp, SessionAttachments.cpp,
// SessionAssistants.cpp, SessionKeys.cpp, SettingsUpdatePath.cpp, and for turns SessionTurn.cpp,
// SessionApprovals.cpp and SessionSharing.cpp.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QTimer>

#include "Accounts/Account.h"
#include "MemoryKit/Memories.h"
#include "Storage/AppSettings.h"
#include "TovikKit/session/AssistantProfile.h"
#include "TovikKit/session/BackgroundSaves.h"
#include "TovikKit/session/BackendKind.h"
#include "TovikKit/session/ChangeNotes.h"
#include "TovikKit/session/ChatRun.h"
#include "TovikKit/session/Notices.h"
#include "TovikKit/session/SessionParts.h"
#include "TovikKit/session/TurnParts.h"
#include "TovikKit/transcript/TicketActions.h"
#include "TovikKit/transcript/TranscriptItem.h"

namespace tovik {

namespace detail {
class TurnTask;
}

class Session final : public QObject {
  Q_OBJECT

 public:
  // The most files one capture may keep.
  static constexpr int captureFileLimit = 8;

  // Loads the settings, settles the active persona, repairs the chat list (saving what
  // changed), opens the chat in front and looks up the presence of the back end's key.
  // Requires: the required members of `parts` are set.
  explicit Session(SessionParts parts, QObject* parent = nullptr);
  ~Session() override;

  // ---- Callbacks and hooks installed by the shell ----
  std::function<void()> onEditPending;
  std::function<void()> onEditSettled;
  std::function<void(const std::string&)> onAssistantChange;
  std::function<void(const std::string&)> onSessionChange;
  std::optional<SpeechHooks> speechHooks;
  // Installed by the connections model; read when a turn starts.
  std::function<ConnectedTools()> connectedTools;
  void setTurnStarter(std::shared_ptr<TurnStarter> starter) { m_turnStarter = std::move(starter); }

  // ---- Collaborators ----
  const std::shared_ptr<SettingsStore>& settingsStore() const { return m_parts.settingsStore; }
  const std::shared_ptr<SecretStore>& secrets() const { return m_parts.secrets; }
  const ConversationStore& conversations() const { return *m_parts.conversations; }
  const PackLoadResult& packs() const { return m_parts.packs; }
  const std::vector<std::shared_ptr<ToolProvider>>& providers() const { return m_parts.providers; }
  std::shared_ptr<Brain> makeBrain(const AppSettings& settings) const { return m_parts.makeBrain(settings); }
  ChatFileStore& chatFiles() const { return *m_parts.chatFiles; }
  const MemoryHelpers& memoryHelpers() const { return m_parts.memory; }
  std::chrono::system_clock::time_point now() const;
  std::string timeZone() const;

  // ---- Observable state ----
  const AppSettings& settings() const { return m_settings; }
  const std::set<std::string>& storedKeys() const { return m_storedKeys; }
  bool hotKeyUnavailable() const { return m_hotKeyUnavailable; }
  void setHotKeyUnavailable(bool unavailable);
  bool captureKeyUnavailable() const { return m_captureKeyUnavailable; }
  void setCaptureKeyUnavailable(bool unavailable);
  // Whether the window system lets no program listen for keys (a Wayland session): the keys
  // are then unavailable for that reason rather than taken by another program. Told with
  // hotKeyUnavailableChanged.
  bool keysNeedDesktop() const { return m_keysNeedDesktop; }
  void setKeysNeedDesktop(bool need);
  // Why the desktop's shortcut could not follow the panel key last picked, for the settings
  // to say; none once it did. Told with hotKeyUnavailableChanged.
  const std::optional<std::string>& panelKeyProblem() const { return m_panelKeyProblem; }
  void setPanelKeyProblem(std::optional<std::string> problem);
  // The panel key the desktop holds for Tovik (the shortcuts portal's binding, or Tovik's shortcut
  // in GNOME's keyboard settings) in the desktop's words, which may not be the key stored; empty
  // while Tovik's own key stands or the desktop has not said. Told with hotKeyUnavailableChanged.
  const std::string& boundPanelKey() const { return m_boundPanelKey; }
  void setBoundPanelKey(std::string key);
  int memoryRevision() const { return m_memoryRevision; }
  void raiseMemoryRevision();
  const std::shared_ptr<Account>& account() const { return m_account; }
  void setAccount(std::shared_ptr<Account> account);
  // What the memory work tells about the account's memory.
  const std::optional<std::string>& accountMemoryProblem() const { return m_accountMemoryProblem; }
  void setAccountMemoryProblem(std::optional<std::string> problem);
  // A settle is adding this computer's notes to the account's memory (the memory is closed meanwhile).
  bool accountMemoryJoining() const { return m_accountMemoryJoining; }
  void setAccountMemoryJoining(bool joining);
  bool accountMemoryNeedsKeyChoice() const { return m_accountMemoryNeedsKeyChoice; }
  void setAccountMemoryNeedsKeyChoice(bool needs);
  bool accountMemoryNeedsCode() const { return m_accountMemoryNeedsCode; }
  void setAccountMemoryNeedsCode(bool needs);
  // Whether the service keeps the memory key; none while unknown.
  std::optional<bool> tovikKeepsMemoryKey() const { return m_tovikKeepsMemoryKey; }
  void setTovikKeepsMemoryKey(std::optional<bool> keeps);

  // ---- Plain state ----
  // The open memory; none while it is closed.
  const std::shared_ptr<Memories>& memories() const { return m_memories; }
  // Writes still queued land first: they belong to the chats' place of the memory left.
  void setMemories(std::shared_ptr<Memories> memories);
  // Raised each time the place where chats are kept changes.
  int chatsKeptIn = 0;
  // The open chats by id. Dropping one only releases it.
  std::map<std::string, std::shared_ptr<ChatRun>>& chats() { return m_chats; }
  // The day of the last finished turn.
  std::optional<std::string> lastTurnDay;

  // ---- Derived ----
  // The chosen back end still lacks a model name or, for the messages API, a stored key.
  bool needsSetup() const;
  // Of the chat in front (opened when needed).
  bool isRunning();
  // Of the open chat of that id; false when it is not open (nothing is opened).
  bool isRunning(const std::string& chat) const;
  // Ids of the chats in settings order that are open and running / waiting for an approval.
  std::vector<std::string> runningChats() const;
  bool anyRunning() const { return !runningChats().empty(); }
  std::vector<std::string> waitingChats() const;
  const std::vector<TranscriptItem>& items() { return front().items(); }
  std::optional<ToolCall> pendingApproval() { return front().pendingApproval(); }
  std::optional<ApprovalReason> pendingApprovalReason() { return front().pendingApprovalReason(); }
  // The wording of the pending call of the chat in front when it changes a ticket.
  std::optional<TicketAction> pendingTicketAction();
  std::optional<int64_t> chatTokens() { return front().chatTokens(); }
  const std::vector<Attachment>& attachments() { return front().attachments(); }
  std::optional<std::string> attachmentProblem() { return front().attachmentProblem(); }
  std::vector<Persona> activeSkills() const;
  std::vector<Persona> skills(const std::string& assistantID) const;
  std::vector<std::string> activeTools() const;
  bool signedOut() const;
  bool yourMemoryWaits() const { return m_accountMemoryNeedsCode || m_accountMemoryNeedsKeyChoice; }
  bool memoryIsEmpty() const;
  bool chatsAreKept() const;
  // The settings as they would be with `chat` in front (its assistant's back end carried in).
  static AppSettings settingsForChat(const std::string& chat, const AppSettings& settings);

  // ---- Chats (SessionChats.cpp) ----
  // The run of a chat id, opened from the conversation store the first time.
  ChatRun& chat(const std::string& id);
  // The chat in front.
  ChatRun& front() { return chat(m_settings.activeSessionID); }
  // Transcript rows rebuilt from a history.
  static std::vector<TranscriptItem> items(const std::vector<Message>& messages);
  // Appends a notice row with no button to the chat in front.
  void addNotice(const std::string& text);
  // Appends a notice row to a chat.
  static void appendNotice(ChatRun& run, const UserNotice& notice);
  // Says what the launch found in the front chat now, and each time it is opened again, until a
  // turn starts. `seen`, when given, runs off this thread once a message is sent in a chat that
  // shows the notice.
  void tellAtStart(const UserNotice& notice, std::function<void()> seen = {});
  // tellAtStart for a kept file whose damaged bytes were kept aside: told once in a run, however
  // often the file is met, and until seen at later starts (then its mark is cleared).
  void tellKeptAside(const std::filesystem::path& file, const UserNotice& notice);
  // Removes the notice rows of a chat, but for those of saves still held: they stay until the
  // save lands.
  void removeNotices(ChatRun& run) const;
  // A send in a chat that shows a start's notice waiting to be seen: the user has seen it.
  void startNoticesSeen(const ChatRun& run);
  // Shows a save that failed in the chat it concerns (settings: the front chat), and takes
  // the notice away once a later write succeeds.
  void showSaveProblem(const BackgroundSaves::Problem& problem);
  // Saves a chat's history off this thread, only while it was opened under the current chat
  // keeping; failures are ignored. Saves land in order, and all of them before the session ends.
  void saveHistory(const ChatRun& run) const;
  // Waits until every history, count and settings write queued so far is on disk.
  void settleSaves() const;
  // Reads the stored counts `ids` off this thread, after every write and removal queued before
  // (a chat's counts are removed in turn too), and hands them to `then` on the main thread;
  // not once the session has gone.
  void readCountsInTurn(std::vector<std::string> ids, std::function<void(std::vector<std::optional<int64_t>>)> then);
  // Tries the writes the disk refused once more, now: true when nothing is left unwritten.
  bool writeHeldSavesNow();
  // What the writes the disk refused are of, after writeHeldSavesNow said some are left.
  [[nodiscard]] BackgroundSaves::Held heldSaves() const;
  // A write of a store outside the session's, held and retried with the session's saves, and
  // counted by heldSaves; `refused` is told in the chat in front once while it is refused. Any
  // thread, once whenRefused named the store.
  void saveElsewhere(const std::string& name, std::function<std::optional<std::string>()> write);
  // Names the notice of a store written through saveElsewhere. Main thread, before its first save.
  void whenRefused(const std::string& name, UserNotice refused);
  // A write of such a store the disk refused where it was made: told, held and tried again with
  // the session's saves (BackgroundSaves::refusedElsewhere). Any thread, once whenRefused named it.
  void refusedElsewhere(const std::string& name, std::function<std::optional<std::string>()> write,
                        std::string reason);
  // A preferences write the disk refused, wherever it was made: the preferences hold it, and it
  // is told, held and tried again as a settings write's is. Any thread.
  void preferencesRefused(std::string reason);
  // A store that holds and retries its own writes (the reminders' ledger): its refusal told in
  // the chat in front as the saves' are (`refused`), and taken away once a write lands. Main
  // thread, once whenRefused named it.
  void tellRefused(const std::string& name, bool refused);
  // True from a failed settings write until one succeeds (settingsSavingChanged tells).
  [[nodiscard]] bool settingsUnsaved() const { return m_saveNotices.contains(std::string()); }
  // Queues the write of settings still held for a pause in typing (a field lost focus).
  void writeSettingsNow();
  // A preference the disk refused stays held by the preferences the settings are kept in: this
  // writes it with them, so its failure is told, held and tried again as a settings write's is.
  void writePreferencesAgain();

  // ---- Sending (SessionSend.cpp) ----
  // Sends a user message to the chat in front and starts its turn. False, with nothing
  // changed, when nobody is signed in to a configured account, when there is nothing to
  // send, or while the chat's turn runs. With an attachment whose private check has not
  // ended, or a private one, the message row shows and the chat runs at once, while the
  // check and the withholding go on off this thread; the message joins the history and its
  // turn starts when they end (stopped meanwhile: it joins the history, unanswered).
  bool send(const std::string& text, bool spoken);
  // "Current date and time: 2026-03-05T09:41 (Europe/Berlin)."
  static std::string dateLine(std::chrono::system_clock::time_point now, const std::string& timeZone);

  // ---- Attachments (SessionAttachments.cpp) ----
  bool attach(const std::filesystem::path& file);
  bool attach(const std::string& data, const std::string& name);
  // As above, to the open chat `chatID` whether or not it is in front; false, with nothing
  // saved, when no such chat is open.
  bool attach(const std::string& data, const std::string& name, const std::string& chatID);
  // Takes an attachment the store already made off the main thread for the chat `chatID`
  // (or the sentence of why it could not). One made for a chat that has closed since is
  // deleted again; false then, and when it is refused.
  bool attach(std::expected<Attachment, ChatFileFailure> made, const std::string& chatID);
  // The store of the chats' attachments, for work off the main thread.
  std::shared_ptr<ChatFileStore> chatFileStore() const { return m_parts.chatFiles; }
  void removeAttachment(const Attachment& attachment);
  struct Privacy {
    bool isPrivate = false;
    std::optional<std::string> looksLike;
    bool operator==(const Privacy&) const = default;
  };
  Privacy privacy(const Attachment& attachment);
  // Marks the file private, or takes its mark off. Every way a mark is taken off passes here:
  // while private items are shut, the owner is asked first and the mark stays unless they
  // open, so a private picture is never drawn, opened or sent on one click.
  void keepPrivate(const Attachment& attachment, bool isPrivate);
  // Keeps typed text as a private memory item. The item is sealed and written off this thread;
  // `kept` then runs on this thread with its id, or none when the memory refused it. False,
  // and `kept` never runs, when the text is blank or no memory is open.
  bool keepPrivately(const std::string& text, std::function<void(std::optional<std::string>)> kept);
  // Names a private item; written off this thread, after the private writes asked for before.
  void namePrivate(const std::string& id, const std::string& name);

  // ---- Assistants and chats (SessionAssistants.cpp) ----
  bool switchAssistant(const std::string& id);
  void newConversation();
  std::string addAssistant(const std::string& name, const std::vector<std::string>& enabledSkills,
                           const std::string& avatar);
  void updateAssistant(const std::string& id, const std::function<void(AssistantEntry&)>& change);
  bool deleteAssistant(const std::string& id);
  bool openSession(const std::string& id);
  bool closeSession(const std::string& id);
  std::optional<std::string> newSession(const std::string& assistantID);
  bool startTovik(const std::string& name);
  void accountChanged();

  // ---- Keys and the connection check (SessionKeys.cpp) ----
  BackendKind backend() const;
  std::optional<std::string> keyAccount() const;
  bool hasAPIKey(const std::string& account) const { return m_storedKeys.contains(account); }
  // Stores the trimmed key (empty removes it); a store failure changes nothing.
  void setAPIKey(const std::string& key, const std::string& account);
  // Why the current back end cannot be used as set: its address is no web address, or a
  // stored key would go over plain http to another machine; none when it can.
  std::optional<std::string> backendProblem() const;
  // Asks the back end for its models off the main thread; `done` is called later on the
  // main thread (never when the session is gone). A `limit` above zero cuts the check short
  // after that long; it then fails as one that got no answer in time.
  void checkConnection(std::function<void(ConnectionCheck)> done, std::chrono::milliseconds limit = {});
  // Looks up once per run whether the current back end's key is stored: off this thread, once
  // an address being typed pauses. After a read that failed (a locked keyring, a dismissed
  // prompt) no other account is asked for the rest of the run.
  void loadKeyPresence();
  // Stores the trimmed key (empty removes it) off this thread and reads it back; `done` gets,
  // on this thread, whether the store now holds exactly that (never when the session is gone).
  void storeAPIKey(const std::string& key, const std::string& account, std::function<void(bool stored)> done);
  // Waits at most `limit` for the first look-up when it runs off this thread (see
  // `SessionParts::readKeysOff`) and takes its answer; true once it is in. An answer that comes
  // later still lands, unless the key was set or looked up again meanwhile.
  bool settleFirstKeyRead(std::chrono::milliseconds limit);

  // ---- Settings (SettingsUpdatePath.cpp) ----
  // Applies a change to a copy of the settings, repairs the chat list and, when that changed
  // anything, stores and saves it, opens the new chat in front and reloads key presence.
  // A change made while another is applied runs after it: changes carry their values, never
  // references to the caller's locals.
  void updateSettings(const std::function<void(AppSettings&)>& change);

  // ---- Turns (SessionTurn.cpp, SessionApprovals.cpp, SessionSharing.cpp) ----
  // A turn's loop runs on its own thread; its events and approval questions reach the
  // session on the main thread through queued calls, in the order the loop made them. A
  // session or chat that is gone drops the events and answers every question `deny`.

  // The memory, edit-preview and sync parts a turn reads; installed by the app.
  TurnParts turnParts;
  // Starts the agent turn of `run`, whose history ends with the user's message. Appends a
  // notice instead when no persona is loaded or the back end's address is unusable.
  // Requires: `run` is an open chat of this session and is not running.
  void startTurn(ChatRun& run);
  // Runs the event loop until the turn task of the chat in front / of every chat open now
  // has ended (a chat still reading its history first lands it); returns at once for chats
  // without one. Cancels nothing. Test use only.
  void waitForTurn();
  void waitForTurns();
  // Silences speech and ends the running turn of the chat in front.
  void stop();
  // Ends the turn of `run` when one runs: cancels it and answers a waiting question `deny`.
  // The chat stays running, with `stopping` set, until the turn's stream has ended.
  void end(ChatRun& run);
  // Start a new turn of the chat in front on its unchanged history, when it is idle and
  // its history ends with a user message.
  void retry();
  void continueTurn();
  // Answers of the user to the question of the chat in front; ignored when none waits.
  void answerApproval(ApprovalChoice choice);
  // A transcribed utterance as the answer; false when it was not taken as one.
  bool answerApproval(const std::string& spoken);
  bool awaitsSpokenAnswer();
  void applyEdit(const std::string& newText);
  void rejectEdit(const std::string& reason);
  // The last question of a history and the answer that followed it.
  struct LastTurn {
    std::string asked;
    std::string answered;
    bool usedTools = false;
    std::vector<std::string> looked;
    bool operator==(const LastTurn&) const = default;
  };
  static std::optional<LastTurn> lastTurn(const std::vector<Message>& history);
  // "This was asked and answered on the user's iPhone, not here." (or "other device").
  static std::string elsewhere(const Turn& turn);
  // The "yyyy-MM-dd" key of the chat day of a moment: a day runs from 04:00 to 04:00.
  static std::string chatDay(std::chrono::system_clock::time_point moment, const std::string& timeZone);
  // Takes in the turns the memory brought from other devices (after a sync pass with changes).
  void takeInTurns();
  // Merges the memory's roster of assistants with the settings and keeps it (after a pass):
  // the roster is read, and written when it changed, off the GUI thread.
  void shareAssistants();
  // How many journal runs finished turns have started.
  int journalWork = 0;
  // How a word is said in replies read aloud (the assistant's "say_as" tool): stores the
  // pronunciation through the update path; an empty sound removes the word. Errors: an empty
  // word, or a word or sound over 60 characters; nothing changes then.
  [[nodiscard]] std::expected<void, NotesError> say(const std::string& word, const std::string& sound);

  // ---- Memory notes (SessionRemember.cpp, SessionMemorySettings.cpp) ----
  // Keeps a note for the assistant of the turn scope bound on the calling thread (else the
  // active one) and answers the sentence for the model saying where it went: with `project`
  // (trimmed; empty counts as none) in that project's notes; else, while the memory is
  // closed, in the assistant's notes; else as a new memory item with `files`: private when
  // it looks like a private document, pinned when `always` and there is room, with a
  // reminder when a due date is found.
  // Errors: unknownProject (the sentence lists the assistant's projects), empty, full;
  // notReady when the memory could not keep the item or the assistant has no entry.
  // Nothing is changed on an error.
  [[nodiscard]] std::expected<std::string, NotesError> remember(const std::string& note,
                                                                const std::optional<std::string>& project,
                                                                bool always,
                                                                const std::vector<Memories::NewFile>& files);
  // `remember` in three steps, so that the memory write (`keep`, any thread) stays off the
  // session's thread: `planNote` answers at once where no memory item is made, else the item
  // to make; `noteKept` then tells the chat or the memory's readers, and answers.
  struct NoteToKeep {
    std::shared_ptr<Memories> memories;
    std::string assistant;
    std::optional<std::string> chat;  // the turn's chat, for the notice
    std::string text;
    bool always = false;  // pinned when there is room, as the item is kept
    std::optional<MemoryDate> reminder;
    std::optional<std::string> privateKind;    // the private document's name
    std::optional<std::string> privatePhrase;  // what it looks like
    MemoryDate at;
    std::expected<MemoryItem, MemoryError> keep(const std::vector<Memories::NewFile>& files) const;
    // After a keep that failed: whether the memory's folder is gone rather than refused by the
    // disk. Reads the file system, so call it where keep runs.
    bool memoryGone() const { return memories && memories->vault().folderGone(); }
  };
  [[nodiscard]] std::expected<std::variant<std::string, NoteToKeep>, NotesError> planNote(
      const std::string& note, const std::optional<std::string>& project, bool always,
      const std::vector<Memories::NewFile>& files);
  [[nodiscard]] std::expected<std::string, NotesError> noteKept(const NoteToKeep& note,
                                                                const std::vector<Memories::NewFile>& files,
                                                                const std::expected<MemoryItem, MemoryError>& kept,
                                                                bool memoryGone = false);
  // Turns each assistant's notes kept in the settings into pinned memory items, one per
  // line, and empties those notes once every line was kept; an assistant whose line could
  // not be kept keeps its notes. Nothing while the memory is closed. Run after each
  // successful opening of the memory, which raises memoryRevision itself.
  void moveNotesIntoMemory();
  // The sync switch: stores memoryInICloud through the update path, then starts or stops
  // the sync to fit (the memory helpers' keepMemoryInStep).
  void setMemoryInICloud(bool on);

 signals:
  void settingsChanged();
  void storedKeysChanged();
  void hotKeyUnavailableChanged();
  void captureKeyUnavailableChanged();
  void memoryRevisionChanged();
  void accountSet();
  void settingsSavingChanged();
  // A refused write was just told in a chat (it stays told until the write lands).
  void saveRefusalTold();
  void accountMemoryChanged();

 private:
  enum Member : unsigned {
    kSettings = 1u << 0,
    kStoredKeys = 1u << 1,
    kHotKey = 1u << 2,
    kCaptureKey = 1u << 3,
    kMemoryRevision = 1u << 4,
    kAccount = 1u << 5,
    kAccountMemory = 1u << 6,
  };
  void changed(Member member);
  void tell();
  void setSettings(AppSettings settings);
  void setStoredKeys(std::set<std::string> keys);
  void lookUpKey(bool carryOverPlainOpenAIKey);
  void readKeyOff();
  void keyringOff(std::function<void()> work);
  void keyStored(const std::string& account, bool present);
  bool m_keyLookUpDue = false;
  // A presence read failed: the keyring is not asked again for one this run.
  bool m_keyReadFailed = false;
  // Raised by every key stored or removed, so a read that started before it is dropped.
  int m_keyWrites = 0;
  // The constructor's look-up off this thread, shared with the thread that makes it.
  struct FirstKeyRead {
    std::mutex mutex;
    std::condition_variable ended;
    // Guarded by mutex:
    bool finished = false;
    bool found = false;
    bool triedPlain = false;
    // Main thread only:
    std::string account;
    // Its answer was taken, or dropped because the key changed meanwhile.
    bool taken = false;
    Session* session = nullptr;
  };
  void readFirstKeyOff();
  void takeFirstKeyRead();
  // The write of the record the constructor repaired, held in the preferences' memory: run
  // once, off this thread or at the session's end, whichever comes first.
  struct HeldWrite {
    std::once_flag once;
    std::shared_ptr<SettingsStore> store;
    void run();
  };
  void writeHeldOff();

  bool attach(const std::function<std::expected<Attachment, ChatFileFailure>(const std::string& chat)>& make);
  bool attach(const std::function<std::expected<Attachment, ChatFileFailure>(const std::string& chat)>& make,
              const std::shared_ptr<ChatRun>& run);
  void startPrivacyCheck(const Attachment& attachment, const std::shared_ptr<ChatRun>& run);
  void settle(const Attachment& attachment, const std::optional<PrivateDocumentKind>& kind, ChatRun& run);
  // Sets or takes off the private mark of a file of the chat in front, asking nobody.
  void mark(const Attachment& attachment, bool isPrivate);
  // Puts a chat's stored history, its rows (made from it off this thread) and its size count
  // before whatever it was given meanwhile, saves the whole when something was, and starts a
  // turn that waited for it. The whole is saved from `savedCopy`, a copy of `stored` made off
  // this thread; without one, one is made first where chats are read, the chat loading meanwhile.
  void landHistory(const std::shared_ptr<ChatRun>& run, std::vector<Message> stored, std::vector<TranscriptItem> rows,
                   std::optional<int64_t> count, std::optional<std::vector<Message>> savedCopy = std::nullopt);
  // Hands a history read off this thread to landHistory, unless its chat went or stopped loading.
  static void landLater(QPointer<Session> session, std::weak_ptr<ChatRun> weakRun, int conversation,
                        std::vector<Message> stored, std::vector<TranscriptItem> rows, std::optional<int64_t> count,
                        std::optional<std::vector<Message>> savedCopy);
  // Writes the history's attachments out from their kept copies off this thread.
  void writeOutFiles(const std::shared_ptr<ChatRun>& run, std::vector<Attachment> files);
  struct PreparedSend;
  void finishSend(ChatRun& run, PreparedSend prepared, bool shown);
  std::optional<MemoryDate> dueReminder(const std::string& text, const std::vector<Memories::NewFile>& files,
                                        const std::optional<std::string>& label) const;
  void stopSpeech() const;
  void deleteStoredChat(const std::string& id) const;
  // Runs `work` on a thread of its own, joined when the session goes.
  void runInBackground(std::function<void(std::stop_token)> work);
  // Runs `write` off this thread once the private write asked for before it has run.
  void writePrivately(std::function<void()> write);
  void shareRoster(const std::shared_ptr<Memories>& memories, const Roster& roster);
  // What takeInTurns read off the GUI thread: the list of turns seen, and the turns the memory
  // holds for each own chat's assistant.
  struct TurnsRead {
    std::shared_ptr<Memories> memories;
    std::vector<std::string> loaded;
    std::map<std::string, std::vector<KeptTurn>> kept;
  };
  void takeInRead(const TurnsRead& read);
  // Held by the background work that reads or writes the list of turns seen, so that a turn
  // shared from here is in the list before a read finds it in the memory.
  const std::shared_ptr<std::mutex> m_seenLock = std::make_shared<std::mutex>();
  // Turns taken in from the memory, kept here too: the list of turns seen is written later.
  std::set<std::string> m_takenIn;
  bool m_takingIn = false;
  bool m_takeInAgain = false;
  // Assistants deleted here: a roster read before the deletion reached it brings none back.
  std::set<std::string> m_deletedAssistants;

  const SessionParts m_parts;
  // The writes to disk, off this thread; ended (every write made) first when the session goes.
  // The words of a send whose files are still being checked, by chat id: kept if the app quits
  // first.
  std::map<std::string, std::pair<std::weak_ptr<ChatRun>, std::string>> m_sendsInCheck;
  // Said in the front chat each time it is opened, until a turn starts: what the launch found.
  std::vector<UserNotice> m_startNotices;
  // The start's notices whose telling is still due, by their words, with what marks each seen.
  std::vector<std::pair<std::string, std::function<void()>>> m_toldUntilSeen;
  // Kept files whose copy was told of in this run.
  std::set<std::filesystem::path> m_keptTold;
  // The notice shown for each failing save, by name: the chat it is in and its row id.
  std::map<std::string, std::pair<std::string, std::string>> m_saveNotices;
  std::unique_ptr<BackgroundSaves> m_saves;
  // The notices of stores written through saveElsewhere, by name. Set before their first save.
  std::map<std::string, UserNotice> m_refusedNotices;
  // Typed settings are written once the typing pauses.
  QTimer* m_settingsWrite = nullptr;
  // Hands a removed chat's whole history to the journal, then deletes what is stored of it.
  void forgetChat(const std::string& id, const std::vector<Message>& history, const AppSettings& old);
  // The same for a chat whose stored part is on disk: read off this thread first, `said` after it.
  void forgetStoredChat(const std::string& id, std::vector<Message> said, const AppSettings& old);
  // Removed chats whose stored part is still being read; deleted all the same if the session
  // goes or the id is opened again.
  std::set<std::string> m_forgetting;
  std::shared_ptr<TurnStarter> m_turnStarter;
  AppSettings m_settings;
  std::set<std::string> m_storedKeys;
  std::set<std::string> m_checkedAccounts;
  std::shared_ptr<FirstKeyRead> m_firstKeyRead;
  std::shared_ptr<HeldWrite> m_heldWrite;
  bool m_hotKeyUnavailable = false;
  bool m_captureKeyUnavailable = false;
  bool m_keysNeedDesktop = false;
  std::optional<std::string> m_panelKeyProblem;
  std::string m_boundPanelKey;
  int m_memoryRevision = 0;
  std::shared_ptr<Account> m_account;
  std::optional<std::string> m_accountMemoryProblem;
  bool m_accountMemoryJoining = false;
  bool m_accountMemoryNeedsKeyChoice = false;
  bool m_accountMemoryNeedsCode = false;
  std::optional<bool> m_tovikKeepsMemoryKey;
  std::shared_ptr<Memories> m_memories;
  // Ends once the last private keeping or naming asked for has been written.
  std::shared_future<void> m_privateWrites;
  std::map<std::string, std::shared_ptr<ChatRun>> m_chats;
  ChangeNotes m_pending;

  struct Worker {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Worker> m_workers;

  // ---- Turn engine ----
  friend class detail::TurnTask;
  void handle(const AgentEvent& event, ChatRun& run);
  void finishTurn(ChatRun& run);
  void requestApproval(const ApprovalRequest& request, PlannedEdit planned, ChatRun& run,
                       std::function<void(ApprovalAnswer)> answer);
  void setTool(const ToolCall& call, ToolStatus status, const std::string& text, ChatRun& run);
  void clearPending(ChatRun& run);
  void retryFront();
  // Ends the words of a reply that was cut off (by quitting, or by its length).
  static constexpr std::string_view kCutShort = "\n\n\u2026 (cut short)";
  // How much of a reply cut short is sent to the model with a later turn.
  static constexpr size_t kCutReplySent = 64u << 10;
  // Replies cut short, as the model is sent them: their start, up to kCutReplySent bytes,
  // with the mark, and so are the tool steps' words of the turn they end. Whole, a reply cut
  // at the cap leaves no room for anything after it.
  static void boundCutReplies(std::vector<Message>& history);
  // Whether the history ends with a reply the cap cut: its turn's text reached the cap and it
  // bears the mark. A reply stopped by quitting bears it too, but never reaches the cap.
  static bool endsCutAtTheCap(const std::vector<Message>& history);
  void resume(ChatRun& run, ApprovalAnswer answer);
  bool sharingOn() const;
  void shareTurn(ChatRun& run);
  std::optional<RiskLevel> riskLevel(const std::string& tool) const;
  // The settings update path (SettingsUpdatePath.cpp): one change at a time; a change made
  // while one is applied waits for it.
  void applySettingsChange(const std::function<void(AppSettings&)>& change);
  bool m_updatingSettings = false;
  std::deque<std::function<void(AppSettings&)>> m_deferredChanges;
};

}  // namespace tovik
