#include "TovikKit/shell/AppController.h"

#include <cstdlib>
#include <fstream>

#include <unistd.h>

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDialog>
#include <QLocale>
#include <QDir>
#include <QVBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QGuiApplication>
#include <xcb/xcb.h>

#include "AssistantCore/Log.h"
#include "TovikKit/shell/Migration.h"
#include "TovikKit/shell/ResetSheet.h"
#include "TovikKit/shell/RunningPrograms.h"
#include "TovikKit/shell/WithDeadline.h"
#include "TovikKit/shell/AppVoice.h"
#include "TovikKit/shell/ChatVoiceAdapter.h"
#include "TovikKit/memory_views/MemorySheets.h"
#include "TovikKit/memory_views/MemoryView.h"
#include "TovikKit/memory_views/YourMemoryView.h"
#include "BuiltinTools/LiveCalendar.h"
#include "TovikKit/memory/Reminders.h"
#include "TovikKit/planner/AgendaStrip.h"
#include "TovikKit/planner/AgendaWatcher.h"
#include "TovikKit/planner/CalendarAgendaSource.h"
#include "TovikKit/planner/MeetingBanner.h"
#include "TovikKit/planner/PlannerExecutors.h"
#include "TovikKit/planner/ReminderKeeper.h"
#include "TovikKit/planner/ScheduledReminders.h"
#include "TovikKit/planner/TodayView.h"
#include "MemoryDoor/MemoryAccess.h"
#include "TovikKit/shell/ScreenLockWatch.h"
#include "AssistantCore/TurnScope.h"
#include "Brains/AgentLocators.h"
#include "Brains/AgentProcess.h"
#include "Brains/AntigravityBrain.h"
#include "Brains/AntigravityHost.h"
#include "Brains/ClaudeCodeBrain.h"
#include "Brains/ClaudeCodeHost.h"
#include "Brains/LocalToolServer.h"
#include "BuiltinTools/DeveloperTools.h"
#include "BuiltinTools/LiveBuiltinTools.h"
#include "BuiltinTools/LiveGit.h"
#include "MemoryDoor/ChatPlace.h"
#include "PackKit/PackLoader.h"
#include "Storage/CachingSecretStore.h"
#include "Storage/KeychainSecretStore.h"
#include "Storage/ScopedSecrets.h"
#include "TovikKit/connections/Connections.h"
#include "TovikKit/projects/ChangeHistoryPane.h"
#include "TovikKit/projects/ChangeReviewPane.h"
#include "TovikKit/projects/ChangesWindow.h"
#include "TovikKit/projects/DBusNotifications.h"
#include "TovikKit/looks/CaptureHost.h"
#include "TovikKit/looks/Skin.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/looks/OrbWindow.h"
#include "TovikKit/session/AssistantProfile.h"
#include "TovikKit/terminal/Terminals.h"
#include "TovikKit/transcript/JiraSite.h"
#include "TovikKit/session/IntakeParts.h"
#include "TovikKit/shell/AppPaths.h"
#include "TovikKit/shell/ChatPanelWindow.h"
#include "TovikKit/shell/DesktopNotifier.h"
#include "TovikKit/shell/FactoryReset.h"
#include "TovikKit/shell/GlobalHotKeys.h"
#include "TovikKit/shell/HostWindow.h"
#include "TovikKit/shell/HotKeyPreset.h"
#include "TovikKit/shell/OwnerCheck.h"
#include "TovikKit/shell/PrivacySettings.h"
#include "TovikKit/shell/SignInLinks.h"
#include "TovikKit/shell/StatusIcon.h"
#include "TovikKit/shell/TalkKey.h"
#include "TovikKit/shell/UserHome.h"

namespace tovik {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLastUser = "TovikLastUser";
constexpr const char* kPanelFrame = "TovikPanel";
// The face shown until the looks' avatar catalog is wired in: its first avatar's shape.
constexpr const char* kDefaultArt = "[o_o]";

double uptime() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QString qs(const std::string& text) { return QString::fromStdString(text); }

class NoMicrophone final : public Microphone {
 public:
  std::expected<void, VoiceFailure> start(std::function<void(float)>) override {
    return std::unexpected(VoiceFailure::voice(VoiceError::noMicrophone, "no microphone engine in this build"));
  }
  std::vector<float> stop() override { return {}; }
};

class SilentSpeaker final : public Speaker {
 public:
  void speak(const std::string&) override {}
  void stop() override {}
};

class NoTranscriber final : public Transcriber {
 public:
  std::expected<void, VoiceFailure> prepare(std::stop_token) override {
    return std::unexpected(VoiceFailure::other("no speech recognizer in this build"));
  }
  std::expected<std::string, VoiceFailure> transcribe(const std::vector<float>&, std::stop_token) override {
    return std::unexpected(VoiceFailure::other("no speech recognizer in this build"));
  }
};

// The looks' attention for the shell's decision; none for none.
std::optional<OrbAttention> orbAttention(const OrbNotices::OrbAttention& attention) {
  using Kind = OrbNotices::OrbAttention::Kind;
  switch (attention.kind) {
    case Kind::none: return std::nullopt;
    case Kind::note: return OrbAttention::note(attention.text);
    case Kind::label: return OrbAttention::label(attention.text);
    case Kind::done: return OrbAttention::done();
    case Kind::question: return OrbAttention::question();
  }
  return std::nullopt;
}

// Without the desktop parts change notifications go nowhere; the change waits in its chat.
class NoNotifications final : public Notifications {
 public:
  void post(const std::string&, const std::string&, const std::string&) override {}
  void withdraw(const std::string&) override {}
};

}  // namespace

struct AppController::VoiceFacts {
  std::atomic<bool> ready = false;
  std::atomic<bool> turnRunning = false;
  std::atomic<bool> speakReplies = false;
  std::atomic<bool> awaitingAnswer = false;
};

AppController::AppController(LaunchEnvironment environment, QObject* parent)
    : QObject(parent), m_env(std::move(environment)), m_voiceFacts(std::make_shared<VoiceFacts>()) {
  m_idleLast = uptime();
}

AppController::~AppController() {
  // Waits at most a second: a call that ignores its stop is left to end by itself.
  m_background.stop();
  delete m_panel;
  delete m_statusMenu;
  delete m_settingsWindow;
  delete m_setupWindow;
  delete m_memoryWindow;
  m_changeAlerts.reset();
  delete m_changesWindow;
  delete m_orbWindow;
  delete m_capture;
  m_capture = nullptr;
  // The memory's workers end before the session they report to.
  if (m_memory) m_memory->detach();
  m_session.reset();
  m_voice.reset();
}

void AppController::step(std::string text) {
  log().info("Launch: {}", text);
  m_steps.push_back(std::move(text));
}

void AppController::runInBackground(std::function<void()> work) {
  m_background.run([work = std::move(work)](std::stop_token) { work(); });
}

std::shared_ptr<SecretStore> AppController::keyStore(const std::string& service) {
  if (m_env.keyStore) return m_env.keyStore(service);
  return std::make_shared<KeychainSecretStore>(service);
}

std::vector<std::string> AppController::keyNames(const std::string& service) {
  if (m_env.keyNames) return m_env.keyNames(service);
  return KeychainSecretStore(service).accounts();
}

bool AppController::launch() {
  if (!phaseFormerProduct()) return false;
  phaseCarryOver();
  // Phase 3: updates come from the system's package manager.
  step("phase 3: updates from the package manager");
  phaseAccountAndDataHome();
  phaseStores();
  phaseSession();
  phaseWatchAndTimers();
  phaseWiring();
  phaseDesktop();
  phaseReady();
  return true;
}

