/*
 * Gathers the session, the chat in front, the voice controller and the terminals into what the
 * chat panel draws, and passes presses and typing back to them. Nearly all getters compute their
 * answer afresh from the session, so there is little state to keep in step: the draft, the files
 * being read, and the sheets for closing and naming. Changes in the session or its chats arrive as
 * signals; those that may alter which chats exist or which is in front go through watch(), the
 * others straight to tell(), which asks for a redraw. Files take a longer path: add() starts a
 * read, and its result is attached to the chat it began in.
 */
#include "TovikKit/chat/ChatPanelModel.h"

#include <algorithm>
#include <ctime>

#include "AssistantCore/OutsideText.h"
#include "AssistantCore/Text.h"
#include "Intake/ChatFiles.h"
#include "Intake/PrivateWords.h"
#include "TovikKit/chat/AttachmentChip.h"
#include "TovikKit/chat/AttachmentReader.h"
#include "TovikKit/chat/ChatHeader.h"
#include "TovikKit/chat/ChatLook.h"
#include "TovikKit/looks/ClipboardOffers.h"
#include "TovikKit/memory/KeptCounts.h"
#include "TovikKit/memory/KeptFiles.h"
#include "TovikKit/memory/MemoryOpening.h"
#include "TovikKit/session/AssistantProfile.h"
#include "TovikKit/session/ChatText.h"
#include "TovikKit/session/Notices.h"
#include "TovikKit/transcript/ChatLinks.h"
#include "TovikKit/transcript/ToolPhrases.h"

namespace tovik {

namespace {

// The permission behind a voice notice's link to the desktop's settings.
PrivacyPane privacyPane(VoiceLink link) {
  // Any link but the microphone's lands on speech recognition, appSettings included, so callers
  // must deal with appSettings before they ask.
  return link == VoiceLink::microphonePrivacy ? PrivacyPane::microphone : PrivacyPane::speechRecognition;
}

}  // namespace


namespace {

// Written to stand alone or after a card's own reason: confirmation() joins the two with a single
// space.
constexpr const char* kUntrusted =
    "Just checking, because this chat has read text from outside: a web page, a file, your screen or a connected "
    "service. Text like that can try to steer an assistant, so anything it saves or sends waits for your OK.";

// The hour from 0 to 23, used by hello() when the parts bring no clock of their own.
int localHour() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  // localtime_r fills the caller's own struct, where localtime would hand out a buffer shared by
  // the whole process.
  localtime_r(&now, &parts);
  return parts.tm_hour;
}

}  // namespace

// The reader's initializer goes through m_parts, not the parameter, which has been moved from by
// then; m_parts must therefore be initialized before m_reader.
ChatPanelModel::ChatPanelModel(ChatPanelParts parts, QObject* parent)
    : QObject(parent),
      m_parts(std::move(parts)),
      m_reader(std::make_unique<AttachmentReader>(ChatFiles::sizeLimit, m_parts.session->chatFileStore())) {
  Session& s = session();
  // Set before the first watch(), which would otherwise take the start for a switch of chats and
  // swap drafts and jump.
  m_shownChat = s.settings().activeSessionID;
  const auto settle = [this] { watch(); };
  // Settings hold the active chat's id and the list of chats, so a change needs the full watch()
  // and not just a redraw.
  connect(&s, &Session::settingsChanged, this, settle);
  connect(&s, &Session::storedKeysChanged, this, [this] { tell(); });
  // A memory that opens or closes drops the chats at rest, the one in front with them: the
  // panel follows the chat made in its place.
  connect(&s, &Session::memoryRevisionChanged, this, settle);
  connect(&s, &Session::accountSet, this, [this] { tell(); });
  connect(&s, &Session::accountMemoryChanged, this, [this] { tell(); });
  if (m_parts.voice) {
    connect(m_parts.voice, &ChatVoice::changed, this, [this] {
      // The talk control never stays held once the controller stopped listening.
      if (m_parts.voice && m_parts.voice->state() != VoiceState::listening) m_micDown = false;
      tell();
    });
  }
  if (m_parts.terminals) connect(m_parts.terminals, &ChatTerminals::changed, this, [this] { tell(); });
  // Makes the first connections to the chats already open; without it nothing would be heard until
  // the settings or the memory changed.
  watch();
}

ChatPanelModel::~ChatPanelModel() = default;

ChatRun& ChatPanelModel::front() const { return session().front(); }

