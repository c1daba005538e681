#include "TovikKit/shell/AppController.h"
#include "TovikKit/shell/AppControllerShared.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cerrno>

#include <sys/statvfs.h>
#include <unistd.h>

#include "TovikKit/memory_views/MemorySheets.h"
#include "TovikKit/memory_views/MemoryView.h"
#include "TovikKit/memory_views/MemoryWindowState.h"
#include "TovikKit/planner/ReminderKeeper.h"
#include "TovikKit/planner/ScheduledReminders.h"
#include "TovikKit/shell/AppPaths.h"
#include "TovikKit/projects/ChangeHistoryPane.h"
#include "TovikKit/projects/ChangeReviewPane.h"
#include "TovikKit/projects/ChangesWindow.h"
#include "TovikKit/looks/Announcer.h"
#include "TovikKit/looks/CaptureHost.h"
#include "TovikKit/looks/HeardQuestion.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/shell/ChatPanelWindow.h"
#include "TovikKit/shell/HostWindow.h"
#include "TovikKit/shell/StatusIcon.h"
#include "TovikKit/terminal/Terminals.h"

// The tray: its icon and menu, and the idle tick that feeds the orb.
namespace tovik {

namespace fs = std::filesystem;

namespace {

// The face shown until the looks' avatar catalog is wired in: its first avatar's shape.
constexpr const char* kDefaultArt = "[o_o]";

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

}  // namespace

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
  std::optional<FaceAhead> ahead = std::exchange(m_faceAhead, std::nullopt);
  // A worker that has not drawn within the limit is not waited for longer; one refused at a
  // stop never draws.
  QImage face;
  if (ahead && ahead->art == art && ahead->ink == ink &&
      ahead->image.wait_for(kFaceAheadLimit) == std::future_status::ready) {
    try {
      face = ahead->image.get();
    } catch (const std::future_error&) {
    }
  }
  if (face.isNull()) {
    face = m_env.views.statusFace ? m_env.views.statusFace(art, ink, StatusIcon::fixedFont())
                                  : StatusIcon::image(art, ink, 2);
  }
  m_statusItem->setIcon(QIcon(QPixmap::fromImage(face)));
}

void AppController::drawStatusFaceAhead() {
  // Text drawn for the first time costs the font's loading: not on the main thread before the
  // tray icon.
  std::string art = statusArt();
  const QColor ink = QApplication::palette().color(QPalette::WindowText);
  auto draw = m_env.views.statusFace;
  auto face = std::make_shared<std::promise<QImage>>();
  m_faceAhead = FaceAhead{art, ink, face->get_future()};
  m_background.run([face, art, ink, draw, fixed = StatusIcon::fixedFont()](std::stop_token) {
    face->set_value(draw ? draw(art, ink, fixed) : StatusIcon::image(art, ink, 2, fixed));
  });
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
  if (!m_statusItem) return;
  // Made at the first click, not at launch: its first making loads the menu's style ahead of the tray icon.
  if (!m_statusMenu) makeStatusMenu();
  m_statusMenu->popup(QCursor::pos());
}

void AppController::makeStatusMenu() {
  m_statusMenu = new QMenu();
  m_statusMenu->setAccessibleName("Tovik");
  // The connections' context objects end them with the controller.
  connect(m_statusMenu, &QMenu::aboutToShow, this, [this] {
    fillStatusMenu(m_statusMenu);
    // Drawn by us, so in the panel's skin like the rest of the program.
    if (m_panel) Skinned::apply(m_statusMenu, Skinned::of(m_chatView ? m_chatView.data() : m_panel->content()));
  });
}

void AppController::fillStatusMenu(QMenu* menu) {
  // Built anew for every opening.
  menu->clear();
  for (const StatusMenuEntry& entry : statusMenuEntries()) {
    if (entry.kind == StatusMenuEntry::Kind::separator) {
      menu->addSeparator();
    } else if (entry.kind == StatusMenuEntry::Kind::header) {
      menu->addSection(qs(entry.title));
    } else {
      QAction* action = menu->addAction(qs(entry.title));
      action->setCheckable(entry.action == StatusMenuEntry::Action::useAssistant);
      action->setChecked(entry.checked);
      if (!entry.shortcut.empty()) action->setShortcut(QKeySequence(QString("Ctrl+") + qs(entry.shortcut).toUpper()));
      connect(action, &QAction::triggered, this, [this, entry] { perform(entry); });
    }
  }
}