// The former product's folder, preferences and keyring items, where it left any.
void AppController::phaseCarryOver() {
  Preferences preferences(AppPaths::preferences());
  auto former = keyStore(Migration::kFormerID);
  auto present = keyStore(KeychainSecretStore::kAppService);
  Migration::run({AppPaths::supportFolder(), QDir::homePath().toStdString()}, preferences, former.get(),
                 [this]() -> std::optional<std::vector<std::string>> {
                   if (m_env.keyNames) return m_env.keyNames(Migration::kFormerID);
                   auto listed = KeychainSecretStore(Migration::kFormerID).listed();
                   if (!listed) return std::nullopt;
                   return std::move(*listed);
                 },
                 present.get());
  step("phase 2: former product's data carried over where it left any");
}

bool AppController::phaseFormerProduct() {
  const bool running = m_env.formerProductRunning ? m_env.formerProductRunning() : formerProductRuns();
  if (!running) {
    step("phase 1: former product not running");
    return true;
  }
  step("phase 1: former product running; quitting");
  if (m_env.desktop) {
    QMessageBox alert(QMessageBox::Warning, "Tovik", "Quit Crestwarden first", QMessageBox::Ok);
    alert.setInformativeText(
        "Tovik is the new name of Crestwarden, and takes over everything it kept. Crestwarden is still open. "
        "Quit it, then open Tovik again.");
    alert.exec();
  }
  QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  return false;
}

void AppController::phaseAccountAndDataHome() {
  const fs::path support = AppPaths::supportFolder();
  m_preferences = std::make_shared<Preferences>(AppPaths::preferences());
  if (!m_env.accountService) {
    AppPaths::user.reset();
    step("phase 4: no account service; data home " + support.string());
    return;
  }
  auto web = m_env.accountWeb ? m_env.accountWeb : std::make_shared<AccountWeb>();
  m_account = std::make_shared<Account>(*m_env.accountService, web, keyStore(KeychainSecretStore::kAppService));
  const auto state = m_account->state();
  if (state.session && UserHome::isUsableName(state.session->userID)) {
    const std::string user = state.session->userID;
    if (fs::exists(UserHome::folder(user, support))) {
      step("phase 4: user folder found");
    } else if (UserHome::hasLoose(support)) {
      auto keys = keyStore(KeychainSecretStore::kAppService);
      UserHome::adopt(support, user, *m_preferences, *keys, keyNames(KeychainSecretStore::kAppService),
                      AppPaths::userHome());
      step("phase 4: loose data adopted");
    } else {
      UserHome::startEmpty(user, support);
      step("phase 4: empty user folder");
    }
    (void)m_preferences->set(kLastUser, JSONValue(user));
    AppPaths::user = user;
  } else {
    auto last = m_preferences->string(kLastUser);
    AppPaths::user = last && UserHome::isUsableName(*last) ? *last : std::string("nobody");
  }
  m_signedInUser = state.session ? std::optional(state.session->userID) : std::nullopt;
  m_wasSignedIn = state.isSignedIn();
  step("phase 4: data home Users/" + *AppPaths::user);
}

void AppController::phaseStores() {
  m_settingsStore = std::make_shared<SettingsStore>(
      m_preferences, SettingsStore::keyFor(AppPaths::user ? std::optional<std::string_view>(*AppPaths::user)
                                                          : std::nullopt));
  m_journal = std::make_shared<EditJournal>(AppPaths::changes());

  // The projects of the turn's assistant (else the active one), read afresh at every call.
  auto store = m_settingsStore;
  auto projects = [store] {
    const AppSettings settings = store->load();
    const auto scope = TurnScope::current();
    const std::string assistant = scope ? scope->assistant : settings.activeAssistant().id;
    std::vector<Project> list;
    for (const ProjectEntry& entry : settings.projectsFor(assistant)) {
      list.push_back(Project{entry.name, entry.path, entry.isDefault});
    }
    return list;
  };
  auto developer = std::make_shared<DeveloperTools>(
      DeveloperToolsOptions{.projects = projects, .git = std::make_shared<LiveGit>(), .edits = m_journal});
  m_tools = makeLiveBuiltinToolProvider({.more = developer});
  step("phase 5: settings store " + m_settingsStore->key() + ", edit journal, built-in tools");

  auto base = keyStore(KeychainSecretStore::kAppService);
  std::shared_ptr<SecretStore> scoped =
      AppPaths::user ? std::make_shared<ScopedSecrets>(base, *AppPaths::user) : base;
  m_secrets = std::make_shared<CachingSecretStore>(scoped);
  buildConnections();
  step("phase 5: secret store, connections");

  m_chatPlace = ChatPlace::make(ChatPlace::device(AppPaths::chatDevice(), ChatPlace::machineID()));
  std::error_code ignored;
  fs::remove_all(AppPaths::allReadableChats(), ignored);
  m_conversations = std::make_shared<ConversationStore>(m_chatPlace->shelf(), AppPaths::readableChats());
  step("phase 5: chat place, conversation store");

  QPointer<AppController> self(this);
  m_memory = std::make_unique<AppMemory>(AppMemory::Parts{
      .account = m_account,
      .service = m_env.accountService,
      .web = m_env.accountWeb ? m_env.accountWeb : std::make_shared<AccountWeb>(),
      .chatPlace = m_chatPlace,
      .confirmOwner =
          [self](const std::string& reason, std::function<void(bool)> done) {
            if (!self || !self->m_ownerCheck) return done(false);
            self->m_ownerCheck->confirm(reason, std::move(done));
          },
  });
  step("phase 5: memory tools");
}

void AppController::buildConnections() {
  QPointer<AppController> self(this);
  ConnectionsOptions options;
  // After a browser sign-in the user comes back to the window they started it from.
  options.bringToFront = [self] {
    QMetaObject::invokeMethod(
        qApp,
        [self] {
          if (!self) return;
          if (self->m_settingsWindow && self->m_settingsWindow->isVisible()) {
            self->m_settingsWindow->bringToFront();
          } else {
            self->showPanel();
          }
        },
        Qt::QueuedConnection);
  };
  m_connections = std::make_unique<Connections>(m_secrets, Connections::TransportMaker{}, std::move(options));
}

void AppController::phaseSession() {
  PackLoader loader({m_tools, m_memory->tools()});
  const PackLoadResult packs = loader.load(AppPaths::packDirectories());
  for (const PackRejection& rejection : packs.rejections) {
    log().warn("Pack {} not loaded: {}", rejection.folderName, rejection.reason);
  }
  step("phase 5: " + std::to_string(packs.personas().size()) + " personas loaded");

  // The agent programs each get one host for the run, made on first use.
  auto toolServer = std::make_shared<LocalToolServer>();
  auto claudeHost = std::make_shared<std::shared_ptr<ClaudeCodeHost>>();
  auto antigravityHost = std::make_shared<std::shared_ptr<AntigravityHost>>();
  BrainFactory::Options options = m_env.brains;
  const fs::path claudeFolder = AppPaths::claudeCode();
  const fs::path antigravityFolder = AppPaths::antigravity();
  if (!options.claudeCode) {
    options.claudeCode = [claudeHost, toolServer, claudeFolder]() -> std::shared_ptr<Brain> {
      if (!*claudeHost) {
        *claudeHost = std::make_shared<ClaudeCodeHost>(
            std::make_shared<InstalledClaudeCode>(claudeFolder, "Claude Code"), toolServer);
      }
      return std::make_shared<ClaudeCodeBrain>(*claudeHost);
    };
  }
  if (!options.antigravity) {
    options.antigravity = [antigravityHost, antigravityFolder]() -> std::shared_ptr<Brain> {
      if (!*antigravityHost) {
        *antigravityHost = std::make_shared<AntigravityHost>(AntigravityLocator::launcher(antigravityFolder));
      }
      return std::make_shared<AntigravityBrain>(*antigravityHost);
    };
  }
  auto factory = std::make_shared<BrainFactory>(m_secrets, options);

  SessionParts parts;
  parts.settingsStore = m_settingsStore;
  parts.secrets = m_secrets;
  parts.conversations = m_conversations;
  parts.packs = packs;
  // The hub lives in the connections model, which outlives the session.
  parts.providers = {m_tools, m_memory->tools(),
                     std::shared_ptr<ToolProvider>(std::shared_ptr<void>(), &m_connections->hub())};
  parts.makeBrain = [factory](const AppSettings& settings) { return factory->make(settings); };
  parts.chatFiles = std::make_shared<IntakeChatFiles>(*m_conversations);
  parts.privateCheck = IntakeParts::privateCheck();
  parts.memory.fileFrom = IntakeParts::memoryFile;
  m_memory->fill(parts);
  m_session = std::make_unique<Session>(std::move(parts));
  m_session->setTurnStarter(std::make_shared<SessionTurnStarter>());
  auto tools = m_tools;
  m_session->turnParts.previewEdit =
      [tools](const ToolCall& call) -> std::optional<std::expected<EditPreview, std::string>> {
    auto preview = tools->previewEdit(call);
    if (!preview) return std::nullopt;
    if (!*preview) return std::unexpected(preview->error().message);
    return **preview;
  };
  // Copies an earlier run left behind (it may have ended without cleaning up).
  m_memory->previews()->empty();
  step("phase 6: session");
  m_memory->attach(*m_session);
  m_memory->open();
  step(m_session->memories() ? "phase 6: memory open" : "phase 6: memory not open");
}

