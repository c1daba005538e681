#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QScrollBar>
#include <QTextCursor>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <fstream>

#include "Pictures.h"
#include "DropCases.h"
#include "Screenshots.h"
#include "SessionFixture.h"
#include "TovikKit/looks/CaptureHost.h"
#include "TovikKit/looks/ClipboardOffers.h"
#include "TovikKit/looks/DropOffers.h"
#include "TovikKit/looks/EditMenu.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/looks/TovikPicker.h"
#include "support/desktop/InkContrast.h"
#include "support/ShownAsText.h"
#include "support/desktop/DropSources.h"
#include "support/desktop/GuiThreadChecks.h"
#include "support/desktop/ShownLines.h"
#include "support/desktop/WordDrag.h"
#include "support/desktop/TestDesktop.h"

namespace tovik {
namespace {

using Kind = CaptureModel::State::Kind;


class CapturePanelTest : public testing::SessionTest {
 protected:
  void SetUp() override {
    TOVIK_REQUIRE_TEST_DESKTOP();
    start();
    host = std::make_unique<CaptureHost>(*session, [this] { ++memoryOpened; });
  }
  CaptureView& view() { return host->panel().view(); }
  void type(const QString& text) { QTest::keyClicks(view().textField(), text); }
  void dropOn(QMimeData& mime) {
    const testing::Dropped dropped = testing::dropOn(view(), QPoint(100, 30), mime);
    dropEntered = dropped.entered;
    dropAccepted = dropped.accepted;
    dropAction = dropped.action;
  }

  std::unique_ptr<CaptureHost> host;
  int memoryOpened = 0;
  bool dropEntered = false;
  bool dropAccepted = false;
  Qt::DropAction dropAction = Qt::IgnoreAction;
};

TEST_F(CapturePanelTest, TypedTextAndADroppedFileAreKeptInMemory) {
  std::shared_ptr<Memories> memories = openMemory();
  const auto file = writeFile("plan.txt", "Quarterly plan: ship the orb\n");

  host->captureKeyPressed();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host->panel(), 15000));
  EXPECT_EQ(view().statusLabel()->text(), "Return keeps it in memory. Paste or drop files. Esc closes.");
  EXPECT_FALSE(view().keepButton()->isEnabled());
  EXPECT_FALSE(view().picker()->isVisible()) << "one assistant: no picker";
  ASSERT_TRUE(QTest::qWaitFor([&] { return view().textField()->hasFocus(); }, 15000));

  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
  dropOn(mime);
  EXPECT_TRUE(dropAccepted);
  EXPECT_EQ(dropAction, Qt::CopyAction);
  ASSERT_TRUE(QTest::qWaitFor([&] { return host->model().files().size() == size_t(1); }, 15000));
  EXPECT_TRUE(std::filesystem::exists(file)) << "a drop is a copy: the file stays";
  type(QStringLiteral("the plan for the quarter"));
  EXPECT_TRUE(view().keepButton()->isEnabled());
  tovik::testing::saveScreenshot(host->panel(), QStringLiteral("capture-with-file"));

  QTest::keyClick(view().textField(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !host->model().keeping(); }, 15000));
  ASSERT_EQ(host->model().state().kind, Kind::kept) << host->model().state().message;
  EXPECT_TRUE(view().statusLabel()->text().contains(QStringLiteral("Kept for")));
  tovik::testing::saveScreenshot(host->panel(), QStringLiteral("capture-kept"));
  const auto items = memories->list(session->settings().activeAssistant().id, std::nullopt, 10, false);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].text, "the plan for the quarter");
  ASSERT_EQ(items[0].files.size(), 1u);
  EXPECT_EQ(items[0].files[0].name, "plan.txt");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !host->panel().isVisible(); }, 15000));  // closed after the linger
}

using SilentOwner = test::SilentClipboardOwner;

