#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "TovikKit/looks/ClipboardOffers.h"
#include "TovikKit/looks/FieldPaste.h"
#include "TovikKit/looks/Skin.h"
#include "TovikKit/looks/Skinned.h"
#include "support/ProcessThreads.h"
#include "support/desktop/DropSources.h"
#include "support/desktop/GuiThreadChecks.h"
#include "support/desktop/TestDesktop.h"

namespace tovik {
namespace {

using SilentOwner = test::SilentClipboardOwner;

// One plain field of each kind the program has, in a window of its own with the keyboard.
struct Field {
  const char* kind;
  std::function<QWidget*(QWidget*)> make;
};

const Field kFields[] = {
    {"line edit", [](QWidget* parent) -> QWidget* { return new QLineEdit(parent); }},
    {"text box", [](QWidget* parent) -> QWidget* { return new QTextEdit(parent); }},
    {"plain text box", [](QWidget* parent) -> QWidget* { return new QPlainTextEdit(parent); }},
};

QString textOf(QWidget* field) {
  if (auto* line = qobject_cast<QLineEdit*>(field)) return line->text();
  if (auto* box = qobject_cast<QTextEdit*>(field)) return box->toPlainText();
  return static_cast<QPlainTextEdit*>(field)->toPlainText();
}

// Where the mouse works on the field: a text box's viewport.
QWidget* surface(QWidget* field) {
  if (auto* box = qobject_cast<QAbstractScrollArea*>(field)) return box->viewport();
  return field;
}

// Waits until the threads started since `before` (a paste's read of the clipboard) have ended,
// then runs what they posted.
void takeInReads(const std::set<std::string>& before) {
  EXPECT_TRUE(QTest::qWaitFor([&] { return test::threadsStartedSince(before).empty(); }, 15000))
      << test::threadsStartedSince(before);
  bool taken = false;
  QMetaObject::invokeMethod(qApp, [&] { taken = true; }, Qt::QueuedConnection);
  EXPECT_TRUE(QTest::qWaitFor([&] { return taken; }));
}

class FieldPasteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TOVIK_REQUIRE_TEST_DESKTOP();
    FieldPaste::install();
  }
  void TearDown() override {
    QToolTip::hideText();
    window.reset();
  }

  QWidget* show(const Field& kind) {
    // A tip goes a moment after it is hidden; the last case's words must not count for this one.
    QToolTip::hideText();
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000));
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    QWidget* field = kind.make(window.get());
    layout->addWidget(field);
    window->resize(420, 200);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get(), 15000));
    field->setFocus();
    EXPECT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 15000));
    return field;
  }
  static bool said(const char* words) { return QToolTip::isVisible() && QToolTip::text() == QString::fromUtf8(words); }

  // Runs `paste`, types while the paste waits, and counts the GUI thread's 20 ms beats until the
  // field says `words`; -1 when it never does.
  static int beatsUntilSaid(QWidget* field, const std::function<void()>& paste, const char* words) {
    int beats = 0;
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] { ++beats; });
    beat.start(20);
    paste();
    QTest::keyClicks(field, QStringLiteral("typed while it waits"));
    if (!QTest::qWaitFor([&] { return said(words); }, 15000)) return -1;
    return beats;
  }

  static void keepTip(const QImage& picture, const char* skin) {
    if (const char* folder = std::getenv("TOVIK_SCREENSHOTS")) {
      QDir().mkpath(folder);
      picture.save(QStringLiteral("%1/field-tip-%2.png").arg(QString::fromLocal8Bit(folder), QLatin1String(skin)));
    }
  }

  std::unique_ptr<QWidget> window;
};