bool AppController::trayMissing() const {
  if (!m_env.desktop) return false;
  // Qt's ask would wait on a silent tray host; while the host is asked, a tray is assumed.
  if (m_trayHost != TrayHost::known) return m_trayHost == TrayHost::silent;
  if (m_trayByWatcher) return !m_trayShown;
  return !QSystemTrayIcon::isSystemTrayAvailable();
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
    // After the menu has closed: the question waits in a loop of its own.
    case Action::quit: QTimer::singleShot(0, this, [this] { quitAsked(); }); return;
  }
}

QuitQuestion::Held AppController::heldAtQuit() const {
  const auto saves = m_session ? m_session->heldSaves() : BackgroundSaves::Held{};
  QuitQuestion::Held held{.unkeptChats = m_memory && m_memory->opening() && m_memory->opening()->holdsUnkeptChats(),
                          .chats = saves.chats,
                          .settings = saves.settings,
                          .memoryGone = saves.chatsPlaceGone,
                          .changes = saves.elsewhere.contains(std::string(kChangesSave)),
                          .reminders = m_reminderCenter && m_reminderCenter->ledgerUnsaved(),
                          .chatDevice = saves.elsewhere.contains(std::string(kChatDeviceSave)),
                          .orbPlace = m_orbPlaceHeld && saves.settings};
  if (m_memoryWindow) {
    if (auto* view = m_memoryWindow->findChild<MemoryView*>()) {
      const MemoryWindowState& state = view->state();
      held.privateDraft = state.holdsHeldPrivateEdit();
      held.memoryEdit = state.holdsUnkeptEdit() && !held.privateDraft;
    }
  }
  // Named for what it is: a read-only disk is not freed by making room on it.
  struct statvfs disk {};
  held.readOnly = (::statvfs(AppPaths::home().c_str(), &disk) == 0 && (disk.f_flag & ST_RDONLY)) ||
                  (::access(AppPaths::home().c_str(), W_OK) != 0 && (errno == EROFS || errno == EACCES));
  return held;
}

void AppController::quitAsked() {
  // The tray's menu still answers while the question waits in its own loop.
  if (m_quitQuestion) {
    m_quitQuestion->raise();
    m_quitQuestion->activateWindow();
    return;
  }
  // The last try first: a disk with room again just keeps them.
  if (!m_session) return QCoreApplication::quit();
  m_session->writeHeldSavesNow();
  if (m_reminderCenter) m_reminderCenter->saveLedgerAgain();
  std::optional<QuitQuestion::Words> said = QuitQuestion::words(heldAtQuit());
  if (!said) return QCoreApplication::quit();
  QMessageBox ask(QMessageBox::Warning, "Tovik", QString(), QMessageBox::NoButton, m_panel);
  m_quitQuestion = &ask;
  if (m_panel) Skinned::apply(&ask, Skinned::of(m_chatView ? m_chatView.data() : m_panel->content()));
  QPushButton* keep = ask.addButton("Keep Tovik Open", QMessageBox::RejectRole);
  QPushButton* quit = ask.addButton("Quit Anyway", QMessageBox::DestructiveRole);
  ask.setDefaultButton(keep);
  ask.setEscapeButton(keep);
  // Heard whole however the question opens, and again as its words change.
  const auto put = [&](const QuitQuestion::Words& words) {
    ask.setText(QString::fromStdString(words.text));
    ask.setInformativeText(QString::fromStdString(words.informative));
    HeardQuestion::keep(ask);
  };
  put(*said);
  // The disk may get room (or lose it) while the question is open: it says what is held
  // now, and once nothing is, the quit asked for goes ahead.
  bool nothingLeft = false;
  QTimer follow;
  follow.setInterval(500);
  QObject::connect(&follow, &QTimer::timeout, &ask, [&] {
    // Nothing else writes the ledger again while the question waits.
    if (m_reminderCenter) m_reminderCenter->saveLedgerAgain();
    std::optional<QuitQuestion::Words> now = QuitQuestion::words(heldAtQuit());
    if (!now) {
      // Nothing seems held: the last try, as at the Quit, before anything is given up.
      m_session->writeHeldSavesNow();
      now = QuitQuestion::words(heldAtQuit());
    }
    if (!now) {
      nothingLeft = true;
      follow.stop();
      ask.reject();
      return;
    }
    if (*now == *said) return;
    said = std::move(now);
    put(*said);
    Announcer::say(&ask, keep->accessibleDescription());
  });
  follow.start();
  ask.exec();
  follow.stop();
  if (nothingLeft || ask.clickedButton() == quit) QCoreApplication::quit();
}

