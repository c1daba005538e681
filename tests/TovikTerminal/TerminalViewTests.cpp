// The terminal view on the test desktop, with real key presses and real commands.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "TerminalTestParts.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/terminal/TerminalView.h"
#include "TovikKit/looks/Announcer.h"
#include "TovikKit/terminal/Terminals.h"
#include "support/ReadAsWindows.h"
#include "support/desktop/TestDesktop.h"

using namespace tovik;
using namespace tovik::terminal;

namespace {

class TerminalViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TOVIK_REQUIRE_TEST_DESKTOP();
    session = terminals.tab(terminals.add());
    view = std::make_unique<TerminalView>(session);
    view->resize(560, 360);
    view->show();
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
  }
  void TearDown() override {
    if (HasFailure()) screenshot(std::string("failed-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  void screenshot(const std::string& name) {
    const char* folder = std::getenv("TOVIK_SCREENSHOTS");
    if (!folder || !view) return;
    std::filesystem::create_directories(folder);
    QApplication::processEvents();  // pending layout first
    view->grab().save(QString::fromStdString(std::string(folder) + "/" + name + ".png"));
  }

  static bool eventually(const std::function<bool()>& done,
                         std::chrono::seconds within = std::chrono::seconds(10)) {
    return tovik::terminal::testing::eventually(done, [] { QApplication::processEvents(); }, within);
  }

  void type(const QString& text) { QTest::keyClicks(view->field(), text); }
  void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(view->field(), key, modifiers);
  }
  QString prompt() const { return view->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly)->text(); }
  QLabel* label(const char* accessibleName) const {
    for (QLabel* l : view->findChildren<QLabel*>()) {
      if (l->accessibleName() == accessibleName) return l;
    }
    return nullptr;
  }
  QToolButton* clearButton() const { return view->findChild<QToolButton*>(); }
  QPushButton* stopButton() const { return view->findChild<QPushButton*>(); }
  bool outputShows(const QString& part) {
    return eventually([&] { return view->output()->toPlainText().contains(part); });
  }

  tovik::terminal::testing::ScratchFolder home;
  Terminals terminals{Terminals::Options{
      [] { return ShellEnvironment::forCommands(ShellEnvironment::processEnvironment()); }, home.path()}};
  TerminalSession* session = nullptr;
  std::unique_ptr<TerminalView> view;
};

TEST_F(TerminalViewTest, NewTabThenPrintfShowsTheText) {
  EXPECT_TRUE(label("Terminal hint")->isVisible());
  EXPECT_EQ(label("Prompt")->text(), "~ $");
  EXPECT_EQ(view->field()->placeholderText(), "Command");
  EXPECT_TRUE(clearButton()->isVisible());
  EXPECT_FALSE(clearButton()->isEnabled());
  EXPECT_FALSE(stopButton()->isVisible());
  EXPECT_TRUE(view->field()->hasFocus());
  screenshot("terminal-new-tab");

  type("printf 'Hello from the terminal\\n'");
  press(Qt::Key_Return);
  EXPECT_TRUE(view->field()->text().isEmpty());
  EXPECT_TRUE(view->field()->hasFocus());
  ASSERT_TRUE(outputShows("~ $ printf 'Hello from the terminal\\n'\nHello from the terminal\n"));
  ASSERT_TRUE(eventually([&] { return !session->isRunning(); }));
  EXPECT_FALSE(label("Terminal hint")->isVisible());
  EXPECT_TRUE(clearButton()->isEnabled());
  screenshot("terminal-printf");

  QTest::mouseClick(clearButton(), Qt::LeftButton);
  EXPECT_TRUE(view->output()->toPlainText().isEmpty());
  EXPECT_TRUE(label("Terminal hint")->isVisible());
}

