// The setup journey's window on the test desktop, walked with the keyboard alone: the first
// run from welcome to ready with a back end on a loopback OpenAI-compatible server, and a new
// assistant cancelled with Escape. Each step is a screenshot.

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>

#include <atomic>
#include <memory>

#include "AssistantCore/Text.h"
#include "SessionFixture.h"
#include "TovikKit/looks/Avatar.h"
#include "TovikKit/session/AssistantProfile.h"
#include "TovikKit/setup/SetupParts.h"
#include "TovikKit/setup/SetupWindow.h"
#include "ViewsTestSupport.h"
#include "support/ReadAsWindows.h"
#include "support/TestHTTPServer.h"
#include "support/desktop/TestDesktop.h"

namespace tovik::testing {
namespace {

using Step = SetupJourney::Step;

class JourneyWindowTest : public SessionTest {
 protected:
  Session& startWithProjects() {
    AppSettings settings;
    settings.projects = {ProjectEntry{"Quillbox", "/home/me/code/quillbox", false, ""},
                         ProjectEntry{"Garden", "/home/me/code/garden", false, ""}};
    ConnectionEntry jira;
    jira.id = "jira-1";
    jira.name = "Jira";
    settings.connections = {jira};
    store->save(settings);
    return start();
  }
};

TEST_F(JourneyWindowTest, TheFirstRunIsWalkedWithTheKeyboard) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  test::TestHTTPServer server([](const test::HTTPRequest& request, test::HTTPResponder& r) {
    if (request.path == "/v1/models") {
      return r.respondJSON(200, R"({"object":"list","data":[{"object":"model","id":"loop-model"}]})");
    }
    r.respond(404, "no");
  });
  Session& s = startWithProjects();
  int finished = 0;
  SetupWindow window(s, {SetupMode::firstRun(), false, [&] { ++finished; }});
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  // Welcome: no guide, no Back, no Cancel; Return moves on.
  EXPECT_EQ(window.journey().step, Step::welcome);
  EXPECT_EQ(findNamed(&window, "Back"), nullptr);
  EXPECT_EQ(findNamed(&window, "Cancel"), nullptr);
  EXPECT_FALSE(window.guide()->isVisible());
  saveScreenshot(&window, "01-welcome");
  press(Qt::Key_Return);

  // Name: the field has the keyboard; the guide repeats the name.
  ASSERT_EQ(window.journey().step, Step::name);
  ASSERT_EQ(focused()->accessibleName(), "Name your assistant");
  EXPECT_EQ(window.guide()->line(), "Hi! What should I be called?");
  type("Bolt");
  EXPECT_EQ(window.guide()->line(), "Bolt. I like it!");
  saveScreenshot(&window, "02-name");
  press(Qt::Key_Return);

  // Look: the badges and the colours are each one stop of Tab, moved through with the arrows.
  ASSERT_EQ(window.journey().step, Step::look);
  const Avatar& second = AvatarCatalog::all()[1];
  ASSERT_EQ(focused()->accessibleName().toStdString(), AvatarCatalog::all()[0].name);
  ASSERT_TRUE(arrowTo(QString::fromStdString(second.name)));
  ASSERT_TRUE(tabTo("The skin's", 2));
  ASSERT_TRUE(arrowTo("Teal"));
  EXPECT_EQ(window.journey().avatar, second.id);
  EXPECT_EQ(window.journey().accent, "teal");
  saveScreenshot(&window, "03-look");
  press(Qt::Key_Return);

  // Role: the Coder card fills the editor.
  ASSERT_EQ(window.journey().step, Step::role);
  ASSERT_TRUE(tabTo("Coder"));
  press(Qt::Key_Space);
  const std::string coder = AssistantRoles::templates()[3].text;
  EXPECT_EQ(window.journey().role, coder);
  EXPECT_TRUE(findNamed(&window, "Coder")->isChecked());
  EXPECT_FALSE(findNamed(&window, "No role")->isChecked());
  saveScreenshot(&window, "04-role");
  press(Qt::Key_Return);

