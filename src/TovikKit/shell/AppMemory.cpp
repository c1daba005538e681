/*
 * Builds the objects that keep the memory around one Session, and turns the reason a memory stays
 * closed into a sentence. The constructor prepares the private gate and the account remote; fill()
 * then stores lambdas in the session's parts that look up m_accountMemory and m_journal when
 * called. Those pointers are null until attach() creates the objects and again once detach()
 * resets them, so the lambdas do nothing outside that span. open() and openOffMain() likewise
 * return without effect before attach().
 */
#include "TovikKit/shell/AppMemory.h"

#include "AssistantCore/Log.h"
#include "Intake/DueDates.h"
#include "MemorySync/AccountRemote.h"
#include "TovikKit/memory/Journal.h"
#include "TovikKit/memory_views/BriefClipboard.h"
#include "TovikKit/looks/PrivateSelections.h"
#include "TovikKit/memory/MemoryNotes.h"
#include "TovikKit/session/Session.h"
#include "TovikKit/shell/AppPaths.h"

namespace tovik {

namespace {

std::string describe(const MemoryAccess::Problem& problem) {
  using Kind = MemoryAccess::Problem::Kind;
  // The disk checks run ahead of the switch, so a full or read-only disk is named as such whatever
  // kind the problem carries.
  if (MemoryOpening::diskFull(problem)) return MemoryOpening::diskFullText;
  if (MemoryOpening::diskReadOnly(problem)) return MemoryOpening::readOnlyText;
  switch (problem.kind) {
    case Kind::needsRecoveryCode: return "The memory needs its recovery code.";
    case Kind::wrongCode: return "The recovery code is wrong.";
    case Kind::missing: return "The memory's folder is missing.";
    case Kind::damaged: return "The memory's vault.json is damaged.";
    case Kind::failed: break;
  }
  // Kind::failed ends here with the problem's own text; the fixed sentence stands in when that
  // text is empty, so the message is never blank.
  return problem.text.empty() ? "The memory could not be opened." : problem.text;
}

}  // namespace

// Members are initialised in the order the class declares them: m_parts is filled before m_confirm
// copies confirmOwner out of it, and m_confirm is ready before m_private takes it. Moving these
// fields in the class would break that.
AppMemory::AppMemory(Parts parts)
    : m_parts(std::move(parts)),
      m_confirm([confirm = m_parts.confirmOwner](const std::string& reason, std::function<void(bool)> done) {
        // With nobody to ask, the answer is no, and `done` still runs, so the caller is not left
        // waiting.
        if (!confirm) return done(false);
        confirm(reason, std::move(done));
      }),
      m_private(m_confirm) {
  m_private.onChange = [this] {
    const bool open = m_private.isOpen();
    // Tests m_clipboard directly, since clipboard() would make a clipboard only to clear it.
    if (!open) {
      // Private words copied or selected while the gate was open go with it.
      if (m_clipboard) m_clipboard->clearNow();
      PrivateSelections::clearOwnedSelection();
    }
    // Watchers run last, so on a close they find the clipboard and selection already cleared.
    for (const auto& changed : m_privateChanged) changed(open);
  };
  PrivateSelections::setBriefCopy([this](const QString& text) { clipboard().copy(text.toStdString()); });
  // All three are needed. Otherwise m_remote stays null, and attach() hands that null on to the
  // account memory.
  if (m_parts.service && m_parts.account && m_parts.web) {
    // Account is thread-safe, so the sync's worker asks it directly instead of waiting on the
    // main thread, which may be busy with the very pass it would wait for.
    std::weak_ptr<Account> account = m_parts.account;
    // Both lookups ask the account at each call, so a changed user or token is picked up without a
    // new remote. An account that is gone, or has no session or token, gives nullopt.
    m_remote = std::make_shared<AccountRemote>(
        m_parts.service->url, m_parts.service->key,
        [account]() -> std::optional<std::string> {
          const auto held = account.lock();
          if (!held) return std::nullopt;
          const auto state = held->state();
          return state.session ? std::optional(state.session->userID) : std::nullopt;
        },
        [account]() -> std::optional<std::string> {
          const auto held = account.lock();
          if (!held) return std::nullopt;
          auto token = held->token();
          return token ? std::optional(*token) : std::nullopt;
        },
        m_parts.web);
  }
}

// The hook set in the constructor captures `this` but is held outside the object, so it is taken
// back before the members go.
AppMemory::~AppMemory() { PrivateSelections::setBriefCopy(nullptr); }

// A borrowed pointer, looked up anew at each call; null before attach(), after detach() and while
// the account memory has no cloud.
MemoryCloud* AppMemory::cloud() const {
  return m_accountMemory ? m_accountMemory->memoryCloud().get() : nullptr;
}

void AppMemory::fill(SessionParts& parts) {
  // Made before the session and gone after it.
  parts.privateGate.isOpen = [this] { return m_private.isOpen(); };
  parts.privateGate.unlock = [this](std::function<void(bool)> done) {
    m_private.unlock(PrivateAccess::reason, std::move(done));
  };
  parts.memory.recalled = [](const std::vector<MemoryItem>& recalled, const std::vector<MemoryItem>& lately,
                             const std::string& timeZone) -> std::optional<std::string> {
    std::string block = MemoryNotes::recalled(recalled, lately, timeZone);
    // An empty block becomes nullopt, so the session is told there is nothing to add rather than
    // given an empty text.
    if (block.empty()) return std::nullopt;
    return block;
  };
  // What the chat keeps gets a reminder at its first due date, as the capture panel's keeping does.
  parts.memory.dueReminder = [now = parts.now, zone = parts.timeZone](
                                 const std::string& text, const std::vector<Memories::NewFile>& files,
                                 const std::optional<std::string>& label) -> std::optional<MemoryDate> {
    // The files' texts are searched along with the message, so a due date found only in a file
    // still counts.
    std::vector<std::string> texts{text};
    for (const Memories::NewFile& file : files) texts.push_back(file.text);
    const auto due = DueDates::find(texts, label, now ? now() : std::chrono::system_clock::now(), zone ? zone() : "");
    if (!due) return std::nullopt;
    return std::chrono::time_point_cast<std::chrono::microseconds>(due->remindAt);
  };
  parts.memory.keepMemoryInStep = [this] {
    if (m_accountMemory) m_accountMemory->keepMemoryInStep();
  };
  parts.memory.settleMemoryWithAccount = [this] {
    if (m_accountMemory) m_accountMemory->settleMemoryWithAccount();
  };
  parts.memory.keepBeforeForgetting = [this](const std::string& chat, const std::vector<Message>& history,
                                             const AppSettings& settings) {
    if (m_journal) m_journal->keepBeforeForgetting(chat, history, settings);
  };
}

// The AppPaths calls below are evaluated here, once, so AppPaths::user must be settled before
// attaching; a later change would not move the places already given to the opening.
void AppMemory::attach(Session& session) {
  m_session = &session;
  m_tools->connect(&session);
  session.turnParts.memoryPrompt = [] { return MemoryNotes::prompt(); };
  session.turnParts.currentDay = [](const std::vector<Message>& history, const std::string& day) {
    return Journal::current(history, day);
  };
  session.turnParts.journalPastDays = [this] {
    if (m_journal) m_journal->journalPastDays();
  };
  // A cloud that exists counts as running, whatever its state; the next hook looks at the state
  // itself.
  session.turnParts.memorySyncRuns = [this] { return cloud() != nullptr; };
  session.turnParts.memorySyncUpToDate = [this] {
    return cloud() && cloud()->state().kind == MemoryCloud::State::Kind::upToDate;
  };

  m_opening = std::make_unique<MemoryOpening>(session);
  m_opening->place = MemoryOpening::Place{AppPaths::memory(), AppPaths::memoryIndex()};
  m_opening->backups.emplace(AppPaths::memoryBackups());
  m_opening->chatPlace = m_parts.chatPlace;
  m_opening->oldConversations = AppPaths::conversations();
  m_opening->cloudFolder = AppPaths::memoryCloud();
  m_opening->underWayFile = AppPaths::memoryUnderWay();
  std::weak_ptr<MemoryToolProvider> tools = m_tools;
  // Runs after a failed opening too: afterOpening is called first, whether or not the tools still
  // exist, then the tools take `open` and whatever memories the session holds at that moment.
  m_opening->onMemoryOpened = [tools, this](bool open) {
    if (afterOpening) afterOpening();
    const auto held = tools.lock();
    if (!held) return;
    held->setKeepsFreely(open);
    held->setMemories(m_session ? m_session->memories() : nullptr);
  };
  m_journal = std::make_unique<JournalKeeper>(session);
  m_history = std::make_unique<ItemHistory>(session);
  // Is given *m_opening, so the opening has to be made first. It also goes later: detach() resets
  // only the account memory, and the class declares m_opening ahead of it.
  m_accountMemory = std::make_unique<AccountMemory>(session, *m_opening);
  m_accountMemory->memoryRemote = m_remote;
  m_accountMemory->memoryCloudFolder = AppPaths::memoryCloud();
  m_accountMemory->confirmOwner = m_confirm;
  // Logs only when there is a problem; a change to none passes silently.
  m_opening->onProblemChange = [this] {
    if (const auto& problem = m_opening->problem()) log().warn("Memory not open: {}", describe(*problem));
  };
}

void AppMemory::whenPrivateChanges(std::function<void(bool open)> changed) {
  m_privateChanged.push_back(std::move(changed));
}

std::optional<std::string> AppMemory::problem() const {
  if (!m_opening || !m_opening->problem()) return std::nullopt;
  return describe(*m_opening->problem());
}

void AppMemory::open() {
  if (m_opening) m_opening->openMemory();
}

void AppMemory::openOffMain(const MemoryOpening::OffMain& offMain) {
  if (!m_opening) return;
  m_opening->offMain = offMain;
  m_opening->openMemoryOffMain();
}

// m_clipboard is never reset once made, so the reference holds as long as this object.
BriefClipboard& AppMemory::clipboard() {
  if (!m_clipboard) m_clipboard = std::make_unique<BriefClipboard>();
  return *m_clipboard;
}

// stop() belongs to AccountRemote, not to the MemoryRemote type of m_remote, hence the cast, which
// gives null when no remote was made. It must precede the resets, or they could wait on a call
// still under way. m_opening stays, so problem() still answers.
void AppMemory::detach() {
  // The workers joined below end their calls to the service at once rather than at its deadline.
  if (auto remote = std::dynamic_pointer_cast<AccountRemote>(m_remote)) remote->stop();
  m_accountMemory.reset();
  m_journal.reset();
  m_history.reset();
}

}  // namespace tovik