TEST_F(TerminalViewTest, RunningCommandChangesTheRowAndControlCStopsIt) {
  type("stty -echo; printf 'Pass''word: '; read p; stty echo; echo; echo 'go''t it'; sleep 100");
  press(Qt::Key_Return);
  ASSERT_TRUE(eventually([&] { return session->hidesTyping(); }));
  EXPECT_EQ(label("Prompt")->text(), QString::fromUtf8("\u203A"));
  EXPECT_EQ(view->field()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(view->field()->placeholderText(), "Hidden");
  EXPECT_TRUE(stopButton()->isVisible());
  EXPECT_FALSE(clearButton()->isVisible());
  screenshot("terminal-password");

  type("secret");
  press(Qt::Key_Return);
  // Echo comes back with the next output.
  ASSERT_TRUE(outputShows("got it"));
  ASSERT_TRUE(eventually([&] { return view->field()->placeholderText() == "Type to answer the command"; }));
  EXPECT_EQ(view->field()->echoMode(), QLineEdit::Normal);
  screenshot("terminal-running");

  press(Qt::Key_C, Qt::ControlModifier);
  ASSERT_TRUE(eventually([&] { return !session->isRunning(); }));
  ASSERT_TRUE(outputShows("[exit 130]"));
  EXPECT_FALSE(view->output()->toPlainText().contains("secret"));
  EXPECT_EQ(label("Prompt")->text(), "~ $");

  // With no command running, Control-C is the field's own (copy), not a stop.
  type("abc");
  press(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(view->field()->text(), "abc");
}

// A command stopped while its hidden line holds what was typed: the line that comes back for
// the next command does not show it.
TEST_F(TerminalViewTest, WhatWasTypedIntoAStoppedHiddenLineIsNotShown) {
  type("read -s -p 'Pass''word: ' p");
  press(Qt::Key_Return);
  ASSERT_TRUE(eventually([&] { return view->field()->echoMode() == QLineEdit::Password; }));
  type("secret");
  press(Qt::Key_C, Qt::ControlModifier);
  ASSERT_TRUE(eventually([&] { return !session->isRunning() && view->field()->echoMode() == QLineEdit::Normal; }));
  EXPECT_EQ(view->field()->text(), "") << "the hidden line's typing is shown in the command line";
}

TEST_F(TerminalViewTest, UpAndDownStepThroughTheHistory) {
  press(Qt::Key_Up);
  EXPECT_TRUE(view->field()->text().isEmpty());
  for (const char* line : {"true 1", "true 2", "true 3"}) {
    type(line);
    press(Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return !session->isRunning(); }));
  }
  press(Qt::Key_Up);
  EXPECT_EQ(view->field()->text(), "true 3");
  press(Qt::Key_Up);
  EXPECT_EQ(view->field()->text(), "true 2");
  press(Qt::Key_Down);
  EXPECT_EQ(view->field()->text(), "true 3");
  press(Qt::Key_Down);
  EXPECT_EQ(view->field()->text(), "");
}

TEST_F(TerminalViewTest, ArrowKeysWhileRunningStayInTheField) {
  type("true 1");
  press(Qt::Key_Return);
  ASSERT_TRUE(eventually([&] { return !session->isRunning(); }));
  type("cat");
  press(Qt::Key_Return);
  ASSERT_TRUE(eventually([&] { return session->isRunning(); }));
  type("xy");
  press(Qt::Key_Up);
  EXPECT_EQ(view->field()->text(), "xy");
  press(Qt::Key_Return);
  ASSERT_TRUE(outputShows("xy\nxy\n"));  // echoed by the terminal, then written back by cat
  press(Qt::Key_D, Qt::ControlModifier);
  ASSERT_TRUE(eventually([&] { return !session->isRunning(); }));
}

TEST_F(TerminalViewTest, LongFolderLosesItsBeginning) {
  const std::string deep = home.path() + "/" + std::string(60, 'a') + "/" + std::string(60, 'b') + "/end";
  std::filesystem::create_directories(deep);
  session->submit("cd " + deep);
  ASSERT_TRUE(eventually([&] { return session->folder() == deep; }));
  ASSERT_TRUE(eventually([&] { return label("Prompt")->text().endsWith("/end $"); }));
  EXPECT_TRUE(label("Prompt")->text().startsWith(QString::fromUtf8("\u2026")));
  EXPECT_GE(view->field()->width(), view->width() / 3);
  screenshot("terminal-long-folder");
}

// Once lines roll off the top, new output changes only the end of the document, so a
// selection above stays; what is shown is the screen, line for line.
TEST_F(TerminalViewTest, RollingOutputKeepsTheSelection) {
  session->submit("seq 1 2500");
  ASSERT_TRUE(eventually([&] { return !session->isRunning(); }));
  ASSERT_TRUE(outputShows("\n2500\n"));
  QTextCursor chosen(view->output()->document()->findBlockByNumber(1000));
  chosen.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  const QString picked = chosen.selectedText();
  view->output()->setTextCursor(chosen);

  session->submit("seq 1 300");
  ASSERT_TRUE(eventually([&] { return !session->isRunning(); }));
  ASSERT_TRUE(outputShows("\n300\n"));
  EXPECT_EQ(view->output()->textCursor().selectedText(), picked);
  EXPECT_EQ(view->output()->toPlainText().toStdString(), session->screen().text());
  EXPECT_EQ(view->output()->document()->blockCount(), static_cast<int>(TerminalText::kLineLimit + 1));
}

// Long lines roll off the top sooner, the view keeping to the screen's lines as they come
// a few a frame.
TEST_F(TerminalViewTest, LongLinesRollOffWithTheScreen) {
  session->submit("for i in $(seq 1 300); do printf '%04000d\\n' $i; sleep 0.004; done; echo END");
  // 300 small programs and 1.2 MB drawn: a loaded machine needs longer than the usual wait.
  ASSERT_TRUE(eventually([&] { return !session->isRunning(); }, std::chrono::seconds(90)));
  ASSERT_TRUE(outputShows("\nEND\n"));
  ASSERT_LT(session->screen().lines().size(), 300u);
  EXPECT_TRUE(eventually([&] { return view->output()->toPlainText().toStdString() == session->screen().text(); }));
  EXPECT_EQ(view->output()->document()->blockCount(), static_cast<int>(session->screen().lines().size() + 1));
}

