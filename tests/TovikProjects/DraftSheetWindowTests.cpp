// The project draft sheet as a window on the test desktop: a new project is named, its notes
// drafted by the model on the local server, edited and saved; each step is a screenshot.

#include <QLineEdit>
#include <QPointer>
#include <QPlainTextEdit>

#include <fstream>

#include "TovikKit/projects/ProjectDraftSheet.h"
#include "TovikSession/TurnFixture.h"
#include "WidgetTestSupport.h"
#include "support/desktop/TestDesktop.h"

namespace tovik::testing {
namespace {

class DraftSheetWindowTest : public TurnTest {};

TEST_F(DraftSheetWindowTest, ANewProjectIsNamedDraftedAndSaved) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  const auto project = folder / "quillbox";
  std::filesystem::create_directories(project);
  std::ofstream(project / "README.md") << "# Quillbox\n";
  model.script({Reply{"- What it is: a mail client\n- Stack: Go"}});
  Session& s = startTurns();
  s.updateSettings([&](AppSettings& settings) { settings.projects = {ProjectEntry{"quillbox", project.string(), true, ""}}; });

  int done = 0;
  auto* sheet = new ProjectDraftSheet(s, DraftTarget{"quillbox", true});
  QPointer<ProjectDraftSheet> alive(sheet);
  sheet->onDone = [&] { ++done; };
  sheet->show();
  auto* name = sheet->findChild<QLineEdit*>();
  ASSERT_NE(name, nullptr);
  name->selectAll();
  QTest::keyClicks(name, "mail");
  saveScreenshot(sheet, "draft-sheet-offer");

  clickButton(sheet, "Draft Notes");
  ASSERT_TRUE(spinUntil([&] { return sheet->sheet().phase() == DraftSheet::Phase::review; }));
  EXPECT_EQ(s.settings().projects[0].name, "mail");
  saveScreenshot(sheet, "draft-sheet-review");
  QPlainTextEdit* notes = nullptr;
  for (auto* editor : sheet->findChildren<QPlainTextEdit*>()) {
    if (editor->accessibleName() == "Notes") notes = editor;
  }
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(notes->toPlainText().toStdString(), "- What it is: a mail client\n- Stack: Go");
  notes->moveCursor(QTextCursor::End);
  QTest::keyClick(notes, Qt::Key_Return);
  QTest::keyClicks(notes, "- Run: make");
  clickButton(sheet, "Save Notes");
  EXPECT_EQ(done, 1);
  EXPECT_EQ(s.settings().projects[0].notes, "- What it is: a mail client\n- Stack: Go\n- Run: make");
  // Saved, the sheet closes and deletes itself.
  EXPECT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }));
}

}  // namespace
}  // namespace tovik::testing
