#include "TovikKit/session/Session.h"

#include <algorithm>

#include <QCoreApplication>
#include <QMetaObject>

#include "AssistantCore/Text.h"
#include "Platform/SystemZone.h"
#include "TovikKit/session/AppPost.h"
#include "TovikKit/session/AssistantProfile.h"

namespace tovik {

namespace {

// Long enough to cover the gap between two keystrokes, short enough that a change is on
// disk before anyone would look.
constexpr std::chrono::milliseconds kSettingsWritePause{600};

// The zone as it stands now, so day keys and the chat's date line follow a change of zone while
// the program runs (ICU's default zone is fixed at its first use).
std::string systemTimeZone() {
  static platform::SystemZone zone;
  return zone.current();
}

}  // namespace

Session::Session(SessionParts parts, QObject* parent)
    : QObject(parent),
      m_parts(std::move(parts)),
      m_saves(std::make_unique<BackgroundSaves>(
          m_parts.conversations, m_parts.settingsStore,
          BackgroundSaves::Options{.onProblem = [session = QPointer<Session>(this)](const BackgroundSaves::Problem& problem) {
            appPost([session, problem] { if (session) session->showSaveProblem(problem); });
          }})) {
  m_settingsWrite = new QTimer(this);
  m_settingsWrite->setSingleShot(true);
  m_settingsWrite->setInterval(kSettingsWritePause);
  // One pause for both: what was typed is written, and the key of where the typing rests looked up.
  connect(m_settingsWrite, &QTimer::timeout, this, [this] {
    m_saves->writeSettings();
    if (m_keyLookUpDue) readKeyOff();
    m_keyLookUpDue = false;
  });
  AppSettings settings = m_parts.settingsStore->load();
  if (const auto& kept = m_parts.settingsStore->keptAside()) {
    m_startNotices.push_back(Notices::settingsKeptAside(kept->string()));
    m_toldUntilSeen.emplace_back(m_startNotices.back().text,
                                 [store = m_parts.settingsStore] { store->keptAsideSeen(); });
  }

  const std::vector<Persona> personas = m_parts.packs.personas();
  const bool known = std::ranges::any_of(personas, [&](const Persona& p) { return p.id == settings.activePersonaID; });
  if (!known) settings.activePersonaID = personas.empty() ? std::string() : personas.front().id;

  const AppSettings beforeRepair = settings;
  settings.repairSessions();
  // Every first launch lands here: the record is everyone's at once, and its write (an
  // fsync) goes off this thread, as the launch waits on this constructor.
  if (!known || settings != beforeRepair) {
    m_parts.settingsStore->hold(settings);
    writeHeldOff();
  }

  m_settings = std::move(settings);
  chat(m_settings.activeSessionID);
  // The one look-up at start may carry a key kept under the plain "openai" account over
  // to the server stored now; later look-ups (an address being typed) never do.
  if (m_parts.readKeysOff) {
    readFirstKeyOff();
  } else {
    lookUpKey(true);
  }
}

Session::~Session() {
  // Whatever was changed or said last reaches the disk, however soon the run ends.
  if (m_settingsWrite->isActive()) m_saves->writeSettings();
  // A turn under way ends as a stopped one does, keeping the words its step showed (before a
  // question too), and marked as cut short: its own end never lands once the app quits. With
  // no words, the mark alone tells what became of the message.
  for (const auto& [id, run] : m_chats) {
    if (!run->isRunning() || !run->turn) continue;
    std::string words;
    for (const std::string& reply : run->stepReplyIDs) {
      if (const TranscriptItem* row = run->item(reply)) words += row->text;
    }
    if (text::trimWhitespace(words).empty()) {
      // Its last reply whole, the turn was only still ending.
      if (!run->history.empty() && run->history.back().role == Message::Role::assistant) continue;
      words = kCutShort.substr(2);
    } else {
      words += kCutShort;
    }
    run->history.push_back(Message{Message::Role::assistant, {ContentBlock::text(std::move(words))}});
    run->streamingItemID.reset();
    run->stepReplyIDs.clear();
    if (!run->loading()) saveHistory(*run);
  }
  // A message whose files were still being checked keeps its words; its files, unchecked, stay
  // out.
  for (const auto& [id, sent] : m_sendsInCheck) {
    const auto& [weakRun, words] = sent;
    const auto open = m_chats.find(id);
    if (open == m_chats.end() || open->second != weakRun.lock() || words.empty()) continue;
    ChatRun& run = *open->second;
    run.history.push_back(Message{Message::Role::user, {ContentBlock::text(words + std::string(kCutShort))}});
    if (!run.loading()) saveHistory(run);
  }
  // Said in a chat whose history had not landed yet: saved after the stored part, read by
  // the writer.
  for (const auto& [id, run] : m_chats) {
    if (!run->loading() || run->history.empty() || run->keptIn != chatsKeptIn) continue;
    if (auto queued = m_saves->queuedHistory(id)) {
      queued->insert(queued->end(), run->history.begin(), run->history.end());
      m_saves->saveHistory(id, std::move(*queued));
    } else {
      m_saves->saveAfterStored(id, run->history);
    }
  }
  // A removed chat still being read goes from the disk all the same.
  for (const std::string& id : m_forgetting) deleteStoredChat(id);
  m_saves.reset();
  // A first key look-up still out has nobody to tell.
  if (m_firstKeyRead) m_firstKeyRead->session = nullptr;
  // The repaired record reaches the disk even when the run ends at once.
  if (m_heldWrite) m_heldWrite->run();
  for (auto& worker : m_workers) worker.thread.request_stop();
  m_workers.clear();  // joins
}

void Session::saveElsewhere(const std::string& name, std::function<std::optional<std::string>()> write) {
  m_saves->saveElsewhere(name, std::move(write));
}

void Session::whenRefused(const std::string& name, UserNotice refused) {
  m_refusedNotices.insert_or_assign(name, std::move(refused));
}

void Session::refusedElsewhere(const std::string& name, std::function<std::optional<std::string>()> write,
                               std::string reason) {
  m_saves->refusedElsewhere(name, std::move(write), std::move(reason));
}

void Session::preferencesRefused(std::string reason) { m_saves->settingsRefused(std::move(reason)); }

void Session::tellRefused(const std::string& name, bool refused) {
  showSaveProblem(BackgroundSaves::Problem{BackgroundSaves::Problem::What::elsewhere, name, {}, !refused, false});
}

void Session::showSaveProblem(const BackgroundSaves::Problem& problem) {
  if (problem.what == BackgroundSaves::Problem::What::other) return;
  const bool elsewhere = problem.what == BackgroundSaves::Problem::What::elsewhere;
  // Stores elsewhere are told under their own name, apart from the chats' and the settings'.
  const std::string key = problem.what == BackgroundSaves::Problem::What::settings ? std::string()
                          : elsewhere                                             ? "\x03" + problem.name
                                                                                  : problem.name;
  if (elsewhere && !m_refusedNotices.contains(problem.name)) return;
  if (const auto shown = m_saveNotices.find(key); shown != m_saveNotices.end()) {
    // Taken away once written; kept when it failed again.
    if (!problem.solved) return;
    if (const auto run = m_chats.find(shown->second.first); run != m_chats.end()) {
      std::vector<TranscriptItem> items = run->second->items();
      std::erase_if(items, [&](const TranscriptItem& item) { return item.id() == shown->second.second; });
      run->second->setItems(std::move(items));
    }
    m_saveNotices.erase(shown);
    if (key.empty()) emit settingsSavingChanged();
    return;
  }
  if (problem.solved) return;
  const bool history = problem.what == BackgroundSaves::Problem::What::history;
  const auto open = history ? m_chats.find(problem.name) : m_chats.end();
  ChatRun& run = open != m_chats.end() ? *open->second : front();
  appendNotice(run, elsewhere           ? m_refusedNotices.at(problem.name)
                    : !history          ? Notices::settingsNotSaved()
                    : problem.placeGone ? Notices::chatNotSavedMemoryGone()
                                        : Notices::chatNotSaved());
  m_saveNotices[key] = {run.id(), run.items().back().id()};
  if (key.empty()) emit settingsSavingChanged();
  emit saveRefusalTold();
}

void Session::HeldWrite::run() {
  std::call_once(once, [this] { store->writeHeld(); });
}

void Session::writeHeldOff() {
  auto held = std::make_shared<HeldWrite>();
  held->store = m_parts.settingsStore;
  m_heldWrite = held;
  auto work = [held] { held->run(); };
  if (m_parts.writeSettingsOff) {
    m_parts.writeSettingsOff(std::move(work));
  } else {
    runInBackground([work = std::move(work)](std::stop_token) { work(); });
  }
}

std::chrono::system_clock::time_point Session::now() const {
  return m_parts.now ? m_parts.now() : std::chrono::system_clock::now();
}

std::string Session::timeZone() const { return m_parts.timeZone ? m_parts.timeZone() : systemTimeZone(); }

void Session::changed(Member member) { m_pending.mark(member, this, &Session::tell); }

void Session::tell() {
  const unsigned pending = m_pending.take();
  if (pending & kSettings) emit settingsChanged();
  if (pending & kStoredKeys) emit storedKeysChanged();
  if (pending & kHotKey) emit hotKeyUnavailableChanged();
  if (pending & kCaptureKey) emit captureKeyUnavailableChanged();
  if (pending & kMemoryRevision) emit memoryRevisionChanged();
  if (pending & kAccount) emit accountSet();
  if (pending & kAccountMemory) emit accountMemoryChanged();
}

void Session::setSettings(AppSettings settings) {
  if (assign(m_settings, std::move(settings))) changed(kSettings);
}

void Session::setStoredKeys(std::set<std::string> keys) {
  if (assign(m_storedKeys, std::move(keys))) changed(kStoredKeys);
}

void Session::setHotKeyUnavailable(bool unavailable) {
  if (assign(m_hotKeyUnavailable, unavailable)) changed(kHotKey);
}

void Session::setKeysNeedDesktop(bool need) {
  if (assign(m_keysNeedDesktop, need)) changed(kHotKey);
}

void Session::setPanelKeyProblem(std::optional<std::string> problem) {
  if (assign(m_panelKeyProblem, std::move(problem))) changed(kHotKey);
}

void Session::setBoundPanelKey(std::string key) {
  if (assign(m_boundPanelKey, std::move(key))) changed(kHotKey);
}

void Session::setCaptureKeyUnavailable(bool unavailable) {
  if (assign(m_captureKeyUnavailable, unavailable)) changed(kCaptureKey);
}

void Session::raiseMemoryRevision() {
  ++m_memoryRevision;
  changed(kMemoryRevision);
}

void Session::setAccount(std::shared_ptr<Account> account) {
  if (assign(m_account, std::move(account))) changed(kAccount);
}

void Session::setAccountMemoryProblem(std::optional<std::string> problem) {
  if (assign(m_accountMemoryProblem, std::move(problem))) changed(kAccountMemory);
}

void Session::setAccountMemoryJoining(bool joining) {
  if (assign(m_accountMemoryJoining, joining)) changed(kAccountMemory);
}

void Session::setAccountMemoryNeedsKeyChoice(bool needs) {
  if (assign(m_accountMemoryNeedsKeyChoice, needs)) changed(kAccountMemory);
}

void Session::setAccountMemoryNeedsCode(bool needs) {
  if (assign(m_accountMemoryNeedsCode, needs)) changed(kAccountMemory);
}

void Session::setTovikKeepsMemoryKey(std::optional<bool> keeps) {
  if (assign(m_tovikKeepsMemoryKey, keeps)) changed(kAccountMemory);
}

void Session::runInBackground(std::function<void(std::stop_token)> work) {
  std::erase_if(m_workers, [](const Worker& worker) { return worker.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  m_workers.push_back(Worker{std::jthread([work = std::move(work), done](std::stop_token stop) {
                               work(stop);
                               done->store(true);
                             }),
                             done});
}

void Session::stopSpeech() const {
  if (speechHooks && speechHooks->stop) speechHooks->stop();
}

// ---- Derived ----

bool Session::needsSetup() const {
  if (text::trimSpacesAndTabs(m_settings.model).empty()) return true;
  if (backend() != BackendKind::claude) return false;
  return !m_storedKeys.contains("claude");
}

bool Session::isRunning() { return front().isRunning(); }

bool Session::isRunning(const std::string& chat) const {
  const auto found = m_chats.find(chat);
  return found != m_chats.end() && found->second->isRunning();
}

std::vector<std::string> Session::runningChats() const {
  std::vector<std::string> ids;
  for (const auto& entry : m_settings.sessions) {
    if (isRunning(entry.id)) ids.push_back(entry.id);
  }
  return ids;
}

std::vector<std::string> Session::waitingChats() const {
  std::vector<std::string> ids;
  for (const auto& entry : m_settings.sessions) {
    const auto found = m_chats.find(entry.id);
    if (found != m_chats.end() && found->second->pendingApproval()) ids.push_back(entry.id);
  }
  return ids;
}

std::optional<TicketAction> Session::pendingTicketAction() {
  ChatRun& run = front();
  if (!run.pendingApproval()) return std::nullopt;
  return TicketActions::action(*run.pendingApproval(), run.transitionNames);
}

std::vector<Persona> Session::activeSkills() const {
  return AssistantProfile::enabledSkills(m_settings, m_parts.packs.personas());
}

std::vector<Persona> Session::skills(const std::string& assistantID) const {
  AppSettings copy = m_settings;
  copy.activeAssistantID = assistantID;
  return AssistantProfile::enabledSkills(copy, m_parts.packs.personas());
}

std::vector<std::string> Session::activeTools() const {
  return AssistantProfile::compose(m_settings.activeAssistant().name, activeSkills(), "", "", {}).tools;
}

void Session::setMemories(std::shared_ptr<Memories> memories) {
  m_saves->settle();
  m_memories = std::move(memories);
}

void Session::settleSaves() const { m_saves->settle(); }

bool Session::writeHeldSavesNow() { return m_saves->writeHeldNow(); }

BackgroundSaves::Held Session::heldSaves() const { return m_saves ? m_saves->held() : BackgroundSaves::Held{}; }

void Session::writePreferencesAgain() { m_saves->writeSettings(); }

void Session::writeSettingsNow() {
  if (!m_settingsWrite->isActive()) return;
  m_settingsWrite->stop();
  m_saves->writeSettings();
  if (m_keyLookUpDue) readKeyOff();
  m_keyLookUpDue = false;
}

bool Session::signedOut() const { return m_account && !m_account->isSignedIn(); }

bool Session::memoryIsEmpty() const {
  if (!m_memories) return false;
  return m_memories->list(m_settings.activeAssistant().id, std::nullopt, 1, false).empty();
}

bool Session::chatsAreKept() const {
  const auto& shelf = m_parts.conversations->chatShelf();
  return !shelf || shelf->isOpen();
}

AppSettings Session::settingsForChat(const std::string& chat, const AppSettings& settings) {
  AppSettings copy = settings;
  const std::string noted = copy.activeAssistant().id;
  copy.activate(chat);
  if (copy.activeAssistant().id != noted) copy.carryBackend(noted);
  return copy;
}

}  // namespace tovik
