/*
 * Opens, reuses and closes the panel and the windows around it, and wires their views to the
 * session, voice, memory and account. The settings, set-up and memory windows are made at the
 * first call and kept in a member, so a later call brings the same one forward; the set-up window
 * and the memory sheet over the panel are dropped when they finish and built anew. Views come from
 * the factories in m_env.views, and a host window may get none. Callbacks that reach back to the
 * controller hold a QPointer and test it, since they may be called after it is gone.
 */
#include "TovikKit/shell/AppController.h"
#include "TovikKit/shell/AppControllerShared.h"

#include <QDialog>
#include <QPointer>
#include <QVBoxLayout>

#include "TovikKit/shell/ResetSheet.h"
#include "TovikKit/session/AppPost.h"
#include "TovikKit/session/RunApart.h"
#include "TovikKit/shell/AppVoice.h"
#include "TovikKit/memory_views/MemorySheets.h"
#include "TovikKit/memory_views/MemoryView.h"
#include "TovikKit/memory_views/YourMemoryView.h"
#include "MemoryDoor/MemoryAccess.h"
#include "TovikKit/projects/ChangeHistoryPane.h"
#include "TovikKit/projects/ChangeReviewPane.h"
#include "TovikKit/projects/ChangesWindow.h"
#include "TovikKit/looks/Sheet.h"
#include "TovikKit/looks/CaptureHost.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/session/AssistantProfile.h"
#include "TovikKit/shell/ChatPanelWindow.h"
#include "TovikKit/shell/FactoryReset.h"
#include "TovikKit/shell/HostWindow.h"
#include "TovikKit/shell/OwnerCheck.h"

// The panel and the windows: settings, set-up, memory, review and capture.
namespace tovik {

namespace fs = std::filesystem;

// ---- Panel ----

ChatPanelWindow* AppController::panel() const { return m_panel; }

// False for a hidden panel and also for none at all: a true proves m_panel is set, a false does
// not.
bool AppController::panelVisible() const { return m_panel && m_panel->isVisible(); }

void AppController::showPanel() {
  if (m_panel) m_panel->showActivated();
}

void AppController::togglePanel() {
  if (m_panel) m_panel->toggle();
}

// The title is not bound to the name, so it has to be called after a switch of assistant, a rename
// and the end of set-up.
void AppController::refreshTitle() {
  if (!m_panel || !m_session) return;
  m_panel->setWindowTitle(qs(AssistantProfile::cleanName(m_session->settings().activeAssistant().name)));
}

// ---- Windows ----

HostWindow* AppController::makeHost(const QString& title, QWidget* content, const QString& placeholder, QSize size) {
  // The window gets no parent here, so the caller has to keep the pointer. The content may be
  // null; the placeholder text is passed along for that case.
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
    m_settingsWindow->setClosesByKeys(true);
  }
  m_settingsWindow->bringToFront();
}

// The returned function may outlive the controller: work handed in after that is dropped without a
// word. The test and the run are two steps, so call it on the controller's thread.
std::function<void(std::function<void(std::stop_token)>)> AppController::offMain() {
  return [self = QPointer<AppController>(this)](std::function<void(std::stop_token)> work) {
    if (self) self->m_background.run(std::move(work));
  };
}

