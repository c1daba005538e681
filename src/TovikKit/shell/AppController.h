#pragma once
// AppController: owns every long-lived collaborator of a run and builds them once, in ten
// launch phases (the former product, carry-over, updates, account and data home, stores and
// tool providers, session, account watching and timers, wiring and voice, panel and tray,
// ready or first run). It keeps them until the process ends; stopping saves nothing, since
// every change is written when it is made.
//
// Main thread only. Every callback it hands out holds it weakly (a QPointer) and does nothing
// once it is gone. Work that blocks (the account's requests, connection starts) runs on
// threads of its own and reports back through queued calls.
//
// LaunchEnvironment carries the outside pieces a test replaces: the account service and its
// web sender, the key stores, the model transport and whether the desktop parts are made.

#include <chrono>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QObject>
#include <QPointer>

#include "Accounts/Account.h"
#include "Accounts/AccountService.h"
#include "BuiltinTools/BuiltinToolProvider.h"
#include "BuiltinTools/EditJournal.h"
#include "Storage/DefaultKeyring.h"
#include "Storage/Preferences.h"
#include "Storage/SecretStore.h"
#include "Storage/SettingsStore.h"
#include "TovikKit/session/BrainFactory.h"
#include "TovikKit/session/Session.h"
#include "TovikKit/looks/OrbWindow.h"
#include "TovikKit/planner/AgendaWatcher.h"
#include "TovikKit/shell/AppMemory.h"
#include "TovikKit/shell/BackgroundWork.h"
#include "TovikKit/shell/KeyringGate.h"
#include "TovikKit/shell/MigrationKeys.h"
#include "TovikKit/shell/ResetKeys.h"
#include "TovikKit/shell/OrbNotices.h"
#include "TovikKit/shell/QuitQuestion.h"
#include "TovikKit/shell/ShellSeams.h"
#include "TovikKit/shell/StatusMenu.h"
#include "TovikKit/setup/PanelKeyWords.h"
#include "VoiceCore/VoiceController.h"

class QSystemTrayIcon;
class QDBusServiceWatcher;
class QMenu;
class QTimer;
class QWidget;
class QDialog;
class QMessageBox;
class QLabel;
class QHBoxLayout;
class QPushButton;

namespace tovik {

namespace platform {
class SystemZone;
}
class ChatPanelWindow;
class QuitKey;
class GlobalHotKeys;
class TalkKey;
class ShortcutPortal;
class OwnerCheck;
class HostWindow;
class Connections;
class ChangesWindow;
class ChangeNotifier;
class ChangeAlerts;
class OrbWindow;
class CaptureHost;
class ReminderKeeper;
class ScheduledReminders;
class RemindersAhead;
class AppVoice;
class ChatVoiceAdapter;
namespace terminal {
class Terminals;
}

struct LaunchEnvironment {
  // None: the build has no account service (TOVIK_ACCOUNT_URL/KEY or the account file).
  std::optional<AccountService> accountService;
  std::shared_ptr<AccountSending> accountWeb;
  // The key store of a service ("com.tovik.app") and the names it holds; unset: the desktop's
  // Secret Service.
  std::function<std::shared_ptr<SecretStore>(const std::string& service)> keyStore;
  std::function<std::vector<std::string>(const std::string& service)> keyNames;
  // Whether the former product (Crestwarden) runs; unset: looked up among the processes.
  std::function<bool()> formerProductRunning;
  // Seconds on a monotonic clock, for the panel's idle time; unset: the steady clock.
  std::function<double()> uptime;
  // The model clients' transport and addresses.
  BrainFactory::Options brains;
  // Make the tray icon, global keys, notifications and owner check (off in model tests).
  bool desktop = true;
  ShellViews views;
  // Called before the process ends for a relaunch (main closes the instance socket there).
  std::function<void()> beforeRelaunch;
  // The program's arguments for a relaunch.
  std::vector<std::string> relaunchArguments;
  // How long a reset waits for the account service to sign out or delete the account.
  std::chrono::milliseconds resetAccountLimit = std::chrono::seconds(20);
};

class AppController final : public QObject {
  Q_OBJECT

 public:
  explicit AppController(LaunchEnvironment environment, QObject* parent = nullptr);
  ~AppController() override;

