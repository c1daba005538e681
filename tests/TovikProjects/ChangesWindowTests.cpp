// The Changes window on the test desktop, driven by real turns: a Session over real stores,
// the messages-API client streaming from a local server, and the real edit tools writing a
// real project folder. A proposal is shown, edited in the numbered editor and applied, and
// the file on disk is what the window showed; a rejection leaves the file alone; the
// history undoes and revises; the change notification goes through the notification fake
// and its click opens the review. Each state is saved as a screenshot.

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTest>

#include <fstream>
#include <sstream>

#include "BuiltinTools/DeveloperTools.h"
#include "BuiltinTools/LiveGit.h"
#include "TovikKit/projects/ChangeHistoryPane.h"
#include "TovikKit/projects/ChangeReviewPane.h"
#include "TovikKit/projects/ChangesWindow.h"
#include "TovikKit/session/ProposalSummary.h"
#include "TovikKit/projects/CodeEditor.h"
#include "TovikKit/projects/DBusNotifications.h"
#include "TovikKit/projects/DiffRowsView.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikSession/TurnFixture.h"
#include "WidgetTestSupport.h"
#include "support/ProcessThreads.h"
#include "support/ShownAsText.h"
#include "support/desktop/InkContrast.h"
#include "support/desktop/TestDesktop.h"

namespace tovik::testing {
namespace {

namespace fs = std::filesystem;

// The real project and edit tools, offered as the built-in provider.
class EditTools final : public ToolProvider {
 public:
  explicit EditTools(DeveloperToolsOptions options) : m_tools(std::move(options)) {}
  std::string providerID() const override { return "builtin"; }
  std::optional<ToolDefinition> definition(const std::string& name) const override { return m_tools.definition(name); }
  std::optional<RiskLevel> riskLevel(const std::string& name) const override { return m_tools.riskLevel(name); }
  std::expected<std::string, ToolRunError> run(const ToolCall& call, std::stop_token stop) override {
    auto result = m_tools.run(call, stop);
    if (!result) return std::unexpected(ToolRunError{result.error().message});
    return *result;
  }
  std::optional<std::expected<EditPreview, std::string>> preview(const ToolCall& call) const {
    auto planned = m_tools.previewEdit(call);
    if (!planned) return std::nullopt;
    if (!*planned) return std::unexpected(planned->error().message);
    return **planned;
  }

 private:
  DeveloperTools m_tools;
};

class ChangesWindowTest : public TurnTest {
 protected:
  ChangesWindowTest() {
    for (const char* tool : {"project_edit", "project_write"}) packs.packs[0].personas[0].tools.push_back(tool);
    fs::create_directories(project);
    writeProjectFile("a.txt", "one\ntwo\nthree\n");
    journal->setOwner("");
    edits = std::make_shared<EditTools>(DeveloperToolsOptions{
        [this] { return std::vector<Project>{Project{"proj", project.string(), true}}; },
        std::make_shared<LiveGit>(), journal});
    tools.reset();
  }
  ~ChangesWindowTest() override { window.reset(); }

  Session& startSession() {
    SessionParts made = parts();
    auto factory = std::make_shared<BrainFactory>(
        secrets, BrainFactory::Options{.claudeBaseURL = model.server.url(), .personal = false});
    made.makeBrain = [factory](const AppSettings& settings) { return factory->make(settings); };
    made.providers = {edits};
    session = std::make_unique<Session>(std::move(made));
    session->setTurnStarter(std::make_shared<SessionTurnStarter>());
    session->turnParts.previewEdit = [tools = edits](const ToolCall& call) { return tools->preview(call); };
    journal->setOwner(session->settings().activeSessionID);
    window = std::make_unique<ChangesWindow>(*session, journal);
    return *session;
  }