// The tip is drawn in the field's skin, as its window's notices are, and its words read on it at
// 4.5:1 or more, on a dark skin and a light one.
TEST_F(FieldPasteTest, TheTipTakesTheSkinOfItsWindowAndReads) {
  const auto rgb = [](QColor colour) { return RGB{colour.redF(), colour.greenF(), colour.blueF()}; };
  for (const char* id : {"midnight", "paper"}) {
    SCOPED_TRACE(id);
    const Skin skin = SkinCatalog::skin(id, {});
    QWidget* field = show(kFields[1]);
    Skinned::apply(window.get(), skin);
    QApplication::clipboard()->setText(QString(int(FieldPaste::kLongestLine) + 1, QLatin1Char('x')));
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return said(FieldPaste::kLineTooLong); }, 30000));
    QWidget* tip = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->inherits("QLabel") && top->isVisible() && top->windowFlags().testFlag(Qt::ToolTip)) tip = top;
    }
    ASSERT_NE(tip, nullptr);
    const QImage drawn = tip->grab().toImage();
    keepTip(drawn, id);
    // Its ground is the colour most drawn; its ink the pixel standing out most from it.
    std::map<QRgb, int> counts;
    for (int y = 0; y < drawn.height(); ++y) {
      for (int x = 0; x < drawn.width(); ++x) ++counts[drawn.pixel(x, y)];
    }
    const RGB ground = rgb(QColor(std::max_element(counts.begin(), counts.end(), [](auto a, auto b) {
                                    return a.second < b.second;
                                  })->first));
    double most = 1;
    for (const auto& [pixel, count] : counts) most = std::max(most, rgb(QColor(pixel)).contrast(ground));
    EXPECT_GE(most, 4.5);
    // The window's own ground, a tenth of it orange: near the skin's background, dark on a dark skin.
    EXPECT_EQ(ground.prefersWhiteText(), *skin.dark);
    EXPECT_LT(ground.contrast(*skin.background), 1.3);
    EXPECT_EQ(tip->font().family().toStdString(), field->font().family().toStdString());
  }
}

// An owner of the clipboard (or of the selection a middle click pastes) that never answers, or
// answers without end: Ctrl+V, the menu's Paste and the middle button leave every kind of field
// taking keys, and each paste ends by saying the clipboard did not answer. Qt's own paste held the GUI thread for
// seconds on each and said nothing.
TEST_F(FieldPasteTest, AnOwnerThatNeverAnswersLeavesTheFieldTakingKeysAndIsSaid) {
  struct Way {
    const char* name;
    const char* selection;
    std::function<void(QWidget*)> paste;
  };
  const Way ctrlV{"Ctrl+V", "CLIPBOARD", [](QWidget* field) { QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier); }};
  const Way shiftInsert{"Shift+Insert", "CLIPBOARD",
                        [](QWidget* field) { QTest::keyClick(field, Qt::Key_Insert, Qt::ShiftModifier); }};
  const Way menu{"the menu's Paste", "CLIPBOARD",
                 [](QWidget* field) { EXPECT_TRUE(test::pasteFromContextMenu(surface(field))) << "no Paste offered"; }};
  const Way middle{"the middle button", "PRIMARY", [](QWidget* field) {
                     QWidget* area = surface(field);
                     QTest::mouseClick(area, Qt::MiddleButton, Qt::NoModifier, area->rect().center());
                   }};
  // Each wait is the reader's whole time limit, so each field meets the ways it differs in.
  const std::pair<const Field&, const Way&> cases[] = {
      {kFields[0], ctrlV}, {kFields[0], menu},        {kFields[0], middle},
      {kFields[1], menu},  {kFields[1], shiftInsert}, {kFields[1], middle},
      {kFields[2], ctrlV},
  };
  for (const auto& [kind, way] : cases) {
    SCOPED_TRACE(std::string(kind.kind) + ", " + way.name);
    QWidget* field = show(kind);
    SilentOwner silent(way.selection);
    ASSERT_TRUE(silent.owns);
    const int beats = beatsUntilSaid(field, [&] { way.paste(field); }, ClipboardOffers::kNoAnswer);
    EXPECT_GE(beats, 10) << "the GUI thread stood still while the owner was silent (-1: nothing said)";
    EXPECT_EQ(textOf(field).toStdString(), "typed while it waits");
  }

  // An owner that answers every request in pieces without end is one that did not answer.
  for (const Field& kind : {kFields[0], kFields[2]}) {
    SCOPED_TRACE(std::string(kind.kind) + ", an endless answer");
    QWidget* field = show(kind);
    test::DragSource endless(test::DragSource::Answer::endless, {"UTF8_STRING"}, {}, "CLIPBOARD");
    ASSERT_TRUE(endless.owns);
    const int beats = beatsUntilSaid(field, [&] { ctrlV.paste(field); }, ClipboardOffers::kNoAnswer);
    EXPECT_GE(beats, 10) << "the GUI thread stood still while the owner answered without end (-1: nothing said)";
    EXPECT_GT(endless.pieces.load(), 0);
    EXPECT_EQ(textOf(field).toStdString(), "typed while it waits");
  }
}