  // The launch order. False when it ended early (the former product runs).
  bool launch();
  // The steps launch took, in order ("phase 4: data home Users/nobody", ...), for the log and tests.
  const std::vector<std::string>& steps() const { return m_steps; }

  // ---- Collaborators (set by launch) ----
  Session* session() const { return m_session.get(); }
  ChatPanelWindow* panel() const;
  VoiceController* voice() const { return m_voice.get(); }
  const std::shared_ptr<Preferences>& preferences() const { return m_preferences; }
  const std::shared_ptr<Account>& account() const { return m_account; }
  const std::shared_ptr<EditJournal>& journal() const { return m_journal; }
  Connections* connections() const { return m_connections.get(); }
  AppMemory* memory() const { return m_memory.get(); }
  AgendaWatcher* agenda() const { return m_agenda.get(); }
  ReminderKeeper* reminders() const { return m_reminders.get(); }
  terminal::Terminals* terminals() const { return m_terminals.get(); }
  QSystemTrayIcon* statusItem() const { return m_statusItem; }

  // ---- Panel ----
  void showPanel();
  void togglePanel();
  bool panelVisible() const;

  // ---- Windows of the shell ----
  void showSettings();
  void showSetup(const SetupMode& mode, bool recovered);
  // The reset sheet over a window (the settings window's "Reset Tovik…").
  void showReset(QWidget* over);
  // The setup journey as a sheet over a window, for a new assistant or an edit.
  void showJourneySheet(const SetupMode& mode, QWidget* over, std::function<void()> finish);
  void showMemory();
  void showReview();
  void undoLastChange();
  void toggleCapture();
  // Files or pictures dropped on the orb whose square is `orb`: the capture panel beside it,
  // gated as the capture key is.
  void dropOnOrb(const Rect& orb, std::vector<std::filesystem::path> files, std::vector<DroppedPicture> pictures);
  CaptureHost* capture() const { return m_capture; }
  OrbWindow* orbWindow() const { return m_orbWindow; }
  QWidget* settingsWindow() const;
  QWidget* setupWindow() const;
  QWidget* memoryWindow() const;
  QWidget* reviewWindow() const;

  // ---- Tray ----
  std::vector<StatusMenuEntry> statusMenuEntries() const;
  void perform(const StatusMenuEntry& entry);
  // The user's Quit: asks first while a chat or a setting the disk refused would be lost,
  // saying what is held as it changes; quits once nothing is.
  void quitAsked();
  void useAssistant(const std::string& id);
  void refreshTitle();
  // The tray image's art for the active assistant.
  std::string statusArt() const;

  // ---- Outside requests ----
  // Links and reopening handed over by a second start, or by the desktop.
  void openLinks(const std::vector<std::string>& arguments);
  void reopen();
  // Before quitting: closes the terminals and stops the voice helper.
  void terminate();
  // Erases everything kept for the running user and relaunches. The account is signed out or
  // deleted off the main thread within kResetAccountLimit, and the files and keys are erased on
  // a worker that quitting stops; `progress` tells each step. `done`
  // gets a message when the account could not be deleted (nothing erased) or when something
  // could not be erased (then the sheet's closing starts the program again).
  void reset(bool deleteAccount, bool memoryElsewhere, std::function<void(std::optional<std::string>)> done,
             std::function<void(std::string)> progress = {});
  // Starts the program again and ends this process. Never returns.
  [[noreturn]] void startAgain();

  // ---- Idle tick ----
  void idleTick();
  // The day planner's alert and morning brief.
  void meetingIsNear(const Agenda::Alert& alert);
  void sumUpTheDay(const std::string& brief);
  const OrbNotices::OrbState& orb() const { return m_orb; }

 signals:
  // After a sign-in link was handed to the account (for tests and the log).
  void linkHandled(const QString& verdict);

 private:
  void step(std::string text);
  bool phaseFormerProduct();
  void phaseCarryOver();
  // Starts the removal of the keys a factory reset left, when its mark is there.
  void finishResetKeys();
  void phaseAccountAndDataHome();
  void phaseStores();
  void phaseSession();
  // Tells in the chat in front of each kept file whose damaged bytes were kept aside and whose
  // notice is due, once in this run, wherever the file was met (launch, memory, planner).
  void tellKeptAside();
  void phaseWatchAndTimers();
  void phaseWiring();
  void phaseDesktop();
  void phaseReady();
  // What quitting now would lose.
  QuitQuestion::Held heldAtQuit() const;

