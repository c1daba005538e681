// The settings window on the test desktop: real key presses and clicks on its controls, each
// change found in the saved settings file; keys saved to the desktop's own keyring.
#include "TovikKit/settings_window/SettingsWindow.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QComboBox>
#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "SessionFixture.h"
#include "Storage/KeychainSecretStore.h"
#include "TovikKit/looks/SkinTabStrip.h"
#include "TovikKit/projects/ProjectDraftSheet.h"
#include "TovikKit/session/AssistantProfile.h"
#include "TovikKit/sections/KeySaving.h"
#include "TovikKit/settings_window/SettingsWidgets.h"
#include "support/ReadAsWindows.h"
#include "support/ShownAsText.h"
#include "support/TestHTTPServer.h"
#include "support/desktop/TestDesktop.h"

namespace tovik::testing {
namespace {

using Act = std::function<void(class SettingsWindowTest&)>;

// Public: the rows of the control table drive it.
class SettingsWindowTest : public SessionTest {
 public:
  ~SettingsWindowTest() override {
    window.reset();
    QApplication::processEvents();
  }

  // A session whose keys go to the test desktop's keyring, and its window at `pane`.
  SettingsWindow& open(SettingsPane pane, const std::function<void(AppSettings&)>& before = {}) {
    SessionParts p = parts();
    p.secrets = keyring;
    session = std::make_unique<Session>(std::move(p));
    session->setTurnStarter(turns);
    if (before) session->updateSettings(before);
    spin();
    SettingsWindow::Inputs inputs;
    inputs.onHotKeyChange = [this] { ++hotKeyChanges; };
    inputs.onNameChange = [this] { ++nameChanges; };
    inputs.chooseProjects = [this](QWidget*) { return chosen; };
    inputs.offMain = offMain;
    inputs.permissionProbes = probes;
    inputs.onRecognizerChange = [this] { ++recognizerChanges; };
    inputs.onSpeakRepliesChange = [this] { ++speakRepliesChanges; };
    inputs.previewVoice = [this] { voiceCalls.push_back("sample"); };
    inputs.voiceSources = voiceSources();
    inputs.openDesktopSettings = [this](std::string_view panel) { openedPanels.emplace_back(panel); };
    inputs.hasJiraConnection = [this] { return jiraKnown; };
    inputs.calendarDenied = [this] { return calendarRefused; };
    inputs.watchCalendar = [this](std::function<void()> changed) -> std::shared_ptr<void> {
      calendarChanged = std::move(changed);
      return std::make_shared<int>(0);
    };
    window = std::make_unique<SettingsWindow>(*session, inputs);
    window->openAt(pane);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get(), 20000));  // a loaded machine is slow to map
    return *window;
  }

  // The visible control of that accessible name (the first when several match).
  template <typename T>
  T* control(const QString& name) {
    for (T* found : window->findChildren<T*>()) {
      // A caption that changes is read as what it says and named by its description.
      const bool named = found->accessibleName() == name || found->accessibleDescription() == name;
      if (named && found->isVisibleTo(window.get())) return found;
    }
    std::string seen;
    for (T* found : window->findChildren<T*>()) {
      if (found->isVisibleTo(window.get())) seen += " [" + found->accessibleName().toStdString() + "]";
    }
    ADD_FAILURE() << "no visible control named " << name.toStdString() << "; visible:" << seen;
    return nullptr;
  }

  // Whether a control of that accessible name is visible.
  bool visible(const QString& name) {
    for (QWidget* found : window->findChildren<QWidget*>()) {
      if (found->accessibleName() == name && found->isVisibleTo(window.get())) return true;
    }
    return false;
  }

  // Picks `text` in a closed picker with the arrow keys, as a person at the keyboard would.
  void pick(const QString& pickerName, const QString& text) {
    QComboBox* box = control<QComboBox>(pickerName);
    ASSERT_TRUE(box);
    const int target = box->findText(text);
    ASSERT_GE(target, 0) << text.toStdString();
    box->setFocus();
    for (int guard = 0; box->currentIndex() != target && guard < 40; ++guard) {
      QTest::keyClick(box, box->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
      spin();
    }
    ASSERT_EQ(box->currentIndex(), target);
  }

  void type(const QString& fieldName, const QString& text, bool replace = true) {
    QWidget* field = control<QWidget>(fieldName);
    ASSERT_TRUE(field);
    field->setFocus();
    if (replace) QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
    spin();
  }

  void click(const QString& name) {
    QAbstractButton* button = control<QAbstractButton>(name);
    ASSERT_TRUE(button);
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    spin();
  }

  // The record as the settings file on disk holds it.
  AppSettings saved() const {
    auto prefs = std::make_shared<Preferences>(folder / "Preferences.json");
    return SettingsStore(prefs, "settings").load();
  }

  // Generous: the test desktop shares the machine with other builds.
  bool savedSo(const std::function<bool(const AppSettings&)>& holds) {
    return waitUntil([&] { return holds(saved()); }, std::chrono::seconds(20));
  }

  static bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  void shot(const std::string& name) {
    spin();
    screenshot(name);
  }
  void screenshot(const std::string& name) {
    const char* folderName = std::getenv("TOVIK_SCREENSHOTS");
    if (!folderName) return;
    QDir().mkpath(folderName);
    window->grab().save(QString("%1/%2.png").arg(folderName, QString::fromStdString(name)));
  }

  // A folder (made now) under the test's own home.
  std::string place(const std::string& relative) {
    const auto path = folder / "home" / relative;
    std::filesystem::create_directories(path);
    return path.string();
  }

  // Whether a visible caption reads `text` (in `tone`, when given).
  bool showsCaption(const std::string& text, std::optional<CaptionTone> tone = std::nullopt) {
    for (Caption* caption : window->findChildren<Caption*>()) {
      if (caption->isVisibleTo(window.get()) && caption->text().toStdString() == text &&
          (!tone || caption->tone() == *tone)) {
        return true;
      }
    }
    return false;
  }

  // The drafting sheet on screen, once it is there.
  ProjectDraftSheet* draftSheet() {
    ProjectDraftSheet* shown = nullptr;
    waitUntil([&] {
      for (auto* sheet : window->findChildren<ProjectDraftSheet*>()) {
        if (sheet->isVisible()) shown = sheet;
      }
      return shown != nullptr;
    }, std::chrono::seconds(10));
    return shown;
  }

  std::shared_ptr<KeychainSecretStore> keyring = std::make_shared<KeychainSecretStore>("com.tovik.test");
  std::unique_ptr<SettingsWindow> window;
  bool jiraKnown = false;       // what the connections model says of a Jira site
  bool calendarRefused = false;  // the day planner's calendar access
  std::function<void()> calendarChanged;
  int hotKeyChanges = 0;
  int nameChanges = 0;
  std::vector<ProjectsPane::Chosen> chosen;  // what "Browse…" gives
  std::optional<PermissionProbes> probes;     // none: this desktop's own
  // Where blocking work goes; none: Qt's global thread pool.
  std::function<void(std::function<void(std::stop_token)>)> offMain;
  std::vector<std::string> openedPanels;

  // The voice stack as the pane sees it: download states set by the test, calls recorded.
  VoiceSources voiceSources() {
    VoiceSources s;
    s.whisper = [this](std::string_view model) { return whisperStates[std::string(model)]; };
    s.startWhisper = [this](std::string_view model) { voiceCalls.push_back("start " + std::string(model)); };
    s.cancelWhisper = [this](std::string_view model) { voiceCalls.push_back("cancel " + std::string(model)); };
    s.deleteWhisper = [this](std::string_view model) { voiceCalls.push_back("delete " + std::string(model)); };
    if (helper) {
      s.naturalVoice = [this] { return naturalState; };
      s.startNaturalVoice = [this] { voiceCalls.push_back("start natural"); };
      s.cancelNaturalVoice = [this] { voiceCalls.push_back("cancel natural"); };
      s.deleteNaturalVoice = [this] { voiceCalls.push_back("delete natural"); };
    }
    s.naturalVoiceSize = "about 130 MB";
    s.voices = [this] { return voices; };
    s.stopSpeaking = [this] { voiceCalls.push_back("stop"); };
    s.watch = [this](std::function<void()> changed) { voiceChanged = std::move(changed); };
    return s;
  }
  // A download state changed, as the download models report it.
  void voiceStateChanged() {
    if (voiceChanged) voiceChanged();
    spin();
  }

  std::map<std::string, DownloadState> whisperStates;
  DownloadState naturalState;
  bool helper = true;
  std::vector<VoiceChoice> voices{{"ava", "Ava", "Ava (Premium, en-US)", 3}, {"fred", "Fred", "Fred (en-US)", 1}};
  std::vector<std::string> voiceCalls;
  std::function<void()> voiceChanged;
  int recognizerChanges = 0;
  int speakRepliesChanges = 0;
};

// ---- A table of controls: each change lands in the saved settings file ----

struct ControlRow {
  std::string name;
  SettingsPane pane;
  std::function<void(AppSettings&)> before;
  Act act;
  std::function<bool(const AppSettings&)> saved;
};

void PrintTo(const ControlRow& row, std::ostream* out) { *out << row.name; }

class ControlTable : public SettingsWindowTest, public ::testing::WithParamInterface<ControlRow> {};

TEST_P(ControlTable, ChangeLandsInTheSavedFile) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  const ControlRow& row = GetParam();
  open(row.pane, row.before);
  row.act(*this);
  EXPECT_TRUE(savedSo(row.saved)) << "not saved: " << row.name;
  // Writes land off the main thread one after another: the whole record waits for the last.
  savedSo([&](const AppSettings& s) { return s == session->settings(); });
  EXPECT_EQ(saved(), session->settings());
}