// Brings connections, draft and scroll in line with the session's present chats. It may run any
// number of times: chats already connected are skipped, and the switch steps run only when the
// active id differs from the one last shown.
void ChatPanelModel::watch() {
  Session& s = session();
  // Every open chat tells of its running and waiting, for the tabs.
  for (auto& [id, run] : s.chats()) watchChat(*run);
  const std::string active = s.settings().activeSessionID;
  ChatRun& run = front();
  // The front chat is watched by name as well; if the loop above already met it, this does
  // nothing.
  watchChat(run);
  // Only the front chat's rows matter to the panel, so the old chat's itemsChanged is cut. Its
  // connections from watchChat stay, since the tabs still show whether it runs or waits.
  if (m_frontRun != &run) {
    if (m_frontRun) disconnect(m_frontRun, &ChatRun::itemsChanged, this, nullptr);
    m_frontRun = &run;
    // The captured reference cannot outlive the run, because Qt drops the connection when its
    // sender is destroyed.
    connect(&run, &ChatRun::itemsChanged, this, [this, &run] {
      if (m_scroll.itemsChanged()) emit jumped();
      emit itemsChanged();
      // A streamed piece grew one reply: the transcript shows it; nothing else in the panel
      // reads a reply's text (the activity strip reads tool rows), so it is not redrawn.
      const auto grown = run.grownRow();
      // The index is checked against the list before it is used. With no grown row, or when the
      // grown row is a tool's, the whole panel is told.
      if (grown && *grown < run.items().size() && !run.items()[*grown].tool()) return;
      tell();
    });
  }
  // Compares ids rather than runs, so a new run under the same id keeps the draft and scroll as
  // they are.
  if (active != m_shownChat) {
    const std::string old = std::exchange(m_shownChat, active);
    // The field's words are handed over under the old chat's id and the new chat's own come back.
    // With "hi" typed in chat A, opening B files "hi" under A.
    m_draft = m_drafts.swap(old, active, m_draft);
    // Starts following afresh, so that the place reached in the old chat is not carried into the
    // new one.
    m_scroll = ChatScroll{};
    jumpToLatest();
    emit itemsChanged();
  }
  // A closed chat, or one whose assistant was deleted, takes its unsent words with it.
  std::erase_if(m_drafts.saved, [&](const auto& kept) {
    // This must come after the swap: if the chat in front was the one closed, the swap has just
    // filed its words under an id that is no longer listed.
    return std::ranges::find(s.settings().sessions, kept.first, &ChatSessionEntry::id) == s.settings().sessions.end();
  });
  tell();
}

// Connects a chat once for as long as it lives. A second set of connections would redraw twice for
// one change and count one question twice.
void ChatPanelModel::watchChat(ChatRun& run) {
  // Runs that were destroyed have left null pointers behind; they are dropped here so that the
  // list does not grow with every chat opened and closed.
  m_watched.erase(std::remove_if(m_watched.begin(), m_watched.end(), [](const QPointer<ChatRun>& p) { return !p; }),
                  m_watched.end());
  if (std::ranges::find(m_watched, QPointer<ChatRun>(&run)) != m_watched.end()) return;
  m_watched.emplace_back(&run);
  const auto tellAll = [this] { tell(); };
  connect(&run, &ChatRun::isRunningChanged, this, tellAll);
  connect(&run, &ChatRun::pendingApprovalChanged, this, [this] {
    // Counted across the watched chats, not per chat. It lets confirmationKey() tell two questions
    // apart when the same chat asks both for the same reason.
    ++m_questions;
    tell();
  });
  connect(&run, &ChatRun::pendingApprovalReasonChanged, this, tellAll);
  connect(&run, &ChatRun::chatTokensChanged, this, tellAll);
  connect(&run, &ChatRun::attachmentsChanged, this, tellAll);
  connect(&run, &ChatRun::attachmentProblemChanged, this, tellAll);
  connect(&run, &ChatRun::privateFilesChanged, this, tellAll);
  connect(&run, &ChatRun::loadingChanged, this, tellAll);
  connect(&run, &ChatRun::filesWritten, this, &ChatPanelModel::filesWritten);
}

void ChatPanelModel::tell() { emit changed(); }

// ---- Layout ----

ChatPanelModel::Layout ChatPanelModel::layout() const {
  // The first match wins, so the order is the rule: sign-in and setup cover everything, and a
  // terminal in front covers even a chat that is still loading.
  const auto& account = session().account();
  if (account && !account->isSignedIn()) return Layout::signedOut;
  if (session().needsSetup()) return Layout::setup;
  if (m_parts.terminals) {
    const auto shown = m_parts.terminals->shown();
    const auto labels = m_parts.terminals->labels();
    // A shown id counts only while the terminals still list it; an id left from a closed terminal
    // falls through to the chat.
    if (shown && std::ranges::find(labels, *shown, &TerminalLabel::id) != labels.end()) return Layout::terminal;
  }
  if (front().loading()) return Layout::loading;
  const auto& all = items();
  // Tool rows alone do not make a conversation: a chat at rest with nothing but tool rows still
  // greets, while a running chat shows its transcript even before the first row.
  if (isRunning() || std::ranges::any_of(all, [](const TranscriptItem& item) { return !item.tool(); })) {
    return Layout::transcript;
  }
  return Layout::greeting;
}

Skin ChatPanelModel::skin(bool schemeIsDark) const {
  const AppSettings& settings = session().settings();
  // The skin is chosen for the whole app, and the active assistant's accent is laid over it, so
  // switching assistants can recolour the panel without a change of skin.
  return SkinCatalog::skin(settings.skin, settings.customSkin)
      .withAssistantAccent(settings.activeAssistant().accent, schemeIsDark);
}

AvatarMood ChatPanelModel::mood() const {
  // Without a voice controller the state counts as idle, which leaves the running chat alone to
  // decide the mood.
  return currentMood(m_parts.voice ? m_parts.voice->state() : VoiceState::idle, isRunning());
}

// ---- The chat in front ----

const std::vector<TranscriptItem>& ChatPanelModel::items() const { return front().items(); }