  std::shared_ptr<SecretStore> keyStore(const std::string& service);
  std::vector<std::string> keyNames(const std::string& service);
  void buildConnections();
  // Asks the desktop for the locked (or missing) keyring off the main thread; opens what
  // needs it once it is unlocked, or says why not with a way to try again.
  void askForKeyring();
  // `noService`: no Secret Service runs at all, so there is nothing to unlock.
  void keyringAnswered(DefaultKeyring::Unlocking::Answer answer, const std::string& detail, bool noService = false);
  void buildVoice();
  // The Changes window and the change notifications (phase 9, after the tray icon).
  void buildChangeAlerts();
  void buildPlanner();
  void watchMeetings();
  void watchReminders();
  void showToday();
  // A ticket of the Today view: in the app's sheet where a service can show it, else its page.
  void openTicket(const std::string& key);
  void watchYourMemory();
  void showYourMemory();
  void finishYourMemory(bool recovered);
  void refreshVoiceFacts();
  // The panel's Space and the global key: pressed as the panel's talk control is.
  void talkPressed();
  void updateOrb();
  void registerHotKey();
  // On the panel, once a run: the panel key could not be registered, with the other keys.
  void showTakenKeyNotice();
  void watchAccount();
  void accountChanged();
  void updateStatusIcon();
  void drawStatusFaceAhead();
  void showStatusMenu();
  void makeStatusMenu();
  // The tray's entries in `menu`, anew (the tray's menu and the panel's own).
  void fillStatusMenu(QMenu* menu);
  // Whether the desktop has no tray to show the status item in.
  bool trayMissing() const;
  // Qt asks a StatusNotifier watcher synchronously, with D-Bus's 25 s limit, when the status
  // item is made: the watcher is asked here first, briefly and without waiting, and the item
  // made once it answered. A silent one means no tray until another takes its name.
  void askTrayHost();
  void watchTrayHost();
  void makeStatusItem();
  // The notices and the panel's Menu, once it is known whether there is a tray.
  void trayKnown();
  // Where no key reaches the program (a Wayland session) on GNOME: looks off the main thread
  // for our shortcut among GNOME's custom ones, then tells the notices.
  void checkDesktopShortcut();
  // How the panel is reached now, for the notices; none while GNOME's settings are being read.
  std::optional<PanelKeyWords::PanelDoor> panelDoor() const;
  // Hands the session the key the desktop holds for the panel, from the portal or GNOME's shortcut.
  void tellBoundKey();
  // GNOME bindings to offer for its shortcut, the best first.
  std::vector<std::string> offerBindings() const;
  // With the user's consent: our shortcut added to GNOME's settings off the main thread, and
  // the notice's words changed to say what was set up, or why not.
  // Binds the panel key through the desktop's shortcuts portal; where it has none, or gives no
  // key, GNOME's custom shortcut is looked for instead.
  void bindPortalKey(const std::string& stored);
  // Gives GNOME's shortcut the program made the key `stored`.
  void moveDesktopShortcut(const std::string& stored);
  void addDesktopShortcut(QPointer<QDialog> sheet, QPointer<QLabel> words, QPointer<QWidget> buttons);
  // A notice sheet over the panel: its words, and the row for its buttons.
  QDialog* panelNotice(const QString& title, const std::string& text, QLabel** words, QHBoxLayout** buttons);
  // Opens a notice sheet as an alert: its words heard with `focused`, which has the keyboard.
  void openNotice(QDialog* sheet, QLabel* words, QPushButton* focused);
  // On the panel, once a run: without a tray, how to reach the program.
  void showNoTrayNotice();
  // Says that the settings file could not be read and where its copy is: over the panel, or
  // over `over` (the first run's journey).
  void showSettingsLostNotice(const std::string& keptAt, QWidget* over = nullptr);
  // Hears every preferences write the disk refuses: written again with the settings (told in
  // the panel, held and tried again), once the session is there.
  void watchPreferences();
  // Stores a preference.
  void keepPreference(const char* key, JSONValue value);
  // The windows shown over the panel (sheets, notices, menus).
  std::vector<QWidget*> panelSheets() const;
  // Sheets hide with the panel and come back with it.
  void panelVisibilityChanged();
  bool accountGate();
  void runInBackground(std::function<void()> work);
  // Hands work to the background worker while this controller lives; windows take it.
  std::function<void(std::function<void(std::stop_token)>)> offMain();
  SettingsViewParts settingsParts();
  HostWindow* makeHost(const QString& title, QWidget* content, const QString& placeholder, QSize size);

