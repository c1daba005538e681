#include "TovikKit/shell/AppController.h"

#include "AssistantCore/KeptRecord.h"
#include "TovikKit/session/AppPost.h"
#include "TovikKit/session/RunApart.h"
#include "TovikKit/shell/AppControllerShared.h"
#include "TovikKit/session/Notices.h"

#include <algorithm>
#include <utility>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QVBoxLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QTimer>
#include <malloc.h>
#include <QGuiApplication>
#include <xcb/xcb.h>

#include "AssistantCore/Log.h"
#include "TovikKit/shell/Migration.h"
#include "TovikKit/shell/QuitKey.h"
#include "TovikKit/shell/RunningPrograms.h"
#include "TovikKit/shell/AppVoice.h"
#include "TovikKit/shell/ChatVoiceAdapter.h"
#include "TovikKit/planner/AgendaStrip.h"
#include "TovikKit/planner/MeetingBanner.h"
#include "TovikKit/planner/ReminderKeeper.h"
#include "TovikKit/memory/Reminders.h"
#include "TovikKit/shell/ScreenLockWatch.h"
#include "AssistantCore/TurnScope.h"
#include "Brains/AgentLocators.h"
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
#include "Platform/SystemZone.h"
#include "Storage/CachingSecretStore.h"
#include "Storage/DefaultKeyring.h"
#include "Storage/KeychainSecretStore.h"
#include "Storage/ScopedSecrets.h"
#include "TovikKit/connections/Connections.h"
#include "TovikKit/projects/ChangeHistoryPane.h"
#include "TovikKit/projects/ChangeReviewPane.h"
#include "TovikKit/projects/ChangesWindow.h"
#include "TovikKit/projects/DBusNotifications.h"
#include "TovikKit/looks/Sheet.h"
#include "TovikKit/looks/HeardQuestion.h"
#include "TovikKit/looks/Beat.h"
#include "TovikKit/looks/CaptureHost.h"
#include "TovikKit/looks/CursorBlink.h"
#include "TovikKit/looks/FaceView.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/looks/OrbWindow.h"
#include "TovikKit/session/AssistantProfile.h"
#include "TovikKit/terminal/Terminals.h"
#include "TovikKit/session/IntakeParts.h"
#include "TovikKit/shell/AppPaths.h"
#include "TovikKit/setup/PanelKeyWords.h"
#include "TovikKit/shell/ChatPanelWindow.h"
#include "TovikKit/shell/DesktopShortcut.h"
#include "TovikKit/shell/GlobalHotKeys.h"
#include "TovikKit/shell/HostWindow.h"
#include "TovikKit/shell/HotKeyPreset.h"
#include "TovikKit/shell/OwnerCheck.h"
#include "TovikKit/shell/PrivacySettings.h"
#include "TovikKit/shell/ShortcutPortal.h"
#include "TovikKit/shell/SingleInstance.h"
#include "TovikKit/shell/TalkKey.h"
#include "TovikKit/shell/UserHome.h"

// The launch: its phases in order, from the data home to the desktop parts.
namespace tovik {

namespace fs = std::filesystem;

namespace {

// True when the default memory holds a kept chat: a user whose settings file was lost has run
// Tovik here before. A bounded look, as it runs at launch.
bool chatsKeptOnDisk() {
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(AppPaths::memory() / "chats", ec), end;
  for (int seen = 0; !ec && it != end && seen < 2000; it.increment(ec), ++seen) {
    if (it->path().extension() == ".cwc" && it->is_regular_file(ec)) return true;
  }
  return false;
}

constexpr const char* kLastUser = "TovikLastUser";
constexpr const char* kPanelFrame = "TovikPanel";
// Set once the no-tray notice was shown.
constexpr const char* kNoTrayTold = "TovikNoTrayTold";
// How long the launch waits for the keyring to say whether it can be read without a prompt.
constexpr std::chrono::seconds kKeyringWait{2};
// How often a sign-out's removal is asked for again while the keyring does not answer.
constexpr std::chrono::seconds kSignOutRetry{5};
// How long the end of the launch waits for the back end's key: past the keyring gate's own wait.
constexpr std::chrono::milliseconds kFirstKeyWait{3000};
// How long the readers of the app's keys wait for the former product's keys, from phase 2 on:
// past the keyring gate's own 2 s, with room for a slow listing on a loaded machine.
constexpr std::chrono::seconds kCarriedKeysLimit{10};
// A second start waits for this launch to answer it: past every wait the launch makes.
static_assert(SingleInstance::kHandOverLimit > kFirstKeyWait + kKeyringWait &&
              SingleInstance::kHandOverLimit > kCarriedKeysLimit);

// Whether no Secret Service runs or can be started on the session bus (a hung one still holds
// its name). Blocking: off the main thread.
bool secretServiceAbsent() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return true;
  QDBusConnectionInterface* names = bus.interface();
  if (!names) return true;
  const QDBusReply<bool> owned = names->isServiceRegistered("org.freedesktop.secrets");
  if (!owned.isValid() || owned.value()) return false;
  const QDBusReply<QStringList> startable = names->call("ListActivatableNames");
  return startable.isValid() && !startable.value().contains("org.freedesktop.secrets");
}

// Without the desktop parts notifications go nowhere; a change waits in its chat.
class NoNotifications final : public Notifications {
 public:
  void post(const std::string&, const std::string&, const std::string&,
            std::function<void(bool shown)> answered) override {
    if (answered) answered(false);
  }
  void withdraw(const std::string&) override {}
};

}  // namespace

AppController::AppController(LaunchEnvironment environment, QObject* parent)
    : QObject(parent), m_env(std::move(environment)), m_voiceFacts(std::make_shared<VoiceFacts>()) {
  m_idleLast = idleClock();
  // The launch's workers (the system's zone, the keyring's answer, the former keys, the
  // settings' first write, the first key read, the memory, the tray icon's face) get threads
  // started now, before any of them loads a library.
  m_background.startSpares(kLaunchWorkers);
  // Where TZ or /etc/localtime name no zone plainly, ICU reads its zone data at the first
  // look: a few milliseconds the launch need not wait.
  m_zone = std::make_shared<platform::SystemZone>();
  m_background.run([zone = m_zone](std::stop_token) { (void)zone->current(); });
}

AppController::~AppController() {
  // The account's requests in flight end now; quitting waits for none of them.
  if (m_account) m_account->stop();
  // A join under way stops between two notes; the next start undoes it.
  if (m_memory && m_memory->opening()) m_memory->opening()->stop();
  // Waits at most a second: a call that ignores its stop is left to end by itself.
  m_background.stop();
  delete m_keyringNotice;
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
  // Later saves of the journal are its own: the session's saves end with it.
  if (m_journal) m_journal->saveThrough({});
  m_session.reset();
  m_voice.reset();
  // Plain copies of the chats' files do not outlive the run.
  std::error_code ignored;
  std::filesystem::remove_all(AppPaths::allReadableChats(), ignored);
}

void AppController::step(std::string text) {
  log().info("Launch: {}", text);
  m_steps.push_back(std::move(text));
}

void AppController::runInBackground(std::function<void()> work) {
  m_background.run([work = std::move(work)](std::stop_token) { work(); });
}