// What an owner that answers hands over goes in as Qt's own paste would put it: plain text, the
// field's maximum length, at the cursor. Text over the 4 MB a paste reads is refused with a
// sentence, and so is a line a text box would lay out whole at each change; a line edit keeps
// its maximum length of it. Each refusal leaves the field as it was.
TEST_F(FieldPasteTest, WhatIsHandedOverGoesInAsQtWouldPutItAndTooMuchIsSaid) {
  const QString longLine(1'000'000, QLatin1Char('b'));
  for (const Field& kind : kFields) {
    SCOPED_TRACE(kind.kind);
    QWidget* field = show(kind);
    const bool line = qobject_cast<QLineEdit*>(field) != nullptr;
    auto pasteAndWait = [&](const QString& copied, const QString& then) {
      QApplication::clipboard()->setText(copied);
      QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
      return QTest::qWaitFor([&] { return textOf(field) == then; }, 30000);
    };

    // Markup stays text; a second paste goes in at the cursor.
    ASSERT_TRUE(pasteAndWait(QStringLiteral("<b>the plan</b>"), QStringLiteral("<b>the plan</b>"))) << textOf(field).toStdString();
    ASSERT_TRUE(pasteAndWait(QStringLiteral(" too"), QStringLiteral("<b>the plan</b> too")));
    // The middle button pastes the selection where it is let go: after the text here.
    QApplication::clipboard()->setText(QStringLiteral(" picked"), QClipboard::Selection);
    QTest::mouseClick(surface(field), Qt::MiddleButton, Qt::NoModifier, surface(field)->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return textOf(field) == "<b>the plan</b> too picked"; }, 30000))
        << textOf(field).toStdString();
    const std::string before = "<b>the plan</b> too picked";

    // Over 4 MB: refused and said.
    QApplication::clipboard()->setText(QString(int(ClipboardOffers::kLimit) + 1, QLatin1Char('a')));
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return said(ClipboardOffers::kTooMuchText); }, 30000));
    EXPECT_EQ(textOf(field).toStdString(), before);

    if (line) {
      auto* edit = static_cast<QLineEdit*>(field);
      edit->clear();
      ASSERT_TRUE(pasteAndWait(longLine, longLine.left(edit->maxLength())));
      edit->clear();
      edit->setMaxLength(5);
      EXPECT_TRUE(pasteAndWait(QStringLiteral("the plan"), QStringLiteral("the p")));
      // A paste is an undo step of its own, as Qt's is: what was typed before it, and a
      // selection it replaced, come back with one undo.
      edit->setMaxLength(32767);
      edit->clear();
      QTest::keyClicks(edit, QStringLiteral("grep "));
      ASSERT_TRUE(pasteAndWait(QStringLiteral("error"), QStringLiteral("grep error")));
      edit->undo();
      EXPECT_EQ(edit->text().toStdString(), "grep ");
      edit->setSelection(0, 4);
      ASSERT_TRUE(pasteAndWait(QStringLiteral("find"), QStringLiteral("find ")));
      edit->undo();
      EXPECT_EQ(edit->text().toStdString(), "grep ");
    } else {
      QToolTip::hideText();
      ASSERT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000));
      QApplication::clipboard()->setText(longLine);
      QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
      EXPECT_TRUE(QTest::qWaitFor([&] { return said(FieldPaste::kLineTooLong); }, 30000));
      EXPECT_EQ(textOf(field).toStdString(), before);
      // Nearly 4 MB in lines up to the longest a text box takes goes in whole, a piece at a
      // time over turns of the event loop, and one undo takes it all out again.
      QString lines = QString(int(FieldPaste::kLongestLine), QLatin1Char('d')) + QLatin1Char('\n');
      for (int i = 0; i < 50'000; ++i) lines += QString(75, QLatin1Char('c')) + QLatin1Char('\n');
      int changes = 0;
      QObject turns;
      if (auto* box = qobject_cast<QTextEdit*>(field)) QObject::connect(box, &QTextEdit::textChanged, &turns, [&] { ++changes; });
      if (auto* box = qobject_cast<QPlainTextEdit*>(field)) {
        QObject::connect(box, &QPlainTextEdit::textChanged, &turns, [&] { ++changes; });
      }
      ASSERT_TRUE(pasteAndWait(lines, QString::fromStdString(before) + lines));
      EXPECT_GT(changes, 10) << "the whole paste went in at once";
      QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
      EXPECT_EQ(textOf(field).toStdString(), before);
    }
  }
}

