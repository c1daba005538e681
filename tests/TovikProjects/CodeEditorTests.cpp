// The numbered editor and the diff rows as widgets on the test desktop: every kind of line
// break keeps the editor's rows and the diff's lines in step and comes back unchanged,
// typing and pasting keep each row's own break, and the rows view shows at most 1500 rows.

#include <set>

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>

#include "TovikKit/projects/ChangeDiff.h"
#include "TovikKit/projects/ChangeReviewPane.h"
#include "TovikKit/projects/ReviewParts.h"
#include "TovikKit/projects/CodeEditor.h"
#include "TovikKit/projects/DiffRowsView.h"
#include "WidgetTestSupport.h"
#include "support/desktop/TestDesktop.h"

namespace tovik::testing {
namespace {

const auto* kApplication = ::testing::AddGlobalTestEnvironment(new WidgetApplication);

TEST(CodeEditorWidget, EveryBreakKeepsRowsInStepWithTheDiffAndComesBack) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  for (const std::string& text : {std::string("a\r\nb\r\nc"), std::string("one\rstill one\ntwo\n"),
                                 std::string("x\u2028y\u2029z\u0085w\nnext"), std::string("caf\u00E9 \u00A0 tab\t\n\n")}) {
    CodeEditor editor;
    editor.setText(text);
    EXPECT_EQ(editor.text(), text);
    const size_t lines = ChangeDiff::split(text).size();
    const bool finalBreak = !text.empty() && text.back() == '\n';
    EXPECT_EQ(static_cast<size_t>(editor.document()->blockCount()), lines + (finalBreak ? 1 : 0)) << text;
    EXPECT_EQ(static_cast<size_t>(editor.blockCount()), editor.lineStarts().size()) << text;
  }
}

// A long text goes in a slice of rows per turn of the event loop, read-only until whole, and
// comes back exactly, its break signs and CR LF rows included.
TEST(CodeEditorWidget, ALongTextGoesInSliceBySlice) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  std::string text;
  for (int i = 0; i < 40000; ++i) text += "line " + std::to_string(i) + (i % 7 ? "\n" : i % 3 ? "\r\n" : "\r-\n");
  CodeEditor editor;
  editor.setEditable(true);
  editor.setText(text);
  EXPECT_TRUE(editor.filling());
  EXPECT_TRUE(editor.isReadOnly()) << "typing into a half-filled text";
  EXPECT_LE(editor.document()->characterCount(), CodeEditor::kSlice + 20) << "more than a slice in one turn";
  EXPECT_EQ(editor.text(), text);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !editor.filling(); }, 60000));
  EXPECT_FALSE(editor.isReadOnly());
  EXPECT_EQ(editor.text(), text);
  EXPECT_EQ(static_cast<size_t>(editor.blockCount()), editor.lineStarts().size());
}

TEST(CodeEditorWidget, TypingAndPastingKeepEachRowsBreak) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  CodeEditor editor;
  editor.setEditable(true);
  editor.setText("a\r\nb\r\nc");
  std::vector<std::string> told;
  QObject::connect(&editor, &CodeEditor::textEdited, [&](const QString& text) { told.push_back(text.toStdString()); });
  editor.show();
  editor.setFocus();
  QTest::keyClick(&editor, Qt::Key_End);
  QTest::keyClick(&editor, Qt::Key_Return);
  QTest::keyClicks(&editor, "n");
  EXPECT_EQ(editor.text(), "a\r\nn\r\nb\r\nc");
  // Shift+Return makes a real line, never a soft break.
  QTest::keyClick(&editor, Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(editor.text(), "a\r\nn\r\n\r\nb\r\nc");
  // Pasted text with a lone CR keeps it inside its line.
  QApplication::clipboard()->setText(QString::fromUtf8("p\rq"));
  editor.paste();
  EXPECT_EQ(editor.text(), "a\r\nn\r\np\rq\r\nb\r\nc");
  EXPECT_EQ(editor.document()->blockCount(), 5);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), editor.text());
  // Typing right after a sign types a letter, not another sign.
  QTest::keyClicks(&editor, "!");
  EXPECT_EQ(editor.text(), "a\r\nn\r\np\rq!\r\nb\r\nc");
}