void AppController::phaseWatchAndTimers() {
  if (m_account) {
    m_session->setAccount(m_account);
    watchAccount();
    step("phase 7: account watched");
  }
  m_journalTimer = new QTimer(this);
  m_journalTimer->setInterval(std::chrono::hours(1));
  QPointer<AppController> self(this);
  // Hourly: the copy of the day, then the past days into the journal.
  connect(m_journalTimer, &QTimer::timeout, this, [self] {
    if (!self || !self->m_session) return;
    if (self->m_memory->opening()) self->m_memory->opening()->backUpMemory();
    if (self->m_session->turnParts.journalPastDays) self->m_session->turnParts.journalPastDays();
  });
  m_journalTimer->start();
  QTimer::singleShot(std::chrono::seconds(20), this, [self] {
    if (self && self->m_session && self->m_session->turnParts.journalPastDays) self->m_session->turnParts.journalPastDays();
  });
  step("phase 7: journal timer");
}

void AppController::phaseWiring() {
  // Changes recorded without an owner go to the first assistant that can edit projects.
  const AppSettings& settings = m_session->settings();
  std::optional<std::string> adopter;
  for (const AssistantEntry& assistant : settings.assistants) {
    AppSettings probe = settings;
    probe.activeAssistantID = assistant.id;
    const auto skills = AssistantProfile::enabledSkills(probe, m_session->packs().personas());
    const auto composed = AssistantProfile::compose(assistant.name, skills, "", "", {});
    if (std::ranges::find(composed.tools, "project_edit") != composed.tools.end()) {
      adopter = assistant.id;
      break;
    }
  }
  m_journal->adoptUnowned(adopter.value_or(settings.activeSessionID));
  m_journal->setOwner(settings.activeSessionID);

  QPointer<AppController> self(this);
  m_session->onSessionChange = [self](const std::string& chat) {
    if (!self) return;
    self->m_journal->setOwner(chat);
    std::set<std::string> keep;
    for (const ChatSessionEntry& entry : self->m_session->settings().sessions) keep.insert(entry.id);
    self->m_journal->forgetOwners(keep);
    self->refreshTitle();
  };
  m_session->onEditPending = [self] {
    if (self && self->m_changeAlerts) self->m_changeAlerts->editPending();
  };
  m_session->onEditSettled = [self] {
    if (self && self->m_changeAlerts) self->m_changeAlerts->editSettled();
  };
  m_connections->attach(*m_session);
  connect(m_session.get(), &Session::settingsChanged, this, [self] {
    if (!self) return;
    // The engines' copy of the settings follows each change, not the idle tick.
    if (self->m_appVoice) self->m_appVoice->refresh(self->m_session->settings());
    self->refreshVoiceFacts();
    self->updateStatusIcon();
  });
  step("phase 8: session callbacks, edit journal owner, connections attached");
  buildVoice();
  step("phase 8: voice controller");
  buildPlanner();
  step("phase 8: day planner");
}

void AppController::buildPlanner() {
  QPointer<AppController> self(this);
  Session* session = m_session.get();
  const Agenda::Format format{session->timeZone(), QLocale::system().name().toStdString()};
  auto source = std::make_shared<CalendarAgendaSource>(sharedCalendarConnection(), format);
  m_agenda = std::make_unique<AgendaWatcher>(
      AgendaWatcher::Options{source, [session] { return session->settings(); }, {}, format, qtExecutors()});
  m_agenda->onAlert = [self](const Agenda::Alert& alert) { if (self) self->meetingIsNear(alert); };
  m_agenda->onBrief = [self](const std::string& brief) { if (self) self->sumUpTheDay(brief); };
  m_agenda->findTickets = [self](std::function<void(AgendaWatcher::Tickets)> reply) {
    if (!self || !self->m_connections || !self->m_connections->canShowTickets()) return reply(std::nullopt);
    const std::string site = self->m_connections->jiraSite();
    Connections* connections = self->m_connections.get();
    self->runInBackground([self, connections, site, reply] {
      auto found = connections->myTickets(site);
      QMetaObject::invokeMethod(qApp, [self, reply, found] { if (self) reply(found); }, Qt::QueuedConnection);
    });
  };

  auto center = std::make_shared<ScheduledReminders>(ScheduledReminders::Options{
      AppPaths::home() / "reminders-shown.json", {},
      [self](const std::string& id, const std::string& title, const std::string& body,
             ScheduledReminders::Options::Answered answered) {
        if (!self || !self->m_notifier) return answered(std::unexpected("Notifications are not available on this desktop."));
        // Shown only once the notification server took it.
        self->m_notifier->note(id, title, body, [answered](bool shown) {
          if (shown) return answered({});
          answered(std::unexpected("No notification server answered."));
        });
      }});
  m_reminders = std::make_unique<ReminderKeeper>(ReminderKeeper::Options{center});
  m_reminders->onProblem = [self](const std::optional<std::string>& problem) {
    if (!problem) return;
    log().warn("Reminder: {}", *problem);
    if (!self) return;
    // Said in the panel too: a notification may be what failed.
    if (self->m_session) self->m_session->addNotice(*problem);
    if (self->m_notifier) self->m_notifier->note("tovik-reminder-problem", "Reminders", *problem);
  };
  connect(session, &Session::memoryRevisionChanged, this, [self] { if (self) self->watchReminders(); });
  connect(session, &Session::settingsChanged, this, [self] { if (self) self->watchMeetings(); });
  m_meetingAlertsWere = !session->settings().meetingAlerts;
  watchMeetings();
  watchReminders();
}

void AppController::watchMeetings() {
  if (!m_agenda || !m_session) return;
  const bool on = m_session->settings().meetingAlerts;
  if (on == m_meetingAlertsWere) return;
  m_meetingAlertsWere = on;
  if (on) {
    if (m_notifier) m_notifier->requestAuthorization([](bool) {});
    m_agenda->turnOn();
  } else {
    m_agenda->refresh();
  }
}

void AppController::watchReminders() {
  if (!m_reminders || !m_session || !m_session->memories()) return;
  // Once per user: dates named in what was kept before reminders existed.
  const std::string flag = "TovikRemindersLookedThrough-" + AppPaths::user.value_or("");
  if (!m_preferences->value(flag)) {
    (void)m_preferences->set(flag, JSONValue(true));
    // Planning waits for the memory change this makes.
    if (KeptReminders::remindFromWhatWasKept(*m_session) > 0) return;
  }
  m_reminders->keep(KeptReminders::remindersAhead(*m_session));
}