// A flood of output is shown at the display's rate, not once per chunk read: the main
// thread takes what queued up while it was busy in one go, and shows it once.
TEST_F(TerminalViewTest, FloodIsShownOncePerFrame) {
  int shows = 0, chunks = 0;
  QObject::connect(view->output()->document(), &QTextDocument::contentsChange,
                   [&](int, int, int added) { shows += added > 0 ? 1 : 0; });
  QObject::connect(session, &TerminalSession::screenChanged, [&] { ++chunks; });
  // Output in many small pieces, each shown on the screen far sooner than the next frame:
  // `cat` gives back each line it is sent, and the next goes once the screen has it.
  session->submit("cat");
  for (int i = 0; i < 200; ++i) {
    const uint64_t before = session->screen().finishedCount();
    session->submit("a line of output");
    QElapsedTimer waited;
    waited.start();
    // The line's echo and cat's copy of it.
    while (session->screen().finishedCount() < before + 2 && waited.elapsed() < 10000) QApplication::processEvents();
    ASSERT_GE(session->screen().finishedCount(), before + 2) << "line " << i << " never came back";
  }
  session->endInput();
  ASSERT_TRUE(eventually([&] { return !session->isRunning(); }))
      << shows << " shown for " << chunks << " chunks, lines " << session->screen().finishedCount();
  ASSERT_TRUE(outputShows("a line of output\n"));
  // The last of the output is shown at the next frame, which may come after the command ends.
  EXPECT_TRUE(eventually([&] { return view->output()->toPlainText().toStdString() == session->screen().text(); }))
      << "the view never caught up with the screen";
  EXPECT_GT(chunks, 30);
  EXPECT_LE(shows * 3, chunks) << shows << " shown for " << chunks << " chunks";
}

TEST_F(TerminalViewTest, AFloodIsSaidByItsEnd) {
  // More lines than the screen keeps, then a pause: what is said last ends with the newest.
  for (const char* command : {"seq 1 300; echo SMALL-DONE", "seq 1 20000; echo FLOOD-DONE"}) {
    session->submit(command);
    const QString done = QString::fromLatin1(command).section(' ', -1);
    // The line of the output alone, not the command that names it.
    const QRegularExpression line(QStringLiteral("(^|\n)") + done + QStringLiteral("\n"));
    EXPECT_TRUE(eventually([&] { return view->lastSaid().contains(line); }))
        << command << ": " << view->lastSaid().right(80).toStdString();
    EXPECT_LE(view->lastSaid().size(), Announcer::kMaxCharacters);
    ASSERT_TRUE(eventually([&] { return !session->isRunning(); }));
  }
}

TEST_F(TerminalViewTest, APasteTooLongForTheLineIsRefusedWithASentence) {
  type("echo kept");
  const auto sentence = [&] {
    for (QLabel* l : view->findChildren<QLabel*>()) {
      if (l->text() == QString::fromUtf8(TerminalView::kTooLong)) return l;
    }
    return static_cast<QLabel*>(nullptr);
  };
  ASSERT_NE(sentence(), nullptr);
  EXPECT_FALSE(sentence()->isVisible());
  // One past the field's limit: the field would keep its start, and Return would run that.
  QApplication::clipboard()->setText(QString(view->field()->maxLength(), u'x'));
  press(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(view->field()->text(), QStringLiteral("echo kept"));
  EXPECT_TRUE(sentence()->isVisible());
  // A paste that fits goes in, and the sentence goes.
  QApplication::clipboard()->setText(QStringLiteral(" and this"));
  press(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(view->field()->text(), QStringLiteral("echo kept and this"));
  EXPECT_FALSE(sentence()->isVisible());
}

// Skinned as the panel skins it, the output's Tab stop is heard: the area drawn around it does
// not read as a window of its own.
TEST_F(TerminalViewTest, NoControlSitsInsideAGroupThatReadsAsAWindow) {
  // Made in a panel already skinned, as a new tab is.
  QWidget panel;
  Skinned::apply(&panel, SkinCatalog::all().front());
  auto* inPanel = new TerminalView(terminals.tab(terminals.add()), &panel);
  panel.resize(560, 360);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  EXPECT_EQ(tovik::test::controlsInsideFalseWindows(*inPanel), "");
}

TEST_F(TerminalViewTest, TakesTheSkin) {
  for (const Skin& skin : SkinCatalog::all()) {
    if (skin.id != "terminal" && skin.id != "midnight") continue;
    Skinned::apply(view.get(), skin);
    session->submit("printf 'skinned %s\\n' " + skin.id);
    ASSERT_TRUE(eventually([&] { return !session->isRunning(); }));
    screenshot("terminal-skin-" + skin.id);
  }
  EXPECT_EQ(view->output()->font().pointSizeF(), 11.5);
  EXPECT_TRUE(view->output()->font().fixedPitch());
}

}  // namespace