// Ctrl+V and the middle button's paste of the selection read away from the GUI thread: an
// owner that answers gives its copied files or text; one that never answers leaves the field
// taking keys, and the paste ends with a sentence saying so.
TEST_F(CapturePanelTest, APasteNeverWaitsOnTheClipboardOnTheGUIThread) {
  host->captureKeyPressed();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host->panel(), 15000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return view().textField()->hasFocus(); }, 15000));

  const auto file = writeFile("milk.txt", "Remember the milk\n");
  auto* copied = new QMimeData;
  copied->setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
  QApplication::clipboard()->setMimeData(copied);
  QTest::keyClick(view().textField(), Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return host->model().files().size() == size_t(1); }, 15000));

  SilentOwner silent;
  ASSERT_TRUE(silent.owns);
  QTest::keyClick(view().textField(), Qt::Key_V, Qt::ControlModifier);
  type(QStringLiteral("typed while it waits"));
  EXPECT_EQ(view().textField()->toPlainText(), "typed while it waits");
  EXPECT_NE(host->model().state().message, ClipboardOffers::kNoAnswer) << "the paste is still waiting";
  ASSERT_TRUE(QTest::qWaitFor([&] { return host->model().state().kind == Kind::problem && host->model().state().message == ClipboardOffers::kNoAnswer; }, 15000));
  EXPECT_EQ(host->model().files().size(), 1u);
  EXPECT_EQ(view().textField()->toPlainText(), "typed while it waits");

  // The middle button pastes the selection, read the same way: where it is let go, and an
  // owner of the selection that never answers is said as the clipboard's is.
  QWidget* area = view().textField()->viewport();
  const QPoint end(area->width() - 2, area->height() - 2);
  QApplication::clipboard()->setText(QStringLiteral(" and the bread"), QClipboard::Selection);
  QTest::mouseClick(area, Qt::MiddleButton, Qt::NoModifier, end);
  ASSERT_TRUE(QTest::qWaitFor([&] { return view().textField()->toPlainText() == "typed while it waits and the bread"; }, 15000));
  EXPECT_EQ(host->model().state().kind, Kind::writing) << host->model().state().message;
  SilentOwner selection("PRIMARY");
  ASSERT_TRUE(selection.owns);
  QTest::mouseClick(area, Qt::MiddleButton, Qt::NoModifier, end);
  type(QStringLiteral("!"));
  EXPECT_EQ(view().textField()->toPlainText(), "typed while it waits and the bread!");
  EXPECT_NE(host->model().state().message, ClipboardOffers::kNoAnswer) << "the paste is still waiting";
  ASSERT_TRUE(QTest::qWaitFor([&] { return host->model().state().message == ClipboardOffers::kNoAnswer; }, 15000));
  EXPECT_EQ(view().textField()->toPlainText(), "typed while it waits and the bread!");
}

// A paste that works after one that did not answer clears that sentence; a paste over 64 KB
// waits as a text file; text over the 4 MB a paste takes is refused with a sentence saying
// why, the field left as it was.
TEST_F(CapturePanelTest, PastedTextClearsAnOldProblemAndTooMuchSaysWhy) {
  host->captureKeyPressed();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host->panel(), 15000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return view().textField()->hasFocus(); }, 15000));
  {
    SilentOwner silent;
    ASSERT_TRUE(silent.owns);
    QTest::keyClick(view().textField(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return host->model().state().message == ClipboardOffers::kNoAnswer; }, 15000));
  }
  QApplication::clipboard()->setText(QStringLiteral("the plan"));
  QTest::keyClick(view().textField(), Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return view().textField()->toPlainText() == "the plan"; }, 15000));
  EXPECT_EQ(host->model().state().kind, Kind::writing) << host->model().state().message;

  // A long line is laid out whole at each key: it waits as a text file, the field left as it was.
  const std::string longLine(1'000'000, 'b');
  QApplication::clipboard()->setText(QString::fromStdString(longLine));
  QTest::keyClick(view().textField(), Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return host->model().files().size() == 1u; }, 30000));
  EXPECT_EQ(host->model().files()[0].name, "Pasted text.txt");
  EXPECT_EQ(host->model().files()[0].data, longLine);
  EXPECT_EQ(view().textField()->toPlainText(), "the plan");

  QApplication::clipboard()->setText(QString(int(ClipboardOffers::kLimit) + 1, QLatin1Char('a')));
  QTest::keyClick(view().textField(), Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return host->model().state().kind == Kind::problem; }, 30000));
  EXPECT_TRUE(view().statusLabel()->text().contains(QStringLiteral("over 4 MB"))) << view().statusLabel()->text().toStdString();
  EXPECT_EQ(view().textField()->toPlainText(), "the plan");
}

// After a long paste a key does not copy the whole field into the model: the keys typed
// together are handed over once, when typing pauses, and Return hands over what is there.
TEST_F(CapturePanelTest, KeysAfterALongPasteDoNotCopyTheWholeField) {
  host->captureKeyPressed();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host->panel(), 15000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return view().textField()->hasFocus(); }, 15000));
  // A paste that fills the field to its 64 KB (past that a paste waits as a file); the keys
  // typed after it take the field past what is handed over at each key.
  std::string piece;
  for (int i = 0; i < 1092; ++i) piece += std::string(59, 'a') + '\n';
  piece += std::string(ClipboardOffers::kLongPaste - piece.size(), 'a');
  std::string line = piece;
  QApplication::clipboard()->setText(QString::fromStdString(piece));
  QTest::keyClick(view().textField(), Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return view().textField()->document()->characterCount() == int(line.size()) + 1; }, 30000));
  line += 'a';
  type(QStringLiteral("a"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return host->model().text().size() == line.size(); }, 30000));
  ASSERT_TRUE(host->model().files().empty());

  QSignalSpy copies(&host->model(), &CaptureModel::textChanged);
  type(QStringLiteral("bcde"));
  EXPECT_EQ(copies.count(), 0) << "each key copied the whole field";
  ASSERT_TRUE(QTest::qWaitFor([&] { return host->model().text().size() == line.size() + 4; }, 15000));
  EXPECT_EQ(copies.count(), 1);
  EXPECT_TRUE(host->model().text().ends_with("abcde"));

  std::string kept;
  std::atomic<bool> done = false;
  host->model().setCapture([&](const std::string& text, auto&&...) -> std::expected<std::string, CaptureProblem> {
    kept = text;
    done = true;
    return "Kept.";
  });
  type(QStringLiteral("f"));
  QTest::keyClick(view().textField(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 15000));
  EXPECT_EQ(kept.size(), line.size() + 5);
  EXPECT_TRUE(kept.ends_with("abcdef"));
}

