#pragma once
// ChatPanelModel: the state and logic of the chat panel, without a widget. It holds the
// panel's transient state (the composer's text, the drafts of other chats, private keeping,
// the naming of a kept item, the chat waiting for the close confirmation) and derives
// everything the views show from the Session, its chats, the voice and the terminals:
// which layout shows, the tabs, the header texts, the greeting and first-use prompts, the
// activity strip, the approval card, the voice line and what the composer offers and sends.
// It changes the models only through their operations. Nothing of it is saved.
//
// Main thread only. `changed` is emitted after anything a view reads may have changed;
// `itemsChanged` when the transcript of the chat in front changed (so the transcript can
// follow without the rest redrawing).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>

#include "Platform/SystemClipboard.h"
#include "TovikKit/chat/AssistantTabs.h"
#include "TovikKit/chat/ChatScroll.h"
#include "TovikKit/chat/ChatTerminals.h"
#include "TovikKit/chat/ChatVoice.h"
#include "TovikKit/chat/PastedFiles.h"
#include "TovikKit/looks/Avatar.h"
#include "TovikKit/looks/ClipboardOffers.h"
#include "TovikKit/looks/Skin.h"
#include "TovikKit/session/Notices.h"
#include "TovikKit/session/Session.h"
#include "TovikKit/transcript/ApprovalCard.h"
#include "TovikKit/transcript/ChatLinkTarget.h"
#include "TovikKit/transcript/FileOpener.h"
#include "TovikKit/transcript/PreviewFolder.h"

class QMimeData;

class QWidget;

class QMenu;

namespace tovik {

class AttachmentReader;

// What the panel is handed by the shell. Only `session` is required; every other part may
// be left out and the panel leaves out what depends on it.
struct ChatPanelParts {
  Session* session = nullptr;  // required; outlives the model
  QPointer<ChatVoice> voice;
  QPointer<ChatTerminals> terminals;
  std::function<void()> openSettings;
  // Starts the setup journey for a further assistant; none: the settings open instead.
  std::function<void()> newAssistant;
  std::function<void()> openMemory;
  std::function<void()> reviewChange;
  // The number of recorded project changes; none: no edit journal.
  std::function<int()> changeCount;
  // Why the memory could not be opened, when it could not.
  std::function<std::optional<std::string>()> memoryProblem;
  // Opens the desktop's settings for a permission; none: the notice's sentence alone.
  std::function<void(PrivacyPane)> openPrivacyPane;
  // Whether that opens anything on this desktop; none: never (no button is offered).
  std::function<bool(PrivacyPane)> opensPrivacyPane;
  // The desktop's doors for links followed outside the app; none: the desktop's own.
  // Optional: the program uses the desktop's own doors; tests give doors that record.
  std::shared_ptr<FileOpener> opener;
  // The private folder of preview copies of kept files; none: the panel keeps its own.
  std::shared_ptr<PreviewFolder> previews;
  // Whether private items are open now; none: never.
  std::function<bool()> privateOpen;
  // Fetches the desktop clipboard's contents in a MIME form, at most `limit` bytes and one more,
  // on the attachment reader's thread; none: a pasted picture is taken from the paste itself.
  std::function<std::optional<std::string>(const std::string& type, int64_t limit, std::stop_token stop)>
      clipboardData;
  // Asks the device owner to open private items (a private item's "Show"); none: no button.
  std::function<void()> showPrivate;
  // Whether a connected service can show a ticket in the app, and the app's own sheets for a
  // followed ticket or file; none: links leave the app / the transcript's plain sheets.
  std::function<bool()> ticketsInApp;
  std::function<void(const std::string& key, std::function<void()> outside, QWidget* over)> showTicket;
  std::function<void(const std::string& path, std::optional<int64_t> line, const std::string& text,
                     const QString& outsideTitle, std::function<void()> outside, QWidget* over)>
      showFile;
  // The hour (0 to 23) now in the user's time zone; the local clock when none.
  // Optional: the program's session reads the system's zone, which is the local clock's.
  std::function<int()> hour;
  // Makes the sign-in shown while nobody is signed in; none: a sentence saying to sign in.
  std::function<QWidget*(QWidget* parent)> signedOutView;
  // Fills the header's menu with the program's entries (the tray's), shown while
  // `trayMissing` answers true; none: no such menu.
  std::function<void(QMenu*)> programMenu;
  std::function<bool()> trayMissing;
  // Makes the day planner's meeting banner and agenda strip, shown in the chat's layout
  // only; none: no planner.
  std::function<std::pair<QWidget*, QWidget*>(QWidget* parent)> plannerRows;
};

class ChatPanelModel final : public QObject {
  Q_OBJECT