void withTwoProjectsAndConnections(AppSettings& settings) {
  settings.projects = {ProjectEntry{"Site", "/home/u/site"}, ProjectEntry{"Book", "/home/u/book"}};
  ConnectionEntry jira;
  jira.id = "jira-1";
  jira.name = "Jira";
  ConnectionEntry mail;
  mail.id = "mail-1";
  mail.name = "Mail";
  settings.connections = {jira, mail};
}

INSTANTIATE_TEST_SUITE_P(
    Controls, ControlTable,
    ::testing::Values(
        ControlRow{"BackendKind", SettingsPane::general, {},
                   [](auto& t) { t.pick("Backend", "Ollama"); },
                   [](const AppSettings& s) { return s.backend == "ollama" && s.model.empty(); }},
        ControlRow{"OllamaAddressTypedWhole", SettingsPane::general,
                   [](AppSettings& s) { s.backend = "ollama"; },
                   [](auto& t) { t.type("Server address", " http://127.0.0.1:9999 "); },
                   [](const AppSettings& s) { return s.ollamaBaseURL == " http://127.0.0.1:9999 "; }},
        ControlRow{"ServerPreset", SettingsPane::general,
                   [](AppSettings& s) { s.backend = "openai"; s.model = "m"; },
                   [](auto& t) { t.pick("Server", "Groq"); },
                   [](const AppSettings& s) { return s.openAIBaseURL.find("/openai/v1") != std::string::npos && s.model.empty(); }},
        ControlRow{"ModelTyped", SettingsPane::general,
                   [](AppSettings& s) { s.backend = "openai"; s.openAIBaseURL = "http://127.0.0.1:1/v1"; s.model = ""; },
                   [](auto& t) { t.type("Model", "qwen3"); },
                   [](const AppSettings& s) { return s.model == "qwen3"; }},
        ControlRow{"ClaudeModelPicked", SettingsPane::general, {},
                   [](auto& t) {
                     const QString second = QString::fromStdString(ModelChoices::claude().at(1));
                     t.pick("Model", second);
                   },
                   [](const AppSettings& s) { return s.model == ModelChoices::claude().at(1); }},
        ControlRow{"PanelShortcut", SettingsPane::general, {},
                   [](auto& t) { t.pick("Show or hide the panel", "Ctrl+Space"); EXPECT_GT(t.hotKeyChanges, 0); },
                   [](const AppSettings& s) { return s.hotKeyPreset == "control-space"; }},
        ControlRow{"CaptureShortcutOff", SettingsPane::general, {},
                   [](auto& t) { t.pick("Keep something, without opening a chat", "Off"); },
                   [](const AppSettings& s) { return s.captureKeyPreset == "off"; }},
        ControlRow{"SkinCard", SettingsPane::preferences, {},
                   [](auto& t) { t.click("Ocean: Deep and calm"); },
                   [](const AppSettings& s) { return s.skin == "ocean"; }},
        ControlRow{"OwnLetters", SettingsPane::preferences,
                   [](AppSettings& s) { s.skin = "custom"; },
                   [](auto& t) { t.pick("Letters", "Serif"); },
                   [](const AppSettings& s) { return s.customSkin.design == "serif"; }},
        ControlRow{"OwnMessages", SettingsPane::preferences,
                   [](AppSettings& s) { s.skin = "custom"; },
                   [](auto& t) { t.pick("Messages", "Speech"); },
                   [](const AppSettings& s) { return s.customSkin.bubble == "tailed"; }},
        ControlRow{"OwnBackdrop", SettingsPane::preferences,
                   [](AppSettings& s) { s.skin = "custom"; },
                   [](auto& t) { t.pick("Behind the conversation", "Lines"); },
                   [](const AppSettings& s) { return s.customSkin.backdrop == "lines"; }},
        ControlRow{"NameOnReturn", SettingsPane::assistant, {},
                   [](auto& t) {
                     t.type("Name", "   Ada   ");
                     QTest::keyClick(t.template control<QLineEdit>("Name"), Qt::Key_Return);
                     EXPECT_EQ(t.nameChanges, 1);
                   },
                   [](const AppSettings& s) { return s.activeAssistant().name == "Ada"; }},
        ControlRow{"RoleTemplate", SettingsPane::assistant, {},
                   [](auto& t) { t.pick("Start from", "Coder: Reads, explains and changes code"); },
                   [](const AppSettings& s) {
                     return s.activeAssistant().role == AssistantRoles::templates().at(3).text;
                   }},
        ControlRow{"RoleTyped", SettingsPane::assistant, {},
                   [](auto& t) { t.type("Role", "Short answers."); },
                   [](const AppSettings& s) { return s.activeAssistant().role == "Short answers."; }},
        ControlRow{"NotesTyped", SettingsPane::assistant, {},
                   [](auto& t) { t.type("Notes", "I live in Lyon."); },
                   [](const AppSettings& s) { return s.activeAssistant().notes == "I live in Lyon."; }},
        ControlRow{"ProjectToggleOff", SettingsPane::assistant, withTwoProjectsAndConnections,
                   [](auto& t) { t.click("Site"); },
                   [](const AppSettings& s) {
                     return s.assignedProjectPaths(s.activeAssistantID) == std::vector<std::string>{"/home/u/book"};
                   }},
        ControlRow{"AskBeforeEveryTool", SettingsPane::tools, {},
                   [](auto& t) {
                     t.click("Ask before every tool");
                     EXPECT_FALSE(t.template control<QCheckBox>("Ask before tools that change something")->isEnabled());
                   },
                   [](const AppSettings& s) { return s.askBeforeEveryTool && !s.askFirstForActions; }},
        ControlRow{"ToolDetails", SettingsPane::tools, {},
                   [](auto& t) { t.click("Show tool details in the conversation"); },
                   [](const AppSettings& s) { return s.showToolDetails; }},
        ControlRow{"AllowedToolRemovedEverywhere", SettingsPane::tools,
                   [](AppSettings& s) { s.alwaysAllowedTools = {"web_search", "read_file", "web_search"}; },
                   [](auto& t) { t.click("Remove web_search"); },
                   [](const AppSettings& s) { return s.alwaysAllowedTools == std::vector<std::string>{"read_file"}; }},
        ControlRow{"AssistantColour", SettingsPane::assistant, {},
                   [](auto& t) {
                     t.click("Teal");
                     // One colour of several, read with its state.
                     QAccessibleInterface* dot = QAccessible::queryAccessibleInterface(t.template control<QAbstractButton>("Teal"));
                     EXPECT_EQ(dot->role(), QAccessible::RadioButton);
                     EXPECT_TRUE(dot->state().checked);
                   },
                   [](const AppSettings& s) { return s.activeAssistant().accent == "teal"; }},
        ControlRow{"OrbOff", SettingsPane::preferences, {},
                   [](auto& t) {
                     t.click("Show an orb while the panel is hidden");
                     EXPECT_FALSE(t.template control<QCheckBox>("Lively orb")->isEnabled());
                   },
                   [](const AppSettings& s) { return !s.showOrb; }},
        ControlRow{"OrbGlow", SettingsPane::preferences, {},
                   [](auto& t) { t.pick("Glow", "Strong"); },
                   [](const AppSettings& s) { return s.orbGlow == "strong"; }},
        ControlRow{"ReadRepliesAloud", SettingsPane::preferences, {},
                   [](auto& t) { t.click("Read replies aloud"); },
                   [](const AppSettings& s) { return !s.speakReplies; }},
        ControlRow{"NeverIdle", SettingsPane::preferences, {},
                   [](auto& t) {
                     t.click("Never turn into the orb by itself");
                     EXPECT_FALSE(t.template control<QComboBox>("Turn into the orb after")->isEnabled());
                   },
                   [](const AppSettings& s) { return !s.hideWhenIdle; }},
        ControlRow{"IdleAfterFromUnknownStoredValue", SettingsPane::preferences,
                   [](AppSettings& s) { s.idleSeconds = 45; },
                   [](auto& t) { t.pick("Turn into the orb after", "5 minutes"); },
                   [](const AppSettings& s) { return s.idleSeconds == 300; }},
        ControlRow{"HeadsUpLead", SettingsPane::preferences,
                   [](AppSettings& s) { s.meetingAlerts = true; },
                   [](auto& t) { t.pick("Heads-up before a meeting", "20 minutes"); },
                   [](const AppSettings& s) { return s.meetingLeadMinutes == 20; }},
        ControlRow{"WatchCalendar", SettingsPane::preferences, {},
                   [](auto& t) { t.click("Watch my calendar"); },
                   [](const AppSettings& s) { return s.meetingAlerts; }},
        ControlRow{"JiraSiteTyped", SettingsPane::preferences,
                   [](AppSettings& s) { s.jiraSite = "x"; },
                   [](auto& t) { t.type("Jira site", "https://acme.atlassian.net"); },
                   [](const AppSettings& s) { return s.jiraSite == "https://acme.atlassian.net"; }},
        ControlRow{"ProjectTypedWithReturn", SettingsPane::projects, {},
                   [](auto& t) {
                     t.type("Path", QString::fromStdString(t.place("dev/app")));
                     QTest::keyClick(t.template control<QLineEdit>("Path"), Qt::Key_Return);
                     EXPECT_TRUE(t.template control<QLineEdit>("Path")->text().isEmpty());
                   },
                   [](const AppSettings& s) { return s.projects.size() == 1 && s.projects[0].name == "app"; }},
        ControlRow{"ProjectsBrowsed", SettingsPane::projects, {},
                   [](auto& t) {
                     t.chosen = {{t.place("site"), false}, {t.place("book"), false}};
                     t.click("Browse…");
                   },
                   [](const AppSettings& s) { return s.projects.size() == 2 && s.projects[1].name == "book"; }},
        ControlRow{"ProjectRenamed", SettingsPane::projects, withTwoProjectsAndConnections,
                   [](auto& t) {
                     t.type("Name of Site", "Web");
                     t.click("Rename Site");
                   },
                   [](const AppSettings& s) { return !s.projects.empty() && s.projects[0].name == "Web"; }},
        ControlRow{"ProjectRemoved", SettingsPane::projects, withTwoProjectsAndConnections,
                   [](auto& t) { t.click("Remove Book"); },
                   [](const AppSettings& s) { return s.projects.size() == 1 && s.projects[0].name == "Site"; }},
        ControlRow{"ProjectNotesTyped", SettingsPane::projects, withTwoProjectsAndConnections,
                   [](auto& t) {
                     t.click("Notes of Book");
                     // Read as a switch: a screen reader says whether the notes are open.
                     QAccessibleInterface* notes = QAccessible::queryAccessibleInterface(t.template control<QToolButton>("Notes of Book"));
                     EXPECT_EQ(notes->role(), QAccessible::CheckBox);
                     EXPECT_TRUE(notes->state().checked);
                     t.type("Notes text of Book", "Uses CMake.");
                     EXPECT_EQ(t.template control<QToolButton>("Notes of Book")->text(), "Notes (11 characters)");
                   },
                   [](const AppSettings& s) { return s.projects.size() == 2 && s.projects[1].notes == "Uses CMake."; }},
        ControlRow{"RecognizerWhisper", SettingsPane::voice,
                   [](AppSettings& s) { s.speechRecognizer = "apple"; },
                   [](auto& t) {
                     EXPECT_FALSE(t.visible("Whisper model"));
                     t.pick("Speech recognition", "Whisper");
                     EXPECT_EQ(t.recognizerChanges, 1);
                     EXPECT_TRUE(t.visible("Whisper model"));
                   },
                   [](const AppSettings& s) { return s.speechRecognizer == "whisper"; }},
        ControlRow{"WhisperModel", SettingsPane::voice,
                   [](AppSettings& s) { s.speechRecognizer = "whisper"; s.whisperModel = "base.en"; },
                   [](auto& t) {
                     t.pick("Whisper model", "small.en, about 480 MB");
                     EXPECT_EQ(t.recognizerChanges, 1);
                   },
                   [](const AppSettings& s) { return s.whisperModel == "small.en"; }},
        ControlRow{"SpeakingVoice", SettingsPane::voice, {},
                   [](auto& t) { t.pick("Speaking voice", "Fred (en-US)"); },
                   [](const AppSettings& s) { return s.speakingVoice == "fred"; }},
        ControlRow{"UseTheBetterVoice", SettingsPane::voice,
                   [](AppSettings& s) { s.speakingVoice = "fred"; },
                   [](auto& t) {
                     EXPECT_TRUE(t.showsCaption("A more natural voice is installed: Ava (Premium, en-US)."));
                     t.click("Use It");
                     EXPECT_EQ(t.template control<QComboBox>("Speaking voice")->currentText(), "Automatic (Ava)");
                   },
                   [](const AppSettings& s) { return s.speakingVoice.empty(); }},
        ControlRow{"NaturalVoiceSwitch", SettingsPane::voice,
                   [](AppSettings& s) { s.naturalVoice = false; },
                   [](auto& t) {
                     t.naturalState.downloaded = true;
                     t.voiceStateChanged();
                     t.click("Speak with the natural voice");
                     EXPECT_EQ(t.voiceCalls, std::vector<std::string>{"stop"}) << "silenced before the switch";
                   },
                   [](const AppSettings& s) { return s.naturalVoice; }},
        ControlRow{"ReadRepliesAloudInVoicePane", SettingsPane::voice, {},
                   [](auto& t) {
                     t.click("Read replies aloud");
                     EXPECT_EQ(t.speakRepliesChanges, 1);
                   },
                   [](const AppSettings& s) { return !s.speakReplies; }},
        ControlRow{"ConnectionToggleOff", SettingsPane::assistant, withTwoProjectsAndConnections,
                   [](auto& t) { t.click("Mail"); },
                   [](const AppSettings& s) {
                     return s.assignedConnectionIDs(s.activeAssistantID) == std::vector<std::string>{"jira-1"};
                   }}),
    [](const auto& info) { return info.param.name; });