TEST(CodeEditorWidget, AnUpdateWithTheSameTextKeepsTheCursorAndNumbersStartWhereAsked) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  std::string text;
  for (int i = 0; i < 40; ++i) text += "line " + std::to_string(i) + (i % 3 == 0 ? "\r" : "") + "\n";
  CodeEditor editor;
  editor.resize(420, 240);
  editor.setFirstLineNumber(120);
  editor.setText(text);
  editor.setHighlighted({5, 6, 99});
  editor.show();
  QTextCursor cursor = editor.textCursor();
  cursor.setPosition(30);
  editor.setTextCursor(cursor);
  editor.setText(text);
  EXPECT_EQ(editor.textCursor().position(), 30);
  EXPECT_EQ(editor.extraSelections().size(), 2);  // the row past the end is ignored
  saveScreenshot(&editor, "code-editor");

  CodeEditor scrolled;
  scrolled.resize(420, 120);
  scrolled.setText(text);
  scrolled.setHighlighted({30});
  scrolled.show();
  ASSERT_EQ(scrolled.verticalScrollBar()->value(), 0);
  scrolled.scrollToFirstTintLater();
  EXPECT_TRUE(QTest::qWaitFor([&] { return scrolled.verticalScrollBar()->value() >= 20; }, 5000))
      << scrolled.verticalScrollBar()->value();
}

// Every row of a long text tinted: the rows in view carry their tint, not all of them at once,
// and scrolling to the end tints the rows it brings.
TEST(CodeEditorWidget, OnlyTheTintsNearTheViewAreSet) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  std::string text;
  std::set<int> all;
  for (int i = 0; i < 5000; ++i) {
    text += "row " + std::to_string(i) + "\n";
    all.insert(i);
  }
  CodeEditor editor;
  editor.resize(420, 240);
  editor.setText(text);
  editor.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !editor.filling(); }, 20000));
  editor.setHighlighted(all);
  EXPECT_GT(editor.extraSelections().size(), 5);
  EXPECT_LT(editor.extraSelections().size(), 200);
  editor.verticalScrollBar()->setValue(editor.verticalScrollBar()->maximum());
  const int last = editor.document()->blockCount() - 2;  // the empty row after the final break is untinted
  ASSERT_TRUE(QTest::qWaitFor([&] {
    for (const auto& selection : editor.extraSelections()) {
      if (selection.cursor.blockNumber() == last) return true;
    }
    return false;
  }, 5000));
  EXPECT_LT(editor.extraSelections().size(), 200);
}

TEST(DiffRowsWidget, ShowsAtMost1500RowsAndSaysHowManyMore) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  std::vector<DiffRow> rows(2000, DiffRow{{DiffLine::Kind::added, "x"}, std::nullopt, 1});
  DiffRowsView view;
  view.setRows(rows);
  EXPECT_EQ(view.moreLine(), "500 more lines not shown.");
  rows.resize(1500);
  view.setRows(rows);
  EXPECT_EQ(view.moreLine(), "");

  EditPreview preview{"proj", "src/long.txt", false, "", "", 1, {}, {}};
  std::string oldText;
  std::string newText;
  for (int i = 0; i < 30; ++i) {
    oldText += "line " + std::to_string(i) + "\n";
    newText += (i == 4 ? "changed " + std::string(200, '=') : i == 20 ? std::string() : "line " + std::to_string(i)) + "\n";
  }
  preview.oldText = oldText;
  view.setRows(ChangeDiff::rows(preview, newText, true));
  view.resize(520, 380);
  view.show();
  saveScreenshot(&view, "diff-rows");
}