std::shared_ptr<SecretStore> AppController::keyStore(const std::string& service) {
  auto store = m_resetKeys.awaited(service, m_env.keyStore ? m_env.keyStore(service)
                                                           : m_keyring.gated(std::make_shared<KeychainSecretStore>(service)));
  // The app's keys may still be arriving from the former product's keyring.
  if (service == KeychainSecretStore::kAppService) return m_carriedKeys.awaited(std::move(store));
  return store;
}

std::vector<std::string> AppController::keyNames(const std::string& service) {
  if (service == KeychainSecretStore::kAppService) m_carriedKeys.awaitForReader();
  if (m_env.keyNames) return m_env.keyNames(service);
  if (!m_keyring.isOpen()) return {};
  return KeychainSecretStore(service).accounts();
}

bool AppController::launch() {
  // Whether the keyring can be read without a prompt, asked off the main thread while the
  // first phases run; the first keyring call waits for the answer (at most 2 s). A locked or
  // missing keyring would hold the launch on its prompt: it is asked for after the launch
  // instead, and until then every keyring call answers "locked" at once.
  if (!m_env.keyStore) {
    m_keyring.awaitVerdict(KeyringGate::Clock::now() + kKeyringWait);
    QPointer<AppController> self(this);
    m_background.run([gate = m_keyring, self](std::stop_token) mutable {
      using Readiness = DefaultKeyring::Readiness;
      const auto asked = std::chrono::steady_clock::now();
      const Readiness readiness = DefaultKeyring::readiness();
      gate.verdict(readiness != Readiness::locked && readiness != Readiness::missing);
      // Nothing to unlock and nothing to ask: every keyring call fails at once. Said, as the
      // locked and unreached keyrings are.
      if (readiness == Readiness::noService && secretServiceAbsent()) {
        appPost([self] {
          if (self) self->keyringAnswered(DefaultKeyring::Unlocking::Answer::failed, "no Secret Service", true);
        });
      }
      // Past the launch's wait the answer counts for nothing; the log says when it came.
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
      if (took > kKeyringWait) log().warn("The keyring answered only after {} ms", took.count());
    });
  }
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
  if (!m_keyring.isOpen()) {
    step(m_keyring.timedOut() ? "keyring did not answer: asked for after launch" : "keyring locked: asked for after launch");
    askForKeyring();
  }
  return true;
}

void AppController::askForKeyring() {
  if (m_keyringAsked) return;  // one prompt at a time
  m_keyringAsked = true;
  log().info("Asking the desktop to unlock the keyring");
  QPointer<AppController> self(this);
  m_background.run([self](std::stop_token stop) {
    const DefaultKeyring::Unlocking answer = DefaultKeyring::unlock(stop);
    if (stop.stop_requested()) return;
    const bool noService = answer.answer == DefaultKeyring::Unlocking::Answer::failed && secretServiceAbsent();
    appPost([self, answer, noService] { if (self) self->keyringAnswered(answer.answer, answer.detail, noService); });
  });
}

void AppController::keyringAnswered(DefaultKeyring::Unlocking::Answer answer, const std::string& detail,
                                    bool noService) {
  m_keyringAsked = false;
  if (answer == DefaultKeyring::Unlocking::Answer::unlocked) {
    log().info("The keyring is unlocked; opening the memory");
    m_keyring.open();
    m_resetKeys.nudge();
    if (m_keyringNotice) m_keyringNotice->close();
    if (m_account) m_account->reloadKept();
    // With keys of a reset still due, the memory opens once they are gone (ResetKeys::Due::landed).
    if (m_memory && m_session && !m_session->memories() && !m_resetKeys.isDue()) m_memory->open();
    return;
  }
  log().warn("The keyring stays locked{}", detail.empty() ? "" : " (" + detail + ")");
  // A keyring that could not be reached is not one the user left locked: each is said as it is.
  const bool unreached = answer == DefaultKeyring::Unlocking::Answer::failed;
  QString title = unreached ? "Tovik can't reach your keyring" : "Your keyring is locked";
  QString why = unreached ? "Tovik keeps your memory's key and your sign-ins in the desktop's keyring, and the "
                            "keyring did not answer. Until it does, your memory stays closed."
                          : "Tovik keeps your memory's key and your sign-ins in the desktop's keyring. Until you "
                            "unlock it, your memory stays closed.";
  if (noService) {
    title = "No keyring service is running";
    why = "Tovik keeps your memory's key and your sign-ins in the desktop's keyring (a Secret Service such as GNOME "
          "Keyring), and none is running in this session. Until one runs, your memory stays closed.";
  }
  if (m_keyringNotice) {
    m_keyringNotice->setText(title);
    m_keyringNotice->setInformativeText(why);
    HeardQuestion::keep(*m_keyringNotice);
    return m_keyringNotice->raise();
  }
  // Over the panel, which stays above other windows.
  auto* notice = new QMessageBox(QMessageBox::Warning, "Tovik", title, QMessageBox::NoButton,
                                 m_panel && m_panel->isVisible() ? m_panel.data() : nullptr);
  notice->setInformativeText(why);
  notice->setAttribute(Qt::WA_DeleteOnClose);
  // It holds the panel it covers, not the whole program: the tray's menu (Quit, Settings) stays
  // open to the user meanwhile.
  notice->setWindowModality(notice->parentWidget() ? Qt::WindowModal : Qt::NonModal);
  QPushButton* retry = notice->addButton("Try Again", QMessageBox::AcceptRole);
  notice->addButton("Not Now", QMessageBox::RejectRole);
  notice->setDefaultButton(retry);
  HeardQuestion::keep(*notice);
  // In the chat's skin, as the panel it covers (the panel window holds none of its own).
  if (m_panel) Skinned::apply(notice, Skinned::of(m_chatView ? m_chatView.data() : m_panel->content()));
  QPointer<AppController> self(this);
  connect(retry, &QPushButton::clicked, this, [self] {
    if (self) self->askForKeyring();
  });
  m_keyringNotice = notice;
  notice->show();
  notice->raise();
  notice->activateWindow();
}

// The former product's folder and preferences, where it left any; its keyring items are carried
// on a worker, and the readers of the app's keys wait for them (keyStore).
void AppController::phaseCarryOver() {
  // The launch's one preferences object: the worker's mark must not race a second one.
  m_preferences = std::make_shared<Preferences>(AppPaths::preferences());
  watchPreferences();
  finishResetKeys();
  const bool keysDue =
      Migration::carryOverFiles({AppPaths::supportFolder(), QDir::homePath().toStdString()}, *m_preferences);
  if (keysDue) {
    // Straight to the stores: the readers' wait (keyStore) is for this very work. The listing
    // asks the keyring gate first, on the worker.
    auto store = [this](const std::string& service) -> std::shared_ptr<SecretStore> {
      if (m_env.keyStore) return m_resetKeys.awaited(service, m_env.keyStore(service));
      return m_resetKeys.awaited(service, m_keyring.gated(std::make_shared<KeychainSecretStore>(service)));
    };
    MigrationKeys::Parts parts{
        .former = store(Migration::kFormerID),
        .formerNames = [names = m_env.keyNames, gate = m_keyring,
                        reset = m_resetKeys]() -> std::optional<std::vector<std::string>> {
          // Keys a reset left are not carried over again.
          if (!reset.awaitForReader()) return std::nullopt;
          if (names) return names(Migration::kFormerID);
          if (!gate.isOpen()) return std::nullopt;
          auto listed = KeychainSecretStore(Migration::kFormerID).listed();
          if (!listed) return std::nullopt;
          return std::move(*listed);
        },
        .present = store(KeychainSecretStore::kAppService),
        .preferences = m_preferences,
    };
    m_carriedKeys.start(std::move(parts), MigrationKeys::Clock::now() + kCarriedKeysLimit,
                        [this](std::function<void(std::stop_token)> work) { m_background.run(std::move(work)); });
  }
  step(keysDue ? "phase 2: former product's data carried over where it left any; its keys on a worker"
               : "phase 2: former product's data carried over where it left any");
}

