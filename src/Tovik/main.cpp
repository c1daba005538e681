// The program entry: a tray application with no main window. One instance runs per user; a
// later start hands its links to it and exits. The shell's controller builds everything else.

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <malloc.h>

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>
#include <QPointer>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "AssistantCore/Log.h"
#include "Accounts/AccountService.h"
#include "BuiltinTools/EditJournal.h"
#include "Platform/EDSStore.h"
#include "Platform/SystemClipboard.h"
#include "TovikKit/chat/ChatPanelView.h"
#include "TovikKit/chat/ComposerView.h"
#include "TovikKit/chat/TranscriptView.h"
#include "TovikKit/connections/Connections.h"
#include "TovikKit/connections/ConnectionsSections.h"
#include "TovikKit/connections/TicketSheets.h"
#include "TovikKit/looks/AccessibleFlow.h"
#include "TovikKit/looks/FieldPaste.h"
#include "TovikKit/looks/HeardQuestion.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/memory_views/MemorySections.h"
#include "TovikKit/shell/AppMemory.h"
#include "TovikKit/shell/AppVoice.h"
#include "TovikKit/shell/QuitSignals.h"
#include "TovikKit/voice/NaturalVoiceDownload.h"
#include "TovikKit/voice/SystemTranscriber.h"
#include "TovikKit/voice/VoiceCatalog.h"
#include "TovikKit/voice/WhisperDownloads.h"
#include "WhisperEngine/WhisperModel.h"
#include "TovikKit/looks/Avatar.h"
#include "TovikKit/looks/DisplayPipe.h"
#include "TovikKit/looks/Skin.h"
#include "TovikKit/planner/AgendaWatcher.h"
#include "TovikKit/settings_window/DesktopProbes.h"
#include "TovikKit/settings_window/SettingsWindow.h"
#include "TovikKit/setup/AccountSections.h"
#include "TovikKit/setup/QuickAIPickerView.h"
#include "TovikKit/setup/SetupWindow.h"
#include "TovikKit/setup/SignedOutView.h"
#include "TovikKit/shell/AppController.h"
#include "TovikKit/shell/AppPaths.h"
#include "TovikKit/shell/DesktopWarmUp.h"
#include "TovikKit/shell/ReducedMotion.h"
#include "TovikKit/shell/SingleInstance.h"
#include "TovikKit/terminal/TerminalTabs.h"
#include "TovikKit/terminal/Terminals.h"
#include "TovikKit/transcript/JiraSite.h"

namespace {

namespace fs = std::filesystem;

// The app's own files: installed beside the program in ../share/tovik, or in the build tree.
std::optional<fs::path> resourceFolder(const fs::path& program) {
  const fs::path folder = program.parent_path();
  for (const fs::path& candidate : {folder / ".." / "share" / "tovik", folder / "resources"}) {
    std::error_code error;
    if (fs::is_directory(candidate / "Packs", error)) return fs::weakly_canonical(candidate, error);
  }
  return std::nullopt;
}

// Qt keeps a dialog's default button only while the dialog is a window of its own. Inside the
// shell's window the journey's "Continue" loses that mark as soon as the focus leaves it, and
// Return in a field would do nothing; this hands a Return no control took to the button.
class ReturnToDefault final : public QObject {
 public:
  ReturnToDefault(QWidget* dialog, QPushButton* button) : QObject(dialog), m_button(button) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (!enter || (key->modifiers() & ~Qt::KeypadModifier) || !m_button) return false;
    if (!m_button->isVisible() || !m_button->isEnabled()) return false;
    m_button->click();
    return true;
  }

 private:
  QPointer<QPushButton> m_button;
};