// Leaving a typed field writes it at once, without waiting for the pause in typing: the file
// holds it as soon as the queued writes have run, with no turn of the event loop between.
TEST_F(SettingsWindowTest, LeavingATypedFieldSavesItAtOnce) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  struct Row {
    const char* name;
    SettingsPane pane;
    std::function<void(AppSettings&)> before;
    const char* field;
    std::function<bool(const AppSettings&)> saved;
  };
  const std::vector<Row> rows = {
      {"server address", SettingsPane::general, [](AppSettings& s) { s.backend = "ollama"; }, "Server address",
       [](const AppSettings& s) { return s.ollamaBaseURL == "typed"; }},
      {"model", SettingsPane::general,
       [](AppSettings& s) { s.backend = "openai"; s.openAIBaseURL = "http://127.0.0.1:1/v1"; s.model = ""; }, "Model",
       [](const AppSettings& s) { return s.model == "typed"; }},
      {"notes", SettingsPane::assistant, {}, "Notes",
       [](const AppSettings& s) { return s.activeAssistant().notes == "typed"; }},
      {"ticket site", SettingsPane::preferences, [](AppSettings& s) { s.jiraSite = "x"; }, "Jira site",
       [](const AppSettings& s) { return s.jiraSite == "typed"; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    open(row.pane, row.before);
    session->settleSaves();
    type(row.field, "typed");
    window->setFocus(Qt::MouseFocusReason);
    spin();
    session->settleSaves();
    EXPECT_TRUE(row.saved(saved()));
    window.reset();
    session.reset();
  }
}

// A key that does not work is said as it is: taken by another app under X11; under Wayland no
// app can listen for keys, so none is blamed.
TEST_F(SettingsWindowTest, AnUnavailableShortcutSaysWhy) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open(SettingsPane::general);
  auto shown = [this](const QString& text) {
    for (const QLabel* label : window->findChildren<QLabel*>()) {
      if (label->isVisibleTo(window.get()) && label->text() == text) return true;
    }
    return false;
  };
  const QString taken = "Another app is using this shortcut. Choose a different one.";
  const QString noKeys = "This desktop doesn't let apps listen for keys, so this shortcut works only while Tovik is in front.";
  session->setHotKeyUnavailable(true);
  spin();
  EXPECT_TRUE(shown(taken));
  session->setKeysNeedDesktop(true);
  spin();
  EXPECT_TRUE(shown(noKeys));
  EXPECT_FALSE(shown(taken));
  // GNOME's shortcut could not follow the key picked: said in place, until it can.
  const QString notMoved = "Tovik couldn't move its shortcut in GNOME's keyboard settings (Ctrl+Alt+Space is held by "
                           "another shortcut). Ctrl+Space still shows the panel. Choose a different one.";
  session->setPanelKeyProblem(notMoved.toStdString());
  spin();
  EXPECT_TRUE(shown(notMoved));
  session->setPanelKeyProblem(std::nullopt);
  session->setHotKeyUnavailable(false);
  spin();
  EXPECT_FALSE(shown(notMoved));
  EXPECT_FALSE(shown(noKeys));
}