  // Like spinUntil, with room for a loaded machine: turns run the real HTTP client.
  template <typename Predicate>
  bool waitUntil(Predicate done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  void writeProjectFile(const std::string& name, const std::string& text) {
    std::ofstream(project / name, std::ios::binary) << text;
  }
  std::string projectFile(const std::string& name) const {
    std::ifstream in(project / name, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }

  // Sends a message whose reply proposes `arguments` for `tool`, and waits until the
  // window shows the review.
  void proposeEdit(const std::string& tool, const std::string& arguments) {
    model.script({Reply{"", {{"call_1", tool, arguments}}, "tool_use"}, Reply{"Done."}});
    ASSERT_TRUE(session->send("Change it", false));
    ASSERT_TRUE(waitUntil([&] { return window->reviewPane() != nullptr; }));
  }

  std::vector<std::string> notices() {
    std::vector<std::string> out;
    for (const auto& item : session->front().items()) {
      if (std::holds_alternative<TranscriptItem::Notice>(item.kind)) out.push_back(item.text);
    }
    return out;
  }

  fs::path project = folder / "project";
  std::shared_ptr<EditJournal> journal = std::make_shared<EditJournal>(folder / "changes.json");
  std::shared_ptr<EditTools> edits;
  std::unique_ptr<ChangesWindow> window;
};

TEST_F(ChangesWindowTest, AnEditedProposalIsWrittenAsTheWindowShowedIt) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  startSession();
  window->openReview();
  proposeEdit("project_edit", R"({"project":"proj","path":"a.txt","old_text":"two\n","new_text":"TWO\nand more\n"})");
  ChangeReviewPane* pane = window->reviewPane();
  EXPECT_EQ(pane->review().counts(), (ChangeCounts{1, 2}));
  saveScreenshot(window.get(), "review");

  clickButton(pane, "Edit Before Applying");
  CodeEditor* editor = pane->editor();
  ASSERT_TRUE(editor->isVisible());
  editor->setFocus();
  QTest::keyClick(editor, Qt::Key_End);
  QTest::keyClicks(editor, " edited");
  EXPECT_EQ(pane->review().newText(), "TWO edited\nand more\n");
  EXPECT_EQ(findButton(pane, "Apply My Version")->text(), "Apply My Version");
  saveScreenshot(window.get(), "review-editing");

  const std::string shown = editor->text();
  clickButton(pane, "Apply My Version");
  ASSERT_TRUE(waitUntil([&] { return !session->front().isRunning(); }));
  EXPECT_EQ(projectFile("a.txt"), "one\n" + shown + "three\n");

  // Nothing waits now: the window turned to the history of the chat.
  ASSERT_TRUE(waitUntil([&] { return window->historyPane() != nullptr && window->reviewPane() == nullptr; }));
  ASSERT_TRUE(waitUntil([&] { return window->historyPane()->history().changes().size() == 1; }));
  saveScreenshot(window.get(), "history");

  clickButton(window->historyPane(), "Undo");
  ASSERT_TRUE(waitUntil([&] { return !notices().empty(); }));
  EXPECT_EQ(projectFile("a.txt"), "one\ntwo\nthree\n");
  EXPECT_EQ(notices().back(), "Restored proj/a.txt.");
  saveScreenshot(window.get(), "history-empty");
}

// The line numbers of the diff and of the numbered editor stand out from what they are drawn on
// (the window, a row's red or green band, an edited row's tint) by 4.5:1 or more in every skin,
// dark ones included.
TEST_F(ChangesWindowTest, LineNumbersReadInEverySkin) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  startSession();
  window->openReview();
  proposeEdit("project_edit", R"({"project":"proj","path":"a.txt","old_text":"two\n","new_text":"TWO\nand more\n"})");
  ChangeReviewPane* pane = window->reviewPane();
  DiffRowsView* diff = pane->diff();
  CodeEditor* editor = pane->editor();
  std::vector<std::string> skins{"custom"};
  for (const Skin& skin : SkinCatalog::all()) skins.push_back(skin.id);