void AppController::finishResetKeys() {
  // A damaged mark stands for the reset of the data home this start opens.
  std::vector<ResetKeys::Batch> fallback;
  if (!m_env.accountService) {
    fallback = {{KeychainSecretStore::kAppService, ""}, {Migration::kFormerID, ""}};
  } else if (auto last = m_preferences->string(kLastUser); last && UserHome::isUsableName(*last)) {
    fallback = {{KeychainSecretStore::kAppService, "@" + *last}};
  }
  ResetKeys::Keyring keyring;
  if (m_env.keyStore) {
    keyring.list = [stores = m_env.keyStore, names = m_env.keyNames](const std::string& service)
        -> std::expected<std::vector<std::string>, KeychainError> {
      if (names) return names(service);
      return std::vector<std::string>{};
    };
    keyring.remove = [stores = m_env.keyStore](const std::string& service, const std::string& name) {
      return stores(service)->setSecret(std::nullopt, name);
    };
  } else {
    // Through the gate: a locked keyring is not asked (no prompt at launch); its opening asks again.
    keyring.list = [gate = m_keyring](const std::string& service)
        -> std::expected<std::vector<std::string>, KeychainError> {
      if (!gate.isOpen()) {
        return std::unexpected(gate.timedOut() ? KeychainError::unanswered("the keyring did not answer at launch")
                                               : KeychainError::locked("the keyring is locked"));
      }
      return KeychainSecretStore(service).listed();
    };
    keyring.remove = [gate = m_keyring](const std::string& service, const std::string& name) {
      return gate.gated(std::make_shared<KeychainSecretStore>(service))->setSecret(std::nullopt, name);
    };
  }
  QPointer<AppController> self(this);
  m_resetKeys.start(
      ResetKeys::Due{
          .mark = AppPaths::resetKeysDue(),
          .fallback = std::move(fallback),
          .keyring = std::move(keyring),
          .readersDeadline = ResetKeys::Clock::now() + DefaultKeyring::kReachLimit,
          // A memory that could not read its key meanwhile opens now.
          .landed = [self] {
            appPost([self] {
              if (self && self->m_memory && self->m_session && !self->m_session->memories()) self->m_memory->open();
            });
          },
      },
      [this](std::function<void(std::stop_token)> work) { m_background.run(std::move(work)); });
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
    HeardQuestion::keep(alert);
    alert.exec();
  }
  QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  return false;
}