  // Projects: both start ticked; the first is unticked.
  ASSERT_EQ(window.journey().step, Step::projects);
  ASSERT_TRUE(tabTo("Quillbox"));
  press(Qt::Key_Space);
  EXPECT_EQ(window.journey().ownProjects, std::set<std::string>{"/home/me/code/garden"});
  saveScreenshot(&window, "05-projects");
  press(Qt::Key_Return);

  ASSERT_EQ(window.journey().step, Step::connections);
  saveScreenshot(&window, "06-connections");
  press(Qt::Key_Return);

  // Leaving the last own step stored the assistant.
  const AssistantEntry stored = s.settings().activeAssistant();
  EXPECT_EQ(stored.name, "Bolt");
  EXPECT_EQ(stored.avatar, second.id);
  EXPECT_EQ(stored.accent, "teal");
  EXPECT_EQ(stored.role, text::trimWhitespace(coder));
  EXPECT_EQ(s.settings().assignedProjectPaths(stored.id), std::optional(std::vector<std::string>{"/home/me/code/garden"}));

  // Model: the picker first (Gemini proposed), then the full form pointed at the loopback server.
  ASSERT_EQ(window.journey().step, Step::model);
  EXPECT_NE(findNamed(&window, "Skip for now"), nullptr);
  EXPECT_EQ(window.guide()->line(), "I need a brain. Gemini's key is free and takes a minute.");
  saveScreenshot(&window, "07-model-picker");
  ASSERT_TRUE(tabTo("Other choices: OpenAI, OpenRouter, LM Studio and more"));
  press(Qt::Key_Space);
  ASSERT_TRUE(tabTo("Backend"));
  press(Qt::Key_End);
  EXPECT_EQ(s.settings().backend, "openai");
  // The settings window's section: its server presets are there.
  auto* presets = findNamed<QComboBox>(&window, "Server");
  ASSERT_NE(presets, nullptr);
  EXPECT_GE(presets->findText("Gemini"), 0);
  // Its fields are heard: the section holding them does not read as a window of its own.
  EXPECT_EQ(test::controlsInsideFalseWindows(window), "");
  ASSERT_TRUE(tabTo("Server address"));
  static_cast<QLineEdit*>(focused())->selectAll();
  type(QString::fromStdString(server.url() + "/v1"));
  // Kept as typed, while the field still has the keyboard.
  EXPECT_EQ(s.settings().openAIBaseURL, server.url() + "/v1");
  ASSERT_TRUE(tabTo("API key"));
  type("sk-loop-key");
  press(Qt::Key_Return);
  EXPECT_EQ(window.journey().step, Step::model);  // Return in the key field stays on the step
  const std::string account = "openai:127.0.0.1:" + std::to_string(server.port());
  EXPECT_FALSE(secrets->secret(account).value().has_value());  // only "Save" stores it
  ASSERT_TRUE(tabTo("Save"));
  press(Qt::Key_Space);
  // The keyring is written off the main thread.
  EXPECT_TRUE(spinUntil([&] { return secrets->secret(account).value() == "sk-loop-key"; }));
  ASSERT_TRUE(tabTo("Check connection"));
  press(Qt::Key_Space);
  ASSERT_TRUE(spinUntil([&] { return s.settings().model == "loop-model"; }));
  // The fetched model fills the list and, the only one, is chosen.
  QComboBox* models = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (models = findNamed<QComboBox>(&window, "Model")) != nullptr; }));
  EXPECT_TRUE(spinUntil([&] { return models->currentText() == "loop-model"; })) << models->currentText().toStdString();
  // Laid out with room, not squeezed into a row that was hidden before the load.
  EXPECT_TRUE(spinUntil([&] { return models->height() >= models->minimumSizeHint().height(); }));
  saveScreenshot(&window, "08-model-form");
  ASSERT_TRUE(tabTo("Continue"));
  press(Qt::Key_Return);

  ASSERT_EQ(window.journey().step, Step::talk);
  saveScreenshot(&window, "09-talk");
  press(Qt::Key_Return);

  ASSERT_EQ(window.journey().step, Step::ready);
  ASSERT_TRUE(tabTo("Turn On"));
  press(Qt::Key_Space);
  EXPECT_TRUE(s.settings().meetingAlerts);
  saveScreenshot(&window, "10-ready");
  EXPECT_EQ(findNamed(&window, "Start")->text(), "Start");
  EXPECT_FALSE(s.settings().setupDone);
  press(Qt::Key_Return);
  EXPECT_TRUE(s.settings().setupDone);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(s.settings().backend, "openai");
}