// The panel key's picker names the key the desktop holds for the panel (the shortcuts portal's
// binding, or GNOME's shortcut the user changed), not the preset stored, and follows it.
TEST_F(SettingsWindowTest, ThePanelKeyShownIsTheOneTheDesktopHolds) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open(SettingsPane::general);
  QComboBox* box = control<QComboBox>("Show or hide the panel");
  ASSERT_TRUE(box);
  const int presets = box->count();
  EXPECT_EQ(box->currentText(), "Alt+Space");
  const struct {
    const char* bound;
    QString shown;
    bool ownItem;
  } rows[] = {
      {"Super+T", "Super+T", true},                // a key no preset names
      {"Press Ctrl+Alt+T", "Ctrl+Alt+T", true},    // a portal's own description of it
      {"Ctrl+Space", "Ctrl+Space", false},         // a preset's key, not the one stored
      {"", "Alt+Space", false},                    // Tovik's own key again
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bound);
    session->setBoundPanelKey(row.bound);
    spin();
    EXPECT_EQ(box->currentText(), row.shown);
    EXPECT_EQ(box->count(), presets + (row.ownItem ? 1 : 0));
    if (row.ownItem) {
      EXPECT_FALSE(box->model()->flags(box->model()->index(0, 0)) & Qt::ItemIsEnabled);
    }
    EXPECT_EQ(session->settings().hotKeyPreset, "option-space");
  }
  // A preset picked with the keys is stored and shown until the desktop tells the key it holds.
  session->setBoundPanelKey("Super+T");
  spin();
  pick("Show or hide the panel", "Ctrl+Space");
  EXPECT_EQ(session->settings().hotKeyPreset, "control-space");
  EXPECT_EQ(box->currentText(), "Ctrl+Space");
  session->setBoundPanelKey("Ctrl+Space");
  spin();
  EXPECT_EQ(box->currentText(), "Ctrl+Space");
  EXPECT_EQ(box->count(), presets);
}