  // The least contrast among the number cells `cells` gives, in a picture of the window.
  const auto faintest = [&](const std::vector<QRect>& cells) {
    QApplication::processEvents();
    const QImage shot = window->grab().toImage();
    double least = 21;
    for (const QRect& cell : cells) least = std::min(least, test::inkContrast(shot, cell));
    return least;
  };
  const auto diffCells = [&] {
    std::vector<QRect> cells;
    for (int row = 0; row < diff->model()->rowCount(); ++row) {
      const QRect band = diff->visualRect(diff->model()->index(row, 0));
      cells.emplace_back(diff->viewport()->mapTo(window.get(), band.topLeft()), QSize(80, band.height()));
    }
    return cells;
  };
  const auto editorCells = [&] {
    std::vector<QRect> cells;
    for (QTextBlock block = editor->document()->begin(); block.isValid(); block = block.next()) {
      if (block.text().isEmpty()) continue;
      const QRect line = editor->cursorRect(QTextCursor(block));
      const QPoint at = editor->mapTo(window.get(), QPoint(editor->contentsRect().left(), line.top()));
      cells.emplace_back(at, QSize(CodeEditor::kNumbersEnd, line.height()));
    }
    return cells;
  };

  for (const std::string& id : skins) {
    session->updateSettings([&](AppSettings& s) { s.skin = id; });
    ASSERT_TRUE(waitUntil([&] { return Skinned::of(window.get()).id == id; })) << id;
    EXPECT_GE(faintest(diffCells()), 4.5) << id << ": the diff's line numbers";
    saveScreenshot(window.get(), QString::fromStdString("line-numbers-" + id));
  }
  clickButton(pane, "Edit Before Applying");
  ASSERT_TRUE(editor->isVisible());
  for (const std::string& id : skins) {
    session->updateSettings([&](AppSettings& s) { s.skin = id; });
    ASSERT_TRUE(waitUntil([&] { return Skinned::of(window.get()).id == id; })) << id;
    EXPECT_GE(faintest(editorCells()), 4.5) << id << ": the editor's line numbers";
    saveScreenshot(window.get(), QString::fromStdString("line-numbers-editing-" + id));
  }
}

// A second change applied in the same chat: the history shows it, with Undo on; a double
// click on Undo takes back that change alone.
TEST_F(ChangesWindowTest, TheHistoryPicksTheChangeJustAppliedAndADoubleClickUndoesOne) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  startSession();
  window->openReview();
  const auto apply = [&](const std::string& id, const std::string& arguments) {
    model.script({Reply{"", {{id, "project_edit", arguments}}, "tool_use"}, Reply{"Done."}});
    ASSERT_TRUE(session->send("Change it", false));
    ASSERT_TRUE(waitUntil([&] { return window->reviewPane() != nullptr; }));
    clickButton(window->reviewPane(), "Apply");
    ASSERT_TRUE(waitUntil([&] { return !session->front().isRunning(); }));
    ASSERT_TRUE(waitUntil([&] { return window->historyPane() != nullptr; }));
  };
  apply("call_1", R"({"project":"proj","path":"a.txt","old_text":"one\n","new_text":"ONE\n"})");
  apply("call_2", R"({"project":"proj","path":"a.txt","old_text":"two\n","new_text":"TWO\n"})");
  ChangeHistoryPane* pane = window->historyPane();
  ASSERT_TRUE(waitUntil([&] { return pane->history().changes().size() == 2; }));
  const auto current = pane->history().current();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->id, pane->history().changes().front().id);
  QAbstractButton* undo = findButton(pane, "Undo");
  EXPECT_TRUE(undo->isEnabled());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  saveScreenshot(window.get(), "history-second-change");

  // A double click as the window system gives it (press, release, press, release within the
  // interval). The undo rewrites the file and the journal off the main thread: Undo waits
  // meanwhile, and the window answers.
  QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, undo->mapTo(window.get(), undo->rect().center()));
  EXPECT_FALSE(undo->isEnabled());
  ASSERT_TRUE(waitUntil([&] { return pane->history().changes().size() == 1 && !notices().empty(); }));
  EXPECT_EQ(projectFile("a.txt"), "ONE\ntwo\nthree\n");
  EXPECT_TRUE(undo->isEnabled());
  EXPECT_EQ(notices(), std::vector<std::string>{"Restored proj/a.txt."});
}