void AppController::meetingIsNear(const Agenda::Alert& alert) {
  m_orb.note = OrbNotices::OrbNote{Agenda::bubble(alert), std::chrono::system_clock::now() + std::chrono::seconds(90)};
  if (QApplication::applicationState() == Qt::ApplicationActive && panelVisible()) return;
  if (m_notifier) m_notifier->note("meeting", Agenda::title(alert), Agenda::body(alert, m_agenda->format()));
}

void AppController::sumUpTheDay(const std::string& brief) {
  const std::string day = Agenda::dayKey(std::chrono::system_clock::now(), m_agenda->format());
  m_session->updateSettings([day](AppSettings& settings) { settings.lastBriefDay = day; });
  if (panelVisible()) return m_agenda->setShowsToday(true);
  m_briefWaiting = true;
  m_orb.note = OrbNotices::OrbNote{"your day", std::chrono::system_clock::now() + std::chrono::seconds(120)};
  if (m_notifier) m_notifier->note("today", "Your day", brief + " Click to see it.");
}

void AppController::showToday() {
  if (!m_agenda || !m_panel) return;
  if (!m_agenda->showsToday()) {
    if (m_todaySheet) m_todaySheet->close();
    return;
  }
  if (m_todaySheet) return m_todaySheet->raise();
  QPointer<AppController> self(this);
  auto* sheet = new QDialog(m_panel);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowTitle("Today");
  auto* column = new QVBoxLayout(sheet);
  column->setContentsMargins(0, 0, 0, 0);
  TodayView::Options options;
  Session* session = m_session.get();
  auto canAsk = [session] {
    return !session->isRunning(session->settings().activeSessionID) && !session->needsSetup();
  };
  options.assistantName = AssistantProfile::cleanName(m_session->settings().activeAssistant().name);
  options.canAsk = canAsk();
  options.close = [self] { if (self && self->m_agenda) self->m_agenda->setShowsToday(false); };
  options.plan = [self] {
    if (!self || !self->m_session) return;
    self->m_agenda->setShowsToday(false);
    if (self->m_terminals) self->m_terminals->setShown(std::nullopt);
    (void)self->m_session->send(std::string(Agenda::planRequest), false);
  };
  options.openTicket = [self](const std::string& key) {
    if (!self || !self->m_agenda) return;
    self->m_agenda->setShowsToday(false);
    // The sheet goes first; the ticket's comes after it has.
    QTimer::singleShot(350, self, [self, key] { if (self) self->openTicket(key); });
  };
  auto* today = new TodayView(*m_agenda, std::move(options), sheet);
  column->addWidget(today);
  QPointer<TodayView> held(today);
  auto follow = [held, canAsk] { if (held) held->setCanAsk(canAsk()); };
  connect(session, &Session::settingsChanged, today, follow);
  connect(&session->front(), &ChatRun::isRunningChanged, today, follow);
  connect(sheet, &QDialog::finished, this, [self] {
    if (self && self->m_agenda && self->m_agenda->showsToday()) self->m_agenda->setShowsToday(false);
  });
  Skinned::apply(sheet, Skinned::of(m_panel));
  m_todaySheet = sheet;
  sheet->open();
}

void AppController::openTicket(const std::string& key) {
  if (!m_panel || !m_connections) return;
  if (m_connections->canShowTickets() && m_env.views.showTicket) {
    showPanel();
    return m_env.views.showTicket(*m_connections, key, m_panel);
  }
  // No service to show it in the app: its page on the Jira site, where there is one.
  if (const auto page = JiraSite::address(key, m_connections->jiraSite())) QDesktopServices::openUrl(QUrl(qs(*page)));
}

void AppController::buildVoice() {
  auto facts = m_voiceFacts;
  QPointer<AppController> self(this);
  auto transcriber = m_env.views.transcriber;
  VoiceController::Hooks hooks;
  hooks.isReady = [facts] { return facts->ready.load(); };
  hooks.isTurnRunning = [facts] { return facts->turnRunning.load(); };
  hooks.speakReplies = [facts] { return facts->speakReplies.load(); };
  // The real engines on a desktop; tests hand in their own or run without.
  if (m_env.desktop && !transcriber && !m_env.views.microphone && !m_env.views.speaker) {
    m_appVoice = std::make_unique<AppVoice>(*m_session);
  }
  AppVoice* engines = m_appVoice.get();
  hooks.makeTranscriber = [transcriber, engines]() -> std::shared_ptr<Transcriber> {
    if (transcriber) return transcriber();
    if (engines) return engines->currentTranscriber();
    return std::make_shared<NoTranscriber>();
  };
  if (engines) hooks.readinessProblem = [engines] { return engines->voiceProblem(); };
  hooks.isAwaitingAnswer = [facts] { return facts->awaitingAnswer.load(); };
  hooks.send = [self](const std::string& text) {
    QMetaObject::invokeMethod(
        qApp,
        [self, text] {
          if (!self || !self->m_session) return;
          if (self->m_session->answerApproval(text)) return;
          if (self->m_session->send(text, true)) return;
          if (self->m_voice) self->m_voice->show(VoiceNotice::stillWorking());
        },
        Qt::QueuedConnection);
  };
  std::shared_ptr<Microphone> microphone = m_env.views.microphone ? m_env.views.microphone()
                                           : engines                ? engines->microphone()
                                                                    : std::make_shared<NoMicrophone>();
  std::shared_ptr<Speaker> speaker = m_env.views.speaker ? m_env.views.speaker()
                                     : engines           ? engines->speaker()
                                                         : std::make_shared<SilentSpeaker>();
  m_chatVoice = new ChatVoiceAdapter(this);
  m_voice = std::make_shared<VoiceController>(microphone, speaker, hooks,
                                              VoiceController::Options{.maxRecording = std::chrono::seconds(120),
                                                                       .transcriptionTimeout = std::chrono::seconds(120),
                                                                       .noticeLifetime = std::chrono::seconds(4),
                                                                       .onChange = m_chatVoice->changeRelay()});
  std::weak_ptr<VoiceController> voice = m_voice;
  m_chatVoice->attach(voice);
  m_session->speechHooks = SpeechHooks{
      .delta = [voice](const std::string& text) { if (auto v = voice.lock()) v->replyDelta(text); },
      .flush = [voice] { if (auto v = voice.lock()) v->replyBreak(); },
      .stop = [voice] { if (auto v = voice.lock()) v->stopSpeaking(); },
      .begin = [voice, engines] {
        if (engines) engines->warmUp();
        if (auto v = voice.lock()) v->beginSpokenReply();
      },
      .say = [voice](const std::string& text) { if (auto v = voice.lock()) v->say(text); },
  };
  refreshVoiceFacts();
}

void AppController::refreshVoiceFacts() {
  if (!m_session) return;
  m_voiceFacts->ready = !m_session->needsSetup();
  m_voiceFacts->speakReplies = m_session->settings().speakReplies;
  m_voiceFacts->turnRunning = m_session->isRunning(m_session->settings().activeSessionID);
  m_voiceFacts->awaitingAnswer = m_session->awaitsSpokenAnswer();
}