// The capture panel's right-click Paste reads the clipboard as Ctrl+V does, and a drop from a
// program that never hands its data over ends with a sentence; the field takes keys meanwhile.
TEST_F(CapturePanelTest, ThePanelsMenuPasteAndADropNeverWaitOnTheGUIThread) {
  host->captureKeyPressed();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host->panel(), 15000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return view().textField()->hasFocus(); }, 15000));

  SilentOwner silent;
  ASSERT_TRUE(silent.owns);
  ASSERT_TRUE(test::pasteFromContextMenu(view().textField()->viewport()));
  type(QStringLiteral("typed while it waits"));
  EXPECT_EQ(view().textField()->toPlainText(), "typed while it waits");
  ASSERT_TRUE(QTest::qWaitFor([&] { return bool(host->model().state().message == ClipboardOffers::kNoAnswer); }, 15000));

  test::DragSource source(test::DragSource::Answer::never, {"text/uri-list"});
  ASSERT_TRUE(source.owns);
  const QPoint at = view().textField()->mapToGlobal(view().textField()->rect().center());
  ASSERT_TRUE(test::dragOver(source, host->panel(), at));
  const int beats =
      test::beatsWhileDropping(source, [&] { return bool(host->model().state().message == DropOffers::kNoAnswer); });
  EXPECT_GE(beats, 10) << "the GUI thread stood still while the source was silent (-1: no sentence)";
  ASSERT_TRUE(QTest::qWaitFor([&] { return source.finished.load() == 0; }, 15000));
  EXPECT_EQ(view().textField()->toPlainText(), "typed while it waits");
}

// Text another program drags onto the capture text goes in where it was dropped, read off the
// GUI thread; a drop that fails says why in the status line; a file manager's drag there is a
// file to keep, never its path typed in; the text's own words move within it.
TEST_F(CapturePanelTest, TextDroppedOnTheCaptureTextGoesInWhereItWasDropped) {
  host->captureKeyPressed();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host->panel(), 15000));
  QPlainTextEdit& field = *view().textField();
  type(QStringLiteral("end"));
  // Away from the field, so its own cursor does not blink where the drop caret is looked for.
  view().keepButton()->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return view().keepButton()->hasFocus() && !field.hasFocus(); }));
  QWidget* area = field.viewport();
  const QPoint start = field.cursorRect(QTextCursor(field.document())).center();
  const QPoint at = area->mapToGlobal(start + QPoint(1, 0));
  const std::string good = "dropped words ";
  QString expected = QStringLiteral("end");
  for (const test::DropSourceCase& c : test::fieldDropSources(good)) {
    SCOPED_TRACE(c.name);
    test::DragSource source(c.answer, {"text/plain;charset=utf-8", "text/plain"}, c.list);
    ASSERT_TRUE(source.owns);
    const QImage before = area->grab().toImage();
    ASSERT_TRUE(test::dragOver(source, host->panel(), at)) << "the capture text did not take the drag";
    if (c.answer == test::DragSource::Answer::bytes && !c.said) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return test::drawnNearColumn(before, area->grab().toImage(), start.x()); }))
          << "no drop caret while the drag was over the text";
      tovik::testing::saveScreenshot(host->panel(), QStringLiteral("capture-text-drag-over"));
    }
    if (!c.said) expected = QString::fromStdString(good) + expected;
    const int beats = test::beatsWhileDropping(source, [&] {
      return c.said ? host->model().state().message == c.said : field.toPlainText() == expected;
    });
    ASSERT_GE(beats, 0) << "the drop never ended; the text is " << field.toPlainText().left(80).toStdString();
    if (c.answer == test::DragSource::Answer::never) {
      EXPECT_GE(beats, 10) << "the GUI thread stood still while the source was silent";
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return source.finished == (c.said ? 0 : 1); }, 15000)) << source.finished;
    EXPECT_EQ(field.toPlainText(), expected);
    EXPECT_TRUE(host->model().files().empty());
    if (c.said) {
      // Said in the status line, and heard as what it says.
      EXPECT_EQ(view().statusLabel()->text(), QStringLiteral("\u26A0 ") + c.said);
      EXPECT_EQ(view().statusLabel()->accessibleName(), view().statusLabel()->text());
    }
  }
  EXPECT_EQ(host->model().text(), expected.toStdString()) << "the note to keep has the dropped words";
  // One undo step takes the drop back out.
  QTest::keyClick(&field, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(field.toPlainText(), "end");

  // A file manager's drag, which offers the paths as text too: the file waits to be kept.
  QTemporaryDir folder;
  const QString file = folder.filePath(QStringLiteral("minutes.txt"));
  std::ofstream(file.toStdString()) << "We agreed to meet on Tuesday.\n";
  const std::string list = QUrl::fromLocalFile(file).toEncoded().toStdString() + "\r\n";
  test::DragSource files(test::DragSource::Answer::bytes, {"text/uri-list", "text/plain"}, list);
  ASSERT_TRUE(test::dragOver(files, host->panel(), at));
  ASSERT_GE(test::beatsWhileDropping(files, [&] { return host->model().files().size() == 1; }), 0);
  EXPECT_EQ(host->model().files()[0].name, "minutes.txt");
  EXPECT_EQ(field.toPlainText(), "end");

  // Words dragged within the text move, and with Ctrl held are copied, as in Qt's text boxes.
  for (const bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "copied" : "moved");
    const QString after = test::dragFirstWordToTheEnd(field, copy);
    EXPECT_TRUE(QTest::qWaitFor([&] { return field.toPlainText() == after; }, 15000))
        << field.toPlainText().toStdString();
  }
  tovik::testing::saveScreenshot(host->panel(), QStringLiteral("capture-text-dropped"));
}