// A proposal of about 1 MB: its counts for the bar and the notification are compared off the
// main thread and follow (a newer proposal takes over, an older comparison's result is
// dropped), and the review's hidden editor stays empty until Edit Before Applying shows it.
TEST_F(ChangesWindowTest, ALargeProposalIsComparedOffTheMainThreadAndItsEditorFilledWhenShown) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  std::string before;
  std::string after;
  for (int i = 0; i < 20'000; ++i) {
    const std::string line = "line " + std::to_string(i) + " of a long file, with a few more words\n";
    before += line;
    after += i % 1000 == 0 ? "changed " + line : line;
  }
  ASSERT_GT(after.size(), 900'000u);

  int ready = 0;
  const auto threadsBefore = test::threadIDs();
  ProposalSummary summary([&] { ++ready; });
  const EditPreview large{"proj", "big.txt", false, before, after, 1, {}, {}};
  const EditPreview small{"proj", "a.txt", false, "one\n", "1\n", 1, {}, {}};
  EXPECT_EQ(summary.of(large), std::nullopt) << "a large proposal was compared on the main thread";
  EXPECT_EQ(summary.of(small), "1 removed, 1 added");  // at once, and the large one's result is dropped
  EXPECT_EQ(summary.of(large), std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return ready == 1; }));
  EXPECT_EQ(summary.of(large), "20 removed, 20 added");
  // Once both comparisons have ended, whatever the dropped one posted has been taken in.
  ASSERT_TRUE(waitUntil([&] { return test::threadsStartedSince(threadsBefore).empty(); }))
      << test::threadsStartedSince(threadsBefore);
  bool taken = false;
  QMetaObject::invokeMethod(qApp, [&] { taken = true; }, Qt::QueuedConnection);
  ASSERT_TRUE(waitUntil([&] { return taken; }));
  EXPECT_EQ(ready, 1) << "the dropped comparison's result was taken in";

  writeProjectFile("big.txt", before);
  startSession();
  window->openReview();
  proposeEdit("project_edit", JSONValue::object({{"project", "proj"}, {"path", "big.txt"}, {"old_text", before},
                                                 {"new_text", after}}).serialized());
  ChangeReviewPane* pane = window->reviewPane();
  ASSERT_TRUE(waitUntil([&] { return !pane->diffPending(); }));
  EXPECT_EQ(pane->review().counts(), (ChangeCounts{20, 20}));
  EXPECT_LE(pane->editor()->document()->characterCount(), 1) << "the hidden editor holds the proposal";
  clickButton(pane, "Edit Before Applying");
  ASSERT_TRUE(pane->editor()->isVisible());
  EXPECT_EQ(pane->editor()->text(), after);
  clickButton(pane, "Reject");
  ASSERT_TRUE(waitUntil([&] { return !session->front().isRunning(); }));
}

// An Apply whose lines were changed on disk meanwhile is not made, and the chat says why.
TEST_F(ChangesWindowTest, AnApplyOverLinesEditedMeanwhileSaysItFailed) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  startSession();
  window->openReview();
  proposeEdit("project_edit", R"({"project":"proj","path":"a.txt","old_text":"two\n","new_text":"TWO\n"})");
  writeProjectFile("a.txt", "one\n2\nthree\n");
  clickButton(window->reviewPane(), "Apply");
  ASSERT_TRUE(waitUntil([&] { return !session->front().isRunning(); }));
  EXPECT_EQ(projectFile("a.txt"), "one\n2\nthree\n");
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_TRUE(notices()[0].starts_with("The change to proj/a.txt was not applied. ")) << notices()[0];
  saveScreenshot(window.get(), "apply-failed");
}