void AppController::phaseDesktop() {
  QPointer<AppController> self(this);
  m_terminals = std::make_unique<terminal::Terminals>();
  ChatViewParts parts{
      .session = m_session.get(),
      .voice = m_chatVoice,
      .journal = m_journal.get(),
      .openSettings = [self] { if (self) self->showSettings(); },
      .newAssistant = [self] { if (self) self->showSetup(SetupMode::newAssistant(), false); },
      .openMemory = [self] { if (self) self->showMemory(); },
      .reviewChange = [self] { if (self) self->showReview(); },
      .terminals = m_terminals.get(),
      .connections = m_connections.get(),
      .account = m_account,
      .previews = m_memory->previews(),
      .memoryProblem = [self] { return self ? self->m_memory->problem() : std::nullopt; },
      .openPrivacyPane = [](PrivacyPane pane) { (void)PrivacySettings::open(pane); },
      .privateOpen = [self] { return self && self->m_memory->privateAccess().isOpen(); },
      .whenPrivateCloses = [self](std::function<void()> closed) {
        if (self) self->m_memory->whenPrivateCloses(std::move(closed));
      },
  };
  QWidget* chatView = m_env.views.chatView ? m_env.views.chatView(parts) : nullptr;
  m_panel = new ChatPanelWindow();
  if (!chatView) {
    auto* host = new HostWindow("Chat", nullptr,
                                "Your chats with the assistant will be here: the transcript, the tabs and the "
                                "message box.",
                                QSize(ChatPanelWindow::kWidth, ChatPanelWindow::kHeight));
    host->setWindowFlags(Qt::Widget);
    chatView = host;
  }
  if (m_agenda) {
    // The planner's banner and strip sit over the chat; each hides itself with nothing to show.
    auto* framed = new QWidget;
    auto* column = new QVBoxLayout(framed);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new MeetingBanner(*m_agenda, framed));
    Session* session = m_session.get();
    auto* strip = new AgendaStrip(
        *m_agenda,
        {[session] { return session->settings(); },
         [session](const std::function<void(AppSettings&)>& change) { session->updateSettings(change); }},
        framed);
    connect(session, &Session::settingsChanged, strip, &AgendaStrip::settingsChanged);
    column->addWidget(strip);
    column->addWidget(chatView, 1);
    // The banner and strip are the chat view's siblings: they take its skin from the frame.
    Skinned::apply(framed, Skinned::of(chatView));
    framed->setAutoFillBackground(true);
    chatView = framed;
    m_agendaSubscription = m_agenda->observe([self](AgendaChange change) {
      if (self && change == AgendaChange::showsToday) self->showToday();
    });
  }
  m_panel->setContent(chatView);
  if (auto saved = m_preferences->value(kPanelFrame); saved && saved->arrayValue() && saved->arrayValue()->size() == 4) {
    const auto& a = *saved->arrayValue();
    auto number = [](const JSONValue& v) { return static_cast<int>(v.intValue().value_or(0)); };
    m_panel->restoreFrame(QRect(number(a[0]), number(a[1]), number(a[2]), number(a[3])));
  }
  auto preferences = m_preferences;
  m_panel->onFrameChange = [preferences](QRect frame) {
    (void)preferences->set(kPanelFrame, JSONValue::array({JSONValue(frame.x()), JSONValue(frame.y()),
                                                         JSONValue(frame.width()), JSONValue(frame.height())}));
  };
  std::weak_ptr<VoiceController> voice = m_voice;
  m_panel->onTalkStart = [voice] { if (auto v = voice.lock()) v->talkPressed(); };
  m_panel->onTalkEnd = [voice] { if (auto v = voice.lock()) v->talkReleased(); };
  m_panel->onVisibilityChange = [self] {
    if (!self) return;
    self->m_idleLast = uptime();
    if (self->panelVisible()) {
      self->m_orb.note.reset();
      if (self->m_briefWaiting && self->m_agenda) {
        self->m_briefWaiting = false;
        self->m_agenda->setShowsToday(true);
      }
    }
    self->updateOrb();
  };
  m_panel->onActivity = [self] {
    if (self) self->m_idleLast = uptime();
  };
  refreshTitle();
  step("phase 9: panel with the chat view");

  // A change decided in the window leaves it open on the history, where it can be undone.
  m_changesWindow = new ChangesWindow(*m_session, m_journal);
  m_changeNotifier = std::make_unique<ChangeNotifier>(
      m_env.desktop ? std::shared_ptr<Notifications>(std::make_shared<DBusNotifications>())
                    : std::make_shared<NoNotifications>());
  m_changeAlerts = std::make_unique<ChangeAlerts>(*m_session, *m_changesWindow, *m_changeNotifier, [] {
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
  });
  m_changeNotifier->onOpen = [self] {
    if (self && self->m_changeAlerts) self->m_changeAlerts->notificationClicked();
  };
  step("phase 9: Changes window and change notifications");

  m_capture = new CaptureHost(*m_session, [self] { if (self) self->showMemory(); });
  if (m_env.desktop) {
    m_orbWindow = new OrbWindow(*m_preferences, OrbWindow::Hooks{
        .open = [self] { if (self) self->showPanel(); },
        .dropped =
            [self](std::vector<fs::path> files, std::vector<DroppedPicture> pictures) {
              if (!self || !self->m_orbWindow || !self->m_capture) return;
              self->m_capture->showDropped(self->m_orbWindow->orbRect(), std::move(files), std::move(pictures));
            },
    });
  }
  step("phase 9: capture panel and orb");

  m_idleTimer = new QTimer(this);
  m_idleTimer->setInterval(std::chrono::seconds(1));
  connect(m_idleTimer, &QTimer::timeout, this, [self] {
    if (self) self->idleTick();
  });
  m_idleTimer->start();
  step("phase 9: idle timer");
  // Only an account's memory can need the user; the sheet sits on the panel.
  if (m_account) watchYourMemory();

  if (m_env.desktop) {
    m_notifier = new DesktopNotifier(this);
    m_notifier->onOpen = [self](const std::string& identifier) {
      if (!self) return;
      self->showPanel();
      if (identifier.starts_with("tovik-remind-")) self->showMemory();
      if (identifier == "today" && self->m_agenda) self->m_agenda->setShowsToday(true);
    };
    m_ownerCheck = new OwnerCheck(this);
    new ScreenLockWatch([self] { if (self && self->m_memory) self->m_memory->privateAccess().lock(); }, this);
    m_statusItem = new QSystemTrayIcon(this);
    m_statusItem->setToolTip("Tovik");
    connect(m_statusItem, &QSystemTrayIcon::activated, this, [self](QSystemTrayIcon::ActivationReason reason) {
      if (!self) return;
      // A left click opens the menu; a right click, a middle click or a left click with
      // Control toggles the panel.
      const bool control = QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
      if (reason == QSystemTrayIcon::Context || reason == QSystemTrayIcon::MiddleClick ||
          (reason == QSystemTrayIcon::Trigger && control)) {
        self->togglePanel();
      } else if (reason == QSystemTrayIcon::Trigger) {
        self->showStatusMenu();
      }
    });
    m_statusMenu = new QMenu();
    m_statusMenu->setAccessibleName("Tovik");
    connect(m_statusMenu, &QMenu::aboutToShow, this, [self] {
      if (!self) return;
      // Built anew for every opening.
      self->m_statusMenu->clear();
      for (const StatusMenuEntry& entry : self->statusMenuEntries()) {
        if (entry.kind == StatusMenuEntry::Kind::separator) {
          self->m_statusMenu->addSeparator();
        } else if (entry.kind == StatusMenuEntry::Kind::header) {
          self->m_statusMenu->addSection(qs(entry.title));
        } else {
          QAction* action = self->m_statusMenu->addAction(qs(entry.title));
          action->setCheckable(entry.action == StatusMenuEntry::Action::useAssistant);
          action->setChecked(entry.checked);
          if (!entry.shortcut.empty()) action->setShortcut(QKeySequence(QString("Ctrl+") + qs(entry.shortcut).toUpper()));
          connect(action, &QAction::triggered, self, [self, entry] {
            if (self) self->perform(entry);
          });
        }
      }
    });
    updateStatusIcon();
    m_statusItem->show();
    // The dock request goes to the tray host now: otherwise it waits in the connection's
    // buffer behind the panel's first paint.
    if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) xcb_flush(x11->connection());
    if (!QSystemTrayIcon::isSystemTrayAvailable()) log().warn("No system tray on this desktop; the tray icon waits for one");
    step("phase 9: status item");

    m_hotKeys = std::make_unique<GlobalHotKeys>();
    m_talkKey = std::make_unique<TalkKey>(TalkKey::Hooks{
        .togglePanel = [self] { if (self) self->togglePanel(); },
        .panelVisible = [self] { return self && self->panelVisible(); },
        .presentPanel = [self] { if (self && self->m_panel) self->m_panel->presentWithoutActivation(); },
        .talkPressed = [voice] { if (auto v = voice.lock()) v->talkPressed(); },
        .talkReleased = [voice] { if (auto v = voice.lock()) v->talkReleased(); },
    });
    registerHotKey();
    // A key picked anywhere (the journey offers others when this one is taken) is registered.
    connect(m_session.get(), &Session::settingsChanged, this,
            [self, registered = std::make_shared<std::string>(m_session->settings().hotKeyPreset)] {
              if (!self || self->m_session->settings().hotKeyPreset == *registered) return;
              *registered = self->m_session->settings().hotKeyPreset;
              self->registerHotKey();
            });
    if (m_appVoice) m_appVoice->prewarmWhisper();
    step("phase 9: hot keys");
  }
}