 public:
  // `loading`: the chat in front is reading its stored history, shown once it lands.
  enum class Layout { signedOut, setup, terminal, loading, greeting, transcript };

  // Top-right dot of the face: a tab behind waits (orange) or is busy (accent).
  enum class FaceDot { none, busy, waiting };

  // Its texts as shown: controls and bidirectional overrides visible signs.
  struct ActivityRow {
    std::string id;
    ToolStatus status;
    std::string name;
    std::string arguments;  // compact JSON
    std::string text;       // empty: no arrow
  };

  struct Confirmation {
    ApprovalCard card;
    std::optional<std::string> technical;
  };

  struct VoiceLine {
    VoiceState state = VoiceState::idle;
    std::string text;
    double level = 0;  // listening only, 0 to 1
    // "Stop", "Open Settings" (the app's, or the desktop's where they open), or empty.
    std::string button;
    // What a screen reader calls the button: "Stop speaking", apart from the composer's Stop.
    std::string buttonName;
  };

  struct MemoryButton {
    bool locked = false;
    std::string tooltip;
  };

  explicit ChatPanelModel(ChatPanelParts parts, QObject* parent = nullptr);
  ~ChatPanelModel() override;

  Session& session() const { return *m_parts.session; }
  const ChatPanelParts& parts() const { return m_parts; }

  // ---- Layout ----
  Layout layout() const;
  // The skin in force: the settings' skin with the active assistant's accent.
  Skin skin(bool schemeIsDark) const;
  AvatarMood mood() const;

  // ---- The chat in front ----
  std::vector<TranscriptItem> messages() const;
  std::vector<TranscriptItem> toolItems() const;
  const std::vector<TranscriptItem>& items() const;
  bool isRunning() const;
  bool hasPendingEdit() const;

  // ---- Tabs ----
  std::vector<AssistantTabs::Tab> tabs() const;
  std::optional<AssistantTabs::Tab> waitingBehind() const;
  // The text of the front chat's banner while a terminal hides it and it waits; none else.
  std::optional<std::string> frontWaitingBanner() const;
  // "<name> is waiting for your answer." for the other-tab banner.
  static std::string waitingText(const std::string& name);
  void openTab(const AssistantTabs::Tab& tab);
  // Brings the chat back in front of a shown terminal.
  void showChat();
  // The header's close entry for the selected tab: a terminal closes at once, a chat waits
  // for the confirmation. Nothing for a busy or unclosable tab.
  void closeSelected();
  const std::optional<AssistantTabs::Tab>& closing() const { return m_closing; }
  std::string closeTitle() const;
  std::string closeMessage() const;
  void confirmClose();
  void cancelClose();

  // ---- Header ----
  std::string shownTabName() const;
  std::vector<std::string> connectionNames() const;
  // The notes kept by the assistant of the chat tab `tabID` as last counted; none before a count.
  std::optional<int> keptCount(const std::string& tabID) const;
  // Counts, off the main thread, the notes of every chat tab's assistant; `counted` hears each
  // tab's count on the main thread, unless this model is gone.
  void countKept(std::function<void(const std::string& tabID, int kept)> counted);
  std::optional<std::string> activity() const;
  std::string captionFirstLine() const;
  std::string captionDetail() const;
  std::string captionTooltip() const;
  std::string faceTooltip() const;
  std::string faceAccessibleName() const;
  FaceDot faceDot() const;
  bool showsSwitchBadge() const;
  // "3 changes"; none without a journal or changes.
  std::optional<std::string> changesText() const;
  std::optional<MemoryButton> memoryButton() const;
  std::string memoryTooltip() const;
  void newAssistant();
  void newTerminal();

  // ---- Greeting and first-use prompts ----
  std::string hello() const;
  std::vector<std::string> suggestions() const;
  void useSuggestion(const std::string& text);
  bool showsStartHere() const;
  std::string startHereText() const;
  bool showsStartAreas() const;
  void startTovik(const std::string& name);
  std::string keepFilesMessage() const;
  // Keeps the chosen files in the active assistant's memory, off the main thread (nothing
  // while it is closed); memoryRevision rises once they are in.
  void keepFiles(const std::vector<std::filesystem::path>& files);

  // ---- Activity strip, approval, voice ----
  std::vector<ActivityRow> activityRows() const;
  // Names the question `confirmation` is of (empty: none), told apart without building it.
  std::string confirmationKey() const;
  std::optional<Confirmation> confirmation() const;
  void answer(ApprovalChoice choice);
  std::optional<VoiceLine> voiceLine() const;
  void voiceButton();