// ---- Keys in the desktop's keyring ----

TEST_F(SettingsWindowTest, KeyIsTypedSavedShownAsPresentAndRemoved) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open(SettingsPane::general);
  QPushButton* save = control<QPushButton>("Save");
  ASSERT_TRUE(save);
  type("API key", "   ");
  EXPECT_FALSE(save->isEnabled()) << "a field of spaces saves nothing";
  type("API key", "sk-ant-test-123");
  ASSERT_TRUE(save->isEnabled());
  click("Save");
  // The keyring is written off the main thread; the field follows once it holds the key.
  ASSERT_TRUE(spinUntil([&] { return visible("A key is stored. Enter a new one to replace it."); }));
  EXPECT_EQ(*keyring->secret("claude"), std::optional<std::string>("sk-ant-test-123"));
  QLineEdit* key = control<QLineEdit>("A key is stored. Enter a new one to replace it.");
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->text().isEmpty());
  shot("general-key-stored");

  // Only spaces never delete the stored key.
  type("A key is stored. Enter a new one to replace it.", "   ");
  QTest::mouseClick(save, Qt::LeftButton);
  spin();
  EXPECT_EQ(*keyring->secret("claude"), std::optional<std::string>("sk-ant-test-123"));

  click("Remove");
  ASSERT_TRUE(spinUntil([&] { return visible("API key"); }));
  EXPECT_EQ(*keyring->secret("claude"), std::nullopt);
}

TEST_F(SettingsWindowTest, KeyThatCannotBeWrittenStaysInTheFieldWithItsSentence) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open(SettingsPane::general);
  ASSERT_TRUE(TestDesktop::lockKeyring());
  type("API key", "sk-ant-locked");
  click("Save");
  auto said = [&] {
    bool shown = false;
    for (Caption* caption : window->findChildren<Caption*>()) {
      shown |= caption->isVisibleTo(window.get()) &&
               caption->text() == QString::fromUtf8(KeySaving::notSaved.data()) && caption->tone() == CaptionTone::error;
    }
    return shown;
  };
  EXPECT_TRUE(spinUntil(said));
  QLineEdit* key = control<QLineEdit>("API key");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->text(), "sk-ant-locked");
  EXPECT_FALSE(session->hasAPIKey("claude"));
  shot("general-key-refused");
}

TEST_F(SettingsWindowTest, AKeyTypedButNotSavedIsGoneWhenTheWindowCloses) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open(SettingsPane::general);
  type("API key", "sk-ant-unsaved");
  ASSERT_EQ(control<QLineEdit>("API key")->text(), "sk-ant-unsaved");
  window->close();
  spin();
  window->openAt(SettingsPane::general);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 20000));
  QLineEdit* key = control<QLineEdit>("API key");
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->text().isEmpty()) << "the unsaved key waited in the field";
  QPushButton* save = control<QPushButton>("Save");
  ASSERT_TRUE(save);
  EXPECT_FALSE(save->isEnabled()) << "the unsaved key could still be saved";
  EXPECT_FALSE(session->hasAPIKey("claude"));
}

TEST_F(SettingsWindowTest, LinksKeepTheirFileCaptionAndFollowAJiraConnectionAndCalendarAccess) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open(SettingsPane::preferences, [](AppSettings& s) { s.meetingAlerts = true; });
  const auto fileCaptionShown = [&] {
    for (Caption* caption : window->findChildren<Caption*>()) {
      if (caption->isVisibleTo(window.get()) && caption->text().startsWith("Names of files and folders in the "
                                                                          "conversation are clickable")) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(fileCaptionShown()) << "the links section went with its Jira rows";
  EXPECT_FALSE(visible("Jira site"));
  EXPECT_FALSE(visible("Tovik can't find your desktop's calendar. Install or start Evolution Data Server, then quit and reopen Tovik."));

  // A Jira connection made while the window was closed shows at the next opening.
  jiraKnown = true;
  window->close();
  spin();
  window->openAt(SettingsPane::preferences);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 20000));
  EXPECT_TRUE(visible("Jira site"));
  EXPECT_TRUE(fileCaptionShown());

  // The planner refused the calendar: the warning row comes at once, and goes with the watch.
  ASSERT_TRUE(calendarChanged);
  calendarRefused = true;
  calendarChanged();
  EXPECT_TRUE(visible("Tovik can't find your desktop's calendar. Install or start Evolution Data Server, then quit and reopen Tovik."));
  session->updateSettings([](AppSettings& s) { s.meetingAlerts = false; });
  spin();
  EXPECT_FALSE(visible("Tovik can't find your desktop's calendar. Install or start Evolution Data Server, then quit and reopen Tovik."));
  shot("preferences-links");
}

// ---- Refusals and the frame ----

TEST_F(SettingsWindowTest, RefusedProjectChangesShowTheirSentenceAndKeepTheText) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open(SettingsPane::projects, withTwoProjectsAndConnections);
  QPushButton* add = control<QPushButton>("Add");
  ASSERT_TRUE(add);
  type("Path", "   ");
  EXPECT_FALSE(add->isEnabled());
  QTest::keyClick(control<QLineEdit>("Path"), Qt::Key_Return);
  spin();
  EXPECT_TRUE(showsCaption("Type or paste a path first.", CaptionTone::error));

  type("Path", "dev/app");
  click("Add");
  EXPECT_TRUE(showsCaption("Give the full path, starting with / or ~.", CaptionTone::error));
  EXPECT_EQ(control<QLineEdit>("Path")->text(), "dev/app");

  type("Name of Site", "book");
  click("Rename Site");
  EXPECT_TRUE(showsCaption("That name is empty or already used by another project.", CaptionTone::error));
  EXPECT_EQ(control<QLineEdit>("Name of Site")->text(), "book");
  // The refused rename changed nothing; the file is written off the main thread, so wait for it.
  EXPECT_TRUE(savedSo([&](const AppSettings& s) { return s.projects == session->settings().projects; }));
  EXPECT_EQ(session->settings().projects[0].name, "Site");
  // The kind of a path is looked at off the main thread.
  EXPECT_TRUE(spinUntil([&] { return showsCaption("not found", CaptionTone::error); }));
  click("Notes of Site");
  EXPECT_FALSE(control<QPushButton>("Draft from Project… Site")->isEnabled());
  shot("pane-projects-refused");
}

// A path's kind is looked at on the worker the window is given (the shell's, stopped at quit);
// a kind that comes back after the window went is dropped.
TEST_F(SettingsWindowTest, ProjectKindsAreCheckedOnTheWorkerGiven) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  std::vector<std::function<void(std::stop_token)>> checks;
  offMain = [&](std::function<void(std::stop_token)> work) { checks.push_back(std::move(work)); };
  open(SettingsPane::projects, withTwoProjectsAndConnections);
  ASSERT_TRUE(spinUntil([&] { return !checks.empty(); }));
  EXPECT_FALSE(showsCaption("not found", CaptionTone::error));
  for (auto& check : std::exchange(checks, {})) check({});
  EXPECT_TRUE(spinUntil([&] { return showsCaption("not found", CaptionTone::error); }));

  window->hide();
  window->openAt(SettingsPane::projects);
  ASSERT_TRUE(spinUntil([&] { return !checks.empty(); }));
  window.reset();
  for (auto& check : std::exchange(checks, {})) check({});
  spin();
}