// A paste that arrives after the field lost the keyboard, or stopped taking text, is dropped;
// a read-only field and a field whose view reads its own pastes are left to Qt and the view.
TEST_F(FieldPasteTest, APasteGoesOnlyWhereItCanStillGo) {
  QWidget* field = show(kFields[0]);
  auto* edit = static_cast<QLineEdit*>(field);
  auto* other = new QLineEdit(window.get());
  window->layout()->addWidget(other);
  other->show();
  QApplication::clipboard()->setText(QStringLiteral("the plan"));
  std::set<std::string> before = test::threadIDs();
  QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
  other->setFocus();
  takeInReads(before);
  EXPECT_EQ(edit->text().toStdString(), "");
  EXPECT_EQ(other->text().toStdString(), "");

  edit->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus(); }, 15000));
  before = test::threadIDs();
  QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
  edit->setReadOnly(true);
  takeInReads(before);
  EXPECT_EQ(edit->text().toStdString(), "");

  // A view's own paste sees the key; this filter does not take it first.
  edit->setReadOnly(false);
  FieldPaste::leave(edit);
  int seen = 0;
  struct Counter : QObject {
    int* seen;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) ++*seen;
      return false;
    }
  } counter;
  counter.seen = &seen;
  edit->installEventFilter(&counter);
  QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(seen, 1);
  edit->removeEventFilter(&counter);
}

// A drag from another program onto a field is read off the GUI thread: a source that answers
// puts its text, or its files' paths, in where it is dropped (within a line edit's maximum
// length; a text box refuses a line too long); one that never
// answers, never stops sending or sends too much leaves the GUI thread going, the field as it
// was, and the drop said beside the field. The source is always told the drop is done. Qt's own
// drop held the GUI thread on the silent source, took the endless one's data without bound and
// said nothing.
TEST_F(FieldPasteTest, ADropFromAnotherProgramNeverWaitsOnItsSource) {
  const std::string good = "dropped words";
  for (const Field& kind : kFields) {
    QWidget* field = show(kind);
    QTest::keyClicks(field, QStringLiteral("end"));
    QString expected = QStringLiteral("end");
    // The left edge: the drop goes in before what is there.
    const QPoint at = surface(field)->mapToGlobal(QPoint(2, std::min(8, surface(field)->height() / 2)));
    for (const test::DropSourceCase& c : test::fieldDropSources(good)) {
      SCOPED_TRACE(std::string(kind.kind) + ", " + c.name);
      test::DragSource source(c.answer, {"text/plain;charset=utf-8", "text/plain"}, c.list);
      ASSERT_TRUE(source.owns);
      ASSERT_TRUE(test::dragOver(source, *window, at)) << "the field did not take the drag";
      if (!c.said) expected = QString::fromStdString(good) + expected;
      const int beats = test::beatsWhileDropping(source, [&] { return c.said ? said(c.said) : textOf(field) == expected; });
      ASSERT_GE(beats, 0) << "the drop never ended; the field has " << textOf(field).left(80).toStdString();
      if (c.answer == test::DragSource::Answer::never) {
        EXPECT_GE(beats, 10) << "the GUI thread stood still while the source was silent";
      }
      EXPECT_TRUE(QTest::qWaitFor([&] { return source.finished == (c.said ? 0 : 1); }, 15000)) << source.finished;
      EXPECT_EQ(textOf(field), expected);
    }
    // A file manager's files alone: their paths go in.
    {
      test::DragSource source(test::DragSource::Answer::bytes, {"text/uri-list"}, "file:///tmp/the%20plan.txt\r\n");
      ASSERT_TRUE(test::dragOver(source, *window, at));
      expected = QStringLiteral("/tmp/the plan.txt") + expected;
      EXPECT_GE(test::beatsWhileDropping(source, [&] { return textOf(field) == expected; }), 0) << textOf(field).toStdString();
    }
    // A line a text box would lay out whole at each change is too large to drop there.
    if (!qobject_cast<QLineEdit*>(field)) {
      QToolTip::hideText();
      ASSERT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000));
      test::DragSource source(test::DragSource::Answer::bytes, {"text/plain"}, std::string(100'000, 'b'));
      ASSERT_TRUE(test::dragOver(source, *window, at));
      EXPECT_GE(test::beatsWhileDropping(source, [&] { return said(DropOffers::kTooLarge); }), 0);
      EXPECT_EQ(textOf(field), expected);
    }
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
      line->clear();
      line->setMaxLength(8);
      test::DragSource source(test::DragSource::Answer::bytes, {"text/plain"}, good);
      ASSERT_TRUE(test::dragOver(source, *window, at));
      EXPECT_GE(test::beatsWhileDropping(source, [&] { return line->text() == "dropped "; }), 0) << line->text().toStdString();
    }
  }
}