// What the settings window's voice pane reads and starts: the two downloads and the voices.
tovik::VoiceSources voiceSources(tovik::AppVoice& voice) {
  tovik::VoiceSources sources;
  tovik::WhisperDownloads* whisper = voice.whisperDownloads();
  auto model = [](std::string_view id) { return tovik::whisper::fromId(id); };
  sources.whisper = [whisper, model](std::string_view id) {
    tovik::DownloadState state;
    const auto which = model(id);
    if (!which) return state;
    if (auto at = whisper->progress().find(*which); at != whisper->progress().end()) state.progress = at->second;
    if (auto at = whisper->errors().find(*which); at != whisper->errors().end()) state.error = at->second;
    state.downloaded = whisper->isDownloaded(*which);
    return state;
  };
  sources.startWhisper = [whisper, model](std::string_view id) { if (auto m = model(id)) whisper->start(*m); };
  sources.cancelWhisper = [whisper, model](std::string_view id) { if (auto m = model(id)) whisper->cancel(*m); };
  sources.deleteWhisper = [whisper, model](std::string_view id) { if (auto m = model(id)) whisper->remove(*m); };
  if (tovik::NaturalVoiceDownload::isSupported()) {
    tovik::NaturalVoiceDownload* natural = voice.naturalVoice();
    sources.naturalVoice = [natural] {
      return tovik::DownloadState{natural->progress(), natural->error(), natural->isDownloaded()};
    };
    sources.startNaturalVoice = [natural] { natural->start(); };
    sources.cancelNaturalVoice = [natural] { natural->cancel(); };
    sources.deleteNaturalVoice = [natural] { natural->remove(); };
    sources.naturalVoiceSize = tovik::NaturalVoiceDownload::sizeLabel();
  }
  tovik::VoiceCatalog* catalog = voice.catalog();
  sources.voices = [catalog] {
    std::vector<tovik::VoiceChoice> choices;
    for (const tovik::VoiceOption& option : tovik::VoiceCatalog::selectable(catalog->installed())) {
      choices.push_back({option.id, option.name, option.label(), option.quality});
    }
    return choices;
  };
  sources.relistVoices = [catalog] { catalog->refresh(); };
  sources.speechProblem = [&voice] { return voice.speechProblem(); };
  sources.watch = [whisper, natural = voice.naturalVoice(), &voice](std::function<void()> changed) {
    QObject::connect(whisper, &tovik::WhisperDownloads::changed, whisper, changed);
    QObject::connect(natural, &tovik::NaturalVoiceDownload::changed, natural, changed);
    voice.watchVoices(changed);
  };
  return sources;
}

// The talk step's rows: an input device, and the built-in recognizer with its model. Run off
// the main thread; it touches only the desktop.
tovik::SetupWindow::TalkStates talkStates() {
  tovik::SetupWindow::TalkStates states;
  states.microphone = tovik::DesktopProbes::make().microphone() == tovik::PermissionStatus::allowed;
  std::error_code error;
  states.recognizer = tovik::SystemTranscriber::systemLibrary() != nullptr &&
                      std::filesystem::is_directory(tovik::SystemTranscriber::defaultModelFolder() / "en-us" / "en-us", error);
  return states;
}

// The journey's natural-voice row: the download the settings window's voice pane shows.
std::optional<tovik::SetupWindow::NaturalVoice> naturalVoiceRow(tovik::AppVoice* voice) {
  if (!voice || !tovik::NaturalVoiceDownload::isSupported()) return std::nullopt;
  tovik::NaturalVoiceDownload* natural = voice->naturalVoice();
  tovik::SetupWindow::NaturalVoice row;
  row.state = [natural] {
    return tovik::SetupWindow::DownloadState{natural->progress(), natural->error().has_value(), natural->isDownloaded()};
  };
  row.start = [natural] { natural->start(); };
  row.watch = [natural](QObject* context, std::function<void()> changed) {
    QObject::connect(natural, &tovik::NaturalVoiceDownload::changed, context, std::move(changed));
  };
  row.size = tovik::NaturalVoiceDownload::sizeLabel();
  return row;
}

// A ticket of the connected service in the app's sheet over a window.
void showTicketSheet(tovik::Connections& connections, const std::string& key, std::function<void()> outside,
                     QWidget* over) {
  QPointer<tovik::Connections> model(&connections);
  tovik::TicketCardSheet::Actions actions;
  // A lookup still running when the sheet goes is stopped with it.
  auto lookups = std::make_shared<std::vector<std::stop_source>>();
  actions.lookUp = [model, lookups](const std::string& key, std::function<void(tovik::TicketLookup)> done) {
    if (!model) return done(tovik::TicketLookup::failure("The connection is gone."));
    lookups->push_back(model->lookUpTicket(key, std::move(done)));
  };
  actions.openInBrowser = std::move(outside);
  auto* sheet = new tovik::TicketCardSheet(key, std::move(actions), over);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(sheet, &QObject::destroyed, [lookups] {
    for (std::stop_source& lookup : *lookups) lookup.request_stop();
  });
  tovik::Skinned::apply(sheet, tovik::Skinned::of(over));
  sheet->open();
}

}  // namespace

