#pragma once
// SettingsWindow: the "Tovik Settings" window. A strip of pane tabs across the top, a thin
// divider, and below it the sections of the chosen pane in a scrolling form. The whole window
// wears the skin of the settings and takes on a new one the moment it is chosen.
//
// The shell makes it once (SettingsWindow(session, inputs)) and keeps it, so the chosen pane
// and what is being typed last as long as the window; openAt(pane) shows, raises and
// activates it at a pane. Sections that other parts of the app build (the quick back-end
// picker, voice, connections, memory, account) are handed in with setSection and stay empty
// until then (the voice pane shows its own section above its slot). Every control changes settings only through Session::updateSettings (and keys
// through Session::setAPIKey); the callbacks below tell the shell what it must act on.
//
// Main thread only. The Session must outlive the window.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

#include <QWidget>

#include "TovikKit/settings_window/PermissionRows.h"
#include "TovikKit/settings_window/ProjectsPane.h"
#include "TovikKit/settings_window/SettingsPanes.h"
#include "TovikKit/settings_window/VoiceRows.h"
#include "TovikKit/setup/SetupMode.h"

class QLabel;
class QScrollArea;
class QStackedWidget;

namespace tovik {

class Account;
class Session;
class SectionSlot;
class SkinTabStrip;

class SettingsWindow : public QWidget {
  Q_OBJECT

 public:
  struct Inputs {
    // Called after either shortcut was changed: the shell registers its keys again.
    std::function<void()> onHotKeyChange;
    // Called after the speech-recognition choice changed.
    std::function<void()> onRecognizerChange;
    // Plays a sample of the speaking voice.
    std::function<void()> previewVoice;
    // Called after the active assistant's name, or which assistant is active, changed.
    std::function<void()> onNameChange;
    // Called after the orb was switched on or off.
    std::function<void()> onOrbChange;
    // Called after "Read replies aloud" was stored: stops speech when replies are now off.
    std::function<void()> onSpeakRepliesChange;
    // Opens the day planner's view of today ("Show My Day Now"); the button goes without it.
    std::function<void()> showToday;
    // The shell has a connections model (the Connections tab shows).
    bool hasConnections = false;
    // Whether a connected service knows a Jira site (the Jira rows show even while none is
    // stored); asked afresh at each redraw. Unset: none does.
    std::function<bool()> hasJiraConnection;
    // The day planner's calendar access, for the preferences' warning row; both unset
    // without a day planner.
    std::function<bool()> calendarDenied;
    std::function<std::shared_ptr<void>(std::function<void()> changed)> watchCalendar;
    // The loader's words when the calendar's library would not load; empty otherwise.
    std::function<std::string()> calendarBroken;
    // The account, when an account service is configured (the Account tab shows).
    std::shared_ptr<Account> account;
    // Shows the shell's reset sheet over `window` ("Reset Tovik…").
    std::function<void(QWidget* window)> openReset;
    // Shows the setup journey as a sheet over `window` for a new assistant or an edit;
    // `finish` is what the journey calls when it ends.
    std::function<void(const SetupMode& mode, QWidget* window, std::function<void()> finish)> openJourney;
    // Asks for project folders and files ("Browse…"); unset: the file chooser of the projects
    // section. Optional: the program uses that chooser; tests give their own.
    std::function<std::vector<ProjectsPane::Chosen>(QWidget* parent)> chooseProjects;
    // Whether an input device for the microphone is there (the permissions pane); unset:
    // asked of PulseAudio or PipeWire and the sound cards. Optional: the program asks the
    // desktop itself; tests answer for it.
    std::function<bool()> hasMicrophone;
    // Opens a panel of the desktop's settings ("sound", "notifications"); unset: the GNOME
    // settings where installed, else the permission rows offer no button. Optional: the
    // program opens the GNOME settings; tests record the panel instead.
    std::function<void(std::string_view panel)> openDesktopSettings;
    // The voice stack's downloads, voices and speech, for the voice pane; each unset part
    // leaves its rows out or does nothing.
    VoiceSources voiceSources;
    // Reads the permission rows instead of this desktop's probes. Optional: for tests only;
    // the program reads this desktop's probes.
    std::optional<PermissionProbes> permissionProbes;
    // Runs blocking work off the main thread (the shell's worker, stopped at quit); unset: a
    // thread of its own (runApart).
    std::function<void(std::function<void(std::stop_token)>)> offMain;
  };

  // A section slot that the shell (or another part) fills.
  enum class Slot { quickPicker, voice, connections, memory, account };

  SettingsWindow(Session& session, Inputs inputs, QWidget* parent = nullptr);
  ~SettingsWindow() override;

  // Shows the window at `pane`, raised and active.
  void openAt(SettingsPane pane);
  [[nodiscard]] SettingsPane pane() const { return m_pane; }
  // Chooses a pane as its tab would.
  void choose(SettingsPane pane);
  // Takes ownership of `section` for a slot; null empties it.
  void setSection(Slot slot, QWidget* section);
  // Works out the tab list again (after a sign-in or sign-out).
  void refreshPanes();

  [[nodiscard]] SkinTabStrip& tabs() const { return *m_tabs; }
  [[nodiscard]] const Inputs& inputs() const { return m_inputs; }
  // Raised each time the app becomes active, so rows showing system state read it again.
  [[nodiscard]] int permissionRefresh() const { return m_permissionRefresh; }
  // Raises permissionRefresh; done each time the app becomes active.
  void readSystemStateAgain();

 signals:
  void permissionRefreshChanged();

 private:
  // Shows or hides the line saying the disk refuses the settings; heard once as it comes.
  void showUnsaved();
  PaneConditions conditions() const;
  QWidget* pageFor(SettingsPane pane);
  QWidget* buildPane(SettingsPane pane);
  void restyle();
  void rebuildTabs();

  Session& m_session;
  const Inputs m_inputs;
  SettingsPane m_pane = SettingsPane::general;
  int m_permissionRefresh = 0;
  SkinTabStrip* m_tabs = nullptr;
  QWidget* m_tabHost;
  QStackedWidget* m_stack;
  QWidget* m_empty;
  // Shown while the disk refuses the settings.
  QLabel* m_unsaved;
  std::map<SettingsPane, QScrollArea*> m_pages;
  std::map<Slot, SectionSlot*> m_slots;
  std::vector<PaneTab> m_shownTabs;
};

}  // namespace tovik