void AppController::registerHotKey() {
  if (!m_hotKeys || !m_session) return;
  const AppSettings& settings = m_session->settings();
  const HotKeyPreset preset = HotKeyPreset::fromStored(settings.hotKeyPreset);
  TalkKey* talk = m_talkKey.get();
  const bool ok = m_hotKeys->registerKey(GlobalHotKeys::Slot::panel, preset.keyCode(), preset.carbonModifiers(),
                                         [talk] { talk->keyDown(); }, [talk] { talk->keyUp(); });
  m_session->setHotKeyUnavailable(!ok);
  const CaptureKeyPreset capture = CaptureKeyPreset::fromStored(settings.captureKeyPreset);
  if (capture.value == CaptureKeyPreset::Case::off) {
    m_hotKeys->unregister(GlobalHotKeys::Slot::capture);
    m_session->setCaptureKeyUnavailable(false);
  } else {
    QPointer<AppController> self(this);
    const bool taken = m_hotKeys->registerKey(GlobalHotKeys::Slot::capture, capture.keyCode(),
                                              capture.carbonModifiers(), [self] { if (self) self->toggleCapture(); });
    m_session->setCaptureKeyUnavailable(!taken);
  }
  if (!ok) log().warn("The panel key {} could not be registered", preset.rawValue());
}

void AppController::phaseReady() {
  refreshTitle();
  if (!m_session->settings().setupDone && !m_session->needsSetup()) {
    m_session->updateSettings([](AppSettings& settings) { settings.setupDone = true; });
    step("phase 10: a usable back end marks setup done");
  }
  if (m_session->settings().setupDone) {
    if (m_notifier) m_notifier->requestAuthorization([](bool) {});
    showPanel();
    step("phase 10: ready, panel shown");
  } else {
    showSetup(SetupMode::firstRun(), false);
    step("phase 10: first run");
  }
}

// ---- Account ----

void AppController::watchAccount() {
  QPointer<AppController> self(this);
  m_account->setObserver([self] {
    QMetaObject::invokeMethod(
        qApp, [self] { if (self) self->accountChanged(); }, Qt::QueuedConnection);
  });
}

void AppController::accountChanged() {
  if (!m_account || !m_session) return;
  const auto state = m_account->state();
  if (state.isSignedIn() == m_wasSignedIn &&
      (state.session ? std::optional(state.session->userID) : std::nullopt) == m_signedInUser) {
    return;
  }
  m_wasSignedIn = state.isSignedIn();
  m_signedInUser = state.session ? std::optional(state.session->userID) : std::nullopt;
  if (state.session && (!AppPaths::user || *AppPaths::user != state.session->userID)) {
    log().info("Another user signed in; starting again in their data home");
    startAgain();
  }
  m_session->accountChanged();
  if (!state.isSignedIn()) {
    // Signed out: put away the windows that show the signed-out user's data.
    for (QWidget* window : {settingsWindow(), memoryWindow(), reviewWindow()}) {
      if (window) window->hide();
    }
  }
  updateStatusIcon();
}

bool AppController::accountGate() {
  if (m_account && !m_account->isSignedIn()) {
    showPanel();
    return false;
  }
  return true;
}

void AppController::openLinks(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return reopen();
  for (const std::string& link : arguments) {
    const Account::State state = m_account ? m_account->state() : Account::State{};
    const auto verdict = SignInLinks::judge(link, m_account ? &state : nullptr);
    log().info("Link {}", SignInLinks::describe(verdict));
    if (verdict != SignInLinks::Verdict::handOver) {
      emit linkHandled(qs(std::string(SignInLinks::describe(verdict))));
      continue;
    }
    QPointer<AppController> self(this);
    auto account = m_account;
    runInBackground([self, account, link] {
      account->signInWithLink(link);
      const bool signedIn = account->isSignedIn();
      QMetaObject::invokeMethod(
          qApp,
          [self, signedIn] {
            if (!self) return;
            if (signedIn) self->showSettings();
            emit self->linkHandled(qs(std::string(SignInLinks::describe(SignInLinks::Verdict::handOver))));
          },
          Qt::QueuedConnection);
    });
  }
}

void AppController::reopen() {
  if (m_session && m_session->settings().setupDone) {
    showPanel();
  } else {
    showSetup(SetupMode::firstRun(), false);
  }
}

void AppController::terminate() {
  // Nothing is saved here: every change was written when it was made.
  if (m_terminals) m_terminals->closeAll();
  if (m_appVoice) m_appVoice->shutDown();
  m_talkKey.reset();
  m_hotKeys.reset();
}

void AppController::reset(bool deleteAccount, bool memoryElsewhere,
                          std::function<void(std::optional<std::string>)> done,
                          std::function<void(std::string)> progress) {
  if (!progress) progress = [](std::string) {};
  QPointer<AppController> self(this);
  auto erase = [self, memoryElsewhere, done, progress] {
    if (!self) return;
    progress("Erasing…");
    std::optional<fs::path> elsewhere;
    if (memoryElsewhere && self->m_session && !self->m_session->settings().memoryFolder.empty()) {
      elsewhere = fs::path(self->m_session->settings().memoryFolder);
    }
    self->terminate();
    const auto reset = FactoryReset::installed(
        elsewhere, self->m_preferences, std::make_shared<KeychainSecretStore>(KeychainSecretStore::kAppService),
        std::make_shared<KeychainSecretStore>("com.crestwarden.app"));
    const std::vector<std::string> failed = reset.run();
    if (failed.empty()) self->startAgain();
    for (const std::string& path : failed) log().warn("Reset could not erase {}", path);
    done(FactoryReset::failureSentence(failed));
  };
  const std::shared_ptr<Account> account = m_account;
  if (!account || !account->isSignedIn()) return erase();
  progress(deleteAccount ? "Deleting your account…" : "Signing out…");
  runWithDeadline(
      this, [account, deleteAccount] { deleteAccount ? account->deleteAccount() : account->signOut(); },
      m_env.resetAccountLimit, [account, deleteAccount, done, erase](bool finished) {
        // A sign-out's outcome is not checked; a deletion must have ended the session.
        if (deleteAccount && (!finished || account->isSignedIn())) {
          const auto problem = finished ? account->state().problem : std::nullopt;
          return done("Your account could not be deleted (" + problem.value_or("no answer from the service") +
                      "). Nothing was erased. Try again, or untick deleting the account.");
        }
        erase();
      });
}