void AppController::phaseAccountAndDataHome() {
  const fs::path support = AppPaths::supportFolder();
  // Made by the carry-over (phase 2).
  if (!m_preferences) {
    m_preferences = std::make_shared<Preferences>(AppPaths::preferences());
    watchPreferences();
  }
  if (!m_env.accountService) {
    AppPaths::user.reset();
    step("phase 4: no account service; data home " + support.string());
    return;
  }
  auto web = m_env.accountWeb ? m_env.accountWeb : std::make_shared<AccountWeb>();
  m_account = std::make_shared<Account>(
      *m_env.accountService, web, keyStore(KeychainSecretStore::kAppService),
      [] { return std::chrono::system_clock::now(); }, AppPaths::accountSignedOut());
  // A sign-out the keyring did not take is asked again while it does not answer, so it is
  // finished as soon as it does; the errand ends then, and quitting does not wait for it.
  const auto finishSignOut = [this, account = std::weak_ptr<Account>(m_account)] {
    if (auto held = account.lock()) {
      m_background.run([held](std::stop_token stop) { held->finishSignOut(stop, kSignOutRetry); });
    }
  };
  m_account->setOnSignOutUnfinished([self = QPointer<AppController>(this), finishSignOut] {
    appPost([self, finishSignOut] {
      if (self) finishSignOut();
    });
  });
  if (m_account->signOutUnfinished()) finishSignOut();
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
    keepPreference(kLastUser, JSONValue(user));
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

  // Worked out when the first chat entry goes into an open memory, not at launch.
  m_chatPlace = ChatPlace::make([file = AppPaths::chatDevice(), self = QPointer<AppController>(this)](
                                    const std::vector<std::string>& present) {
    const auto machine = ChatPlace::machineID();
    std::optional<std::string> why;
    std::string device = ChatPlace::device(file, machine, present, [&](const std::string& said) { why = said; });
    // A copy the disk refused goes with the session's saves: told, tried again, asked about at Quit.
    if (why) {
      appPost([self, file, machine, device, why = *why] {
        if (!self || !self->m_session) return;
        self->m_session->refusedElsewhere(
            std::string(kChatDeviceSave), [file, device, machine] { return ChatPlace::keepDevice(file, device, machine); },
            why);
      });
    }
    // Worked out on whatever thread first needs it: a damaged copy met on the way is told.
    appPost([self] {
      if (self) self->tellKeptAside();
    });
    return device;
  });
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

void AppController::tellKeptAside() {
  if (!m_session) return;
  for (const AppPaths::Kept& kept : AppPaths::keptFiles()) {
    if (kept.told != AppPaths::Kept::Told::byNotice || !kept.notice) continue;
    if (const auto copy = KeptRecord::noticeDue(kept.file, kept.suffix)) {
      m_session->tellKeptAside(kept.file, kept.notice(copy->string()));
    }
  }
}

void AppController::buildConnections() {
  QPointer<AppController> self(this);
  ConnectionsOptions options;
  // After a browser sign-in the user comes back to the window they started it from.
  options.bringToFront = [self] {
    appPost(
        [self] {
          if (!self) return;
          if (self->m_settingsWindow && self->m_settingsWindow->isVisible()) {
            self->m_settingsWindow->bringToFront();
          } else {
            self->showPanel();
          }
        });
  };
  options.secretsDueFile = AppPaths::connectionSecretsDue();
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
  parts.chatGone = [claudeHost](const std::string& chat) {
    if (*claudeHost) (*claudeHost)->endRun(chat);
  };
  parts.chatFiles = std::make_shared<IntakeChatFiles>(*m_conversations);
  parts.privateCheck = IntakeParts::privateCheck();
  parts.memory.fileFrom = IntakeParts::memoryFile;
  // The system's zone as it stands, for the session and the memory's due dates alike.
  parts.timeZone = [zone = m_zone] { return zone->current(); };
  // The back end's key is read while the tray icon is made; phase 10 waits for it.
  parts.readKeysOff = [this](std::function<void()> work) {
    m_background.run([work = std::move(work)](std::stop_token) { work(); });
  };
  parts.writeSettingsOff = [this](std::function<void()> work) {
    m_background.run([work = std::move(work)](std::stop_token) { work(); });
  };
  parts.loadChatsOff = [this](std::function<void()> work) {
    m_background.run([work = std::move(work)](std::stop_token) { work(); });
  };
  m_memory->fill(parts);
  m_session = std::make_unique<Session>(std::move(parts));
  if (auto refused = std::exchange(m_preferenceUnwritten, std::nullopt)) m_session->preferencesRefused(*refused);
  // The journal's saves go with the session's: a refusal is told, retried and asked about at Quit.
  m_session->whenRefused(std::string(kChangesSave), Notices::changesNotSaved());
  m_session->whenRefused(std::string(kChatDeviceSave), Notices::chatDeviceNotSaved());
  m_session->whenRefused(std::string(kRemindersSave), Notices::remindersShownNotSaved());
  m_journal->saveThrough([session = m_session.get(), journal = std::weak_ptr<EditJournal>(m_journal)] {
    session->saveElsewhere(std::string(kChangesSave), [journal]() -> std::optional<std::string> {
      const auto held = journal.lock();
      return held ? held->saveNow() : std::nullopt;
    });
  });
  // Told at each start until a message is sent under it: a start ended first tells it again.
  tellKeptAside();
  m_memory->afterOpening = [this] { tellKeptAside(); };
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
  if (m_env.desktop) drawStatusFaceAhead();
  m_memory->attach(*m_session);
  // The keyring, the vault and its index take a while: the tray icon and the panel do not wait.
  m_memory->openOffMain([this](std::function<void()> job) {
    m_background.run([job = std::move(job)](std::stop_token) { job(); });
  });
  step("phase 6: memory opening");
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
  // What the start freed (settings and history read, the memory opened, pictures decoded,
  // on several threads' heaps) goes back to the system once the launch has settled, rather
  // than staying resident all day.
  QTimer::singleShot(std::chrono::seconds(5), this, [] { malloc_trim(0); });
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
    // Rewrites the whole journal when a closed chat had changes: apart, in order with the rest.
    runApartInOrder([journal = self->m_journal, keep = std::move(keep)] { journal->forgetOwners(keep); });
    self->refreshTitle();
    // Another chat in front (an assistant chosen in the tray or the settings) is shown with its
    // message box, not behind a terminal tab.
    if (self->m_terminals) self->m_terminals->setShown(std::nullopt);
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
    ++self->m_settingsSeen;
    // The engines' copy of the settings follows each change, not the idle tick.
    if (self->m_appVoice) self->m_appVoice->refresh(self->m_session->settings());
    self->refreshVoiceFacts();
    self->updateStatusIcon();
  });
  connect(m_session.get(), &Session::storedKeysChanged, this, [self] {
    if (self) self->refreshVoiceFacts();
  });
  step("phase 8: session callbacks, edit journal owner, connections attached");
  buildVoice();
  step("phase 8: voice controller");
  buildPlanner();
  tellKeptAside();
  step("phase 8: day planner");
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
      .opensPrivacyPane = [](PrivacyPane pane) { return PrivacySettings::opens(pane); },
      .privateOpen = [self] { return self && self->m_memory->privateAccess().isOpen(); },
      .showPrivate =
          [self] {
            if (self) self->m_memory->privateAccess().unlock(PrivateAccess::reason, [](bool) {});
          },
      .whenPrivateChanges = [self](std::function<void(bool)> changed) {
        if (self) self->m_memory->whenPrivateChanges(std::move(changed));
      },
      .programMenu = [self](QMenu* menu) { if (self) self->fillStatusMenu(menu); },
      .trayMissing = [self] { return self && self->trayMissing(); },
      .whenTrayChanges = [self](std::function<void()> changed) { if (self) self->m_trayChanged = std::move(changed); },
  };
  if (m_agenda) {
    Session* session = m_session.get();
    AgendaWatcher* agenda = m_agenda.get();
    parts.plannerRows = [session, agenda](QWidget* parent) -> std::pair<QWidget*, QWidget*> {
      auto* strip = new AgendaStrip(
          *agenda,
          {[session] { return session->settings(); },
           [session](const std::function<void(AppSettings&)>& change) { session->updateSettings(change); }},
          parent);
      QObject::connect(session, &Session::settingsChanged, strip, &AgendaStrip::settingsChanged);
      return {new MeetingBanner(*agenda, parent), strip};
    };
  }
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
  m_chatView = chatView;
  if (m_agenda) {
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
  m_panel->onFrameChange = [self](QRect frame) {
    if (!self) return;
    self->keepPreference(kPanelFrame, JSONValue::array({JSONValue(frame.x()), JSONValue(frame.y()),
                                                        JSONValue(frame.width()), JSONValue(frame.height())}));
  };
  std::weak_ptr<VoiceController> voice = m_voice;
  m_panel->onTalkStart = [self] { if (self) self->talkPressed(); };
  m_panel->onTalkEnd = [voice] { if (auto v = voice.lock()) v->talkReleased(); };
  m_panel->onVisibilityChange = [self] {
    if (!self) return;
    self->m_idleLast = self->idleClock();
    self->panelVisibilityChanged();
    if (self->panelVisible()) {
      QTimer::singleShot(0, self, [self] {
        if (!self) return;
        self->showTakenKeyNotice();
        self->showNoTrayNotice();
      });
      self->m_orb.note.reset();
      if (self->m_briefWaiting && self->m_agenda) {
        self->m_briefWaiting = false;
        self->m_agenda->setShowsToday(true);
      }
    }
    self->updateOrb();
  };
  m_panel->onActivity = [self] {
    if (self) self->m_idleLast = self->idleClock();
  };
  // Ctrl+Q in any of the program's windows asks as the tray's Quit does.
  m_quitKey = std::make_unique<QuitKey>([self] {
    if (self) self->quitAsked();
  });
  refreshTitle();
  step("phase 9: panel with the chat view");

  m_capture = new CaptureHost(*m_session, [self] { if (self) self->showMemory(); });
  if (m_env.desktop) {
    m_orbWindow = new OrbWindow(*m_preferences, OrbWindow::Hooks{
        .open = [self] { if (self) self->showPanel(); },
        .dropped =
            [self](std::vector<fs::path> files, std::vector<DroppedPicture> pictures) {
              if (!self || !self->m_orbWindow) return;
              self->dropOnOrb(self->m_orbWindow->orbRect(), std::move(files), std::move(pictures));
            },
        .keep = [self](const char* key, JSONValue value) { if (self) self->keepPreference(key, std::move(value)); },
    });
  }
  step("phase 9: capture panel and orb");

  // The idle tick runs on the program's whole beats, which resting faces and the orb share.
  Beat::instance().follow(this, Beat::Pace::seconds, [self](bool whole) {
    if (self && whole) self->idleTick();
  });
  step("phase 9: idle timer");
  // Only an account's memory can need the user; the sheet sits on the panel.
  if (m_account) watchYourMemory();

  if (m_env.desktop) {
    askTrayHost();
    step("phase 9: status item");

    new CursorBlink(std::chrono::seconds(10), this);
    m_ownerCheck = new OwnerCheck(this);
    auto* lockWatch =
        new ScreenLockWatch([self] { if (self && self->m_memory) self->m_memory->privateAccess().lock(); }, this);
    // Nobody sees the faces and the orb behind the lock screen: they rest until it goes.
    lockWatch->onCovered([self](bool covered) {
      LiveTovikFace::pauseAll(covered);
      if (self && self->m_orbWindow) self->m_orbWindow->view().setPaused(covered);
    });

    m_hotKeys = std::make_unique<GlobalHotKeys>();
    m_talkKey = std::make_unique<TalkKey>(TalkKey::Hooks{
        .togglePanel = [self] { if (self) self->togglePanel(); },
        .panelVisible = [self] { return self && self->panelVisible(); },
        .presentPanel = [self] { if (self && self->m_panel) self->m_panel->presentWithoutActivation(); },
        .talkPressed = [self] { if (self) self->talkPressed(); },
        .talkReleased = [voice] { if (auto v = voice.lock()) v->talkReleased(); },
    });
    registerHotKey();
    // Under Wayland the portal is asked first, and GNOME's settings only where it gives no key.
    if (!DesktopShortcut::waylandSession()) checkDesktopShortcut();
    // The first run's end: the panel it leaves up is told what a finished setup is told.
    connect(m_session.get(), &Session::settingsChanged, this, [self, done = m_session->settings().setupDone]() mutable {
      if (!self || done || !self->m_session->settings().setupDone) return;
      done = true;
      QTimer::singleShot(0, self, [self] {
        if (!self || !self->panelVisible()) return;
        self->showTakenKeyNotice();
        self->showNoTrayNotice();
      });
    });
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
  buildChangeAlerts();
}

namespace {
constexpr const char* kTrayWatcher = "org.kde.StatusNotifierWatcher";
// A watcher that answers does so in milliseconds; a hung one never does.
constexpr int kTrayWatcherWaitMs = 1000;
}  // namespace

void AppController::askTrayHost() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return makeStatusItem();  // no watcher to ask: Qt's XEmbed tray
  QDBusMessage ask = QDBusMessage::createMethodCall(kTrayWatcher, "/StatusNotifierWatcher",
                                                    "org.freedesktop.DBus.Properties", "Get");
  ask << QString(kTrayWatcher) << QString("IsStatusNotifierHostRegistered");
  auto* answer = new QDBusPendingCallWatcher(bus.asyncCall(ask, kTrayWatcherWaitMs), this);
  connect(answer, &QDBusPendingCallWatcher::finished, this, [this, answer] {
    answer->deleteLater();
    const QDBusError::ErrorType error = answer->isError() ? answer->error().type() : QDBusError::NoError;
    const bool silent = error == QDBusError::NoReply || error == QDBusError::Timeout || error == QDBusError::TimedOut;
    m_trayByWatcher = !answer->isError();
    if (m_statusItem) {
      // The icon is made and the watcher's owner changed: what Qt would say now, without
      // waiting on a watcher.
      if (silent) {
        m_trayShown = false;
      } else if (m_trayByWatcher) {
        m_trayShown = answer->reply().arguments().value(0).value<QDBusVariant>().variant().toBool();
      } else {
        m_trayShown = QSystemTrayIcon::isSystemTrayAvailable();
      }
      return trayKnown();
    }
    if (silent) {
      // Qt's own ask would hold the program for 25 s; a later owner is asked again.
      log().warn("The tray host ({}) did not answer; no tray icon until it does", kTrayWatcher);
      m_trayHost = TrayHost::silent;
      watchTrayHost();
      return trayKnown();
    }
    // An answer of any kind, or no watcher at all: Qt's own ask is quick now.
    makeStatusItem();
  });
}