TEST_F(SettingsWindowTest, PermissionRowsShowTheirStatesAndOpenTheDesktopsSettings) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  auto microphone = std::make_shared<PermissionStatus>(PermissionStatus::denied);
  probes = PermissionProbes{.microphone = [microphone] { return *microphone; },
                            .keyring = [] { return PermissionStatus::notAsked; },
                            .screenText = [] { return PermissionStatus::allowed; },
                            .notifications = [] { return PermissionStatus::denied; },
                            .calendars = [] { return PermissionStatus::denied; }};
  open(SettingsPane::permissions);
  ASSERT_TRUE(waitUntil([&] { return showsCaption("Not allowed yet"); }, std::chrono::seconds(10)));
  EXPECT_TRUE(showsCaption(std::string(PermissionRows::detail(PermissionKind::microphone, PermissionStatus::denied))));
  EXPECT_EQ(control<Caption>("Microphone status")->text(), "Not allowed");
  EXPECT_EQ(control<Caption>("Microphone status")->tone(), CaptionTone::error);
  EXPECT_EQ(control<Caption>("Screen Text status")->text(), "Allowed");
  // A screen reader hears what the screen says, not what the caption is for.
  for (const char* caption : {"Microphone status", "Microphone detail"}) {
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(control<Caption>(caption));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->text(QAccessible::Name), control<Caption>(caption)->text()) << caption;
    EXPECT_EQ(read->text(QAccessible::Description), caption);
  }
  click("Open Settings for Microphone");
  click("Open Settings for Notifications");
  EXPECT_EQ(openedPanels, (std::vector<std::string>{"sound", "notifications"}));
  for (const char* title : {"Keyring", "Screen Text", "Calendars"}) {
    EXPECT_FALSE(visible(QString("Open Settings for ") + title)) << title << " has nothing in the desktop's settings";
  }
  shot("pane-permissions");

  // Back from the desktop's settings with a microphone plugged in.
  *microphone = PermissionStatus::allowed;
  window->readSystemStateAgain();
  EXPECT_TRUE(waitUntil([&] { return control<Caption>("Microphone status")->text() == "Allowed"; },
                        std::chrono::seconds(10)));
  EXPECT_FALSE(control<QPushButton>("Open Settings for Notifications") == nullptr);
}

TEST_F(SettingsWindowTest, KeyringRowReadsTheDesktopsOwnKeyring) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open(SettingsPane::permissions);
  ASSERT_TRUE(waitUntil([&] { return control<Caption>("Keyring status")->text() == "Allowed"; },
                        std::chrono::seconds(10)));
  ASSERT_TRUE(TestDesktop::lockKeyring());
  window->readSystemStateAgain();
  EXPECT_TRUE(waitUntil([&] { return control<Caption>("Keyring status")->text() == "Not allowed yet"; },
                        std::chrono::seconds(10)));
  ASSERT_TRUE(TestDesktop::stopKeyring());
  window->readSystemStateAgain();
  EXPECT_TRUE(waitUntil([&] { return control<Caption>("Keyring status")->text() == "Not allowed"; },
                        std::chrono::seconds(10)));
  EXPECT_TRUE(showsCaption(std::string(PermissionRows::detail(PermissionKind::keyring, PermissionStatus::denied))));
  shot("pane-permissions-desktop");
}

TEST_F(SettingsWindowTest, DownloadRowsFollowTheirModelsAndHandTheButtonsOn) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open(SettingsPane::voice, [](AppSettings& s) { s.speechRecognizer = "whisper"; });
  // The choice above is written in the background: what is on disk once it landed is what the
  // downloads must leave alone.
  ASSERT_TRUE(savedSo([&](const AppSettings& s) { return s == session->settings(); }));
  const AppSettings before = session->settings();
  click("Download base.en");
  click("Download natural voice");
  whisperStates["base.en"].progress = 0.4;
  naturalState.progress = 0.1;
  voiceStateChanged();
  EXPECT_EQ(control<QProgressBar>("Downloading base.en")->value(), 400);
  shot("pane-voice-downloading");
  click("Cancel base.en");
  click("Cancel natural voice");

  whisperStates["base.en"] = {.error = "Couldn't download the speech model. Check your connection."};
  whisperStates["small.en"].downloaded = true;
  naturalState = {.error = "Couldn't download the voice. Check your connection."};
  voiceStateChanged();
  EXPECT_TRUE(showsCaption("Couldn't download the speech model. Check your connection.", CaptionTone::error));
  EXPECT_TRUE(showsCaption("Couldn't download the voice. Check your connection.", CaptionTone::error));
  EXPECT_TRUE(showsCaption("Downloaded"));
  shot("pane-voice-failed");
  click("Retry base.en");
  click("Delete small.en");
  click("Retry natural voice");
  EXPECT_EQ(voiceCalls, (std::vector<std::string>{"start base.en", "start natural", "cancel base.en", "cancel natural",
                                                  "start base.en", "delete small.en", "start natural"}));
  EXPECT_EQ(session->settings(), before) << "downloads change no setting";
  EXPECT_EQ(saved(), before) << "downloads change no setting";
}

TEST_F(SettingsWindowTest, VoicePaneWithoutHelperOrGoodVoicesGuidesTheUser) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  helper = false;
  voices = {{"fred", "Fred", "Fred (en-US)", 1}};
  open(SettingsPane::voice, [](AppSettings& s) {
    s.speechRecognizer = "apple";
    s.speakingVoice = "gone";
  });
  EXPECT_EQ(control<QComboBox>("Speaking voice")->currentText(), "Automatic (system default)");
  EXPECT_TRUE(showsCaption(std::string(VoiceRows::basicVoicesGuidance(false)[1])));
  EXPECT_TRUE(showsCaption(std::string(VoiceRows::recognizerCaption(false))));
  for (const char* name : {"Speak with the natural voice", "Download natural voice", "Error of natural voice"}) {
    EXPECT_FALSE(visible(name)) << name;
  }
  // Whatever the window changed would be written at the pause in typing: write it now.
  session->writeSettingsNow();
  session->settleSaves();
  EXPECT_EQ(saved().speakingVoice, "gone") << "showing the automatic choice rewrites nothing";
  click("Play sample");
  EXPECT_EQ(voiceCalls, std::vector<std::string>{"sample"});
  shot("pane-voice-basic");
}