void AppController::startAgain() {
  terminate();
  if (m_env.beforeRelaunch) m_env.beforeRelaunch();
  QStringList arguments;
  for (const std::string& argument : m_env.relaunchArguments) arguments << qs(argument);
  if (!QProcess::startDetached(QCoreApplication::applicationFilePath(), arguments)) {
    log().warn("Could not start Tovik again");
  }
  log().flush();
  std::_Exit(0);
}

// ---- Panel ----

ChatPanelWindow* AppController::panel() const { return m_panel; }

bool AppController::panelVisible() const { return m_panel && m_panel->isVisible(); }

void AppController::showPanel() {
  if (m_panel) m_panel->showActivated();
}

void AppController::togglePanel() {
  if (m_panel) m_panel->toggle();
}

void AppController::refreshTitle() {
  if (!m_panel || !m_session) return;
  m_panel->setWindowTitle(qs(AssistantProfile::cleanName(m_session->settings().activeAssistant().name)));
}

// ---- Windows ----

HostWindow* AppController::makeHost(const QString& title, QWidget* content, const QString& placeholder, QSize size) {
  auto* window = new HostWindow(title, content, placeholder, size);
  window->centre();
  return window;
}

QWidget* AppController::settingsWindow() const { return m_settingsWindow; }
QWidget* AppController::setupWindow() const { return m_setupWindow; }
QWidget* AppController::memoryWindow() const { return m_memoryWindow; }
QWidget* AppController::reviewWindow() const { return m_changesWindow; }

void AppController::showSettings() {
  if (!accountGate()) return;
  if (!m_settingsWindow) {
    QWidget* view = m_env.views.settingsView ? m_env.views.settingsView(settingsParts()) : nullptr;
    m_settingsWindow = makeHost("Tovik Settings", view,
                                "The settings will be here: the assistants, the AI service, voice, projects, "
                                "connections, memory, the look and the keys.",
                                QSize(640, 480));
  }
  m_settingsWindow->bringToFront();
}

SettingsViewParts AppController::settingsParts() {
  QPointer<AppController> self(this);
  SettingsViewParts parts;
  parts.session = m_session.get();
  parts.connections = m_connections.get();
  parts.account = m_account;
  parts.memory = m_memory.get();
  parts.onHotKeyChange = [self] { if (self) self->registerHotKey(); };
  parts.onNameChange = [self] {
    if (!self) return;
    self->refreshTitle();
    self->updateStatusIcon();
  };
  parts.onOrbChange = [self] { if (self) self->updateOrb(); };
  parts.onSpeakRepliesChange = [self] {
    if (self && self->m_voice && !self->m_session->settings().speakReplies) self->m_voice->stopSpeaking();
  };
  parts.openReset = [self](QWidget* window) { if (self) self->showReset(window); };
  parts.onRecognizerChange = [self] {
    if (!self || !self->m_appVoice) return;
    // The change is told to observers later; the engines need it now.
    self->m_appVoice->refresh(self->m_session->settings());
    self->m_appVoice->prewarmWhisper();
  };
  parts.previewVoice = [self] {
    if (!self || !self->m_appVoice) return;
    if (self->m_voice) self->m_voice->stopSpeaking();
    self->m_appVoice->refresh(self->m_session->settings());
    self->m_appVoice->previewVoice();
  };
  parts.stopSpeaking = [self] { if (self && self->m_voice) self->m_voice->stopSpeaking(); };
  parts.voice = m_appVoice.get();
  parts.agenda = m_agenda.get();
  parts.openYourMemory = [self] { if (self) self->showYourMemory(); };
  parts.openJourney = [self](const SetupMode& mode, QWidget* window, std::function<void()> finish) {
    if (self) self->showJourneySheet(mode, window, std::move(finish));
  };
  if (m_agenda) {
    parts.showToday = [self] {
      if (!self || !self->m_agenda) return;
      self->showPanel();
      self->m_agenda->setShowsToday(true);
    };
  }
  return parts;
}

void AppController::showReset(QWidget* over) {
  QPointer<AppController> self(this);
  ResetSheet::Parts parts;
  parts.signedIn = m_account && m_account->isSignedIn();
  parts.memoryOpen = m_session->memories() != nullptr;
  if (!m_session->settings().memoryFolder.empty()) parts.elsewhere = m_session->settings().memoryFolder;
  parts.confirmOwner = [self](const std::string& reason, std::function<void(OwnerAnswer)> done) {
    if (!self || !self->m_ownerCheck) return done(OwnerAnswer{});
    self->m_ownerCheck->ask(reason, std::move(done));
  };
  // Asked only after the owner confirmed.
  parts.copyKey = [self] {
    if (!self || !self->m_ownerCheck) return false;
    const std::optional<MemoryKey> key = MemoryAccess::key(*self->m_session->secrets());
    if (!key) return false;
    self->m_ownerCheck->copyBriefly(key->recoveryCode(), 90);
    return true;
  };
  // Set once the files are gone: the sheet shows what could not be erased, and its closing
  // starts the program again.
  auto erased = std::make_shared<bool>(false);
  parts.run = [self, erased](bool account, bool memory, ResetSheet::Progress progress, ResetSheet::Done done) {
    if (!self) return done(std::nullopt);
    self->reset(account, memory, [erased, done](std::optional<std::string> problem) {
      *erased = problem && problem->starts_with(FactoryReset::kFailurePrefix);
      done(std::move(problem));
    }, std::move(progress));
  };
  auto* sheet = new ResetSheet(std::move(parts), over);
  connect(sheet, &QDialog::finished, this, [self, erased] {
    if (self && *erased) self->startAgain();
  });
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  Skinned::apply(sheet, Skinned::of(over));
  sheet->open();
}

void AppController::showJourneySheet(const SetupMode& mode, QWidget* over, std::function<void()> finish) {
  auto* sheet = new QDialog(over);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowTitle(mode.kind == SetupMode::Kind::newAssistant ? "New Assistant" : "Edit Assistant");
  QPointer<QDialog> held(sheet);
  auto done = [held, finish = std::move(finish)] {
    if (held) held->close();
    if (finish) finish();
  };
  QWidget* view = m_env.views.setupView ? m_env.views.setupView(*m_session, mode, false, done) : nullptr;
  auto* column = new QVBoxLayout(sheet);
  column->setContentsMargins(0, 0, 0, 0);
  if (view) column->addWidget(view);
  sheet->resize(560, 440);
  sheet->open();
}

void AppController::showSetup(const SetupMode& mode, bool recovered) {
  if (!m_setupWindow) {
    m_setupIsFirstRun = mode.kind == SetupMode::Kind::firstRun;
    QPointer<AppController> self(this);
    auto finish = [self] {
      if (!self || !self->m_setupWindow) return;
      self->m_setupWindow->hide();
      self->m_setupWindow->deleteLater();
      self->m_setupWindow = nullptr;
      self->refreshTitle();
      if (self->m_setupIsFirstRun && self->m_notifier) self->m_notifier->requestAuthorization([](bool) {});
      if (!self->panelVisible()) self->showPanel();
    };
    QWidget* view = m_env.views.setupView ? m_env.views.setupView(*m_session, mode, recovered, finish) : nullptr;
    m_setupWindow = makeHost(m_setupIsFirstRun ? "Welcome to Tovik" : "New Assistant", view,
                             "Welcome to Tovik. The first-run journey will be here: naming your assistant, "
                             "choosing its look and role, and the AI service it talks to.",
                             QSize(560, 440));
  }
  if (m_settingsWindow) m_settingsWindow->hide();
  if (m_panel) m_panel->hide();
  m_setupWindow->bringToFront();
}