  // ---- Composer ----
  const std::string& draft() const { return m_draft; }
  void setDraft(std::string draft);
  const TabDrafts& drafts() const { return m_drafts; }
  bool privately() const { return m_privately; }
  void togglePrivately();
  bool lockEnabled() const;
  bool fieldEnabled() const;
  std::string placeholder() const;
  std::string lockTooltip() const;
  // "Stop", "Keep" or "Send".
  std::string sendTitle() const;
  // The send button's accessible name: "Stop the reply" while a turn runs, else its title.
  std::string sendAccessibleName() const;
  bool sendEnabled() const;
  bool speakReplies() const;
  void toggleSpeakReplies();
  std::string speakTooltip() const;
  bool talkEnabled() const;
  bool listening() const;
  // The talk control is held (pressed and not yet released).
  bool micDown() const { return m_micDown; }
  void talkPressed();
  void talkReleased();
  std::vector<Attachment> attachments() const;
  std::optional<std::string> attachmentProblem() const;
  bool memoryWarning() const;
  // What the warning says: why, when the disk is full.
  std::string memoryWarningText() const;
  Session::Privacy privacy(const Attachment& attachment) const;
  std::string privateNotice(const Attachment& attachment) const;
  // Return, Send, Keep and Stop.
  void submit();
  void sendOrStop();
  std::string chooseFilesMessage() const;
  // Files and pictures into the message being composed, in order; files are read off the
  // main thread, size-checked first. A refusal becomes the chat's attachment problem.
  void add(std::vector<PastedFiles::Item> items);
  // A paste: true when it was taken as files or a picture (the field then pastes nothing).
  bool paste(const QMimeData& mime);
  // The same for what the clipboard offers, read off the GUI thread (ClipboardOffers); a
  // picture is named, then fetched by the reader. Text longer than ClipboardOffers::kLongPaste
  // is taken as a text file; text over its limit is refused with a sentence.
  bool paste(platform::ClipboardOffer offer);
  // Says why a paste brought nothing, where attachment problems are shown.
  void pasteFailed(const std::string& why);
  // Whether a drop may be offered at all (false while setup is needed).
  bool acceptsDrops() const;
  // A drop: false, with nothing done, while setup is needed; otherwise its files and picture
  // are added, or the attachment problem says nothing in it can be added.
  bool drop(const QMimeData& mime);
  static constexpr const char* nothingToAdd = "Nothing in that can be added. Drop files or pictures here.";
  static constexpr const char* tooMuchText = ClipboardOffers::kTooMuchText;

  // ---- The naming sheet ----
  const std::optional<std::string>& naming() const { return m_naming; }
  const std::string& privateName() const { return m_privateName; }
  void setPrivateName(std::string name);
  bool canSaveName() const;
  void saveName();
  void later();

  // ---- Following the latest message ----
  ChatScroll& scroll() { return m_scroll; }
  int jumps() const { return m_jumps; }
  void jumpToLatest();

  // The number of file reads waiting or on their way back (for tests and the bench).
  int readsInFlight() const { return m_readsInFlight; }
  // The names of the files still being read for the chat in front, in the order they were
  // handed over; while there are any, Send waits for them.
  std::vector<std::string> reading() const;

 signals:
  void changed();
  void itemsChanged();
  // The composer should take the keyboard focus.
  void focusComposer();
  // The transcript should scroll to its end now.
  void jumped();
  // The naming sheet should open (naming was set) or close.
  void namingChanged();
  // The close confirmation should open or close.
  void closingChanged();
  // An open chat's attachments were written out from their kept copies.
  void filesWritten();

 private:
  ChatRun& front() const;
  void watch();
  // Counts the changes of any chat's question, so that confirmationKey tells a new question
  // from the one before even with the same call id.
  uint64_t m_questions = 0;
  void watchChat(ChatRun& run);
  void frontChanged();
  void tell();
  // The private keeping of `kept` came back with the new item's id, or none.
  void keptPrivately(const std::string& kept, std::optional<std::string> id);

  ChatPanelParts m_parts;
  std::string m_draft;
  TabDrafts m_drafts;
  bool m_privately = false;
  // A private keeping is being written.
  bool m_keeping = false;
  bool m_micDown = false;
  // A press handed to the voice controller and not yet released to it.
  bool m_releaseOwed = false;
  std::optional<std::string> m_naming;
  std::string m_privateName;
  std::optional<AssistantTabs::Tab> m_closing;
  ChatScroll m_scroll;
  int m_jumps = 0;
  std::string m_shownChat;
  QPointer<ChatRun> m_frontRun;
  std::vector<QPointer<ChatRun>> m_watched;
  int m_readsInFlight = 0;
  struct Reading {
    uint64_t id = 0;
    std::string chat;
    std::string name;
  };
  std::vector<Reading> m_reading;
  uint64_t m_readings = 0;
  // Notes kept per assistant, as last counted.
  std::map<std::string, int> m_kept;
  std::unique_ptr<AttachmentReader> m_reader;
};

}  // namespace tovik