  LaunchEnvironment m_env;
  // The idle time's clock: the environment's, else the steady clock.
  double idleClock() const;
  std::vector<std::string> m_steps;

  std::shared_ptr<Preferences> m_preferences;
  // A preference the disk refused before the session was made.
  // A preferences write the disk refused before the session was there to tell it.
  std::optional<std::string> m_preferenceUnwritten;
  // The orb's place was refused by the disk; it goes with the settings' held write.
  bool m_orbPlaceHeld = false;
  std::shared_ptr<Account> m_account;
  std::shared_ptr<SettingsStore> m_settingsStore;
  std::shared_ptr<EditJournal> m_journal;
  std::shared_ptr<BuiltinToolProvider> m_tools;
  std::shared_ptr<SecretStore> m_secrets;
  // Made before the session, whose tool providers hold its hub; outlives it.
  std::unique_ptr<Connections> m_connections;
  std::shared_ptr<ConversationStore> m_conversations;
  std::shared_ptr<ChatPlace> m_chatPlace;
  // Outlives the session, whose turns hold its tools and hooks.
  std::unique_ptr<AppMemory> m_memory;
  std::unique_ptr<Session> m_session;
  std::shared_ptr<VoiceController> m_voice;
  // The voice engines (desktop runs only); the controller's hooks read them.
  std::unique_ptr<AppVoice> m_appVoice;
  // The chat panel's view of the voice controller; a child of this controller.
  ChatVoiceAdapter* m_chatVoice = nullptr;

  // The orb (desktop only) and the quick capture panel, made once.
  QPointer<OrbWindow> m_orbWindow;
  CaptureHost* m_capture = nullptr;
  // The user's terminal tabs in the panel; closed on quit, relaunch and reset.
  std::unique_ptr<terminal::Terminals> m_terminals;
  QPointer<ChatPanelWindow> m_panel;
  std::unique_ptr<QuitKey> m_quitKey;
  // The chat view inside the panel: it holds the skin in force (the panel window holds none).
  QPointer<QWidget> m_chatView;
  QSystemTrayIcon* m_statusItem = nullptr;
  enum class TrayHost { asking, silent, known };
  TrayHost m_trayHost = TrayHost::asking;
  QDBusServiceWatcher* m_trayHostWatch = nullptr;
  // Qt's own check of a StatusNotifier tray asks the watcher and waits for it on the main
  // thread: once a watcher has answered, its answer is kept (m_trayShown) and asked again, off
  // the main thread, when the watcher's owner changes.
  bool m_trayByWatcher = false;
  bool m_trayShown = true;
  // Set by the chat view: its Menu follows whether there is a tray.
  std::function<void()> m_trayChanged;
  QMenu* m_statusMenu = nullptr;
  // The Quit question while it is open: a second Quit brings it forward.
  QPointer<QMessageBox> m_quitQuestion;
  std::unique_ptr<GlobalHotKeys> m_hotKeys;
  std::unique_ptr<TalkKey> m_talkKey;
  OwnerCheck* m_ownerCheck = nullptr;
  QTimer* m_journalTimer = nullptr;

  QPointer<HostWindow> m_settingsWindow;
  QPointer<HostWindow> m_setupWindow;
  QPointer<HostWindow> m_memoryWindow;
  // The Changes window and the change notification, made once with the panel.
  QPointer<ChangesWindow> m_changesWindow;
  std::unique_ptr<ChangeNotifier> m_changeNotifier;
  std::unique_ptr<ChangeAlerts> m_changeAlerts;
  bool m_setupIsFirstRun = false;