TEST_F(SettingsWindowTest, EachNewProjectGetsItsDraftingSheetInTurn) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open(SettingsPane::projects, [](AppSettings& s) { s.assistants.push_back(AssistantEntry("second", "Bea", "", {}, "fox", "")); });
  const std::string site = place("site");
  std::filesystem::create_directories(site + "/.git");
  chosen = {{site, false}, {place("book"), false}};
  click("Browse…");
  ProjectDraftSheet* first = draftSheet();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->sheet().target(), (DraftTarget{"site", true}));
  shot("pane-projects-draft-sheet");
  QTest::keyClick(first, Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] {
    ProjectDraftSheet* next = draftSheet();
    return next && next != first && next->sheet().target() == DraftTarget{"book", true};
  }, std::chrono::seconds(10)));
  QTest::keyClick(draftSheet(), Qt::Key_Escape);
  EXPECT_TRUE(waitUntil([&] { return window->findChildren<ProjectDraftSheet*>().empty(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(spinUntil([&] { return showsCaption("git repository"); }));
  EXPECT_TRUE(showsCaption("Read by: Tovik, Bea"));
  shot("pane-projects");
  session->updateSettings([](AppSettings& s) { s.skin = "paper"; });
  shot("pane-projects-paper");
}

// The Antigravity program takes its prompt, attached files' text included, only on its command
// line, which every local user can read: picking it says so; the back ends that take it
// privately say nothing of the kind.
TEST_F(SettingsWindowTest, PickingAntigravitySaysItsPromptIsOnItsCommandLine) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  const auto warned = [&] {
    for (Caption* caption : window->findChildren<Caption*>()) {
      if (caption->isVisibleTo(window.get()) && caption->text().contains("with the text of its attached files and the assistant's instructions and "
                                                                    "notes, on its command line, where other people")) {
        return true;
      }
    }
    return false;
  };
  open(SettingsPane::general);
  for (const auto& [backend, warns] : {std::pair{"Claude Code", false}, {"Antigravity", true}, {"Ollama", false}}) {
    pick("Backend", backend);
    EXPECT_EQ(warned(), warns) << backend;
  }
}

TEST_F(SettingsWindowTest, AddressThatIsNoWebAddressShowsItsSentenceInRed) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open(SettingsPane::general, [](AppSettings& s) { s.backend = "openai"; });
  type("Server address", "not an address");
  const auto sentence = Notices::baseURLProblem(session->settings());
  ASSERT_TRUE(sentence);
  bool shown = false;
  for (Caption* caption : window->findChildren<Caption*>()) {
    shown |= caption->isVisibleTo(window.get()) && caption->text().toStdString() == *sentence;
  }
  EXPECT_TRUE(shown);
  EXPECT_TRUE(savedSo([](const AppSettings& s) { return s.openAIBaseURL == "not an address"; }));
  shot("general-openai-bad-address");
}

TEST_F(SettingsWindowTest, TabsAreReachedByKeyboardAndEveryPaneIsPictured) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open(SettingsPane::general, [](AppSettings& s) {
    withTwoProjectsAndConnections(s);
    s.skin = "custom";
    s.alwaysAllowedTools = {"web_search"};
  });
  shot("pane-general");
  const auto& buttons = window->tabs().buttons();
  ASSERT_EQ(buttons.size(), 8u);
  buttons[0]->setFocus();
  QTest::keyClick(buttons[0], Qt::Key_Right);
  EXPECT_TRUE(waitUntil([&] { return window->pane() == SettingsPane::preferences; }, std::chrono::seconds(10)));
  shot("pane-preferences");
  for (auto pane : {SettingsPane::assistant, SettingsPane::voice, SettingsPane::projects, SettingsPane::tools,
                    SettingsPane::permissions, SettingsPane::memory}) {
    window->choose(pane);
    EXPECT_EQ(window->pane(), pane);
    shot("pane-" + std::string(SettingsPanes::id(pane)));
  }
  // And back by keyboard from the last tab.
  buttons.back()->setFocus();
  QTest::keyClick(buttons.back(), Qt::Key_Left);
  EXPECT_TRUE(waitUntil([&] { return window->pane() != SettingsPane::memory; }, std::chrono::seconds(10)));
  window->choose(SettingsPane::preferences);
  click("Midnight: Dark blue");
  // One skin of several, read with its state.
  QAccessibleInterface* card = QAccessible::queryAccessibleInterface(control<QAbstractButton>("Midnight: Dark blue"));
  EXPECT_EQ(card->role(), QAccessible::RadioButton);
  EXPECT_TRUE(card->state().checked);
  // The click is a choice: saved, so the picture below is of it.
  EXPECT_TRUE(savedSo([](const AppSettings& s) { return s.skin == "midnight"; }));
  window->findChildren<QScrollArea*>()[1]->verticalScrollBar()->setValue(10000);
  shot("pane-preferences-lower");
  shot("pane-preferences-midnight");
}

TEST_F(SettingsWindowTest, EveryPaneHasAnIconWithoutAnIconTheme) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  const QString theme = QIcon::themeName();
  QIcon::setThemeName("no-such-theme");
  open(SettingsPane::general);
  for (const PaneTab& tab : SettingsPanes::all()) {
    EXPECT_FALSE(QIcon::fromTheme(QString::fromUtf8(tab.symbol.data(), static_cast<int>(tab.symbol.size()))).isNull())
        << tab.title;
  }
  shot("tabs-without-icon-theme");
  QIcon::setThemeName(theme);
}

TEST_F(SettingsWindowTest, ButtonsOnADarkDesktopAreNotThePlatformsLightOnes) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  // A dark desktop theme that leaves buttons light; the system skin follows the desktop.
  const QPalette before = QApplication::palette();
  QPalette desktop = before;
  desktop.setColor(QPalette::Window, QColor("#202024"));
  desktop.setColor(QPalette::WindowText, QColor("#eeeeee"));
  desktop.setColor(QPalette::Base, QColor("#2c2c31"));
  desktop.setColor(QPalette::Text, QColor("#eeeeee"));
  desktop.setColor(QPalette::Button, QColor("#efefef"));
  desktop.setColor(QPalette::ButtonText, QColor("#101010"));
  QApplication::setPalette(desktop);
  open(SettingsPane::general, [](AppSettings& s) { s.skin = "system"; });
  QPushButton* check = control<QPushButton>("Check connection");
  ASSERT_TRUE(check);
  EXPECT_LT(check->palette().color(QPalette::Button).lightnessF(), 0.4);
  EXPECT_GT(check->palette().color(QPalette::ButtonText).lightnessF(), 0.7);
  shot("general-buttons-dark-desktop");
  window.reset();
  QApplication::setPalette(before);
}

TEST_F(SettingsWindowTest, CheckingTheConnectionKeepsTheKeyboardOnItsButton) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  // Nothing listens on the discard port: the check fails at once.
  open(SettingsPane::general, [](AppSettings& s) {
    s.backend = "ollama";
    s.ollamaBaseURL = "http://127.0.0.1:9";
  });
  QPushButton* check = control<QPushButton>("Check connection");
  ASSERT_TRUE(check);
  waitUntil([&] { return check->isEnabled(); }, std::chrono::seconds(20));  // the check on opening
  check->setFocus();
  ASSERT_TRUE(waitUntil([&] { return check->hasFocus(); }, std::chrono::seconds(10)));
  QTest::keyClick(check, Qt::Key_Space);
  EXPECT_FALSE(check->isEnabled()) << "the button waits while the check runs";
  ASSERT_TRUE(waitUntil([&] { return check->isEnabled(); }, std::chrono::seconds(20)));
  spin();
  EXPECT_TRUE(check->hasFocus()) << "the keyboard was left on "
                                 << (QApplication::focusWidget()
                                         ? QApplication::focusWidget()->accessibleName().toStdString()
                                         : std::string("nothing"));
}