TEST_F(ChangesWindowTest, ARejectionLeavesTheFileAndCarriesTheReason) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  startSession();
  window->openReview();
  proposeEdit("project_edit", R"({"project":"proj","path":"a.txt","old_text":"two\n","new_text":"2\n"})");
  auto* reason = window->reviewPane()->findChild<QLineEdit*>();
  ASSERT_NE(reason, nullptr);
  reason->setFocus();
  QTest::keyClick(reason, Qt::Key_Return);  // empty: rejects nothing
  EXPECT_TRUE(session->front().pendingEdit);
  QTest::keyClicks(reason, "keep words");
  saveScreenshot(window.get(), "review-reason");
  QTest::keyClick(reason, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return !session->front().isRunning(); }));
  EXPECT_EQ(projectFile("a.txt"), "one\ntwo\nthree\n");
  // The refusal reaches the model as the tool's result.
  EXPECT_NE(model.bodies().at(1).serialized().find("The user declined this change. Their reason: keep words"),
            std::string::npos);
  EXPECT_TRUE(journal->changes().empty());
}

TEST_F(ChangesWindowTest, ANewFileIsReviewedWholeAndEscapeRejects) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  startSession();
  window->openReview();
  proposeEdit("project_write", R"({"project":"proj","path":"docs/new.md","content":"# New\n\nText.\n"})");
  ChangeReviewPane* pane = window->reviewPane();
  EXPECT_TRUE(pane->review().preview().isNew);
  EXPECT_EQ(pane->review().counts(), (ChangeCounts{0, 3}));
  saveScreenshot(window.get(), "review-new-file");
  pane->setFocus();
  QTest::keyClick(pane, Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return !session->front().isRunning(); }));
  EXPECT_FALSE(fs::exists(project / "docs" / "new.md"));
}

// The model chooses the file's name and place: the review and the history show them as
// they stand.
TEST_F(ChangesWindowTest, FileNamesChosenByTheModelAreShownAsText) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  startSession();
  window->openReview();
  QString escaped = test::kHostile;
  escaped.replace("\"", "\\\"");
  const std::string name = escaped.toStdString();
  proposeEdit("project_write",
              R"({"project":"proj","path":")" + name + "/" + name + R"(.md","content":")" + name + R"(\n"})");
  EXPECT_EQ(test::markupShown(*window), "");
  EXPECT_GE(test::hostileShownAsText(*window), 1);
  saveScreenshot(window.get(), "review-hostile-name");
  clickButton(window->reviewPane(), "Apply");
  ASSERT_TRUE(waitUntil([&] { return !session->front().isRunning(); }));
  ASSERT_TRUE(waitUntil([&] { return window->historyPane() && window->historyPane()->history().changes().size() == 1; }));
  EXPECT_EQ(test::markupShown(*window), "");
  EXPECT_GE(test::hostileShownAsText(*window), 1);
}

TEST_F(ChangesWindowTest, AHandEditFromTheHistoryIsSavedAndToldOnce) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  startSession();
  window->openReview();
  proposeEdit("project_edit", R"({"project":"proj","path":"a.txt","old_text":"three\n","new_text":"3\n"})");
  clickButton(window->reviewPane(), "Apply");
  ASSERT_TRUE(waitUntil([&] { return !session->front().isRunning(); }));
  ASSERT_TRUE(waitUntil([&] { return window->historyPane() && window->historyPane()->history().changes().size() == 1; }));
  ChangeHistoryPane* history = window->historyPane();
  clickButton(history, "Edit");
  CodeEditor* editor = history->editor();
  ASSERT_TRUE(editor->isVisible());
  EXPECT_FALSE(findButton(history, "Save")->isEnabled());
  editor->setFocus();
  QTest::keyClick(editor, Qt::Key_Home);
  QTest::keyClicks(editor, "zero ");
  EXPECT_TRUE(findButton(history, "Save")->isEnabled());
  saveScreenshot(window.get(), "history-editing");
  clickButton(history, "Save");
  // Written apart: Save waits for the outcome, which comes back with the notice.
  EXPECT_FALSE(findButton(history, "Save")->isEnabled());
  ASSERT_TRUE(waitUntil([&] { return !notices().empty(); }));
  EXPECT_EQ(projectFile("a.txt"), "zero one\ntwo\n3\n");
  EXPECT_EQ(notices(), (std::vector<std::string>{"You edited proj/a.txt."}));
}