  OrbNotices::OrbState m_orb;
  // What the orb was last shown from: the idle tick redraws its facts only when one changed.
  struct OrbStamp {
    OrbNotices::OrbAttention attention;
    VoiceState voice = VoiceState::idle;
    bool running = false;
    bool dark = false;
    unsigned long long settings = 0;
    bool operator==(const OrbStamp&) const = default;
  };
  std::optional<OrbStamp> m_orbStamp;
  unsigned long long m_settingsSeen = 0;  // settings changes heard
  double m_idleLast = 0;
  std::string m_lastStatusArt;
  // The tray icon's face drawn on a worker from the session's phase on: the status item's step
  // shows it when the face and its ink are still the ones drawn.
  struct FaceAhead {
    std::string art;
    QColor ink;
    std::future<QImage> image;
  };
  std::optional<FaceAhead> m_faceAhead;
  static constexpr std::chrono::seconds kFaceAheadLimit{2};
  std::optional<std::string> m_signedInUser;
  bool m_wasSignedIn = false;

  // What the voice hooks read from their own threads; refreshed on the main thread.
  struct VoiceFacts;
  std::shared_ptr<VoiceFacts> m_voiceFacts;
  // While a screen reader runs it reads the replies, and the program's voice does not.
  class ScreenReaderWatch* m_screenReader = nullptr;

  BackgroundWork m_background;
  static constexpr size_t kLaunchWorkers = 7;
  // The system's zone, looked up first by a launch worker: the planner's first look waits at
  // most for the rest of that.
  std::shared_ptr<platform::SystemZone> m_zone;
  // Closed while the keyring is locked: the run's keyring calls then answer "locked" at once.
  KeyringGate m_keyring;
  // The former product's keys, carried on a worker from phase 2; the app's key stores wait for them.
  MigrationKeys m_carriedKeys;
  // Keys a factory reset left in the keyring, removed from phase 2 on before any is read.
  ResetKeys m_resetKeys;
  bool m_keyringAsked = false;
  bool m_takenKeyTold = false;
  // GNOME's custom shortcut for the panel where no key reaches the program: unknown until read,
  // none, there (`m_desktopKey` names its key), or unreadable (nothing can be added).
  // off: the shortcut is there with no key (turned off in GNOME's settings).
  enum class DesktopShortcutState { unknown, none, present, off, unavailable };
  DesktopShortcutState m_desktopShortcut = DesktopShortcutState::unknown;
  std::string m_desktopKey;
  // The preset offered for GNOME's shortcut: the first no other GNOME shortcut holds, when known.
  std::string m_offerKey;
  // The desktop's shortcuts portal, while it gives the panel key (Wayland); none otherwise.
  QPointer<ShortcutPortal> m_portal;
  bool m_portalKey = false;
  std::string m_portalTrigger;  // the key the portal bound, in the desktop's words; empty if untold
  bool m_portalFailed = false;  // it gave no key once: not asked again this run
  // Sheets hidden with the panel, shown again with it.
  std::vector<QPointer<QWidget>> m_hiddenSheets;
  QPointer<QMessageBox> m_keyringNotice;

  // The day planner, made with the wiring; its views read it.
  std::unique_ptr<AgendaWatcher> m_agenda;
  std::unique_ptr<ReminderKeeper> m_reminders;
  // The reminders' center, whose ledger a quit may find unwritten.
  std::shared_ptr<ScheduledReminders> m_reminderCenter;
  bool m_briefWaiting = false;
  bool m_meetingAlertsWere = false;
  // The reminders ahead, read off the main thread for the keeper.
  std::unique_ptr<RemindersAhead> m_remindersAhead;
  std::optional<std::chrono::system_clock::time_point> m_remindersMissedSince;  // when the app last ran, as the reminders' ledger says
  bool m_lookingThrough = false;  // the once-per-user look through kept notes is under way
  QPointer<QWidget> m_todaySheet;
  // Set while the morning brief opens the Today sheet over a shown panel.
  bool m_todayQuietly = false;
  AgendaWatcher::Subscription m_agendaSubscription;
  // The "your memory" sheet on the panel, and whether the user put it off for this run.
  QPointer<QDialog> m_yourMemory;
  bool m_yourMemoryPutOff = false;
};

}  // namespace tovik