// A paste that wraps: the text is as many lines high as it is laid out in, one to five, each of
// them shown and no scroll bar below five; more than five scroll.
TEST_F(CapturePanelTest, PastedTextThatWrapsShowsEveryLineUpToFive) {
  host->captureKeyPressed();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host->panel(), 15000));
  QPlainTextEdit& box = *view().textField();
  box.setFocus();
  const QStringList words = QStringLiteral(
      "a wrapping note of uneven words, some short and some rather longer, to end its lines at many "
      "places: it goes on past the five lines the field shows, so the last pastes scroll inside it")
                                .split(' ');
  const int spacing = box.fontMetrics().lineSpacing();
  const int margin = int(box.document()->documentMargin());
  for (int count = 3; count <= int(words.size()) * 2; ++count) {
    QStringList pasted;
    for (int i = 0; i < count; ++i) pasted << words[i % words.size()];
    const QString text = pasted.join(' ');
    SCOPED_TRACE(::testing::Message() << count << " words");
    box.clear();
    QApplication::clipboard()->setText(text);
    QTest::keyClick(&box, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return box.toPlainText() == text; }, 8000));
    // The field takes its new height through its window's layout, a posted event: waited for
    // as the room it leaves, not for a time.
    const auto fitted = [&] {
      const int laidOut = test::shownLines(box).laidOut;
      return (box.viewport()->height() - 2 * margin) / spacing == std::min(laidOut, 5) &&
             box.verticalScrollBar()->isVisible() == (laidOut > 5);
    };
    EXPECT_TRUE(QTest::qWaitFor(fitted, 5000)) << "the field never took the height of its lines";
    const auto [laidOut, shown] = test::shownLines(box);
    const int lines = std::min(laidOut, 5);
    EXPECT_EQ(shown, lines) << "of " << laidOut << " lines";
    EXPECT_EQ((box.viewport()->height() - 2 * margin) / spacing, lines)
        << "room for that many lines, of " << laidOut << "; the text is " << box.height() << " high";
    EXPECT_EQ(box.verticalScrollBar()->isVisible(), laidOut > 5) << "of " << laidOut << " lines";
    if (laidOut == 3) tovik::testing::saveScreenshot(host->panel(), QStringLiteral("capture-three-lines-pasted"));
  }
}

// The same drops as on the orb: files are read in as copies, a picture alone is taken as
// "Pasted image", and what holds nothing to keep is refused with the sentence.
TEST_F(CapturePanelTest, DropsAreCopiesAndUselessOnesAreRefused) {
  host->captureKeyPressed();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host->panel(), 15000));
  QTemporaryDir folderHeld;
  const std::filesystem::path folder = folderHeld.path().toStdString();
  for (const testing::DropCase& drop : testing::dropCases()) {
    SCOPED_TRACE(drop.name);
    host->model().setFiles({});
    host->model().setState({});
    QMimeData mime;
    testing::fill(mime, drop, folder);
    dropOn(mime);
    EXPECT_EQ(dropAccepted, !drop.refused()) << host->model().state().message;
    if (drop.refused()) {
      EXPECT_TRUE(host->model().files().empty());
      // One it let in says why it took nothing; one it never let in was refused as it came.
      EXPECT_EQ(host->model().state().message,
                dropEntered ? "Nothing in that can be kept. Drop files or pictures." : "");
      continue;
    }
    EXPECT_EQ(dropAction, Qt::CopyAction) << "never a move";
    std::vector<std::string> names = drop.takenFiles;
    if (drop.takenPicture) names.push_back("Pasted image");
    ASSERT_TRUE(QTest::qWaitFor([&] { return host->model().files().size() == names.size(); }, 15000))
        << host->model().files().size();
    std::vector<std::string> taken;
    for (const auto& file : host->model().files()) taken.push_back(file.name);
    EXPECT_EQ(taken, names);
    for (const std::string& name : drop.takenFiles) {
      EXPECT_TRUE(std::filesystem::exists(folder / name)) << "a drop is a copy: the file stays";
    }
    EXPECT_EQ(host->model().state().kind, Kind::writing) << host->model().state().message;
  }
}