void AppController::watchTrayHost() {
  if (m_trayHostWatch) return;
  // A new owner may answer, and one gone leaves Qt's XEmbed tray: either is asked again.
  m_trayHostWatch = new QDBusServiceWatcher(kTrayWatcher, QDBusConnection::sessionBus(),
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(m_trayHostWatch, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] {
    if (m_trayHost == TrayHost::silent) return askTrayHost();
    if (!m_statusItem) return;
    // Until the new owner answers, the last answer stands.
    m_trayByWatcher = true;
    askTrayHost();
  });
}

void AppController::makeStatusItem() {
  QPointer<AppController> self(this);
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
  updateStatusIcon();
  m_statusItem->show();
  // The dock request goes to the tray host now: otherwise it waits in the connection's
  // buffer behind the panel's first paint.
  if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>(); x11 && x11->connection()) {
    xcb_flush(x11->connection());
  }
  m_trayShown = QSystemTrayIcon::isSystemTrayAvailable();
  if (!m_trayShown) log().warn("No system tray on this desktop; the tray icon waits for one");
  // A watcher that hangs later must not hold the main thread in Qt's check.
  if (m_trayByWatcher) watchTrayHost();
  m_trayHost = TrayHost::known;
  trayKnown();
}

void AppController::trayKnown() {
  if (m_trayChanged) m_trayChanged();
  if (panelVisible()) {
    showTakenKeyNotice();
    showNoTrayNotice();
  }
}

// Not shown in the first frame: made after the tray icon.
void AppController::buildChangeAlerts() {
  QPointer<AppController> self(this);
  // A change decided in the window leaves it open on the history, where it can be undone.
  m_changesWindow = new ChangesWindow(*m_session, m_journal);
  // Both float: one opened over the panel would cover it, or hide under it.
  m_changesWindow->avoid = [self] {
    return self && self->m_panel && self->m_panel->isVisible() ? self->m_panel->frameGeometry() : QRect();
  };
  m_changeNotifier = std::make_unique<ChangeNotifier>(
      m_env.desktop ? std::shared_ptr<Notifications>(std::make_shared<DBusNotifications>())
                    : std::make_shared<NoNotifications>());
  m_changeAlerts = std::make_unique<ChangeAlerts>(*m_session, *m_changesWindow, *m_changeNotifier, [] {
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
  });
  m_changeNotifier->onOpen = [self] {
    if (self && self->m_changeAlerts) self->m_changeAlerts->notificationClicked();
  };
  m_changeNotifier->onOpenNote = [self](const std::string& identifier) {
    if (!self) return;
    self->showPanel();
    if (identifier.starts_with("tovik-remind-")) self->showMemory();
    if (identifier == "today" && self->m_agenda) self->m_agenda->setShowsToday(true);
  };
  step("phase 9: Changes window and change notifications");
}

void AppController::registerHotKey() {
  if (!m_hotKeys || !m_session) return;
  const AppSettings& settings = m_session->settings();
  const HotKeyPreset preset = HotKeyPreset::fromStored(settings.hotKeyPreset);
  TalkKey* talk = m_talkKey.get();
  // Under Wayland a grab through Xwayland fires only while an X window has the focus: kept for
  // then, but the key counts as unavailable.
  const bool wayland = DesktopShortcut::waylandSession();
  m_session->setKeysNeedDesktop(wayland && !m_portalKey);
  const bool grabbed = m_hotKeys->registerKey(GlobalHotKeys::Slot::panel, preset.keyCode(), preset.carbonModifiers(),
                                              [talk] { talk->keyDown(); }, [talk] { talk->keyUp(); });
  // Under Wayland the key works everywhere only through the desktop: the portal or GNOME's shortcut.
  const bool ok = wayland ? (m_portalKey || m_desktopShortcut == DesktopShortcutState::present) : grabbed;
  if (wayland) bindPortalKey(settings.hotKeyPreset);
  m_session->setHotKeyUnavailable(!ok);
  const CaptureKeyPreset capture = CaptureKeyPreset::fromStored(settings.captureKeyPreset);
  if (capture.value == CaptureKeyPreset::Case::off) {
    m_hotKeys->unregister(GlobalHotKeys::Slot::capture);
    m_session->setCaptureKeyUnavailable(false);
  } else {
    QPointer<AppController> self(this);
    const bool taken = m_hotKeys->registerKey(GlobalHotKeys::Slot::capture, capture.keyCode(),
                                              capture.carbonModifiers(), [self] { if (self) self->toggleCapture(); });
    m_session->setCaptureKeyUnavailable(!taken || wayland);
  }
  if (wayland) {
    log().info("A Wayland session: keys reach Tovik only while one of its windows has the focus");
  } else if (!ok) {
    log().warn("The panel key {} could not be registered", PanelKeyWords::title(preset.rawValue()));
  }
}