TEST_F(ChangesWindowTest, TheNotificationGoesThroughTheDesktopAndItsClickOpensTheReview) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  const auto log = TestDesktop::notifyLog();
  ASSERT_TRUE(log);
  Session& s = startSession();
  ChangeNotifier notifier(std::make_shared<DBusNotifications>());
  ChangeAlerts alerts(s, *window, notifier, [] { return false; });
  s.onEditPending = [&] { alerts.editPending(); };
  s.onEditSettled = [&] { alerts.editSettled(); };
  notifier.onOpen = [&] { alerts.notificationClicked(); };
  std::vector<std::string> others;
  notifier.onOpenNote = [&](const std::string& id) { others.push_back(id); };

  model.script({Reply{"", {{"call_1", "project_edit", R"({"project":"proj","path":"a.txt","old_text":"one\n","new_text":"1\n"})"}}, "tool_use"},
                Reply{"Done."}});
  ASSERT_TRUE(s.send("Change it", false));
  const auto logged = [&] {
    std::ifstream in(*log);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  };
  ASSERT_TRUE(waitUntil([&] { return logged().find("Notify") != std::string::npos; }));
  EXPECT_NE(logged().find("wants to change a file"), std::string::npos) << logged();
  EXPECT_NE(logged().find("proj/a.txt \u00B7 1 removed, 1 added. Click to review."), std::string::npos) << logged();
  EXPECT_FALSE(window->isVisible());

  // Another notice of the shell, then the user clicks the change notification (id 1).
  // Numbered once the service answered, the change's notice before it.
  std::optional<bool> taken;
  notifier.note("meeting-1", "Standup", "In 5 minutes", [&](bool shown) { taken = shown; });
  ASSERT_TRUE(waitUntil([&] { return taken.has_value(); }));
  ASSERT_TRUE(*taken);
  // An id this app never posted is ignored.
  for (const char* id : {"99", "2", "1"}) {
    const auto clicked = TestDesktop::run({"gdbus", "call", "--session", "-d", "org.freedesktop.Notifications", "-o",
                                           "/org/freedesktop/Notifications", "-m", "org.freedesktop.DBus.Mock.EmitSignal",
                                           "org.freedesktop.Notifications", "ActionInvoked", "us",
                                           std::string("[<uint32 ") + id + ">, <'default'>]"});
    ASSERT_EQ(clicked.exitCode, 0) << clicked.err;
  }
  ASSERT_TRUE(waitUntil([&] { return window->isVisible() && window->reviewPane() != nullptr; }));
  EXPECT_EQ(others, (std::vector<std::string>{"meeting-1"}));
  saveScreenshot(window.get(), "review-from-notification");

  // Settling the change withdraws the notification.
  clickButton(window->reviewPane(), "Reject");
  ASSERT_TRUE(waitUntil([&] { return logged().find("CloseNotification 1") != std::string::npos; })) << logged();
  ASSERT_TRUE(waitUntil([&] { return !session->front().isRunning(); }));
}

// The one notifier of the app: a notice replaced or withdrawn before the service numbered it
// is closed once numbered (it would stay on screen otherwise), and each poster hears whether
// the service took its notice (a reminder counts as shown only then).
TEST_F(ChangesWindowTest, ANoticeReplacedOrWithdrawnBeforeTheServiceAnsweredIsClosed) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  const auto log = TestDesktop::notifyLog();
  ASSERT_TRUE(log);
  const auto logged = [&] {
    std::ifstream in(*log);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  };
  DBusNotifications center;
  std::vector<std::string> answers;
  auto hear = [&](std::string what) {
    return [&answers, what](bool shown) { answers.push_back(what + (shown ? "+" : "-")); };
  };
  // The first notice waits for the service's capabilities; once it is numbered (1) the rest
  // are sent at once.
  center.post("today", "Your day", "Two meetings.", hear("today"));
  ASSERT_TRUE(waitUntil([&] { return answers.size() == 1; }));
  center.post("change-review", "Tovik wants to change a file", "a.txt", hear("change"));
  center.withdraw("change-review");
  ASSERT_TRUE(waitUntil([&] { return logged().find("CloseNotification 2") != std::string::npos; })) << logged();
  center.post("meeting", "Stand-up", "In 5 minutes", hear("first"));
  center.post("meeting", "Stand-up", "In 4 minutes", hear("second"));
  ASSERT_TRUE(waitUntil([&] { return logged().find("CloseNotification 3") != std::string::npos; })) << logged();
  ASSERT_TRUE(waitUntil([&] { return answers.size() == 4; }));
  EXPECT_EQ(answers, (std::vector<std::string>{"today+", "change+", "first+", "second+"}));
  EXPECT_EQ(logged().find("CloseNotification 4"), std::string::npos) << "the newer notice stays";
  EXPECT_EQ(logged().find("CloseNotification 1"), std::string::npos) << "another identifier's notice stays";
}