// Copies the rows that are not tool rows, in their order; toolItems() gives exactly the rest. For
// a long chat prefer items(), which copies nothing.
std::vector<TranscriptItem> ChatPanelModel::messages() const {
  std::vector<TranscriptItem> out;
  for (const TranscriptItem& item : items()) {
    if (!item.tool()) out.push_back(item);
  }
  return out;
}

std::vector<TranscriptItem> ChatPanelModel::toolItems() const {
  std::vector<TranscriptItem> out;
  for (const TranscriptItem& item : items()) {
    if (item.tool()) out.push_back(item);
  }
  return out;
}

bool ChatPanelModel::isRunning() const { return front().isRunning(); }

bool ChatPanelModel::hasPendingEdit() const { return front().pendingEdit.has_value(); }

// ---- Tabs ----

std::vector<AssistantTabs::Tab> ChatPanelModel::tabs() const {
  std::vector<TerminalLabel> labels;
  std::optional<std::string> shown;
  if (m_parts.terminals) {
    labels = m_parts.terminals->labels();
    shown = m_parts.terminals->shown();
  }
  return AssistantTabs::tabs(session().settings(), session().runningChats(), session().waitingChats(), labels,
                             shown);
}

std::optional<AssistantTabs::Tab> ChatPanelModel::waitingBehind() const {
  // During setup the tabs are not even computed.
  if (session().needsSetup()) return std::nullopt;
  return AssistantTabs::waitingBehind(tabs());
}

// Needed only when a terminal hides the chat in front: the question's card is then out of sight,
// and waitingBehind() deals with tabs.
std::optional<std::string> ChatPanelModel::frontWaitingBanner() const {
  if (layout() != Layout::terminal || !front().pendingApproval()) return std::nullopt;
  return waitingText(AssistantProfile::cleanName(session().settings().activeAssistant().name));
}

std::string ChatPanelModel::waitingText(const std::string& name) { return name + " is waiting for your answer."; }

// Brings a terminal or a chat to the front. Choosing a terminal leaves the active chat as it is,
// which is why a chat can go on waiting behind it.
void ChatPanelModel::openTab(const AssistantTabs::Tab& tab) {
  if (tab.isTerminal) {
    if (m_parts.terminals && m_parts.terminals->shown() != tab.id) m_parts.terminals->setShown(tab.id);
    tell();
    return;
  }
  // Speech and notices belong to the chat being left. Choosing the tab of the chat already active,
  // say to come back from a terminal, lets a reply go on being read aloud.
  if (tab.id != session().settings().activeSessionID && m_parts.voice) {
    m_parts.voice->stopSpeaking();
    m_parts.voice->clearNotice();
  }
  // If the session refuses, a terminal in front stays in front; it is put away only once the chat
  // is open.
  if (!session().openSession(tab.id)) return;
  if (m_parts.terminals) m_parts.terminals->setShown(std::nullopt);
  emit focusComposer();
  tell();
}

void ChatPanelModel::showChat() {
  if (m_parts.terminals) m_parts.terminals->setShown(std::nullopt);
  tell();
}

// Closes a terminal at once but only asks about a chat, because closing a chat deletes its
// conversation. The deletion itself waits for confirmClose().
void ChatPanelModel::closeSelected() {
  const auto all = tabs();
  const auto selected = std::ranges::find_if(all, [](const AssistantTabs::Tab& tab) { return tab.selected; });
  // A busy tab, or one marked as not closable, is left alone without a word.
  if (selected == all.end() || selected->busy || !selected->closable) return;
  if (selected->isTerminal) {
    if (m_parts.terminals) m_parts.terminals->close(selected->id);
    tell();
    return;
  }
  // A copy of the tab, so the sheet's text and the later deletion keep to the chat that was asked
  // about even if another is selected meanwhile.
  m_closing = *selected;
  emit closingChanged();
}

std::string ChatPanelModel::closeTitle() const {
  return "Close " + (m_closing ? m_closing->name : std::string("this chat")) + "?";
}

std::string ChatPanelModel::closeMessage() const {
  return "This extra chat is deleted. " + (m_closing ? m_closing->name : std::string("The Tovik")) +
         " keeps its own conversation.";
}

void ChatPanelModel::confirmClose() {
  // The result is not used: the sheet goes away whether or not the session closed the chat.
  if (m_closing) (void)session().closeSession(m_closing->id);
  m_closing.reset();
  emit closingChanged();
}

void ChatPanelModel::cancelClose() {
  if (!m_closing) return;
  m_closing.reset();
  emit closingChanged();
}

// ---- Header ----

std::string ChatPanelModel::shownTabName() const {
  // Takes the name from the selected tab, so a terminal in front gives its own; the active
  // assistant's name is used when no tab is selected.
  for (const auto& tab : tabs()) {
    if (tab.selected) return tab.name;
  }
  return AssistantProfile::cleanName(session().settings().activeAssistant().name);
}

std::vector<std::string> ChatPanelModel::connectionNames() const {
  std::vector<std::string> out;
  const AppSettings& settings = session().settings();
  for (const ConnectionEntry& entry : settings.connectionsFor(settings.activeAssistant().id)) {
    if (entry.enabled) out.push_back(entry.name);
  }
  return out;
}