// While a drag from another program is over a field, Qt's own drop caret shows where its text
// would go; it goes with the drag, here a drop that ends as too large.
TEST_F(FieldPasteTest, AnOutsideDragShowsWhereItWouldGo) {
  for (const Field& kind : kFields) {
    SCOPED_TRACE(kind.kind);
    QWidget* field = show(kind);
    QTest::keyClicks(field, QStringLiteral("end"));
    // No keyboard, so no cursor of its own blinks there.
    field->clearFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !field->hasFocus(); }, 5000));
    QWidget* area = surface(field);
    // Drawn again without its cursor: the picture before the drag is one that holds still.
    QImage before = area->grab().toImage();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          const QImage now = area->grab().toImage();
          return std::exchange(before, now) == now;
        },
        5000));
    test::DragSource source(test::DragSource::Answer::endless, {"text/plain"});
    ASSERT_TRUE(test::dragOver(source, *window, area->mapToGlobal(QPoint(2, std::min(8, area->height() / 2)))));
    EXPECT_TRUE(QTest::qWaitFor([&] { return area->grab().toImage() != before; }, 5000)) << "no drop caret";
    EXPECT_GE(test::beatsWhileDropping(source, [&] { return said(DropOffers::kTooLarge); }), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return area->grab().toImage() == before; }, 5000)) << "the drop caret stayed";
    EXPECT_EQ(textOf(field), "end");
  }
}

// A drag from one of the program's own fields to another stays Qt's own: the text is moved.
TEST_F(FieldPasteTest, ADragWithinTheProgramStaysQts) {
  window = std::make_unique<QWidget>();
  auto* layout = new QVBoxLayout(window.get());
  auto* from = new QPlainTextEdit(QStringLiteral("moved words"), window.get());
  auto* to = new QLineEdit(window.get());
  layout->addWidget(from);
  layout->addWidget(to);
  window->resize(420, 200);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 15000));
  from->setFocus();
  from->selectAll();
  QWidget* start = from->viewport();
  const QPoint grab = from->cursorRect(from->document()->find(QStringLiteral("words"))).center();
  const QPoint onto = to->rect().center();
  // The drag runs its own loop inside the move that starts it; the pointer's path goes on from there.
  QTimer::singleShot(300, to, [to, onto] {
    QTest::mouseMove(to, onto);
    QTimer::singleShot(300, to, [to, onto] {
      QTest::mouseMove(to, onto + QPoint(4, 0));
      QTest::mouseRelease(to, Qt::LeftButton, {}, onto + QPoint(4, 0));
    });
  });
  QTest::mousePress(start, Qt::LeftButton, {}, grab);
  QTest::mouseMove(start, grab + QPoint(40, 0));
  EXPECT_TRUE(QTest::qWaitFor([&] { return to->text() == "moved words"; }, 10000)) << to->text().toStdString();
  EXPECT_EQ(from->toPlainText().toStdString(), "");
}

// A paste can be megabytes: the text read on the worker reaches the GUI thread as the same
// buffer, as a copy there holds the window for each megabyte (hundreds of ms under load).
TEST(ClipboardOffersTest, ATextReadIsHandedToThePasteWithoutACopy) {
  const char* made = nullptr;
  ClipboardOffers offers(nullptr, [&made](std::stop_token) -> ClipboardOffers::Outcome {
    platform::ClipboardOffer offer;
    offer.types = {"UTF8_STRING"};
    offer.text = std::string(3'000'000, 'a');
    made = offer.text->data();
    return offer;
  });
  const char* handed = nullptr;
  offers.read([&handed](ClipboardOffers::Outcome outcome) {
    ASSERT_TRUE(outcome && outcome->text);
    handed = outcome->text->data();
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return handed != nullptr; }, 15000));
  EXPECT_EQ(handed, made) << "the text was copied on its way to the GUI thread";
}

}  // namespace
}  // namespace tovik