void AppController::useAssistant(const std::string& id) {
  if (!m_session) return;
  if (id != m_session->settings().activeAssistantID) {
    if (m_voice) m_voice->stopSpeaking();
    if (!m_session->switchAssistant(id)) return;
    refreshTitle();
  }
  // The chosen assistant's chat comes in front of any terminal tab, with its message box.
  if (m_terminals) m_terminals->setShown(std::nullopt);
  if (!panelVisible() && m_panel) m_panel->toggle();
}

// ---- Idle tick ----

double AppController::idleClock() const { return m_env.uptime ? m_env.uptime() : uptime(); }

std::vector<QWidget*> AppController::panelSheets() const {
  std::vector<QWidget*> sheets;
  if (!m_panel) return sheets;
  for (QWidget* child : m_panel->findChildren<QWidget*>()) {
    if (child->isWindow() && child->isVisible()) sheets.push_back(child);
  }
  return sheets;
}

void AppController::panelVisibilityChanged() {
  if (!m_panel) return;
  if (!m_panel->isVisible()) {
    // A sheet goes with its panel and comes back with it. One that runs its own event loop
    // would end on hiding, so it stays.
    for (QWidget* sheet : panelSheets()) {
      if (sheet->windowModality() == Qt::ApplicationModal) continue;
      sheet->hide();
      m_hiddenSheets.emplace_back(sheet);
    }
    return;
  }
  for (const QPointer<QWidget>& sheet : std::exchange(m_hiddenSheets, {})) {
    if (sheet) sheet->show();
  }
}

void AppController::updateOrb() {
  if (!m_orbWindow || !m_session) return;
  const AppSettings& settings = m_session->settings();
  if (!settings.showOrb || !settings.setupDone || panelVisible()) {
    m_orbStamp.reset();
    m_orbWindow->hide();
    return;
  }
  const VoiceState voice = m_voice ? m_voice->state() : VoiceState::idle;
  const bool dark = QApplication::palette().color(QPalette::Window).lightness() < 128;
  OrbStamp stamp{m_orb.attention, voice, m_session->anyRunning(), dark, m_settingsSeen};
  // Called each second: a shown orb whose inputs are as they were is left as it is.
  if (m_orbStamp == stamp && m_orbWindow->isVisible()) return;
  m_orbStamp = std::move(stamp);
  m_orbWindow->presence().setAttention(orbAttention(m_orb.attention));
  m_orbWindow->view().setFacts(OrbFacts::of(*m_session, voice, dark));
  m_orbWindow->showOrb();
}

void AppController::idleTick() {
  if (!m_session || !m_panel) return;
  refreshVoiceFacts();
  if (m_agenda) {
    m_agenda->tick();
    if (m_reminders) m_reminders->tick();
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
    m_idleLast = idleClock();
    return;
  }
  const bool terminalRunning =
      m_terminals && std::ranges::any_of(m_terminals->tabs(), [](const terminal::TerminalSession* tab) {
        return tab->isRunning();
      });
  const bool inUse = OrbNotices::panelInUse({
      .turnRunning = !running.empty(),
      .voiceBusy = m_voice && m_voice->state() != VoiceState::idle,
      .terminalRunning = terminalRunning,
      .pointerInside = m_panel->frameGeometry().contains(QCursor::pos()),
      .windowOpen = (m_settingsWindow && m_settingsWindow->isVisible()) ||
                    (m_setupWindow && m_setupWindow->isVisible()) ||
                    (m_changesWindow && m_changesWindow->isVisible()),
      .sheetOpen = !panelSheets().empty(),
      .messageTyped = !m_panel->messageBoxIsEmpty(),
  });
  if (inUse) m_idleLast = idleClock();
  if (idleClock() - m_idleLast >= static_cast<double>(OrbNotices::idleLimit(settings.idleSeconds))) m_panel->hide();
}

}  // namespace tovik