// A label of the page showing `text`, when one is shown.
QLabel* shownText(QWidget* root, const QString& text) {
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (label->text() == text && label->isVisible()) return label;
  }
  return nullptr;
}

// The talk step says what this computer has: with no microphone its row is not "Allowed" but
// offers "Allow", which reads the states again; the natural voice's row starts the download
// and follows it to "Retry" and "Ready".
TEST_F(JourneyWindowTest, TheTalkStepShowsThisComputersVoicePartsAndTheNaturalVoice) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  Session& s = start();
  auto microphone = std::make_shared<std::atomic<bool>>(false);
  SetupWindow::DownloadState download;
  std::function<void()> changed;
  int starts = 0;
  SetupWindow::NaturalVoice natural{
      [&] { return download; },
      [&] {
        ++starts;
        download.progress = 0.25;
        changed();
      },
      [&](QObject*, std::function<void()> tell) { changed = std::move(tell); }, "about 130 MB"};
  SetupWindow window(s, {SetupMode::firstRun(), false, [] {},
                         [microphone] { return SetupWindow::TalkStates{microphone->load(), true}; }, natural});
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.journey().step = Step::talk;
  s.updateSettings([](AppSettings& settings) { settings.hotKeyPreset = "control-space"; });

  const auto allowed = [&] {
    int shown = 0;
    for (QLabel* label : window.findChildren<QLabel*>()) shown += label->accessibleName() == "Allowed" && label->isVisible();
    return shown;
  };
  ASSERT_TRUE(spinUntil([&] { return findNamed(&window, "Allow") != nullptr; }));
  EXPECT_EQ(findNamed(&window, "Allow")->accessibleDescription(), "Microphone: not there yet");
  EXPECT_EQ(allowed(), 1);  // the recognizer's
  ASSERT_NE(shownText(&window, "Natural voice"), nullptr);
  saveScreenshot(&window, "talk-no-microphone");

  QAbstractButton* get = findNamed(&window, "Download");
  ASSERT_NE(get, nullptr);
  QTest::mouseClick(get, Qt::LeftButton);
  EXPECT_EQ(starts, 1);
  ASSERT_TRUE(spinUntil([&] { return findNamed<QProgressBar>(&window, "Natural voice download") != nullptr; }));
  download = {std::nullopt, true, false};
  changed();
  ASSERT_TRUE(spinUntil([&] { return findNamed(&window, "Retry") != nullptr; }));
  download = {std::nullopt, false, true};
  changed();
  ASSERT_TRUE(spinUntil([&] { return findNamed<QLabel>(&window, "Ready") != nullptr; }));

  // A microphone plugged in since: "Allow" reads the states again.
  microphone->store(true);
  QTest::mouseClick(findNamed(&window, "Allow"), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return allowed() == 2; }));
  EXPECT_EQ(findNamed(&window, "Allow"), nullptr);
  saveScreenshot(&window, "talk-ready");
}