// The rows can be selected and copied, and a screen reader meets each with its sign and text.
TEST(DiffRowsWidget, RowsAreSelectableCopyableAndEachIsReadAloud) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  EditPreview preview{"proj", "a.txt", false, "keep\nold line\nend\n", "", 1, {}, {}};
  DiffRowsView view;
  view.setRows(ChangeDiff::rows(preview, "keep\nnew line\nend\n", false));
  view.resize(480, 240);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

  const auto names = [](DiffRowsView& shown) {
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&shown);
    QStringList heard;
    for (int i = 0; list && i < list->childCount(); ++i) {
      QAccessibleInterface* child = list->child(i);
      if (child && !child->text(QAccessible::Name).isEmpty()) heard << child->text(QAccessible::Name);
    }
    return heard;
  };
  const QStringList heard = names(view);
  for (const QString& row : {QString("keep"), QString::fromUtf8("\u2212 old line"), QString("+ new line"), QString("end")}) {
    EXPECT_TRUE(heard.contains(row)) << row.toStdString() << " in " << heard.join("|").toStdString();
  }

  view.setFocus();
  QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "keep\nold line\nnew line\nend");
  view.clearSelection();
  view.selectionModel()->select(view.model()->index(2, 0), QItemSelectionModel::Select);
  EXPECT_EQ(view.selectedText(), "new line");
  saveScreenshot(&view, "diff-rows-selected");

  // Rows that are not the shortest script carry a sentence saying so, first.
  DiffRowsView noted;
  noted.setRows(view.rows(), false);
  noted.resize(480, 240);
  noted.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&noted));
  const QStringList withNote = names(noted);
  ASSERT_FALSE(withNote.isEmpty());
  EXPECT_EQ(withNote.front().toStdString(), ChangeDiff::notShortestText()) << withNote.join("|").toStdString();
  saveScreenshot(&noted, "diff-rows-not-shortest");
}

// A large change is compared off the main thread: the pane answers at once and shows the
// rows when they come.
TEST(ChangeReviewWidget, ALargeChangeIsComparedOffTheMainThread) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  class Desk final : public ChangeDesk {
   public:
    std::optional<EditPreview> pendingEdit() override { return std::nullopt; }
    std::string assistantName() override { return "Ada"; }
    void applyEdit(const std::string&) override {}
    void rejectEdit(const std::string&) override {}
    void addNotice(const std::string&) override {}
  } desk;
  EditPreview preview{"proj", "big.txt", false, "", "", 1, {}, {}};
  for (int i = 0; i < 4000; ++i) {
    preview.oldText += "old line " + std::to_string(i) + "\n";
    preview.newText += (i % 2 ? "new line " : "old line ") + std::to_string(i) + "\n";
  }
  ASSERT_TRUE(DiffWorker::isLarge(preview, preview.newText));
  ChangeReviewPane pane(preview, false, desk);
  EXPECT_TRUE(pane.diffPending());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !pane.diffPending(); }, 60000));
  EXPECT_EQ(pane.diff()->rows(), pane.review().rows());
  EXPECT_EQ(pane.review().counts(), (ChangeCounts{2000, 2000}));
}

// Reading a long text back is a pass over the whole document: it is done once typing pauses,
// not at each key, and Apply right after the last key still takes it.
TEST(ChangeReviewWidget, ALongTextIsReadBackOnceTypingPausesAndApplyTakesTheLastKeys) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  class Desk final : public ChangeDesk {
   public:
    std::optional<EditPreview> pendingEdit() override { return std::nullopt; }
    std::string assistantName() override { return "Ada"; }
    void applyEdit(const std::string& text) override { applied = text; }
    void rejectEdit(const std::string&) override {}
    void addNotice(const std::string&) override {}
    std::optional<std::string> applied;
  } desk;
  EditPreview preview{"proj", "big.txt", false, "", "", 1, {}, {}};
  for (int i = 0; i < 8000; ++i) preview.oldText += "line " + std::to_string(i) + "\n";
  preview.newText = preview.oldText + "end";
  ASSERT_GT(preview.newText.size(), size_t(CodeEditor::kEagerText));
  ChangeReviewPane pane(preview, true, desk);
  pane.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !pane.editor()->filling(); }, 20000));
  int told = 0;
  QObject::connect(pane.editor(), &CodeEditor::textEdited, [&] { ++told; });
  pane.editor()->setFocus();
  pane.editor()->moveCursor(QTextCursor::End);
  QTest::keyClicks(pane.editor(), "abc");
  EXPECT_EQ(told, 0) << "the whole text was read back at a key";
  QTest::keyClick(&pane, Qt::Key_Return);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(desk.applied, preview.newText + "abc");
}


}  // namespace
}  // namespace tovik::testing