TEST_F(CapturePanelTest, UselessDropsAreRefusedWithASentenceAndEscapeCloses) {
  host->captureKeyPressed();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host->panel(), 15000));
  QMimeData link;
  link.setUrls({QUrl(QStringLiteral("https://example.com/page"))});
  dropOn(link);
  EXPECT_FALSE(dropAccepted);
  EXPECT_TRUE(host->model().files().empty());
  EXPECT_EQ(host->model().state().message, "Nothing in that can be kept. Drop files or pictures.");
  EXPECT_TRUE(view().openMemoryButton()->isVisible()) << "the memory is not open";
  tovik::testing::saveScreenshot(host->panel(), QStringLiteral("capture-problem"));
  QTest::mouseClick(view().openMemoryButton(), Qt::LeftButton);
  EXPECT_EQ(memoryOpened, 1);
  EXPECT_FALSE(host->panel().isVisible());

  host->captureKeyPressed();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host->panel(), 15000));
  QTest::keyClick(view().textField(), Qt::Key_Escape);
  EXPECT_FALSE(host->panel().isVisible());
  // The capture key toggles.
  host->captureKeyPressed();
  EXPECT_TRUE(host->panel().isVisible());
  host->captureKeyPressed();
  EXPECT_FALSE(host->panel().isVisible());
}

// Dropped files' names and assistants' names come from outside: the chips, their tooltips,
// the footer and the picker show them as they stand.
TEST_F(CapturePanelTest, NamesFromOutsideAreShownAsText) {
  const std::string hostile = test::kHostile.toStdString();
  session->addAssistant(hostile, {}, "mouse");
  spin();
  std::shared_ptr<Memories> memories = openMemory();
  const auto text = writeFile(hostile + ".txt", "notes\n");
  const auto picture = writeFile(hostile + ".png", testing::pngBytes(64, 64));
  host->captureKeyPressed();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host->panel(), 15000));
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(text.string())),
                QUrl::fromLocalFile(QString::fromStdString(picture.string()))});
  dropOn(mime);
  ASSERT_TRUE(QTest::qWaitFor([&] { return host->model().files().size() == size_t(2); }, 15000));
  // The chip of the text file and the tile of the picture are there.
  const auto shown = [&](const QString& name) {
    for (QWidget* widget : host->panel().findChildren<QWidget*>()) {
      if (widget->accessibleName() == name && widget->isVisible()) return true;
    }
    return false;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown(test::kHostile + ".txt") && shown("Picture " + test::kHostile + ".png"); }, 15000));
  EXPECT_GE(test::hostileShownAsText(host->panel()), 1);
  EXPECT_EQ(test::markupShown(host->panel()), "");
  tovik::testing::saveScreenshot(host->panel(), QStringLiteral("capture-outside-names"));
  type(test::kHostile);
  QTest::keyClick(view().textField(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !host->model().keeping(); }, 15000));
  ASSERT_EQ(host->model().state().kind, Kind::kept) << host->model().state().message;
  EXPECT_EQ(test::markupShown(host->panel()), "");
}

// The file strip is as tall as its tallest tile: a file's chip alone leaves no blank band
// above it, and with a picture beside it the chip stays at the bottom, by the picture's foot.
TEST_F(CapturePanelTest, TheFileStripLeavesNoBandAboveItsTiles) {
  const auto text = writeFile("plan.txt", "notes\n");
  const auto picture = writeFile("sketch.png", testing::pngBytes(64, 64));
  host->captureKeyPressed();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host->panel(), 15000));
  QWidget* strip = view().fileStrip();
  const auto tiles = [&] {
    std::vector<QWidget*> shown;
    for (QWidget* widget : strip->findChildren<QWidget*>()) {
      const QString name = widget->accessibleName();
      if (widget->isVisible() && (name == "plan.txt" || name == "Picture sketch.png")) shown.push_back(widget);
    }
    return shown;
  };
  struct Step {
    std::filesystem::path file;
    size_t tiles;
    const char* shot;
  } steps[] = {{text, 1, "capture-strip-chip"}, {picture, 2, "capture-strip-chip-and-picture"}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.shot);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(step.file.string()))});
    dropOn(mime);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tiles().size() == step.tiles; }, 15000));
    // The strip is laid out again by a posted event after the new tile shows: waited for as
    // every tile standing on its foot, not for a time.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          return std::ranges::all_of(tiles(), [&](QWidget* tile) {
            return tile->mapTo(strip, QPoint(0, tile->height() - 1)).y() == strip->height() - 1;
          });
        },
        5000));
    int tallest = 0;
    for (QWidget* tile : tiles()) {
      const QRect at(tile->mapTo(strip, QPoint(0, 0)), tile->size());
      EXPECT_EQ(at.bottom(), strip->height() - 1) << tile->accessibleName().toStdString() << " stands at the bottom";
      EXPECT_EQ(at.height(), tile->sizeHint().height()) << tile->accessibleName().toStdString() << " is stretched";
      tallest = std::max(tallest, at.height());
    }
    EXPECT_EQ(strip->height(), tallest) << "a blank band above the tiles";
    tovik::testing::saveScreenshot(host->panel(), QString::fromLatin1(step.shot));
  }
}