TEST_F(JourneyWindowTest, ATakenPanelKeyIsSaidWhereTheKeyIsTaughtWithOthersToPick) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  Session& s = start();
  SetupWindow window(s, {SetupMode::firstRun(), false, [] {}});
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  // The talk step, on a desktop whose window manager holds Alt+Space.
  window.journey().step = Step::talk;
  s.setHotKeyUnavailable(true);
  const QString taken = "Alt+Space could not be registered: another program on this desktop uses it. Pick another key:";
  ASSERT_TRUE(spinUntil([&] { return shownText(&window, taken) != nullptr; }));
  EXPECT_EQ(window.guide()->line(), "Alt+Space is taken on this desktop. Pick another key below.");
  EXPECT_EQ(findNamed(&window, "Alt+Space"), nullptr) << "the taken key is not offered";
  saveScreenshot(&window, "talk-key-taken");
  QAbstractButton* other = findNamed(&window, "Ctrl+Space");
  ASSERT_NE(other, nullptr);
  QTest::mouseClick(other, Qt::LeftButton);
  EXPECT_EQ(s.settings().hotKeyPreset, "control-space");
  // The shell registered the new key: the journey names it.
  s.setHotKeyUnavailable(false);
  ASSERT_TRUE(spinUntil([&] { return shownText(&window, taken) == nullptr; }));
  EXPECT_EQ(window.guide()->line(), "Hold Ctrl+Space and talk to me. I can answer out loud too.");

  // The ready page's last line names the key that works, or says it is taken.
  window.journey().step = Step::ready;
  s.setHotKeyUnavailable(true);
  ASSERT_TRUE(spinUntil([&] {
    return shownText(&window, "Ctrl+Space could not be registered: another program on this desktop uses it. Pick "
                              "another key:") != nullptr;
  }));
  EXPECT_NE(findNamed(&window, "Alt+Space"), nullptr);
  saveScreenshot(&window, "ready-key-taken");
  s.setHotKeyUnavailable(false);
  EXPECT_TRUE(spinUntil([&] {
    return shownText(&window, "Hold Ctrl+Space anywhere and talk, or tap Ctrl+Space to open the panel and type.") !=
           nullptr;
  }));
}

// After the account's memory was recovered (the shell reopens the first run with `recovered`),
// the window shows none of the assistant's own pages, and its Return walks the rest to the end.
// (The journey's model keeps the steps and the assistant: SetupJourneyTests.)
TEST_F(JourneyWindowTest, ARecoveredMemorysFirstRunSkipsTheAssistantsOwnSteps) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  AppSettings settings;
  AssistantEntry juniper;
  juniper.id = settings.activeAssistantID;
  juniper.name = "Juniper";
  juniper.avatar = "cat";
  juniper.accent = "teal";
  juniper.role = "Keeps my garden notes.";
  settings.assistants = {juniper};
  store->save(settings);
  Session& s = start();
  int finished = 0;
  SetupWindow window(s, {SetupMode::firstRun(), true, [&] { ++finished; }});
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  // Each page as shown: never the name field, badges or roles.
  for (int page = 0; page < 4; ++page) {
    EXPECT_EQ(findNamed<QLineEdit>(&window, "Name your assistant"), nullptr) << "page " << page;
    EXPECT_EQ(findNamed(&window, "Coder"), nullptr) << "page " << page;
    press(Qt::Key_Return);
  }
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(s.settings().activeAssistant().name, "Juniper");
}

TEST_F(JourneyWindowTest, ANewAssistantIsCancelledWithEscapeOrCreatedWithReturn) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  Session& s = start();
  const size_t before = s.settings().assistants.size();
  int finished = 0;
  {
    SetupWindow window(s, {SetupMode::newAssistant(), false, [&] { ++finished; }});
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_EQ(window.journey().step, Step::name);
    EXPECT_EQ(window.windowTitle(), "New Assistant");
    type("Scribe");
    saveScreenshot(&window, "11-new-name");
    press(Qt::Key_Escape);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(s.settings().assistants.size(), before);
  }
  SetupWindow window(s, {SetupMode::newAssistant(), false, [&] { ++finished; }});
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  type("Scribe");
  press(Qt::Key_Return);
  press(Qt::Key_Return);
  ASSERT_EQ(window.journey().step, Step::role);
  EXPECT_EQ(findNamed(&window, "Create")->text(), "Create");
  // Typing in the role editor keeps Return for new lines.
  ASSERT_TRUE(tabTo("What is Scribe for?"));
  type("Writes.");
  press(Qt::Key_Return);
  type("Briefly.");
  EXPECT_EQ(window.journey().role, "Writes.\nBriefly.");
  saveScreenshot(&window, "12-new-role");
  ASSERT_TRUE(tabTo("Create"));
  press(Qt::Key_Return);
  EXPECT_EQ(finished, 2);
  ASSERT_EQ(s.settings().assistants.size(), before + 1);
  EXPECT_EQ(s.settings().activeAssistant().name, "Scribe");
  EXPECT_EQ(s.settings().activeAssistant().role, "Writes.\nBriefly.");
}

}  // namespace
}  // namespace tovik::testing