int main(int argc, char** argv) {
  // A buffer of a megabyte or more (a long reply's copies for a request or a save) is a
  // mapping of its own, given back whole when freed. Left to adjust itself, the allocator
  // raises this bound to the largest block freed, and each thread's heap then keeps the
  // megabytes of every long reply resident after the work is done.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // A file size limit (a shell's `ulimit -f`) must fail the write that passes it, as a full disk
  // does, not end the program. Caught rather than ignored, so programs started from here get
  // the default back at exec.
  struct sigaction fileTooLarge {};
  fileTooLarge.sa_handler = [](int) {};
  sigemptyset(&fileTooLarge.sa_mask);
  ::sigaction(SIGXFSZ, &fileTooLarge, nullptr);
  // Over X shared memory, Qt waits on a round trip to the server before each paint of a spot
  // painted since the last one: every frame of a face or the orb cost three wakes instead of
  // one. Idle all day matters more than the copy it saves in a long scroll.
  const bool userChoseSharedMemory = qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM");
  if (!userChoseSharedMemory) qputenv("QT_XCB_NO_MITSHM", "1");
  QApplication app(argc, argv);
  // Read when the connection opened: programs started from here keep their own choice.
  if (!userChoseSharedMemory) qunsetenv("QT_XCB_NO_MITSHM");
  // In its place, room on the connection for a few frames, so a long scroll goes on drawing
  // while the X server reads the last one.
  tovik::widenDisplayPipe();
  QApplication::setApplicationName("Tovik");
  QApplication::setDesktopFileName("tovik");
  QApplication::setQuitOnLastWindowClosed(false);
  // Every text field's paste is read off the GUI thread.
  tovik::FieldPaste::install();
  // No field that hides what is typed tells a screen reader the characters.
  tovik::AccessibleFlow::install();

  std::vector<std::string> links;
  for (const QString& argument : QApplication::arguments().mid(1)) links.push_back(argument.toStdString());

  std::unique_ptr<tovik::SingleInstance> instance;
  const std::optional<std::filesystem::path> instancePlace =
      tovik::SingleInstance::place(tovik::AppPaths::supportFolder());
  if (instancePlace) {
    instance = std::make_unique<tovik::SingleInstance>(*instancePlace);
    switch (instance->start(links)) {
      case tovik::SingleInstance::Role::handedOver:
        tovik::log().info("Tovik already runs; handed over to it");
        return 0;
      case tovik::SingleInstance::Role::unanswered: {
        // Running beside it would make two writers of one data home. Said on screen too: a
        // start from the desktop's menu has no log in sight.
        tovik::log().error("Tovik already runs but did not answer in time; this start ends. Try again in a moment.");
        QMessageBox box(QMessageBox::Warning, "Tovik", "Tovik is already running but isn't answering.",
                        QMessageBox::Ok);
        box.setInformativeText("This start ends. Try again in a moment.");
        tovik::HeardQuestion::keep(box);
        box.exec();
        return 1;
      }
      case tovik::SingleInstance::Role::primary:
      case tovik::SingleInstance::Role::alone: break;
    }
  }

  // Made ready while the launch runs: the first widget and the tray icon wait for them.
  const tovik::DesktopWarmUp warmUp;
  tovik::AppPaths::resourceFolder = resourceFolder(QApplication::applicationFilePath().toStdString());
  tovik::LaunchEnvironment environment;
  std::filesystem::path accountFile = tovik::AppPaths::supportFolder() / "account.json";
  if (tovik::AppPaths::resourceFolder) accountFile = *tovik::AppPaths::resourceFolder / "account.json";
  const tovik::JSONValue configuration = tovik::AccountService::configuration(accountFile);
  environment.accountService = tovik::AccountService::bundled(&configuration);
  // The areas that fill the shell's hosts.
  environment.views.chatView = [](const tovik::ChatViewParts& parts) -> QWidget* {
    const tovik::AppSettings& settings = parts.session->settings();
    tovik::ChatPanelParts panel;
    panel.session = parts.session;
    panel.voice = parts.voice;
    panel.openSettings = parts.openSettings;
    panel.newAssistant = parts.newAssistant;
    panel.openMemory = parts.openMemory;
    panel.reviewChange = parts.reviewChange;
    if (parts.terminals) panel.terminals = new tovik::terminal::TerminalTabs(*parts.terminals, parts.terminals);
    if (tovik::Connections* connections = parts.connections) {
      panel.ticketsInApp = [connections] { return connections->canShowTickets(); };
      panel.showTicket = [connections](const std::string& key, std::function<void()> outside, QWidget* over) {
        showTicketSheet(*connections, key, std::move(outside), over);
      };
    }
    panel.showFile = [](const std::string& path, std::optional<int64_t> line, const std::string& text,
                        const QString& outsideTitle, std::function<void()> outside, QWidget* over) {
      auto* sheet = new tovik::FilePreviewSheet(
          path, line ? std::optional<int>(static_cast<int>(*line)) : std::nullopt, text, outsideTitle,
          {std::move(outside), {}}, over);
      sheet->setAttribute(Qt::WA_DeleteOnClose);
      tovik::Skinned::apply(sheet, tovik::Skinned::of(over));
      sheet->open();
    };
    if (tovik::EditJournal* journal = parts.journal) {
      panel.changeCount = [journal] { return static_cast<int>(journal->changeCount()); };
    }
    if (std::shared_ptr<tovik::Account> account = parts.account) {
      // The account lives as long as the program.
      panel.signedOutView = [account](QWidget* parent) -> QWidget* {
        return new tovik::SignedOutView(account, "your conversations and your memory", parent);
      };
    }
    panel.previews = parts.previews;
    panel.memoryProblem = parts.memoryProblem;
    panel.openPrivacyPane = parts.openPrivacyPane;
    panel.opensPrivacyPane = parts.opensPrivacyPane;
    panel.privateOpen = parts.privateOpen;
    panel.clipboardData = [](const std::string& type, int64_t limit, std::stop_token stop) {
      return tovik::platform::readClipboardData(type, static_cast<uint64_t>(limit), {}, std::move(stop));
    };
    panel.showPrivate = parts.showPrivate;
    panel.programMenu = parts.programMenu;
    panel.trayMissing = parts.trayMissing;
    panel.plannerRows = parts.plannerRows;
    const tovik::Skin skin = tovik::SkinCatalog::skin(settings.skin, settings.customSkin);
    auto* view = new tovik::ChatPanelView(std::move(panel), skin);
    // The look chosen in the settings reaches the open panel.
    tovik::Session* session = parts.session;
    QObject::connect(session, &tovik::Session::settingsChanged, view, [view, session] {
      const tovik::AppSettings& now = session->settings();
      view->setSkin(tovik::SkinCatalog::skin(now.skin, now.customSkin));
    });
    if (parts.whenTrayChanges) {
      parts.whenTrayChanges([held = QPointer<tovik::ChatPanelView>(view)] { if (held) emit held->model().changed(); });
    }
    if (parts.whenPrivateChanges) {
      // Private items shown in the chat, and their previews, follow the gate.
      parts.whenPrivateChanges([held = QPointer<tovik::ChatPanelView>(view)](bool open) {
        if (!held) return;
        // Found rather than asked for: asking would build a panel not yet shown.
        if (auto* composer = held->findChild<tovik::ComposerView*>()) composer->refresh();
        if (!held->transcript()) return;
        if (open) {
          held->transcript()->privateItemsOpened();
        } else {
          held->transcript()->privateItemsClosed();
        }
      });
    }
    return view;
  };
  environment.views.setupView = [](tovik::Session& session, const tovik::SetupMode& mode, bool recovered,
                                   tovik::AppVoice* voice, std::function<void()> finish) -> QWidget* {
    auto* journey = new tovik::SetupWindow(session, {mode, recovered, std::move(finish), &talkStates,
                                                     naturalVoiceRow(voice)});
    // Shown inside the shell's own window rather than as a dialog of its own, on the skin's
    // background rather than the host's.
    journey->setWindowFlags(Qt::Widget);
    journey->setAutoFillBackground(true);
    for (QPushButton* button : journey->findChildren<QPushButton*>()) {
      if (button->isDefault()) journey->installEventFilter(new ReturnToDefault(journey, button));
    }
    return journey;
  };
  environment.views.settingsView = [](const tovik::SettingsViewParts& parts) -> QWidget* {
    tovik::SettingsWindow::Inputs inputs;
    inputs.onHotKeyChange = parts.onHotKeyChange;
    inputs.offMain = parts.offMain;
    inputs.onNameChange = parts.onNameChange;
    inputs.onOrbChange = parts.onOrbChange;
    inputs.onSpeakRepliesChange = parts.onSpeakRepliesChange;
    // The probes run off the main thread. A calendar store that came after the start is
    // there, but the planner sees it only after a restart.
    tovik::PermissionProbes probes = tovik::DesktopProbes::make(inputs.hasMicrophone);
    probes.calendars = [found = probes.calendars] {
      const tovik::PermissionStatus status = found();
      if (status == tovik::PermissionStatus::allowed && tovik::platform::EDSStore::cameAfterStart()) {
        return tovik::PermissionStatus::notAsked;
      }
      return status;
    };
    probes.calendarLibrary = [] { return tovik::platform::EDSStore::libraryFailure(); };
    inputs.permissionProbes = std::move(probes);
    inputs.hasConnections = parts.connections != nullptr;
    if (tovik::Connections* connections = parts.connections) {
      inputs.hasJiraConnection = [connections] { return connections->hasJira(); };
    }
    if (tovik::AgendaWatcher* agenda = parts.agenda) {
      inputs.calendarDenied = [agenda] { return agenda->access() == tovik::AgendaAccess::denied; };
      inputs.calendarBroken = [agenda] { return agenda->brokenLibrary(); };
      inputs.watchCalendar = [agenda](std::function<void()> changed) -> std::shared_ptr<void> {
        return std::make_shared<tovik::AgendaWatcher::Subscription>(
            agenda->observe([changed = std::move(changed)](tovik::AgendaChange change) {
              if (change == tovik::AgendaChange::access) changed();
            }));
      };
    }
    inputs.account = parts.account;
    inputs.openReset = parts.openReset;
    inputs.openJourney = parts.openJourney;
    inputs.onRecognizerChange = parts.onRecognizerChange;
    inputs.previewVoice = parts.previewVoice;
    inputs.showToday = parts.showToday;
    if (tovik::AppVoice* voice = parts.voice) {
      inputs.voiceSources = voiceSources(*voice);
      inputs.voiceSources.stopSpeaking = parts.stopSpeaking;
    }
    auto* window = new tovik::SettingsWindow(*parts.session, std::move(inputs));
    if (tovik::Connections* connections = parts.connections) {
      auto usesAntigravity = [connections] { return connections->antigravityInUse(); };
      window->setSection(tovik::SettingsWindow::Slot::connections,
                         new tovik::ConnectionsSections(*connections, usesAntigravity));
    }
    window->setSection(tovik::SettingsWindow::Slot::quickPicker, new tovik::QuickAIPickerView(*parts.session));
    if (parts.account) {
      window->setSection(tovik::SettingsWindow::Slot::account, new tovik::AccountSections(parts.account));
    }
    if (tovik::AppMemory* memory = parts.memory; memory && memory->accountMemory()) {
      window->setSection(tovik::SettingsWindow::Slot::memory,
                         new tovik::MemorySections(*parts.session, *memory->accountMemory(), memory->clipboard(),
                                                   parts.openYourMemory));
    }
    return window;
  };
  environment.views.showTicket = [](tovik::Connections& connections, const std::string& key, QWidget* over) {
    const auto page = tovik::JiraSite::address(key, connections.jiraSite());
    showTicketSheet(connections, key, [page] {
      if (page) QDesktopServices::openUrl(QUrl(QString::fromStdString(*page)));
    }, over);
  };
  environment.views.avatarArt = [](const std::string& id) { return tovik::AvatarCatalog::avatar(id).art; };
  tovik::SingleInstance* socket = instance.get();
  environment.beforeRelaunch = [socket] {
    if (socket) socket->close();
  };

  // Made first: it starts the launch's worker threads before the motion lookup loads GLib.
  tovik::AppController controller(std::move(environment));
  // A logout or a service stop quits as the menu's Quit does: saves written, copies removed.
  tovik::QuitSignals quitSignals([] { QCoreApplication::quit(); });
  // The desktop's wish for less motion reaches every window the program shows.
  tovik::ReducedMotion motion;
  if (!controller.launch()) {
    quitSignals.quitOnceTheLoopRuns();
    return app.exec() == 0 ? 0 : 1;
  }
  if (instance) {
    instance->onMessage = [&controller](std::vector<std::string> arguments) { controller.openLinks(arguments); };
  }
  if (!links.empty()) controller.openLinks(links);
  QObject::connect(&app, &QApplication::aboutToQuit, &controller, [&controller] { controller.terminate(); });
  tovik::log().info("Tovik started");
  quitSignals.quitOnceTheLoopRuns();
  return app.exec();
}