// Assistant, project, connection, tool and voice names, the model's name and what a server
// answers come from outside the program: every pane and the question before deleting show
// them as they stand.
TEST_F(SettingsWindowTest, OutsideTextIsShownAsText) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  const std::string hostile = test::kHostile.toStdString();
  QString quoted = test::kHostile;
  quoted.replace("\"", "\\\"");
  test::TestHTTPServer server([&](const test::HTTPRequest&, test::HTTPResponder& reply) {
    reply.respondJSON(500, R"({"error":{"message":")" + quoted.toStdString() + R"("}})");
  });
  voices = {{"odd", hostile, hostile, 3}};
  open(SettingsPane::general, [&](AppSettings& s) {
    withTwoProjectsAndConnections(s);
    s.backend = "openai";
    s.openAIBaseURL = server.url() + "/v1";
    s.model = hostile;
    s.assistants[0].name = hostile;
    s.assistants.push_back(AssistantEntry("second", hostile, "", {}, "fox", ""));
    s.projects[0].name = hostile;
    s.projects[1].path = "/home/u/" + hostile;
    s.connections[0].name = hostile;
    s.alwaysAllowedTools = {hostile};
    s.jiraSite = hostile;
  });
  // The check on opening has had the server's answer.
  ASSERT_TRUE(waitUntil([&] { return !server.requests().empty() && control<QPushButton>("Check connection")->isEnabled(); },
                        std::chrono::seconds(20)));
  spin();
  shot("outside-text-general");
  int shownAsText = 0;
  for (auto pane : {SettingsPane::general, SettingsPane::preferences, SettingsPane::assistant, SettingsPane::voice,
                    SettingsPane::connections, SettingsPane::projects, SettingsPane::tools, SettingsPane::permissions,
                    SettingsPane::memory, SettingsPane::account}) {
    window->choose(pane);
    spin();
    EXPECT_EQ(test::markupShown(*window), "") << SettingsPanes::id(pane);
    shownAsText += test::hostileShownAsText(*window);
  }
  EXPECT_GE(shownAsText, 3);

  window->choose(SettingsPane::assistant);
  spin();
  shot("outside-text-assistant");
  click("Delete " + QString::fromStdString(AssistantProfile::cleanName(hostile)));
  QMessageBox* question = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    for (auto* box : window->findChildren<QMessageBox*>()) {
      if (box->isVisible()) question = box;
    }
    return question != nullptr;
  }, std::chrono::seconds(10)));
  EXPECT_EQ(test::markupShown(*question), "");
  EXPECT_GE(test::hostileShownAsText(*question), 1);
  question->reject();
}

// A screen reader or switch user ticks boxes and picks cards through the accessible Toggle
// alone: each does what a click does, and the change is saved.
TEST_F(SettingsWindowTest, TogglesAnswerTheirAccessibleActionAsAClickDoes) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  struct Case {
    SettingsPane pane;
    QString name;
    std::function<bool(const AppSettings&)> saved;
  };
  const std::vector<Case> cases{
      {SettingsPane::preferences, "Watch my calendar", [](const AppSettings& s) { return s.meetingAlerts; }},
      {SettingsPane::preferences, "Never turn into the orb by itself", [](const AppSettings& s) { return !s.hideWhenIdle; }},
      {SettingsPane::preferences, "Show an orb while the panel is hidden", [](const AppSettings& s) { return !s.showOrb; }},
      {SettingsPane::preferences, "Ocean: Deep and calm", [](const AppSettings& s) { return s.skin == "ocean"; }},
      {SettingsPane::assistant, "Teal", [](const AppSettings& s) { return s.activeAssistant().accent == "teal"; }},
      {SettingsPane::tools, "Show tool details in the conversation", [](const AppSettings& s) { return s.showToolDetails; }},
  };
  open(SettingsPane::preferences);
  for (const Case& c : cases) {
    window->choose(c.pane);
    spin();
    QAbstractButton* button = control<QAbstractButton>(c.name);
    ASSERT_TRUE(button) << c.name.toStdString();
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(button);
    ASSERT_TRUE(node && node->actionInterface()) << c.name.toStdString();
    const QStringList actions = node->actionInterface()->actionNames();
    ASSERT_FALSE(actions.isEmpty()) << c.name.toStdString();
    EXPECT_EQ(node->text(QAccessible::Name), c.name);
    EXPECT_TRUE(node->state().checkable) << c.name.toStdString();
    node->actionInterface()->doAction(actions.front());
    EXPECT_TRUE(savedSo(c.saved)) << c.name.toStdString() << " through " << actions.front().toStdString();
  }
}

// A screen reader hears the keyboard land on every control of every pane: none sits inside a
// section card that reads as a window of its own.
TEST_F(SettingsWindowTest, NoControlSitsInsideAGroupThatReadsAsAWindow) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open(SettingsPane::general, withTwoProjectsAndConnections);
  for (auto pane : {SettingsPane::general, SettingsPane::preferences, SettingsPane::assistant, SettingsPane::voice,
                    SettingsPane::connections, SettingsPane::projects, SettingsPane::tools, SettingsPane::permissions,
                    SettingsPane::memory, SettingsPane::account}) {
    window->choose(pane);
    spin();
    EXPECT_EQ(test::controlsInsideFalseWindows(*window), "") << SettingsPanes::id(pane);
  }
}

TEST_F(SettingsWindowTest, RenamingKeepsTheTabTitleAndUseSwitches) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open(SettingsPane::assistant, [](AppSettings& s) {
    s.assistants.push_back(AssistantEntry("second", "Bea", "", {}, "fox", ""));
  });
  type("Name", "Ada");
  QTest::keyClick(control<QLineEdit>("Name"), Qt::Key_Return);
  click("Use Bea");
  EXPECT_TRUE(savedSo([](const AppSettings& s) { return s.activeAssistantID == "second"; }));
  spin();
  EXPECT_EQ(control<QLineEdit>("Name")->text(), "Bea");
  EXPECT_EQ(window->tabs().buttons()[2]->text(), "Tovik");
  shot("pane-assistant-two");
}


// A change the disk refuses is said in the window where it was made (the panel may be hidden
// behind it), until a write of it lands.
TEST_F(SettingsWindowTest, ASettingTheDiskRefusesIsSaidInTheWindowUntilItIsWritten) {
  SettingsWindow& shown = open(SettingsPane::general);
  const auto file = folder / "Preferences.json";
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);  // a folder in its place: every write is refused
  const auto said = [&] {
    for (QLabel* label : shown.findChildren<QLabel*>()) {
      if (label->isVisible() && label->text().startsWith("Your settings couldn't be saved to disk")) return true;
    }
    return false;
  };
  EXPECT_FALSE(said());
  session->updateSettings([](AppSettings& s) { s.showOrb = !s.showOrb; });
  EXPECT_TRUE(spinUntil(said)) << "the window said nothing";
  std::filesystem::remove(file);
  EXPECT_TRUE(session->writeHeldSavesNow());
  EXPECT_TRUE(spinUntil([&] { return !said(); })) << "still said once written";
}

}  // namespace
}  // namespace tovik::testing
