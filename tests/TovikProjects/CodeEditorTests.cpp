// The numbered editor and the diff rows as widgets on the test desktop: every kind of line
// break keeps the editor's rows and the diff's lines in step and comes back unchanged,
// typing and pasting keep each row's own break, and the rows view shows at most 1500 rows.

#include <QClipboard>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>

#include "TovikKit/projects/ChangeDiff.h"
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
  scrolled.scrollToFirstTintLater();
  QTest::qWait(50);
  EXPECT_GE(scrolled.verticalScrollBar()->value(), 20);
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

}  // namespace
}  // namespace tovik::testing