void AppController::bindPortalKey(const std::string& stored) {
  if (m_portalFailed) {
    // The portal gave no key: GNOME's shortcut stands in, and follows the key.
    moveDesktopShortcut(stored);
    return;
  }
  QPointer<AppController> self(this);
  if (!m_portal) {
    m_portal = new ShortcutPortal(QDBusConnection::sessionBus(), this);
    connect(m_portal, &ShortcutPortal::activated, this, [self] {
      if (self) self->togglePanel();
    });
    connect(m_portal, &ShortcutPortal::triggerChanged, this, [self](const std::string& trigger) {
      if (!self) return;
      log().info("The desktop's shortcuts portal now gives the panel key {}", trigger);
      self->m_portalTrigger = trigger;
      self->tellBoundKey();
    });
  }
  m_portal->bind(ShortcutPortal::trigger(stored), [self, stored](const ShortcutPortal::Bound& bound) {
    if (!self) return;
    using Kind = ShortcutPortal::Bound::Kind;
    const bool was = self->m_portalKey;
    self->m_portalKey = bound.kind == Kind::bound;
    // The key the desktop bound, which may not be the one asked for.
    self->m_portalTrigger = self->m_portalKey ? bound.trigger : std::string();
    self->tellBoundKey();
    if (self->m_portalKey) {
      log().info("The desktop's shortcuts portal gives the panel key {}",
                 bound.trigger.empty() ? std::string(PanelKeyWords::title(stored)) : bound.trigger);
      self->m_desktopShortcut = DesktopShortcutState::unavailable;
      self->m_session->setKeysNeedDesktop(false);
      self->m_session->setHotKeyUnavailable(false);
      if (self->panelVisible()) self->showNoTrayNotice();
      return;
    }
    if (bound.kind == Kind::absent) {
      log().info("The desktop has no shortcuts portal");
    } else {
      log().warn("The desktop's shortcuts portal gave no panel key: {}", bound.why);
    }
    self->m_portalFailed = true;
    if (self->m_portal) self->m_portal->deleteLater();
    self->m_portal = nullptr;
    if (was) {
      self->m_session->setKeysNeedDesktop(true);
      self->m_session->setHotKeyUnavailable(true);
    }
    self->checkDesktopShortcut();
  });
}

void AppController::moveDesktopShortcut(const std::string& stored) {
  // Said for the key picked before; this one is yet to be tried.
  m_session->setPanelKeyProblem(std::nullopt);
  if (m_desktopShortcut != DesktopShortcutState::present || m_desktopKey == PanelKeyWords::title(stored)) return;
  const std::string command = DesktopShortcut::command(QCoreApplication::applicationFilePath().toStdString());
  const std::string binding = DesktopShortcut::binding(stored);
  const std::string key(PanelKeyWords::title(stored));
  QPointer<AppController> self(this);
  runInBackground([self, command, binding, key] {
    // Only the shortcut that runs this program is changed: the user's own are left alone.
    auto moved = DesktopShortcut::add(command, {binding}, DesktopShortcut::gsettings());
    appPost([self, moved = std::move(moved), key, binding] {
      if (!self) return;
      if (!moved) {
        log().warn("Tovik's shortcut in GNOME's keyboard settings could not be changed: {}", moved.error());
        // Named as the settings name it, not in GNOME's spelling.
        std::string reason = moved.error();
        if (reason.starts_with(binding)) reason = key + reason.substr(binding.size());
        // Unless another key was picked meanwhile.
        if (PanelKeyWords::title(self->m_session->settings().hotKeyPreset) == key) {
          self->m_session->setPanelKeyProblem(PanelKeyWords::shortcutNotMoved(reason, self->m_desktopKey));
        }
        return;
      }
      log().info("Tovik's shortcut in GNOME's keyboard settings is now {}", key);
      self->m_desktopKey = key;
      self->tellBoundKey();
    });
  });
}

void AppController::checkDesktopShortcut() {
  if (!DesktopShortcut::waylandSession() || !DesktopShortcut::gnomeDesktop()) {
    m_desktopShortcut = DesktopShortcutState::unavailable;
    return;
  }
  QPointer<AppController> self(this);
  const std::string command = DesktopShortcut::command(QCoreApplication::applicationFilePath().toStdString());
  const std::vector<std::string> offers = offerBindings();
  runInBackground([self, command, offers] {
    auto found = DesktopShortcut::find(command, DesktopShortcut::gsettings());
    // What to offer is known before the offer is made: a key held by another shortcut is not offered.
    std::string offer;
    if (found && !*found) offer = DesktopShortcut::freeBinding(command, offers, DesktopShortcut::gsettings()).value_or("");
    appPost([self, found = std::move(found), offer] {
      if (!self) return;
      self->m_offerKey.clear();
      for (const PanelKeyWords::Choice& choice : PanelKeyWords::choices()) {
        if (!offer.empty() && DesktopShortcut::binding(choice.id) == offer) self->m_offerKey = choice.id;
      }
      if (!found) {
        log().warn("GNOME's keyboard settings could not be read: {}", found.error());
        self->m_desktopShortcut = DesktopShortcutState::unavailable;
      } else if (!*found) {
        self->m_desktopShortcut = DesktopShortcutState::none;
      } else if ((*found)->empty()) {
        // Turned off by the user in Settings › Keyboard: it stays off, and nothing is offered.
        log().info("Tovik's shortcut in GNOME's keyboard settings is turned off");
        self->m_desktopShortcut = DesktopShortcutState::off;
      } else {
        self->m_desktopShortcut = DesktopShortcutState::present;
        self->m_session->setHotKeyUnavailable(false);
        // The key as it stands in GNOME's settings, where the user may have changed it: that
        // choice stands, named in the settings' words.
        self->m_desktopKey = DesktopShortcut::words(**found);
        log().info("GNOME's keyboard settings hold Tovik's shortcut {}", self->m_desktopKey);
      }
      self->tellBoundKey();
      if (self->panelVisible()) {
        self->showTakenKeyNotice();
        self->showNoTrayNotice();
      }
    });
  });
}

void AppController::tellBoundKey() {
  // The session holds it, for the notices and the settings alike.
  std::string key;
  if (m_portalKey) {
    key = m_portalTrigger;
  } else if (m_desktopShortcut == DesktopShortcutState::present) {
    key = m_desktopKey;
  }
  m_session->setBoundPanelKey(std::move(key));
}

