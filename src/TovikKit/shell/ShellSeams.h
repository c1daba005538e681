#pragma once
// ShellSeams: what the shell hosts but other areas make — the chat panel's content, the
// settings, setup and memory windows' views, the voice engines and the assistant's
// face for the tray. Each is a factory set in main; an unset one gets a host that says what
// will be there. Main thread only.

#include <functional>
#include <stop_token>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "TovikKit/setup/SetupMode.h"
#include "TovikKit/transcript/NoticeAction.h"
#include "VoiceCore/VoiceContracts.h"

class QWidget;
class QMenu;

namespace tovik {

class Session;
class ChatVoice;
class Connections;
class Account;
class AppMemory;
class AppVoice;
class AgendaWatcher;
class EditJournal;
class PreviewFolder;
namespace terminal {
class Terminals;
}

// What the chat view inside the panel gets from the shell.
struct ChatViewParts {
  Session* session = nullptr;
  // The panel's view of the voice controller (state, notices, the talk control's presses).
  ChatVoice* voice = nullptr;
  EditJournal* journal = nullptr;
  std::function<void()> openSettings;
  std::function<void()> newAssistant;
  std::function<void()> openMemory;
  std::function<void()> reviewChange;
  // The run's terminals, for the panel's terminal tabs.
  terminal::Terminals* terminals = nullptr;
  // The connections model, for tickets and linked files shown in the app.
  Connections* connections = nullptr;
  // The account, when an account service is configured: the panel signs in with it.
  std::shared_ptr<Account> account;
  // The run's private folder of preview copies of kept files.
  std::shared_ptr<PreviewFolder> previews;
  // Why the memory could not be opened, when it could not.
  std::function<std::optional<std::string>()> memoryProblem;
  // Opens the desktop's settings panel of a permission, where it has one.
  std::function<void(PrivacyPane)> openPrivacyPane;
  // Whether that opens anything on this desktop.
  std::function<bool(PrivacyPane)> opensPrivacyPane;
  // Whether the app's private-items gate is open now.
  std::function<bool()> privateOpen;
  // Asks the device owner to open that gate (a private item's "Show" in a reply).
  std::function<void()> showPrivate;
  // Calls the function with whether the gate is open each time it opens or closes, for the
  // life of the run.
  std::function<void(std::function<void(bool open)>)> whenPrivateChanges;
  // Fills a menu with the tray's entries, anew each time; the panel offers it while the
  // desktop has no tray (`trayMissing`).
  std::function<void(QMenu*)> programMenu;
  std::function<bool()> trayMissing;
  // Calls the function each time whether the desktop has a tray becomes known or changes.
  std::function<void(std::function<void()>)> whenTrayChanges;
  // Makes the day planner's meeting banner and agenda strip for the chat's layout.
  // Optional: set after the rest, and only when the day planner was built.
  std::function<std::pair<QWidget*, QWidget*>(QWidget* parent)> plannerRows;
};

// What the settings window gets from the shell: the run's collaborators and the shell's
// answers to its changes.
struct SettingsViewParts {
  Session* session = nullptr;
  Connections* connections = nullptr;
  std::shared_ptr<Account> account;
  AppMemory* memory = nullptr;
  // Runs blocking work on the shell's background worker, stopped at quit.
  std::function<void(std::function<void(std::stop_token)>)> offMain;
  std::function<void()> onHotKeyChange;
  std::function<void()> onNameChange;
  std::function<void()> onOrbChange;
  std::function<void()> onSpeakRepliesChange;
  std::function<void()> onRecognizerChange;
  std::function<void()> previewVoice;
  std::function<void()> stopSpeaking;
  // Shows the "your memory" sheet (recover the account's memory or start anew).
  std::function<void()> openYourMemory;
  // The voice engines and downloads; none without a desktop.
  AppVoice* voice = nullptr;
  // The day planner, for the preferences' calendar rows; none before it is built.
  AgendaWatcher* agenda = nullptr;
  // Shows the reset sheet over a window.
  std::function<void(QWidget* window)> openReset;
  // Shows the setup journey as a sheet over a window; `finish` when it ends.
  std::function<void(const SetupMode& mode, QWidget* window, std::function<void()> finish)> openJourney;
  // Shows the day planner's view of today on the panel ("Show My Day Now").
  std::function<void()> showToday;
};

struct ShellViews {
  std::function<QWidget*(const ChatViewParts&)> chatView;
  std::function<QWidget*(const SettingsViewParts&)> settingsView;
  // The journey; `voice` (none without a desktop) gives its talk step the natural voice's download.
  std::function<QWidget*(Session&, const SetupMode&, bool recovered, AppVoice* voice, std::function<void()> finish)>
      setupView;
  std::function<QWidget*(Session&)> memoryView;
  // The text-art face of an avatar id (the looks' catalog; the first avatar for an unknown id).
  std::function<std::string(const std::string& avatarID)> avatarArt;
  // Draws the tray icon's face on any thread (what StatusIcon::image does with the fixed font
  // given); optional: unset, StatusIcon::image draws it.
  std::function<QImage(const std::string& art, QColor ink, const QFont& fixed)> statusFace;
  // Shows a ticket of the connected service in a sheet over a window (the Today view's rows).
  std::function<void(Connections& connections, const std::string& key, QWidget* over)> showTicket;
  // The voice engines; unset: no microphone, a silent speaker, no recognizer.
  std::function<std::shared_ptr<Microphone>()> microphone;
  std::function<std::shared_ptr<Speaker>()> speaker;
  std::function<std::shared_ptr<Transcriber>()> transcriber;
};

}  // namespace tovik