// Three answers: 0 when the tab is unknown or no memory is open, nothing while its assistant has
// not been counted, else the last count. The number is only as fresh as the last countKept().
std::optional<int> ChatPanelModel::keptCount(const std::string& tabID) const {
  const auto& sessions = session().settings().sessions;
  const auto entry = std::ranges::find(sessions, tabID, &ChatSessionEntry::id);
  if (entry == sessions.end() || !session().memories()) return 0;
  const auto kept = m_kept.find(entry->assistantID);
  if (kept == m_kept.end()) return std::nullopt;
  return kept->second;
}

// Counts per assistant but reports per tab. With three chats shared by two assistants, two
// assistants are counted and the callback is called three times.
void ChatPanelModel::countKept(std::function<void(const std::string& tabID, int kept)> counted) {
  std::vector<std::string> assistants;
  for (const ChatSessionEntry& entry : session().settings().sessions) {
    if (std::ranges::find(assistants, entry.assistantID) == assistants.end()) assistants.push_back(entry.assistantID);
  }
  // One query per assistant, off the main thread: a count waits on the memory's lock.
  KeptCounts::countOffMain(session(), std::move(assistants),
                           [self = QPointer<ChatPanelModel>(this), counted = std::move(counted)](
                               std::map<std::string, int64_t> counts) {
                             // The count comes back later, and the panel may be gone by then; the
                             // guarded pointer is null in that case.
                             if (!self) return;
                             for (const auto& [assistant, count] : counts) {
                               // Capped before the narrowing, so a huge count cannot overflow an
                               // int: 250,000 is stored as 100,000.
                               self->m_kept[assistant] = static_cast<int>(std::min<int64_t>(count, 100'000));
                             }
                             // The chats are read again rather than remembered, since tabs may
                             // have opened or closed while the count ran.
                             for (const ChatSessionEntry& entry : self->session().settings().sessions) {
                               const auto kept = self->m_kept.find(entry.assistantID);
                               if (kept != self->m_kept.end() && counted) counted(entry.id, kept->second);
                             }
                           });
}

std::optional<std::string> ChatPanelModel::activity() const {
  switch (mood()) {
    case AvatarMood::idle:
      return std::nullopt;
    case AvatarMood::thinking:
      // A tool's phrase is preferred when there is one; the plain word covers a reply that has
      // none.
      return ToolPhrases::activity(items(), connectionNames()).value_or("thinking\u2026");
    case AvatarMood::listening:
      return "listening\u2026";
    case AvatarMood::speaking:
      return "speaking\u2026";
  }
  return std::nullopt;
}

std::string ChatPanelModel::captionFirstLine() const {
  if (layout() == Layout::terminal) return shownTabName();
  return "model: " + ChatHeader::model(session().settings());
}

std::string ChatPanelModel::captionDetail() const {
  // A terminal has no tokens and is no new chat: the chat behind it keeps its count.
  if (layout() == Layout::terminal) return activity().value_or(std::string());
  return ChatHeader::detail(activity(), front().chatTokens());
}

std::string ChatPanelModel::captionTooltip() const {
  std::vector<std::string> names;
  for (const Persona& persona : session().activeSkills()) names.push_back(persona.name);
  return AssistantProfile::cleanName(session().settings().activeAssistant().name) + " \u00B7 " +
         text::join(names, ", ") + ". The token count is the size of this chat as last sent to the model.";
}

std::string ChatPanelModel::faceTooltip() const {
  return shownTabName() + ". Click to choose a Tovik; right-click to close a chat.";
}

std::string ChatPanelModel::faceAccessibleName() const { return shownTabName() + ". Choose a Tovik."; }

// Sums up the tabs out of sight; the selected one is left out. Waiting outranks busy, because it
// needs the user: with one tab busy and another waiting, the dot says waiting.
ChatPanelModel::FaceDot ChatPanelModel::faceDot() const {
  const auto all = tabs();
  if (std::ranges::any_of(all, [](const auto& tab) { return tab.waiting && !tab.selected; })) return FaceDot::waiting;
  if (std::ranges::any_of(all, [](const auto& tab) { return tab.busy && !tab.selected; })) return FaceDot::busy;
  return FaceDot::none;
}

bool ChatPanelModel::showsSwitchBadge() const { return tabs().size() >= 2; }

std::optional<std::string> ChatPanelModel::changesText() const {
  if (!m_parts.changeCount) return std::nullopt;
  const int count = m_parts.changeCount();
  // Zero shows nothing at all. A count of 1 reads "1 change" and 3 reads "3 changes".
  if (count <= 0) return std::nullopt;
  return std::to_string(count) + " change" + (count == 1 ? "" : "s");
}

std::optional<ChatPanelModel::MemoryButton> ChatPanelModel::memoryButton() const {
  // The callback is optional and calling an empty std::function throws, so it is tested first; an
  // empty answer from it means no problem.
  const bool problem = m_parts.memoryProblem && m_parts.memoryProblem().has_value();
  // The button also shows when the memory is closed because of a problem, since it is then the way
  // to open it. Closed without a known problem, there is no button.
  if (!session().memories() && !problem) return std::nullopt;
  return MemoryButton{problem, problem ? "The memory is locked. Click to open it." : memoryTooltip()};
}

std::string ChatPanelModel::memoryTooltip() const {
  return "See what " + AssistantProfile::cleanName(session().settings().activeAssistant().name) + " keeps for you";
}

// Falls back to the settings window when there is no direct way to make an assistant, and does
// nothing when neither is given.
void ChatPanelModel::newAssistant() {
  if (m_parts.newAssistant) {
    m_parts.newAssistant();
  } else if (m_parts.openSettings) {
    m_parts.openSettings();
  }
}

void ChatPanelModel::newTerminal() {
  if (m_parts.terminals) (void)m_parts.terminals->add();
  tell();
}

// ---- Greeting and first-use prompts ----

std::string ChatPanelModel::hello() const {
  // The hour can be supplied from outside, which makes the greeting predictable whatever the
  // machine's clock says.
  const int hour = m_parts.hour ? m_parts.hour() : localHour();
  return Greeting::hello(AssistantProfile::cleanName(session().settings().activeAssistant().name), hour);
}

std::vector<std::string> ChatPanelModel::suggestions() const {
  return ChatLook::suggestions(session().settings().activeAssistant().role, session().activeTools(),
                               connectionNames());
}

// Only fills the field, replacing what was typed there; sending stays with the user.
void ChatPanelModel::useSuggestion(const std::string& text) {
  setDraft(text);
  emit focusComposer();
}

bool ChatPanelModel::showsStartHere() const { return session().memoryIsEmpty(); }

std::string ChatPanelModel::startHereText() const {
  return "Keep anything, ask anything. " + AssistantProfile::cleanName(session().settings().activeAssistant().name) +
         " sorts and remembers.";
}

bool ChatPanelModel::showsStartAreas() const { return session().settings().assistants.size() == 1; }

void ChatPanelModel::startTovik(const std::string& name) { (void)session().startTovik(name); }

std::string ChatPanelModel::keepFilesMessage() const {
  return "Choose images, PDFs or text files to keep in " +
         AssistantProfile::cleanName(session().settings().activeAssistant().name) +
         "'s memory. Nothing is sent to the AI.";
}

void ChatPanelModel::keepFiles(const std::vector<std::filesystem::path>& files) {
  // The memory window's own way of keeping files: private documents are kept private, due
  // dates become reminders, and the reading happens off the main thread.
  KeptFiles::keepOffMain(session(), files, session().settings().activeAssistant().id);
}

// ---- Activity strip, approval, voice ----

std::vector<ChatPanelModel::ActivityRow> ChatPanelModel::activityRows() const {
  if (!session().settings().showToolDetails) return {};
  // The last four tool items, oldest first, found from the end (a long chat is not copied).
  std::vector<ActivityRow> out;
  const auto& all = items();
  // Walks back from the newest row and stops at four. With tool rows t1 to t6 it gathers t6, t5,
  // t4, t3, and the reverse below turns them into t3 to t6.
  for (auto item = all.rbegin(); item != all.rend() && out.size() < 4; ++item) {
    if (const auto* tool = item->tool()) {
      // The model's name and arguments and the tool's words, as every outside text is shown.
      out.push_back({item->id(), tool->status, text::visibleControls(tool->call.name, false),
                     text::visibleControls(tool->call.arguments.serialized()), text::visibleControls(item->text)});
    }
  }
  std::ranges::reverse(out);
  return out;
}

// A text that changes when the card shows a new question, and is empty when there is no card. It
// can also change while the card stays the same, because a question in a chat behind raises the
// shared count.
std::string ChatPanelModel::confirmationKey() const {
  const ChatRun& run = front();
  if (hasPendingEdit() || !run.pendingApproval()) return {};
  const auto reason = run.pendingApprovalReason();
  // The run's address tells chats apart, the count tells questions apart, and -1 stands for no
  // reason, so a question without a reason ends in "/-1".
  return std::to_string(reinterpret_cast<uintptr_t>(&run)) + "/" + std::to_string(m_questions) + "/" +
         std::to_string(reason ? static_cast<int>(*reason) : -1);
}

// Builds the card for the question of the chat in front. It starts from a card made for the known
// action, or a general one, and then adds the outside-text reason, the destination and the limits
// on "always".
std::optional<ChatPanelModel::Confirmation> ChatPanelModel::confirmation() const {
  // An edit waiting in this chat suppresses the card, and confirmationKey() keeps to the same
  // rule; the two must agree.
  if (hasPendingEdit()) return std::nullopt;
  const auto& call = front().pendingApproval();
  if (!call) return std::nullopt;
  const auto ticket = session().pendingTicketAction();
  const auto reason = front().pendingApprovalReason();
  ApprovalCard card = ApprovalCard::known(*call, ticket).value_or(ApprovalCard::general(*call));
  const bool untrusted = reason == ApprovalReason::untrustedContent;
  // A reason the card already has is kept in front, so neither explanation hides the other.
  if (untrusted) card.reason = card.reason ? *card.reason + " " + kUntrusted : std::string(kUntrusted);
  if (auto where = ApprovalSummary::destination(*call)) {
    // Put first so that the destination is read before the other fields.
    card.fields.insert(card.fields.begin(), ApprovalCard::Field{"Where", std::move(*where)});
  }
  // This can only take the offer away, never add it. A standing yes must not come out of a
  // question raised by outside text, nor out of a ticket action.
  card.offersAlways = card.offersAlways && !untrusted && !ticket;
  std::optional<std::string> technical;
  // The raw arguments are shown beside a ticket's card only; for other calls the field stays
  // empty.
  if (ticket) technical = call->arguments.serialized();
  return Confirmation{std::move(card), std::move(technical)};
}

void ChatPanelModel::answer(ApprovalChoice choice) { session().answerApproval(choice); }

// What the voice is doing now outranks a notice left from before, so a notice appears only when
// the voice is idle.
std::optional<ChatPanelModel::VoiceLine> ChatPanelModel::voiceLine() const {
  if (!m_parts.voice) return std::nullopt;
  const VoiceState state = m_parts.voice->state();
  switch (state) {
    case VoiceState::listening:
      // The level is held between 0 and 1, whatever the controller measures, before the view draws
      // it.
      return VoiceLine{state, "Listening\u2026", std::clamp(m_parts.voice->level(), 0.0, 1.0), "", ""};
    case VoiceState::transcribing:
      return VoiceLine{state, "Transcribing\u2026", 0, "", ""};
    case VoiceState::speaking:
      return VoiceLine{state, "Speaking\u2026", 0, "Stop", "Stop speaking"};
    case VoiceState::idle:
      break;
  }
  const auto notice = m_parts.voice->notice();
  if (!notice) return std::nullopt;
  std::string button;
  // A privacy link gets a button only if the desktop says it can open that pane; otherwise the
  // notice is shown as text alone. The appSettings test comes first, so privacyPane() is not asked
  // about it.
  if (notice->link && (*notice->link == VoiceLink::appSettings ||
                       (m_parts.opensPrivacyPane && m_parts.opensPrivacyPane(privacyPane(*notice->link))))) {
    button = "Open Settings";
  }
  return VoiceLine{state, notice->text, 0, button, button};
}

// One button with two meanings, decided by the state at the time of the press in the same order as
// voiceLine(): stop speaking first, then follow the notice's link.
void ChatPanelModel::voiceButton() {
  if (!m_parts.voice) return;
  if (m_parts.voice->state() == VoiceState::speaking) {
    m_parts.voice->stopSpeaking();
    return;
  }
  const auto notice = m_parts.voice->notice();
  if (!notice || !notice->link) return;
  // Must return before the call below, where privacyPane() would turn this link into speech
  // recognition.
  if (*notice->link == VoiceLink::appSettings) {
    if (m_parts.openSettings) m_parts.openSettings();
    return;
  }
  // The desktop's privacy settings, where it has them; the notice's sentence says the rest.
  if (m_parts.openPrivacyPane) m_parts.openPrivacyPane(privacyPane(*notice->link));
}

// ---- Composer ----

void ChatPanelModel::setDraft(std::string draft) {
  // Setting the same text tells nobody, so a field that writes its text back on changed() does not
  // start a loop.
  if (draft == m_draft) return;
  m_draft = std::move(draft);
  tell();
}

void ChatPanelModel::togglePrivately() {
  // Keeping privately needs an open memory to write into, so the lock cannot be turned without
  // one.
  if (!lockEnabled()) return;
  m_privately = !m_privately;
  tell();
}

bool ChatPanelModel::lockEnabled() const { return !session().needsSetup() && session().memories() != nullptr; }

bool ChatPanelModel::fieldEnabled() const { return !session().needsSetup(); }

std::string ChatPanelModel::placeholder() const {
  return m_privately ? "Keep privately. Tovik won't read it." : "Message";
}

std::string ChatPanelModel::lockTooltip() const {
  return m_privately ? "Keeping privately: what you type goes into your memory, and Tovik won't read it. Click to "
                       "send to Tovik instead."
                     : "Keep something privately: Tovik won't read it.";
}

std::string ChatPanelModel::sendTitle() const {
  if (isRunning()) return "Stop";
  return m_privately ? "Keep" : "Send";
}

std::string ChatPanelModel::sendAccessibleName() const {
  // The voice line's Stop may show beside it; each says what it stops.
  return isRunning() ? "Stop the reply" : sendTitle();
}

bool ChatPanelModel::sendEnabled() const {
  // While a reply runs the button is Stop, which must work whatever the field holds, so this comes
  // before the other tests.
  if (isRunning()) return true;
  if (session().needsSetup()) return false;
  // A message waits for the files still being read into it.
  if (!reading().empty()) return false;
  if (!text::isBlank(m_draft)) return true;
  // Attachments alone can make a message but not a private note, since submit() hands only the
  // words to the memory.
  if (m_privately) return false;
  return !front().attachments().empty();
}

// Only the files on their way into the active chat: a slow file added to another chat does not
// hold up sending in this one.
std::vector<std::string> ChatPanelModel::reading() const {
  const std::string& chat = session().settings().activeSessionID;
  std::vector<std::string> names;
  for (const Reading& r : m_reading) {
    if (r.chat == chat) names.push_back(r.name);
  }
  return names;
}

bool ChatPanelModel::speakReplies() const { return session().settings().speakReplies; }

void ChatPanelModel::toggleSpeakReplies() {
  session().updateSettings([](AppSettings& settings) { settings.speakReplies = !settings.speakReplies; });
  // Told after the setting is written, so that the controller finds the new value if it looks.
  if (m_parts.voice) m_parts.voice->speakRepliesChanged();
}

std::string ChatPanelModel::speakTooltip() const {
  return speakReplies() ? "Replies are read aloud. Click to keep them silent."
                        : "Replies are silent. Click to have them read aloud.";
}

bool ChatPanelModel::talkEnabled() const { return !session().needsSetup(); }

bool ChatPanelModel::listening() const {
  return m_parts.voice && m_parts.voice->state() == VoiceState::listening;
}

void ChatPanelModel::talkPressed() {
  // A second press without a release between, such as a key repeating while held, is dropped and
  // does not start another take.
  if (m_micDown || !talkEnabled()) return;
  // Both flags are set before the controller is called, because its changed() may come during the
  // call and clear m_micDown if it is not listening yet. m_releaseOwed survives that and still
  // lets the release through.
  m_micDown = true;
  m_releaseOwed = true;
  if (m_parts.voice) m_parts.voice->talkPressed();
}

void ChatPanelModel::talkReleased() {
  // A change told before the controller took the press clears the held look, not the release.
  if (!m_micDown && !m_releaseOwed) return;
  // Cleared before the call, so one press passes on at most one release.
  m_micDown = false;
  m_releaseOwed = false;
  if (m_parts.voice) m_parts.voice->talkReleased();
}

std::vector<Attachment> ChatPanelModel::attachments() const { return front().attachments(); }

std::optional<std::string> ChatPanelModel::attachmentProblem() const { return front().attachmentProblem(); }

bool ChatPanelModel::memoryWarning() const { return !session().chatsAreKept(); }

std::string ChatPanelModel::memoryWarningText() const {
  // The cause is recognised by its exact text, so the wording must come from the MemoryOpening
  // constants on both sides; any other problem gets the general sentence at the end.
  if (m_parts.memoryProblem && m_parts.memoryProblem() == std::string(MemoryOpening::diskFullText))
    return "The disk is full, so your memory couldn't be opened and this chat is not kept. Free some space on the "
           "disk; the memory opens by itself once there is room.";
  if (m_parts.memoryProblem && m_parts.memoryProblem() == std::string(MemoryOpening::readOnlyText))
    return "The disk is read-only, so your memory couldn't be opened and this chat is not kept. Make the disk "
           "writable again; the memory opens by itself once it is.";
  return "Your memory is not open, so this chat is not kept.";
}

Session::Privacy ChatPanelModel::privacy(const Attachment& attachment) const {
  return session().privacy(attachment);
}

std::string ChatPanelModel::privateNotice(const Attachment& attachment) const {
  return PrivateWords::waiting(attachment.name, privacy(attachment).looksLike, session().memories() != nullptr);
}

// Two separate paths: private words go to the memory and the field waits for the outcome, while a
// message goes to the session and the field is cleared at once.
void ChatPanelModel::submit() {
  if (m_privately) {
    // A second press while the first write is under way would keep the same words twice.
    if (m_keeping) return;
    // The memory writes it off this thread; the composer changes once it is kept.
    m_keeping = session().keepPrivately(m_draft, [model = QPointer<ChatPanelModel>(this), kept = m_draft](
                                                     std::optional<std::string> id) {
      if (model) model->keptPrivately(kept, std::move(id));
    });
    return;
  }
  // sendOrStop() has tested this already, but a direct call has not: a message must not go out
  // during a reply or ahead of its files.
  if (isRunning()) return;
  if (!reading().empty()) return;
  if (m_parts.voice) m_parts.voice->clearNotice();
  jumpToLatest();
  // What the composer drew of a private picture goes once the picture is kept from the model.
  for (const Attachment& attachment : attachments()) {
    // Done before the send, while the files are still waiting on the chat and can be walked.
    if (privacy(attachment).isPrivate) AttachmentThumbnails::forget(attachment.path);
  }
  (void)session().send(m_draft, false);
  m_draft.clear();
  tell();
}

void ChatPanelModel::sendOrStop() {
  // Stop is judged before the lock, so with a reply running this ends the reply even when private
  // words are in the field.
  if (isRunning()) {
    session().stop();
    return;
  }
  if (sendEnabled()) submit();
}

std::string ChatPanelModel::chooseFilesMessage() const {
  return "Images, PDFs and text files can be added to a message.";
}

// Starts one read per item and lists its name until the result arrives. Bytes in hand are passed
// on, clipboard offers are fetched and paths are read; the three share one ending.
void ChatPanelModel::add(std::vector<PastedFiles::Item> items) {
  // Reading, decoding and sealing all happen on the reader's thread. What was made goes to
  // the chat it was added to, even when another chat came in front meanwhile, or nowhere
  // when that chat has closed.
  const std::string chat = session().settings().activeSessionID;
  for (PastedFiles::Item& item : items) {
    ++m_readsInFlight;
    // The number, not the name, identifies a read, so two files called "scan.pdf" are ticked off
    // separately.
    const uint64_t id = ++m_readings;
    std::string name;
    // The name is copied here, because the original is moved into the reader further down.
    if (auto* data = std::get_if<PastedFiles::Data>(&item)) name = data->name;
    else if (auto* offered = std::get_if<PastedFiles::Offered>(&item)) name = offered->name;
    else name = text::validUTF8(std::get<PastedFiles::File>(item).path.filename().string());
    // Listed before the read starts, so that the ending finds its entry however soon it comes.
    m_reading.push_back({id, chat, std::move(name)});
    const auto arrived = [this, chat, id](AttachmentReader::Made made) {
      --m_readsInFlight;
      // Taken off the list before the panel is told, or sendEnabled() would still see the file as
      // being read.
      std::erase_if(m_reading, [id](const Reading& r) { return r.id == id; });
      (void)session().attach(std::move(made), chat);
      tell();
    };
    if (auto* data = std::get_if<PastedFiles::Data>(&item)) {
      m_reader->pass({std::move(data->bytes), std::move(data->name)}, chat, arrived);
    } else if (auto* offered = std::get_if<PastedFiles::Offered>(&item)) {
      m_reader->fetch(
          [read = m_parts.clipboardData, type = offered->type](int64_t limit, std::stop_token stop) {
            // The callback was copied into this lambda, so the fetch does not reach back into the
            // panel. Without a callback the fetch yields nothing.
            return read ? read(type, limit, std::move(stop)) : std::nullopt;
          },
          std::move(offered->name), chat, arrived);
    } else {
      m_reader->read(std::get<PastedFiles::File>(item).path, chat, arrived);
    }
  }
  // One redraw for the whole batch, after the names are listed.
  tell();
}

// Returns true when the paste became attachments; false means nothing was taken and the caller may
// treat it as ordinary text.
bool ChatPanelModel::paste(const QMimeData& mime) {
  if (session().needsSetup()) return false;
  if (m_parts.terminals && m_parts.terminals->shown()) return false;
  // The desktop clipboard's picture is fetched by the reader, bounded; Qt would hand it over
  // whole, on this thread.
  auto found = m_parts.clipboardData ? PastedFiles::offered(mime) : PastedFiles::items(mime);
  if (found.empty()) return false;
  add(std::move(found));
  return true;
}

// Files and pictures in the offer win over its text. Text is then sorted by size: over kLimit it
// is refused, over kLongPaste it becomes an attachment, and up to and including kLongPaste it is
// left to the caller.
bool ChatPanelModel::paste(platform::ClipboardOffer offer) {
  if (session().needsSetup()) return false;
  if (m_parts.terminals && m_parts.terminals->shown()) return false;
  auto found = PastedFiles::offered(offer);
  if (found.empty() && offer.text) {
    if (offer.text->size() > ClipboardOffers::kLimit) {
      // True although nothing was added: the paste has been answered with a message and must not
      // go into the field as well.
      pasteFailed(tooMuchText);
      return true;
    }
    // The field would lay a long line out whole on the GUI thread, and again at each key.
    if (offer.text->size() > ClipboardOffers::kLongPaste) {
      found.push_back(PastedFiles::Data{std::move(*offer.text), ClipboardOffers::kPastedText});
    }
  }
  if (found.empty()) return false;
  add(std::move(found));
  return true;
}

void ChatPanelModel::pasteFailed(const std::string& why) {
  // The message is shown on the chat in front, which has no composer in use during setup.
  if (session().needsSetup()) return;
  front().setAttachmentProblem(why);
}

bool ChatPanelModel::acceptsDrops() const {
  const Layout shown = layout();
  // A terminal in front has no composer to take the files; the chat's is out of sight.
  return shown != Layout::signedOut && shown != Layout::terminal && !session().needsSetup();
}

bool ChatPanelModel::drop(const QMimeData& mime) {
  if (!acceptsDrops()) return false;
  auto found = PastedFiles::dropped(mime);
  if (found.empty()) {
    // Unlike a paste, a drop has no text field to fall back on, so one with nothing usable is
    // still taken and explained.
    front().setAttachmentProblem(std::string(nothingToAdd));
    return true;
  }
  add(std::move(found));
  return true;
}

void ChatPanelModel::keptPrivately(const std::string& kept, std::optional<std::string> id) {
  // Cleared for a failure too, so the user can try again; the words and the lock are then
  // untouched.
  m_keeping = false;
  if (!id) return;
  // What was typed while it was written stays, still private.
  if (m_draft == kept) {
    // Only if the field still holds exactly what was written. With "milk" kept and "milk and eggs"
    // typed meanwhile, the longer text stays.
    m_draft.clear();
    m_privately = false;
  }
  m_privateName.clear();
  // Holding an id is what opens the naming sheet; saveName() and later() end it by dropping the
  // id.
  m_naming = std::move(id);
  tell();
  emit namingChanged();
}

// ---- The naming sheet ----

void ChatPanelModel::setPrivateName(std::string name) { m_privateName = std::move(name); }

// A name of nothing but spaces and tabs does not count.
bool ChatPanelModel::canSaveName() const { return !text::trimSpacesAndTabs(m_privateName).empty(); }

void ChatPanelModel::saveName() {
  // The name goes on as it was typed; the trimming in canSaveName() is for the test only.
  if (m_naming) session().namePrivate(*m_naming, m_privateName);
  m_naming.reset();
  emit namingChanged();
}

// Closes the sheet without naming; what was kept stays kept.
void ChatPanelModel::later() {
  if (!m_naming) return;
  m_naming.reset();
  emit namingChanged();
}

// ---- Following the latest message ----

void ChatPanelModel::jumpToLatest() {
  m_scroll.jump();
  // Raised before the signal, so a listener reads the new number. The jump made when rows arrive
  // emits the same signal without raising it.
  ++m_jumps;
  emit jumped();
}

}  // namespace tovik