std::optional<PanelKeyWords::PanelDoor> AppController::panelDoor() const {
  using Kind = PanelKeyWords::PanelDoor::Kind;
  const std::string stored = m_session->settings().hotKeyPreset;
  const std::string key(PanelKeyWords::title(stored));
  const std::string& bound = m_session->boundPanelKey();
  if (!m_session->keysNeedDesktop()) {
    // Through the shortcuts portal the key is the one the desktop bound, as it describes it.
    if (m_portalKey && !bound.empty()) return PanelKeyWords::PanelDoor{Kind::key, bound};
    return PanelKeyWords::PanelDoor{m_session->hotKeyUnavailable() ? Kind::taken : Kind::key, key};
  }
  switch (m_desktopShortcut) {
    case DesktopShortcutState::unknown: return std::nullopt;
    case DesktopShortcutState::present: return PanelKeyWords::PanelDoor{Kind::desktopShortcut, bound};
    case DesktopShortcutState::unavailable: return PanelKeyWords::PanelDoor{Kind::noKeys, key};
    case DesktopShortcutState::off: return PanelKeyWords::PanelDoor{Kind::shortcutOff, {}};
    case DesktopShortcutState::none:
      // GNOME keeps Alt+Space for its window menu.
      if (!m_offerKey.empty()) return PanelKeyWords::PanelDoor{Kind::offerShortcut, std::string(PanelKeyWords::title(m_offerKey))};
      return PanelKeyWords::PanelDoor{
          Kind::offerShortcut, std::string(PanelKeyWords::title(stored == "option-space" ? "control-option-space" : stored))};
  }
  return std::nullopt;
}

std::vector<std::string> AppController::offerBindings() const {
  // The chosen key first (GNOME keeps Alt+Space for its window menu), then the other presets.
  const std::string stored = m_session->settings().hotKeyPreset;
  std::vector<std::string> bindings{DesktopShortcut::binding(stored == "option-space" ? "control-option-space" : stored)};
  for (const PanelKeyWords::Choice& choice : PanelKeyWords::choices()) {
    const std::string binding = DesktopShortcut::binding(choice.id);
    if (std::ranges::find(bindings, binding) == bindings.end()) bindings.push_back(binding);
  }
  return bindings;
}