void AppController::showMemory() {
  if (!accountGate()) return;
  if (!m_memoryWindow) {
    QWidget* view = m_env.views.memoryView ? m_env.views.memoryView(*m_session) : nullptr;
    if (!view && m_memory->opening()) {
      QPointer<AppController> self(this);
      AccountMemory* account = m_memory->accountMemory();
      std::weak_ptr<PreviewFolder> previews = m_memory->previews();
      view = new MemoryView(MemoryView::Parts{
          *m_session, *m_memory->opening(), m_memory->privateAccess(), m_memory->clipboard(),
          [account] { return account->canBringMemoryBackFromAccount(); },
          [account] { account->bringMemoryBackFromAccount(); }, {},
          [previews]() -> std::optional<fs::path> {
            const auto folder = previews.lock();
            if (!folder) return std::nullopt;
            auto place = folder->path();
            return place ? std::optional(*place) : std::nullopt;
          }});
    }
    m_memoryWindow = makeHost("Memory", view,
                              "Your memory will be here: what your assistants keep, its history and its key.",
                              QSize(560, 640));
    const AppSettings& settings = m_session->settings();
    Skinned::apply(m_memoryWindow, SkinCatalog::skin(settings.skin, settings.customSkin));
  }
  m_memoryWindow->bringToFront();
}

void AppController::watchYourMemory() {
  QPointer<AppController> self(this);
  connect(m_session.get(), &Session::accountMemoryChanged, this, [self] {
    if (self && self->m_session->yourMemoryWaits() && !self->m_yourMemoryPutOff) self->showYourMemory();
  });
  if (m_session->yourMemoryWaits()) showYourMemory();
}

void AppController::showYourMemory() {
  if (!m_panel || !m_memory->accountMemory()) return;
  if (!m_yourMemory) {
    QPointer<AppController> self(this);
    auto* sheet = new QDialog(m_panel, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    sheet->setWindowTitle("Your memory");
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new YourMemoryView(*m_session, *m_memory->accountMemory(), m_memory->clipboard(),
                                         [self](bool recovered) { if (self) self->finishYourMemory(recovered); },
                                         sheet));
    Skinned::apply(sheet, Skinned::of(m_panel));
    m_yourMemory = sheet;
  }
  if (m_settingsWindow) m_settingsWindow->hide();
  if (m_setupWindow) m_setupWindow->hide();
  showPanel();
  m_yourMemory->open();
}

void AppController::finishYourMemory(bool recovered) {
  if (!m_yourMemory) return;
  m_yourMemory->hide();
  m_yourMemory->deleteLater();
  m_yourMemory = nullptr;
  if (m_session->yourMemoryWaits()) m_yourMemoryPutOff = true;
  if (m_session->settings().setupDone) return;
  // A recovered memory brought its assistant: the journey is built anew without its own steps.
  if (recovered && m_setupWindow) {
    m_setupWindow->hide();
    m_setupWindow->deleteLater();
    m_setupWindow = nullptr;
  }
  showSetup(SetupMode::firstRun(), recovered);
}

void AppController::showReview() {
  if (!m_changesWindow) return;
  m_changeNotifier->withdraw();
  // The window shows the review while a change waits, else the history.
  if (m_session->front().pendingEdit) {
    m_changesWindow->openReview();
  } else {
    m_changesWindow->openHistory();
  }
}

void AppController::undoLastChange() {
  auto undone = m_journal->undoLast();
  m_session->addNotice(undone ? *undone : undone.error().message);
  if (!panelVisible()) togglePanel();
}

void AppController::toggleCapture() {
  if (!m_session || !m_session->settings().setupDone) return;
  if (!accountGate()) return;
  if (m_capture) m_capture->captureKeyPressed();
}

// ---- Tray ----

std::string AppController::statusArt() const {
  if (!m_session) return kDefaultArt;
  const std::string avatar = m_session->settings().activeAssistant().avatar;
  if (m_env.views.avatarArt) return m_env.views.avatarArt(avatar);
  return kDefaultArt;
}

void AppController::updateStatusIcon() {
  if (!m_statusItem) return;
  const std::string art = statusArt();
  if (art == m_lastStatusArt) return;
  m_lastStatusArt = art;
  const QColor ink = QApplication::palette().color(QPalette::WindowText);
  m_statusItem->setIcon(QIcon(QPixmap::fromImage(StatusIcon::image(art, ink, 2))));
}

std::vector<StatusMenuEntry> AppController::statusMenuEntries() const {
  StatusMenuInput input;
  input.signedOut = m_account && !m_account->isSignedIn();
  input.panelVisible = panelVisible();
  if (m_session) input.settings = m_session->settings();
  if (m_journal) input.lastChange = m_journal->lastLabel();
  return StatusMenu::entries(input);
}

void AppController::showStatusMenu() {
  if (!m_statusMenu) return;
  m_statusMenu->popup(QCursor::pos());
}

void AppController::perform(const StatusMenuEntry& entry) {
  using Action = StatusMenuEntry::Action;
  switch (entry.action) {
    case Action::togglePanel: return panelVisible() ? m_panel->hide() : showPanel();
    case Action::useAssistant: return useAssistant(entry.assistantID);
    case Action::undoLastChange: return undoLastChange();
    case Action::toggleCapture: return toggleCapture();
    case Action::showMemory: return showMemory();
    case Action::showSettings: return showSettings();
    case Action::showSignIn: return showPanel();
    case Action::checkForUpdates:
    case Action::none: return;
    case Action::quit: QCoreApplication::quit(); return;
  }
}

void AppController::useAssistant(const std::string& id) {
  if (!m_session) return;
  if (id != m_session->settings().activeAssistantID) {
    if (m_voice) m_voice->stopSpeaking();
    if (!m_session->switchAssistant(id)) return;
    refreshTitle();
  }
  if (!panelVisible() && m_panel) m_panel->toggle();
}

// ---- Idle tick ----

void AppController::updateOrb() {
  if (!m_orbWindow || !m_session) return;
  const AppSettings& settings = m_session->settings();
  if (!settings.showOrb || !settings.setupDone || panelVisible()) {
    m_orbWindow->hide();
    return;
  }
  m_orbWindow->presence().setAttention(orbAttention(m_orb.attention));
  const bool dark = QApplication::palette().color(QPalette::Window).lightness() < 128;
  m_orbWindow->view().setFacts(
      OrbFacts::of(*m_session, m_voice ? m_voice->state() : VoiceState::idle, dark));
  m_orbWindow->showOrb();
}

void AppController::idleTick() {
  if (!m_session || !m_panel) return;
  refreshVoiceFacts();
  if (m_agenda) {
    m_agenda->tick();
    m_reminders->tick();
    m_agenda->refreshWhenDue();
  }
  const auto running = m_session->runningChats();
  m_orb = OrbNotices::decide(m_orb, OrbNotices::OrbInputs{.panelVisible = panelVisible(),
                                              .someoneWaits = !m_session->waitingChats().empty(),
                                              .running = static_cast<int>(running.size()),
                                              .countdown = m_agenda ? m_agenda->countdown() : std::nullopt,
                                              .now = std::chrono::system_clock::now()});
  updateOrb();
  const AppSettings& settings = m_session->settings();
  // The panel tucks itself away into the orb; without an orb it stays.
  const bool orbShown = m_orbWindow != nullptr;
  if (!panelVisible() || !settings.setupDone || !settings.showOrb || !settings.hideWhenIdle || !orbShown) {
    m_idleLast = uptime();
    return;
  }
  const bool inUse = !running.empty() || (m_voice && m_voice->state() != VoiceState::idle) ||
                     m_panel->frameGeometry().contains(QCursor::pos()) ||
                     (m_settingsWindow && m_settingsWindow->isVisible()) ||
                     (m_setupWindow && m_setupWindow->isVisible()) ||
                     (m_changesWindow && m_changesWindow->isVisible()) || !m_panel->messageBoxIsEmpty();
  if (inUse) m_idleLast = uptime();
  if (uptime() - m_idleLast >= static_cast<double>(OrbNotices::idleLimit(settings.idleSeconds))) m_panel->hide();
}

}  // namespace tovik