// A body naming a path from outside is escaped for a server that reads markup in bodies, and
// sent as it stands to one that does not.
TEST_F(ChangesWindowTest, ABodyIsEscapedOnlyForAServerThatReadsMarkup) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  const auto log = TestDesktop::notifyLog();
  ASSERT_TRUE(log);
  const auto logged = [&] {
    std::ifstream in(*log);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  };
  const auto capabilities = [](const std::string& list) {
    return TestDesktop::run({"gdbus", "call", "--session", "-d", "org.freedesktop.Notifications", "-o",
                             "/org/freedesktop/Notifications", "-m", "org.freedesktop.DBus.Mock.AddMethod",
                             "org.freedesktop.Notifications", "GetCapabilities", "", "as", "ret = " + list});
  };
  const std::string body = "proj/<b>x</b> & y.txt";
  {
    DBusNotifications plain;
    plain.post("plain", "Plain server", body);
    ASSERT_TRUE(waitUntil([&] { return logged().find("Plain server") != std::string::npos; })) << logged();
    EXPECT_NE(logged().find(body), std::string::npos) << logged();
  }
  ASSERT_EQ(capabilities("['body', 'body-markup', 'actions']").exitCode, 0);
  {
    DBusNotifications marked;
    marked.post("marked", "Markup server", body);
    ASSERT_TRUE(waitUntil([&] { return logged().find("Markup server") != std::string::npos; })) << logged();
    EXPECT_NE(logged().find("proj/&lt;b&gt;x&lt;/b&gt; &amp; y.txt"), std::string::npos) << logged();
  }
  ASSERT_EQ(capabilities("['body', 'actions']").exitCode, 0);
}

// Where the window comes up: whole within the screen's free area and clear of the chat panel
// where there is room beside it; otherwise centred (it floats above the panel then).
TEST(ChangesWindowPlace, BesideThePanelWhereItFitsElseCentredAndNeverOffTheArea) {
  const QRect screen(0, 24, 1280, 776);  // a bar at the top
  const QRect centred(screen.center() - QPoint(410, 326), QSize(820, 652));
  struct Case {
    const char* what;
    QSize size;
    QRect panel;
    std::optional<QRect> expected;  // none: clear of the panel, checked below
    bool clear;
  };
  const Case cases[] = {
      {"no panel: centred", {820, 652}, {}, centred, false},
      {"panel at the left: right of it", {820, 652}, {20, 60, 420, 560}, std::nullopt, true},
      {"panel at the right: left of it", {820, 652}, {840, 60, 420, 560}, std::nullopt, true},
      {"panel in the middle, no room beside: centred", {820, 652}, {430, 120, 420, 560}, centred,
       false},
      {"panel off this screen: centred", {820, 652}, {2000, 60, 420, 560}, centred, false},
      {"larger than the area: cut to it", {1600, 1000}, {}, screen, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QRect frame = ChangesWindow::placed(c.size, c.panel, screen);
    EXPECT_TRUE(screen.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    EXPECT_EQ(frame.size(), c.size.boundedTo(screen.size()));
    if (c.expected) EXPECT_EQ(frame, *c.expected);
    if (c.clear) EXPECT_FALSE(frame.intersects(c.panel));
  }
}

}  // namespace
}  // namespace tovik::testing