// Gathered once, when the settings window is first made. The plain pointers are borrowed as they
// stand at that moment: a part still null then stays null for that window, so the controller's
// parts have to be built before.
SettingsViewParts AppController::settingsParts() {
  QPointer<AppController> self(this);
  SettingsViewParts parts;
  parts.offMain = offMain();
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
  parts.onOrbChange = [self] {
    if (!self) return;
    // updateOrb leaves a visible orb alone while its stamp is equal; without the reset a changed
    // orb setting could go unseen.
    self->m_orbStamp.reset();
    self->updateOrb();
  };
  parts.onSpeakRepliesChange = [self] {
    // Switching replies off cuts the one being read. Switching them on starts nothing here; the
    // voice's facts follow at the next refreshVoiceFacts.
    if (self && self->m_voice && !self->m_session->settings().speakReplies) self->m_voice->stopSpeaking();
  };
  parts.openReset = [self](QWidget* window) { if (self) self->showReset(window); };
  parts.onRecognizerChange = [self] {
    // m_appVoice exists only on a desktop where no transcriber, microphone or speaker was handed
    // in.
    if (!self || !self->m_appVoice) return;
    // The change is told to observers later; the engines need it now.
    self->m_appVoice->refresh(self->m_session->settings());
    self->m_appVoice->prewarmWhisper();
  };
  parts.previewVoice = [self] {
    if (!self || !self->m_appVoice) return;
    // The reply being read stops first, so that it does not talk over the sample; the refresh then
    // lets the sample use the settings just chosen.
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
    // Left unset without an agenda, as there is no day to show.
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
    // Without an owner check the sheet still gets its answer, a default OwnerAnswer, instead of
    // waiting for one.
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
  // The sheet is made from these parts, so it does not exist yet when run is written: the shared
  // slot is filled afterwards. Its QPointer turns null once the closed sheet is deleted.
  auto shown = std::make_shared<QPointer<QDialog>>();
  parts.run = [self, erased, shown](bool account, bool memory, ResetSheet::Progress progress, ResetSheet::Done done) {
    if (!self) return done(std::nullopt);
    // Only a problem that begins with kFailurePrefix sets the flag. With the sheet still open, its
    // closing then starts the program again; with it already closed, finished has passed with the
    // flag false, so the restart is made here. Another problem, or none, restarts nothing from
    // this sheet.
    self->reset(account, memory, [self, erased, shown, done](std::optional<std::string> problem) {
      *erased = problem && problem->starts_with(FactoryReset::kFailurePrefix);
      // Closed while the files went: nothing is left to show the failures in.
      if (*erased && self && (!*shown || !(*shown)->isVisible())) self->startAgain();
      done(std::move(problem));
    }, std::move(progress));
  };
  auto* sheet = new ResetSheet(std::move(parts), over);
  *shown = sheet;
  connect(sheet, &QDialog::finished, this, [self, erased] {
    if (self && *erased) self->startAgain();
  });
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  Skinned::apply(sheet, Skinned::of(over));
  // open() returns at once, so what the callbacks share is held by shared pointers and not by this
  // call's locals.
  sheet->open();
}

void AppController::showJourneySheet(const SetupMode& mode, QWidget* over, std::function<void()> finish) {
  auto* sheet = new Sheet(over);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowTitle(mode.kind == SetupMode::Kind::newAssistant ? "New Assistant" : "Edit Assistant");
  QPointer<QDialog> held(sheet);
  // The sheet deletes itself on closing, hence the guarded pointer. finish is called even when the
  // sheet is already gone, but closing the sheet by hand does not call it.
  auto done = [held, finish = std::move(finish)] {
    if (held) held->close();
    if (finish) finish();
  };
  QWidget* view = m_env.views.setupView ? m_env.views.setupView(*m_session, mode, false, m_appVoice.get(), done) : nullptr;
  auto* column = new QVBoxLayout(sheet);
  column->setContentsMargins(0, 0, 0, 0);
  if (view) column->addWidget(view);
  sheet->resize(560, 440);
  sheet->open();
}

// The mode and recovered count only when the window is made. Asked for a new assistant while the
// first-run window exists, it brings that one forward unchanged; a caller that needs another
// journey has to drop the window first, as finishYourMemory does.
void AppController::showSetup(const SetupMode& mode, bool recovered) {
  if (!m_setupWindow) {
    m_setupIsFirstRun = mode.kind == SetupMode::Kind::firstRun;
    QPointer<AppController> self(this);
    auto finish = [self] {
      // A second finish finds the member null and does nothing.
      if (!self || !self->m_setupWindow) return;
      self->m_setupWindow->hide();
      // Deleted later, not now: the view inside this window calls finish, and its code is still
      // running.
      self->m_setupWindow->deleteLater();
      self->m_setupWindow = nullptr;
      self->refreshTitle();
      if (self->m_setupIsFirstRun && self->m_changeNotifier) self->m_changeNotifier->requestPermission();
      if (!self->panelVisible()) self->showPanel();
    };
    QWidget* view = m_env.views.setupView ? m_env.views.setupView(*m_session, mode, recovered, m_appVoice.get(), finish) : nullptr;
    m_setupWindow = makeHost(m_setupIsFirstRun ? "Welcome to Tovik" : "New Assistant", view,
                             "Welcome to Tovik. The first-run journey will be here: naming your assistant, "
                             "choosing its look and role, and the AI service it talks to.",
                             QSize(560, 440));
  }
  // The journey stands alone; its finish brings the panel back, but not the settings.
  if (m_settingsWindow) m_settingsWindow->hide();
  if (m_panel) m_panel->hide();
  m_setupWindow->bringToFront();
}

void AppController::showMemory() {
  if (!accountGate()) return;
  if (!m_memoryWindow) {
    QWidget* view = m_env.views.memoryView ? m_env.views.memoryView(*m_session) : nullptr;
    // Without a factory the program's own view is built, provided the memory has an opening;
    // otherwise the window gets no view.
    if (!view && m_memory->opening()) {
      QPointer<AppController> self(this);
      AccountMemory* account = m_memory->accountMemory();
      // Held weakly, so an open window does not keep the folder alive; once it is gone the view is
      // told there is no place.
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
    m_memoryWindow->setClosesByKeys(true);
    const auto wearSkin = [window = m_memoryWindow, session = m_session.get()] {
      const AppSettings& settings = session->settings();
      Skinned::apply(window, SkinCatalog::skin(settings.skin, settings.customSkin));
    };
    // The signal tells only of later changes, so the present skin is put on by hand first.
    wearSkin();
    // A skin chosen while the window is kept takes it at once (an equal one changes nothing).
    connect(m_session.get(), &Session::settingsChanged, m_memoryWindow, wearSkin);
  }
  m_memoryWindow->bringToFront();
}

void AppController::watchYourMemory() {
  QPointer<AppController> self(this);
  connect(m_session.get(), &Session::accountMemoryChanged, this, [self] {
    // A sheet finished while the memory still waits counts as put off, and this signal no longer
    // opens it. The settings' openYourMemory still does.
    if (self && self->m_session->yourMemoryWaits() && !self->m_yourMemoryPutOff) self->showYourMemory();
  });
  // Catches a memory that was waiting before the connection was made, for which no signal would
  // come.
  if (m_session->yourMemoryWaits()) showYourMemory();
}

void AppController::showYourMemory() {
  if (!m_panel || !m_memory->accountMemory()) return;
  if (!m_yourMemory) {
    QPointer<AppController> self(this);
    // These flags leave a title bar without a close button: the view's own finish is the way out
    // it offers.
    auto* sheet = new Sheet(m_panel, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    sheet->setWindowTitle("Your memory");
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new YourMemoryView(*m_session, *m_memory->accountMemory(), m_memory->clipboard(),
                                         [self](bool recovered) { if (self) self->finishYourMemory(recovered); },
                                         offMain(), sheet));
    // The panel window holds no skin of its own: its chat view does.
    Skinned::apply(sheet, Skinned::of(m_chatView ? m_chatView.data() : m_panel->content()));
    m_yourMemory = sheet;
  }
  // The sheet belongs to the panel, which showSetup hides: the other windows make way and the
  // panel is shown before the sheet opens.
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
  // With set-up done there is nothing to go back to. Otherwise showYourMemory may have hidden the
  // set-up window, and it has to come back.
  if (m_session->settings().setupDone) return;
  // A recovered memory brought its assistant: the journey is built anew without its own steps.
  if (recovered && m_setupWindow) {
    m_setupWindow->hide();
    m_setupWindow->deleteLater();
    m_setupWindow = nullptr;
  }
  // Not recovered, an existing set-up window is still held and simply comes forward as it was
  // left; recovered, a new one is built.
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
  // It rewrites the file and the whole journal: apart, after any save or undo asked before.
  QPointer<AppController> self(this);
  runApartInOrder([self, journal = m_journal] {
    auto undone = journal->undoLast();
    // The session and the panel belong to the main thread, so the result is posted back, and only
    // there is self tested.
    appPost([self, undone = std::move(undone)] {
      if (!self || !self->m_session) return;
      // Success and failure both end as a notice in the chat: the undo's own text, or the error's
      // message.
      self->m_session->addNotice(undone ? *undone : undone.error().message);
      // Tested first, since a toggle would hide a panel that is already open.
      if (!self->panelVisible()) self->togglePanel();
    });
  });
}

void AppController::toggleCapture() {
  // Set-up is tested before the account gate, so the gate is not asked while the journey is
  // unfinished.
  if (!m_session || !m_session->settings().setupDone) return;
  if (!accountGate()) return;
  if (m_capture) m_capture->captureKeyPressed();
}

void AppController::dropOnOrb(const Rect& orb, std::vector<fs::path> files, std::vector<DroppedPicture> pictures) {
  // What is dropped is kept in the memory: not before setup, nor while nobody is signed in.
  if (!m_session || !m_session->settings().setupDone) return;
  if (!accountGate()) return;
  if (m_capture) m_capture->showDropped(orb, std::move(files), std::move(pictures));
}

}  // namespace tovik