// A file's chip draws in the skin's colours: its name in the skin's text colour (light on
// Midnight), its sign drawn rather than an emoji the desktop's fonts may lack. The footer is
// read out as what it says.
TEST_F(CapturePanelTest, FileChipsKeepTheSkinsColoursAndTheFooterReadsAsItSays) {
  const auto file = writeFile("plan.txt", "notes\n");
  for (const char* skin : {"paper", "midnight"}) {
    SCOPED_TRACE(skin);
    session->updateSettings([skin](AppSettings& s) { s.skin = skin; });
    spin();
    host->captureKeyPressed();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host->panel(), 15000));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
    dropOn(mime);
    ASSERT_TRUE(QTest::qWaitFor([&] { return host->model().files().size() == size_t(1); }, 15000));
    QWidget* chip = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (chip = [&]() -> QWidget* {
      for (QWidget* widget : host->panel().findChildren<QWidget*>()) {
        if (widget->accessibleName() == "plan.txt" && widget->isVisible()) return widget;
      }
      return nullptr;
    }()) != nullptr; }, 15000));
    QLabel* name = nullptr;
    for (QLabel* label : chip->findChildren<QLabel*>()) {
      EXPECT_FALSE(label->text().contains(QStringLiteral("\U0001F4C4"))) << "an emoji sign";
      if (label->text() == "plan.txt") name = label;
    }
    ASSERT_NE(name, nullptr);
    // The name's letters, as drawn: their darkest or lightest pixel is the skin's text colour.
    const QColor ink = Skinned::primaryText(&view());
    const QImage drawn = name->grab().toImage();
    int closest = 255 * 3;
    for (int y = 0; y < drawn.height(); ++y) {
      for (int x = 0; x < drawn.width(); ++x) {
        const QColor c = drawn.pixelColor(x, y);
        closest = std::min(closest, std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) +
                                        std::abs(c.blue() - ink.blue()));
      }
    }
    EXPECT_LT(closest, 60) << "the name is not drawn in " << ink.name().toStdString();
    tovik::testing::saveScreenshot(host->panel(), QStringLiteral("capture-chip-") + skin);

    QAccessibleInterface* status = QAccessible::queryAccessibleInterface(view().statusLabel());
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(QAccessible::Name), view().statusLabel()->text());
    EXPECT_EQ(status->text(QAccessible::Description), "Capture status");
    QTest::keyClick(view().textField(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host->panel().isVisible(); }, 15000));
  }
}

TEST_F(CapturePanelTest, BesideTheOrbWithATailAndAPickerOfAssistants) {
  session->addAssistant("Pip", {}, "mouse");
  session->updateSettings([](AppSettings& s) {
    s.skin = "ocean";
    for (AssistantEntry& a : s.assistants) a.accent = a.name == "Pip" ? "rose" : "amber";
  });
  spin();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const Rect orb = OrbWindow::fromScreen(QRect(screen.right() - 100, screen.center().y(), 64, 64));
  host->showDropped(orb, {}, {DroppedPicture{testing::pngBytes(320, 200), "Pasted image"}});
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host->panel(), 15000));
  EXPECT_EQ(host->model().tail(), CapturePlacement::Tail::trailing);
  EXPECT_EQ(host->panel().width(), CaptureView::kBarWidth + CaptureView::kTailWidth);
  EXPECT_LT(host->panel().geometry().right(), screen.right() - 100) << "the panel sits left of the orb";
  // The picture is read off the main thread: the panel may show before it is in.
  const QString nameIt = "Say what this picture is, then Return. It is how you will find it later.";
  ASSERT_TRUE(QTest::qWaitFor([&] { return view().statusLabel()->text() == nameIt; }, 15000));
  EXPECT_EQ(view().statusLabel()->text(), nameIt);
  EXPECT_FALSE(view().keepButton()->isEnabled());

  QComboBox* picker = view().picker();
  ASSERT_TRUE(picker->isVisible());
  ASSERT_EQ(picker->count(), 2);
  EXPECT_EQ(picker->toolTip(), "Whose memory this goes into");
  const Skin before = view().skin();
  const int other = picker->currentIndex() == 0 ? 1 : 0;
  picker->setCurrentIndex(other);
  emit picker->activated(other);
  EXPECT_EQ(host->model().assistant(), session->settings().assistants[size_t(other)].id);
  EXPECT_NE(view().skin().accent, before.accent) << "the chosen assistant's accent";
  tovik::testing::saveScreenshot(host->panel(), QStringLiteral("capture-beside-orb"));
}

