/*
 * Exercises the ticket card sheet, the description renderer and the file preview sheet through
 * real Qt widgets. Sheets are built with lambdas as callbacks, given a skin, and then judged by
 * the text of their labels, their buttons and counters the lambdas raise. Lookup results reach the
 * card sheet either through the callback it hands to its lookup function or by a direct call to
 * its show(). The last test feeds one hostile string through both sheets to check that it is
 * displayed as text.
 */
#include "TovikKit/connections/TicketSheets.h"

#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "TovikKit/looks/Skinned.h"
#include "TovikKit/projects/CodeEditor.h"
#include "support/ShownAsText.h"

namespace tovik {
namespace {

// Does nothing unless TOVIK_SCREENSHOTS names a folder, so ordinary runs write no files. The
// folder is created on demand, and a failed save does not fail the test.
void screenshot(QWidget& widget, const QString& name) {
  const QString folder = qEnvironmentVariable("TOVIK_SCREENSHOTS");
  if (folder.isEmpty()) return;
  QDir().mkpath(folder);
  widget.grab().save(folder + "/" + name + ".png");
}

// Visibility is asked relative to root, so this also works on a sheet that was never put on
// screen. Labels hidden inside the sheet are left out, which is how a test can tell that the
// loading line has gone.
QStringList labelTexts(QWidget& root) {
  QStringList texts;
  for (QLabel* label : root.findChildren<QLabel*>()) {
    if (label->isVisibleTo(&root)) texts << label->text();
  }
  return texts;
}

// The caption must match in full; the result is nullptr when no button has it.
QPushButton* button(QWidget& root, const QString& text) {
  for (QPushButton* b : root.findChildren<QPushButton*>()) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

TEST(TicketCardSheet, LooksUpOnceAndShowsTheCard) {
  int lookups = 0;
  int opened = 0;
  int closed = 0;
  // Keeps the sheet's completion callback so that the test decides when the lookup ends. Until it
  // is called, the loading state can be inspected without a race.
  std::function<void(TicketLookup)> answer;
  TicketCardSheet sheet("WEB-7",
                        {[&](const std::string& key, std::function<void(TicketLookup)> done) {
                           ++lookups;
                           EXPECT_EQ(key, "WEB-7");
                           answer = std::move(done);
                         },
                         [&] { ++opened; }, [&] { ++closed; }});
  Skinned::apply(&sheet, SkinCatalog::system());
  // The qualified name picks the dialog's show() without arguments, as distinct from the sheet's
  // own show() that takes a TicketLookup.
  sheet.QDialog::show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  EXPECT_EQ(lookups, 1);
  // While loading, the key and both buttons are there.
  EXPECT_TRUE(labelTexts(sheet).contains(QString::fromUtf8("Getting WEB-7\u2026")));

  // Type, priority, reporter and updated stay unset, so their rows must be missing from the field
  // list checked below.
  TicketCard card;
  card.key = "WEB-7";
  card.title = "Login fails on Safari";
  card.status = "In Progress";
  card.assignee = "Ana";
  card.labels = {"web"};
  card.description =
      "Steps **to** reproduce:\n1. Open [the page](https://x.example)\n2. Sign in\n\n| Check | Result |\n|---|---|\n"
      "| Chrome | <custom data-type=\"status\">done</custom> |\n| Safari | <custom data-type=\"status\">in progress</custom> |"
      "\n```\nlet x = 1\n```";
  answer(TicketLookup::ofCard(card));
  // The loading line goes once the card is drawn; what is shown then is final.
  QTRY_VERIFY_WITH_TIMEOUT(!labelTexts(sheet).contains(QString::fromUtf8("Getting WEB-7\u2026")), 5000);
  const QStringList texts = labelTexts(sheet);
  EXPECT_TRUE(texts.contains("Login fails on Safari"));
  // Only the fields the ticket has, in their order, each beside its value.
  QStringList fields;
  for (const char* name : {"Status", "Type", "Priority", "Assignee", "Reporter", "Updated", "Labels"}) {
    if (texts.contains(name)) fields << name;
  }
  EXPECT_EQ(fields.join(", ").toStdString(), "Status, Assignee, Labels");
  for (const char* value : {"In Progress", "Ana", "web"}) EXPECT_TRUE(texts.contains(value)) << value;
  // The comparison is case-sensitive, so the "In Progress" found above cannot satisfy this; a
  // separate upper-case label must exist.
  EXPECT_TRUE(texts.contains("IN PROGRESS"));
  // Nothing in a description is a link.
  for (const QString& text : texts) EXPECT_FALSE(text.contains("href")) << text.toStdString();
  screenshot(sheet, "ticket-card");

  // Shown again, it keeps its card and asks nobody.
  sheet.hide();
  sheet.QDialog::show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  EXPECT_EQ(lookups, 1);
  EXPECT_TRUE(labelTexts(sheet).contains("Login fails on Safari"));

  QTest::keyClick(&sheet, Qt::Key_Escape);
  // A count of one also covers the earlier hide(): had hiding reported a close, this would be 2.
  EXPECT_EQ(closed, 1);
}

TEST(TicketCardSheet, OpenInJiraOpensTheTicketAndClosesTheSheet) {
  int opened = 0;
  int closed = 0;
  // The lookup drops its completion callback, so the sheet never leaves the loading state during
  // this test.
  TicketCardSheet sheet("WEB-7", {[](const std::string&, std::function<void(TicketLookup)>) {}, [&] { ++opened; },
                                  [&] { ++closed; }});
  Skinned::apply(&sheet, SkinCatalog::system());
  sheet.QDialog::show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  // Offered while the lookup still runs.
  button(sheet, "Open in Jira")->click();
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(closed, 1);
}

TEST(TicketCardSheet, ShowsAFailureSentence) {
  TicketCardSheet sheet("WEB-7", {{}, {}, {}});
  Skinned::apply(&sheet, SkinCatalog::system());
  // The result is handed over directly, with empty callbacks and without opening the window.
  sheet.show(TicketLookup::failure("WEB-7 could not be fetched. Open it in Jira instead."));
  EXPECT_TRUE(labelTexts(sheet).join("|").contains("WEB-7 could not be fetched. Open it in Jira instead."));
}

TEST(TicketDescriptionView, StatusColoursAndInlineStyles) {
  // Grey is the fallback and differs from the three status colours. "Not done" must return it, so
  // finding "done" somewhere inside a status is not enough for green, while "DONE" shows that case
  // does not matter.
  const QColor grey(128, 128, 128);
  EXPECT_EQ(TicketDescriptionView::statusColor("DONE", grey), QColor(0x34, 0xC7, 0x59));
  EXPECT_EQ(TicketDescriptionView::statusColor("Blocked", grey), QColor(0xFF, 0x3B, 0x30));
  EXPECT_EQ(TicketDescriptionView::statusColor("In Review", grey), QColor(0x00, 0x7A, 0xFF));
  EXPECT_EQ(TicketDescriptionView::statusColor("Not done", grey), grey);
  EXPECT_EQ(TicketDescriptionView::statusColor("To Do", grey), grey);
  // Code spans keep their asterisks, a link shrinks to its caption, and a raw tag is escaped.
  EXPECT_EQ(TicketDescriptionView::styled("a **b** [c](https://x) `**d**` <i>"),
            "a <b>b</b> c <code>**d**</code> &lt;i&gt;");
  EXPECT_EQ(TicketDescriptionView::styled("# not a heading"), "# not a heading");
}

// An underscore between word characters is literal, so in "_start_of_line" the first one finds no
// partner to close it. "__init__" stands between a space and the end of the text and turns bold.
// Asterisks have no such rule and work inside a word.
TEST(TicketDescriptionView, UnderscoresInsideWordsStayAsTyped) {
  struct Row {
    const char* text;
    const char* styled;
  } rows[] = {
      {"config_file_path", "config_file_path"},
      {"set MAX_RETRY_COUNT and __init__", "set MAX_RETRY_COUNT and <b>init</b>"},
      {"a _real_ word", "a <i>real</i> word"},
      {"a __strong__ word", "a <b>strong</b> word"},
      {"_start_of_line", "_start_of_line"},
      {"intra*word*stars", "intra<i>word</i>stars"},
  };
  for (const Row& row : rows) EXPECT_EQ(TicketDescriptionView::styled(row.text), row.styled) << row.text;
}

TEST(FilePreviewSheet, TintsTheLinkedLineBringsItIntoViewAndCannotBeEdited) {
  int outside = 0;
  int closed = 0;
  std::string text;
  for (int i = 1; i <= 400; ++i) text += "line " + std::to_string(i) + "\n";
  FilePreviewSheet sheet("/home/user/a/very/long/path/to/the/project/notes.txt", 300, text, "Show in Folder",
                         {[&] { ++outside; }, [&] { ++closed; }});
  Skinned::apply(&sheet, SkinCatalog::system());
  sheet.QDialog::show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  EXPECT_EQ(sheet.windowTitle(), "notes.txt:300");
  auto* editor = sheet.findChild<CodeEditor*>();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->highlighted(), std::set<int>{299});
  EXPECT_TRUE(editor->isReadOnly());
  // Line 300 of 400 is brought into view.
  const auto shownRows = [&] {
    const QRect area = editor->viewport()->rect();
    return std::pair{editor->cursorForPosition(area.topLeft()).blockNumber(),
                     editor->cursorForPosition(area.bottomLeft()).blockNumber()};
  };
  EXPECT_TRUE(QTest::qWaitFor([&] {
    const auto [top, bottom] = shownRows();
    return top <= 299 && 299 <= bottom;
  })) << shownRows().first << "-" << shownRows().second;
  screenshot(sheet, "file-preview");
  // The outside button does its job and closes the sheet.
  button(sheet, "Show in Folder")->click();
  EXPECT_EQ(outside, 1);
  EXPECT_EQ(closed, 1);
}

// Every field of a ticket comes from the ticket server, and a file's path from the model: none
// of them may draw markup in the sheets.
TEST(TicketSheets, ShowOutsideTextAsText) {
  const std::string hostile = test::kHostile.toStdString();
  TicketCard card;
  card.key = "WEB-7";
  card.title = hostile;
  card.status = hostile;
  card.type = hostile;
  card.priority = hostile;
  card.assignee = hostile;
  card.reporter = hostile;
  card.updated = hostile;
  card.labels = {hostile, "web"};
  // Entities are decoded once tags are gone, so an escaped heading reaches the badge as one.
  card.description = "# " + hostile + "\n" + hostile + " **" + hostile + "**\n\n| " + hostile +
                     " | Result |\n|---|---|\n| " + hostile + " | <custom data-type=\"status\">&lt;h1&gt;Done&lt;/h1&gt;</custom> |" +
                     "\n- " + hostile + "\n```\n" + hostile + "\n```";
  TicketCardSheet sheet("WEB-7", {[](const std::string&, std::function<void(TicketLookup)>) {}, {}, {}});
  Skinned::apply(&sheet, SkinCatalog::system());
  sheet.QDialog::show();
  sheet.show(TicketLookup::ofCard(card));
  EXPECT_EQ(test::markupShown(sheet), "");
  // Complements the check above, which would also pass if the sheet simply dropped the text.
  EXPECT_GE(test::hostileShownAsText(sheet), 5);

  // A reply's text in place of a card, and a failure sentence that names what the server said.
  for (const TicketLookup& lookup : {TicketLookup::ofText(hostile),
                                     TicketLookup::failure(hostile)}) {
    // The same sheet takes these results after the card, so switching from one kind of result to
    // another is covered too.
    sheet.show(lookup);
    EXPECT_EQ(test::markupShown(sheet), "");
    EXPECT_GE(test::hostileShownAsText(sheet), 1);
  }

  // The hostile string is both a folder in the path and the whole file content, so the preview's
  // path and its text are tested together.
  FilePreviewSheet preview("/home/user/" + hostile + "/notes.txt", 1, hostile, "Show in Folder", {{}, {}});
  Skinned::apply(&preview, SkinCatalog::system());
  preview.QDialog::show();
  EXPECT_EQ(test::markupShown(preview), "");
  EXPECT_GE(test::hostileShownAsText(preview), 1);
}

}  // namespace
}  // namespace tovik