QDialog* AppController::panelNotice(const QString& title, const std::string& text, QLabel** words,
                                    QHBoxLayout** buttons) {
  auto* sheet = new Sheet(m_panel, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  sheet->setWindowTitle(title);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  auto* column = new QVBoxLayout(sheet);
  *words = new QLabel(QString::fromStdString(text), sheet);
  (*words)->setTextFormat(Qt::PlainText);
  (*words)->setWordWrap(true);
  column->addWidget(*words);
  *buttons = new QHBoxLayout;
  column->addLayout(*buttons);
  // The panel window holds no skin of its own: its chat view does.
  Skinned::apply(sheet, Skinned::of(m_chatView ? m_chatView.data() : m_panel->content()));
  return sheet;
}

void AppController::openNotice(QDialog* sheet, QLabel* words, QPushButton* focused) {
  HeardQuestion::keep(*sheet, *words, *focused);
  // Answered, it hands the keyboard back to the panel: a window manager that never gave the
  // panel the keyboard (GNOME, for a panel shown at launch) would leave it nowhere.
  connect(sheet, &QDialog::finished, this, [this, sheet] {
    if (QCoreApplication::closingDown() || !m_panel || !m_panel->isVisible()) return;
    if (QGuiApplication::focusWindow() != sheet->windowHandle()) return;
    m_panel->raise();
    m_panel->activateWindow();
  });
  sheet->open();
  // It waits for an answer: the keyboard goes to it, even from a panel shown without it.
  sheet->raise();
  sheet->activateWindow();
}

void AppController::addDesktopShortcut(QPointer<QDialog> sheet, QPointer<QLabel> words, QPointer<QWidget> buttons) {
  const auto door = panelDoor();
  if (!door || door->kind != PanelKeyWords::PanelDoor::Kind::offerShortcut) return;
  std::string stored = "control-option-space";
  for (const PanelKeyWords::Choice& choice : PanelKeyWords::choices()) {
    if (choice.title == door->key) stored = choice.id;
  }
  if (buttons) buttons->setEnabled(false);
  const std::string command = DesktopShortcut::command(QCoreApplication::applicationFilePath().toStdString());
  // The offered key first; when GNOME gives it to something else, the next free one.
  std::vector<std::string> bindings{DesktopShortcut::binding(stored)};
  for (std::string& binding : offerBindings()) {
    if (std::ranges::find(bindings, binding) == bindings.end()) bindings.push_back(std::move(binding));
  }
  QPointer<AppController> self(this);
  runInBackground([self, sheet, words, buttons, command, bindings] {
    auto added = DesktopShortcut::add(command, bindings, DesktopShortcut::gsettings());
    appPost([self, sheet, words, buttons, added = std::move(added), command] {
      if (!self) return;
      std::string said;
      std::string stored;
      std::string key;
      for (const PanelKeyWords::Choice& choice : PanelKeyWords::choices()) {
        if (added && DesktopShortcut::binding(choice.id) == *added) {
          stored = choice.id;
          key = choice.title;
        }
      }
      if (added) {
        log().info("Added Tovik's shortcut {} to GNOME's keyboard settings", key);
        self->m_desktopShortcut = DesktopShortcutState::present;
        self->m_session->setHotKeyUnavailable(false);
        self->m_desktopKey = key;
        self->tellBoundKey();
        if (!stored.empty()) {
          self->m_session->updateSettings([&stored](AppSettings& settings) { settings.hotKeyPreset = stored; });
        }
        said = PanelKeyWords::shortcutAdded(key);
      } else {
        log().warn("Tovik's shortcut could not be added to GNOME's keyboard settings: {}", added.error());
        said = PanelKeyWords::shortcutFailed(added.error(), command);
      }
      if (words) words->setText(QString::fromStdString(said));
      if (!sheet) return;
      // What was set up is said in place of the offer; one button closes it.
      if (buttons) buttons->hide();
      auto* ok = new QPushButton("OK", sheet);
      connect(ok, &QPushButton::clicked, sheet, &QDialog::close);
      sheet->layout()->addWidget(ok);
      sheet->layout()->setAlignment(ok, Qt::AlignRight);
      ok->show();
      // The new words are heard once, with OK taking the keyboard.
      if (words) HeardQuestion::keep(*sheet, *words, *ok);
    });
  });
}

void AppController::showTakenKeyNotice() {
  // Once a run, and not while the journey says it on its own pages. Without a tray the no-tray
  // notice says it.
  if (m_takenKeyTold || m_trayHost == TrayHost::asking || !m_panel || !m_hotKeys || !m_session->hotKeyUnavailable() ||
      !m_session->settings().setupDone || trayMissing()) {
    return;
  }
  const auto door = panelDoor();
  if (!door) return;  // GNOME's settings are being read
  using Kind = PanelKeyWords::PanelDoor::Kind;
  if (door->kind == Kind::desktopShortcut || door->kind == Kind::noKeys || door->kind == Kind::shortcutOff) return;
  m_takenKeyTold = true;
  QLabel* words = nullptr;
  QHBoxLayout* keys = nullptr;
  QPointer<AppController> self(this);
  if (door->kind == Kind::offerShortcut) {
    QDialog* sheet = panelNotice("Panel key", PanelKeyWords::shortcutOffer(door->key), &words, &keys);
    auto* row = new QWidget(sheet);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    auto* add = new QPushButton("Add Shortcut", row);
    add->setDefault(true);
    auto* later = new QPushButton("Not Now", row);
    rowLayout->addStretch();
    rowLayout->addWidget(later);
    rowLayout->addWidget(add);
    keys->addWidget(row);
    connect(later, &QPushButton::clicked, sheet, &QDialog::close);
    connect(add, &QPushButton::clicked, sheet, [self, sheet, words, row] {
      if (self) self->addDesktopShortcut(sheet, words, row);
    });
    openNotice(sheet, words, add);
    return;
  }
  const std::string stored = m_session->settings().hotKeyPreset;
  QDialog* sheet = panelNotice("Panel key", PanelKeyWords::takenNotice(stored), &words, &keys);
  QPushButton* first = nullptr;
  for (const PanelKeyWords::Choice& choice : PanelKeyWords::choices()) {
    if (choice.title == PanelKeyWords::title(stored)) continue;
    auto* button = new QPushButton(QString::fromUtf8(choice.title.data(), static_cast<int>(choice.title.size())), sheet);
    connect(button, &QPushButton::clicked, sheet, [self, sheet, id = std::string(choice.id)] {
      if (self && self->m_session) {
        self->m_session->updateSettings([&id](AppSettings& settings) { settings.hotKeyPreset = id; });
      }
      sheet->close();
    });
    keys->addWidget(button);
    if (!first) first = button;
  }
  auto* later = new QPushButton("Not Now", sheet);
  connect(later, &QPushButton::clicked, sheet, &QDialog::close);
  sheet->layout()->addWidget(later);
  sheet->layout()->setAlignment(later, Qt::AlignRight);
  openNotice(sheet, words, first ? first : later);
}

void AppController::keepPreference(const char* key, JSONValue value) {
  // A refusal is heard at the preferences' door (watchPreferences).
  const bool orb = std::string_view(key) == OrbWindow::kOriginKey;
  if (auto kept = m_preferences->set(key, std::move(value)); !kept) {
    log().warn("A preference could not be written: {}", kept.error().message);
    // Held with the settings, and named apart at Quit.
    if (orb) m_orbPlaceHeld = true;
  } else if (orb) {
    m_orbPlaceHeld = false;
  }
}

void AppController::watchPreferences() {
  // Whoever wrote them (the carry-over's mark, the repaired record, a flag), the values stay held
  // by the preferences: the refusal is told, and they are written again with the settings.
  m_preferences->whenRefused([self = QPointer<AppController>(this)](const PreferencesError& error) {
    appPost([self, reason = error.message + ": " + error.code.message()] {
      if (!self) return;
      if (self->m_session) {
        self->m_session->preferencesRefused(reason);
      } else {
        self->m_preferenceUnwritten = reason;
      }
    });
  });
}

void AppController::showNoTrayNotice() {
  // Told once, ever: the tray is missing at every start. Asked again once the tray host answers.
  if (m_trayHost == TrayHost::asking || !m_panel || !trayMissing() || !m_session->settings().setupDone) return;
  if (m_preferences->value(kNoTrayTold).value_or(false) == JSONValue(true)) return;
  const auto door = panelDoor();
  if (!door) return;  // GNOME's settings are being read
  keepPreference(kNoTrayTold, JSONValue(true));
  m_takenKeyTold = true;  // said here
  QLabel* words = nullptr;
  QHBoxLayout* buttons = nullptr;
  QDialog* sheet = panelNotice("No tray", PanelKeyWords::noTrayNotice(*door), &words, &buttons);
  QPointer<AppController> self(this);
  buttons->addStretch();
  QPushButton* focused = nullptr;
  if (door->kind == PanelKeyWords::PanelDoor::Kind::offerShortcut) {
    auto* row = new QWidget(sheet);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    auto* later = new QPushButton("Not Now", row);
    auto* add = new QPushButton("Add Shortcut", row);
    rowLayout->addWidget(later);
    rowLayout->addWidget(add);
    buttons->addWidget(row);
    connect(later, &QPushButton::clicked, sheet, &QDialog::close);
    connect(add, &QPushButton::clicked, sheet, [self, sheet, words, row] {
      if (self) self->addDesktopShortcut(sheet, words, row);
    });
    focused = add;
  } else {
    auto* ok = new QPushButton("OK", sheet);
    connect(ok, &QPushButton::clicked, sheet, &QDialog::close);
    buttons->addWidget(ok);
    focused = ok;
  }
  openNotice(sheet, words, focused);
}

void AppController::showSettingsLostNotice(const std::string& keptAt, QWidget* over) {
  QLabel* words = nullptr;
  QHBoxLayout* buttons = nullptr;
  QDialog* sheet = panelNotice("Settings", Notices::settingsKeptAside(keptAt).text, &words, &buttons);
  if (over) sheet->setParent(over, sheet->windowFlags());
  buttons->addStretch();
  auto* ok = new QPushButton("OK", sheet);
  connect(ok, &QPushButton::clicked, sheet, &QDialog::close);
  // Escape dismisses it as OK does; a close at quit does not count as seen.
  connect(new QShortcut(QKeySequence(Qt::Key_Escape), sheet), &QShortcut::activated, ok, &QPushButton::click);
  // Told only once seen: until then each start tells again.
  connect(ok, &QPushButton::clicked, this, [this] {
    if (auto preferences = m_preferences) runInBackground([preferences] { preferences->noticeSeen(); });
  });
  buttons->addWidget(ok);
  openNotice(sheet, words, ok);
}

void AppController::phaseReady() {
  // Whether setup is needed, and what the panel shows, depend on the key.
  if (!m_session->settleFirstKeyRead(kFirstKeyWait)) step("phase 10: the back end's key is still being read");
  refreshTitle();
  // The settings went with a damaged preferences file, or a damaged record in it; kept chats
  // show this is no first run.
  const auto lost = m_settingsStore ? m_settingsStore->keptAside() : std::nullopt;
  if (lost && !m_session->settings().setupDone && chatsKeptOnDisk()) {
    m_session->updateSettings([](AppSettings& settings) { settings.setupDone = true; });
    step("phase 10: settings file unreadable, chats kept: no first run");
  }
  if (!m_session->settings().setupDone && !m_session->needsSetup()) {
    m_session->updateSettings([](AppSettings& settings) { settings.setupDone = true; });
    step("phase 10: a usable back end marks setup done");
  }
  if (m_session->settings().setupDone) {
    m_changeNotifier->requestPermission();
    showPanel();
    // Without a back end the panel shows no chat, so the chat's notice would go unseen.
    if (lost && m_session->needsSetup()) showSettingsLostNotice(lost->string());
    step("phase 10: ready, panel shown");
  } else {
    showSetup(SetupMode::firstRun(), false);
    // No chat kept yet: the journey opens, and the copy of what it replaces is told over it.
    if (lost) showSettingsLostNotice(lost->string(), setupWindow());
    step("phase 10: first run");
  }
}

}  // namespace tovik