// Wherever the orb sits, a file dropped on it opens the bar wholly on the orb's screen, also
// once the file has been read and its chip has made the bar taller.
TEST_F(CapturePanelTest, TheBarBesideTheOrbStaysOnTheScreenInEveryCorner) {
  const auto file = writeFile("gym-locker.txt", "Locker 42, code 1979.\n");
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const QSize orbSize(64, 64);
  struct Corner {
    const char* name;
    QPoint orb;
  };
  const Corner corners[] = {
      {"top left", screen.topLeft() + QPoint(24, 24)},
      {"top right", QPoint(screen.right() - 24 - 63, screen.top() + 24)},
      {"bottom left", QPoint(screen.left() + 24, screen.bottom() - 24 - 63)},
      {"bottom right", screen.bottomRight() - QPoint(24 + 63, 24 + 63)},
      // Tucked behind the edges, half off the screen.
      {"tucked bottom right", screen.bottomRight() - QPoint(31, 31)},
      {"tucked top left", screen.topLeft() - QPoint(32, 32)},
  };
  for (const Corner& corner : corners) {
    SCOPED_TRACE(corner.name);
    const QRect orb(corner.orb, orbSize);
    // A panel not shown before: measured before the file is read, as at the first drop.
    host = std::make_unique<CaptureHost>(*session, [] {});
    host->showDropped(OrbWindow::fromScreen(orb), {file}, {});
    CapturePanel& panel = host->panel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, 15000));
    ASSERT_TRUE(QTest::qWaitFor([&] {
      for (QWidget* widget : panel.findChildren<QWidget*>()) {
        if (widget->accessibleName() == "gym-locker.txt" && widget->isVisible()) return true;
      }
      return false;
    }, 15000));
    // The window has taken the size its content asks for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.size() == panel.sizeHint(); }, 15000));
    // On the screen and clear of the orb (a window manager may place it first; it is put back).
    const auto placed = [&] {
      return screen.contains(panel.frameGeometry()) && !panel.frameGeometry().intersects(orb.adjusted(8, 8, -8, -8));
    };
    EXPECT_TRUE(QTest::qWaitFor(placed, 5000))
        << "the bar at (" << panel.frameGeometry().x() << ", " << panel.frameGeometry().y() << ") "
        << panel.frameGeometry().width() << "x" << panel.frameGeometry().height() << " on a screen of "
        << screen.width() << "x" << screen.height() << ", the orb at (" << orb.x() << ", " << orb.y() << ")";
    // The tail points at the orb: on the side of the bar that faces it.
    const bool orbOnTheRight = orb.center().x() > panel.frameGeometry().center().x();
    EXPECT_EQ(host->model().tail(),
              orbOnTheRight ? CapturePlacement::Tail::trailing : CapturePlacement::Tail::leading);
  }
}

// The picker's signs ("+", ">_") stand out from their circles (3:1) and "Waiting for your
// answer" from its card (4.5:1) on every skin: the dark ones drew the signs black, the light
// ones the waiting line in a pale orange.
// The capture bar reads on every skin: the typed words, the footer's line (and a problem's
// caution line) and the Keep button, measured as drawn at 4.5:1 or better.
TEST_F(CapturePanelTest, TheCaptureBarReadsOnEverySkin) {
  for (const Skin& skin : SkinCatalog::all()) {
    SCOPED_TRACE(skin.id);
    session->updateSettings([&](AppSettings& s) { s.skin = skin.id; });
    spin();
    host->captureKeyPressed();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host->panel(), 15000));
    type(QStringLiteral("Dentist on Friday"));
    const auto measure = [&](QWidget* part, const char* what) {
      const QImage shot = host->panel().grab().toImage();
      const qreal ratio = shot.devicePixelRatio();
      const QRect at(part->mapTo(&host->panel(), QPoint(0, 0)) * ratio, part->size() * ratio);
      EXPECT_GE(test::inkContrast(shot, at), 4.5) << what;
    };
    measure(view().textField()->viewport(), "typed words");
    measure(view().statusLabel(), "footer");
    measure(view().keepButton(), "Keep");
    host->model().setState(CaptureModel::State::problem("Memory is not open."));
    spin();
    measure(view().statusLabel(), "problem");
    tovik::testing::saveScreenshot(host->panel(), QStringLiteral("capture-skin-") + QString::fromStdString(skin.id));
    host->model().setState(CaptureModel::State::writing());
    view().textField()->clear();
    QTest::keyClick(view().textField(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host->panel().isVisible(); }, 15000));
  }
}

// A text field's right-click menu reads on every skin: each item that can be chosen, and
// its keys, at 4.5:1 or better as drawn.
TEST_F(CapturePanelTest, TheFieldsMenuReadsOnEverySkin) {
  for (const Skin& skin : SkinCatalog::all()) {
    SCOPED_TRACE(skin.id);
    QWidget root;
    Skinned::apply(&root, skin);
    auto* field = new QPlainTextEdit(QStringLiteral("Dentist on Friday"), &root);
    (new QVBoxLayout(&root))->addWidget(field);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root, 15000));
    field->selectAll();
    QPointer<QMenu> menu = EditMenu::popup(field, field->mapToGlobal(QPoint(20, 10)), {});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu, 15000));
    const QImage shot = menu->grab().toImage();
    const qreal ratio = shot.devicePixelRatio();
    int measured = 0;
    for (QAction* action : menu->actions()) {
      if (action->isSeparator() || !action->isEnabled()) continue;
      const QRect at = menu->actionGeometry(action);
      EXPECT_GE(test::inkContrast(shot, QRect(at.topLeft() * ratio, at.size() * ratio)), 4.5)
          << action->text().toStdString();
      ++measured;
    }
    EXPECT_GE(measured, 4) << "Cut, Copy, Paste, Delete and Select All can be chosen";
    tovik::testing::saveScreenshot(*menu, QStringLiteral("edit-menu-") + QString::fromStdString(skin.id));
    menu->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu.isNull(); }, 15000));
  }
}

TEST_F(CapturePanelTest, PickerSignsAndWaitingLineReadOnEverySkin) {
  for (const Skin& skin : SkinCatalog::all()) {
    SCOPED_TRACE(skin.id);
    QWidget root;
    Skinned::apply(&root, skin);
    root.setAutoFillBackground(true);
    auto* picker = new TovikPicker({.tabs = {{"t1", "zsh", true, false, false, false, ""},
                                             {"c1", "Tovik", false, false, false, true, "teal"}},
                                    .fallback = QColor(Qt::magenta)},
                                   &root);
    (new QVBoxLayout(&root))->addWidget(picker);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root, 15000));
    const QImage shot = root.grab().toImage();
    // Everything the picker writes: words at 4.5:1, a sign of a mark or two at 3:1.
    QStringList measured;
    for (QLabel* label : picker->findChildren<QLabel*>()) {
      if (!label->isVisible() || label->text().isEmpty()) continue;
      const bool words = std::ranges::any_of(label->text(), [](QChar c) { return c.isLetter(); });
      const double contrast = test::inkContrast(shot, QRect(label->mapTo(&root, QPoint(0, 0)), label->size()));
      EXPECT_GE(contrast, words ? 4.5 : 3.0) << label->text().toStdString();
      measured << label->text();
    }
    for (const QString& shown : {QStringLiteral("+"), QStringLiteral(">_"), QStringLiteral("Waiting for your answer"),
                                 QStringLiteral("zsh"), QStringLiteral("Tovik")}) {
      EXPECT_TRUE(measured.contains(shown)) << shown.toStdString() << " not among " << measured.join('|').toStdString();
    }
  }
}

// The assistant picker of the chat panel.
TEST_F(CapturePanelTest, PickerListsCardsThenTerminalsAndReportsClicks) {
  std::vector<std::string> keptAsked;
  std::vector<std::string> opened;
  int added = 0;
  TovikPicker picker({.tabs = {{"t1", "zsh", true, false, false, false, ""},
                               {"c1", "Tovik", false, true, true, true, "teal"},
                               {"c2", "Pip", false, false, false, false, "nope"}},
                      .kept = [&](const std::string& id) { keptAsked.push_back(id); return id == "c2" ? 1 : 100000; },
                      .fallback = QColor(Qt::magenta),
                      .open = [&](const TovikPicker::Tab& tab) { opened.push_back(tab.id); },
                      .newTovik = [&] { ++added; }});
  Skinned::apply(&picker, SkinCatalog::skin("paper", {}));
  picker.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker, 15000));
  EXPECT_EQ(keptAsked, (std::vector<std::string>{"c1", "c2"})) << "asked for every card, never a terminal";
  ASSERT_EQ(picker.rows().size(), 4u);
  EXPECT_EQ(picker.rows()[0]->accessibleName(), "Tovik, waiting for your answer, chosen");
  EXPECT_EQ(picker.rows()[1]->accessibleName(), "Pip, 1 thing kept") << "a card says the count it shows";
  EXPECT_EQ(picker.rows()[2]->accessibleName(), "zsh");
  EXPECT_EQ(picker.rows()[3]->accessibleName(), "New Tovik");
  EXPECT_EQ(picker.colour({"c2", "Pip", false, false, false, false, "nope"}), QColor(Qt::magenta));
  EXPECT_EQ(TovikPicker::stateLine({"c", "A", false, false, false, false, ""}, 100000), "100000 things kept");
  EXPECT_EQ(TovikPicker::stateLine({"c", "A", false, false, false, false, ""}, 1), "1 thing kept");
  EXPECT_EQ(TovikPicker::stateLine({"c", "A", false, false, false, false, ""}, 0), "Nothing kept yet");
  EXPECT_EQ(TovikPicker::stateLine({"c", "A", false, false, true, false, ""}, 3), "Answering\u2026");
  tovik::testing::saveScreenshot(picker, QStringLiteral("picker"));

  QTest::mouseClick(picker.rows()[1], Qt::LeftButton);
  QTest::mouseClick(picker.rows()[2], Qt::LeftButton);
  QTest::mouseClick(picker.rows()[3], Qt::LeftButton);
  EXPECT_EQ(opened, (std::vector<std::string>{"c2", "t1"}));
  EXPECT_EQ(added, 1);
}

}  // namespace
}  // namespace tovik
