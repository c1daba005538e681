// What screen readers are told while output flows: a few events a second at most, so that a
// reader's queue never grows long enough to drop the announcement of the finished output,
// and still the text each view really shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>

#include "ScreenReaderEvents.h"
#include "TerminalTestParts.h"
#include "TovikKit/chat/LinkedTextView.h"
#include "TovikKit/looks/AccessibleFlow.h"
#include "TovikKit/terminal/TerminalView.h"
#include "TovikKit/terminal/Terminals.h"
#include "TovikKit/transcript/ReplyContent.h"
#include "support/desktop/TestDesktop.h"

using namespace tovik;
using tovik::testing::Told;
using tovik::testing::ToldEvents;

namespace {

// The most events one object may send in `ms` milliseconds at one each kValueEveryMs, and
// the first and last at once.
size_t fewFor(qint64 ms) { return static_cast<size_t>(ms / AccessibleFlow::kValueEveryMs) + 3; }

size_t textEvents(const QObject* object) {
  return ToldEvents::of(object, QAccessible::TextInserted).size() + ToldEvents::of(object, QAccessible::TextRemoved).size() +
         ToldEvents::of(object, QAccessible::TextUpdated).size();
}

// The text a reader following the view's text events holds.
QString followed(const QObject* object) {
  QString text;
  for (const Told& t : ToldEvents::all()) {
    if (t.object != object) continue;
    if (t.type != QAccessible::TextInserted && t.type != QAccessible::TextRemoved && t.type != QAccessible::TextUpdated) {
      continue;
    }
    text = text.left(t.position) + t.inserted + text.mid(t.position + static_cast<int>(t.removed.size()));
  }
  return text;
}

// Runs what was posted so far: a queued call made now runs after it.
void takeInPosted() {
  bool taken = false;
  QMetaObject::invokeMethod(qApp, [&] { taken = true; }, Qt::QueuedConnection);
  while (!taken) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

bool eventually(const std::function<bool()>& done) {
  return tovik::terminal::testing::eventually(done, [] { QApplication::processEvents(); });
}

// Black text and blue links in the standard face, as a reply shows.
LinkedTextView::Style plainStyle() {
  LinkedTextView::Style style;
  style.font = LinkedTextStyle::font(13, SkinDesign::standard);
  style.color = Qt::black;
  style.linkColor = Qt::blue;
  return style;
}

TEST(ScreenReaderEvents, AReplyStreamingSixtyPiecesASecondIsToldAFewTimesASecondAsTheTextShown) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  ASSERT_TRUE(eventually([] { return QAccessible::isActive(); })) << "the bridge to screen readers did not start";
  ToldEvents::all().clear();
  LinkedTextView view;
  view.resize(360, 400);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  const LinkedTextView::Style style = plainStyle();
  const auto show = [&](const std::string& text) {
    const auto reply = ReplyContent::build(text, false, {});
    view.setContent(reply.blocks.empty() ? std::vector<ReplyContent::Piece>{} : reply.blocks[0].pieces, style, {}, {});
  };
  // Four characters at a time, about sixty times a second, as a cloud model streams.
  const std::string whole = [] {
    std::string text;
    for (int i = 0; i < 12; ++i) text += "A plain sentence of an ordinary answer. ";
    return text + "The **end**.";
  }();
  QElapsedTimer clock;
  clock.start();
  for (size_t shown = 4; shown < whole.size() + 4; shown += 4) {
    show(whole.substr(0, std::min(shown, whole.size())));
    QTest::qWait(16);
  }
  const qint64 streamed = clock.elapsed();
  // The last change is told a moment after the stream ends.
  ASSERT_TRUE(eventually([&] { return followed(&view) == view.plainText(); }))
      << followed(&view).toStdString() << "\n vs \n" << view.plainText().toStdString();
  EXPECT_TRUE(view.plainText().endsWith("The end."));
  const size_t pieces = (whole.size() + 3) / 4;
  EXPECT_LE(textEvents(&view), fewFor(streamed)) << pieces << " pieces in " << streamed << " ms";
  EXPECT_TRUE(ToldEvents::of(&view, QAccessible::TextCaretMoved).empty()) << "the text's growth moved no reader's caret";

  // The reader's own caret moves are told at once.
  QTextCursor cursor = view.textCursor();
  cursor.setPosition(5);
  view.setTextCursor(cursor);
  EXPECT_EQ(ToldEvents::of(&view, QAccessible::TextCaretMoved).size(), 1u);
}

// A long table built anew (a reply's row in a new look) takes its rows over several turns:
// readers are told nothing of the rows not yet back, only what changed once all are in.
TEST(ScreenReaderEvents, ALongTableBuiltAnewIsToldOnceItsRowsAreAllIn) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  ASSERT_TRUE(eventually([] { return QAccessible::isActive(); })) << "the bridge to screen readers did not start";
  ToldEvents::all().clear();
  LinkedTextView view;
  view.resize(360, 400);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  const LinkedTextView::Style style = plainStyle();
  std::string text = "Rows:\n\n| Item | Where |\n|---|---|\n";
  for (int i = 0; i < 200; ++i) text += "| item " + std::to_string(i) + " | *shop* |\n";
  const auto pieces = [&] { return ReplyContent::build(text, true, {}).blocks.at(0).pieces; };
  view.setContent(pieces(), style, {}, {});
  ASSERT_TRUE(view.rowsWaiting());
  ASSERT_TRUE(eventually([&] { return !view.rowsWaiting() && followed(&view) == view.plainText(); }));
  takeInPosted();
  const size_t told = textEvents(&view);
  LinkedTextView::Style dark = style;
  dark.color = QColor(230, 230, 230);
  view.setContent(pieces(), dark, {}, {});
  ASSERT_TRUE(view.rowsWaiting());
  ASSERT_TRUE(eventually([&] { return !view.rowsWaiting(); }));
  takeInPosted();
  EXPECT_EQ(textEvents(&view), told) << "the same text in another look was told as a change";
  EXPECT_EQ(followed(&view), view.plainText());
}

TEST(ScreenReaderEvents, ATerminalFloodTellsNoTextChangeAndItsScrollBarAFewTimesASecond) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  ASSERT_TRUE(eventually([] { return QAccessible::isActive(); })) << "the bridge to screen readers did not start";
  tovik::terminal::testing::ScratchFolder home;
  terminal::Terminals terminals{terminal::Terminals::Options{
      [] { return terminal::ShellEnvironment::forCommands(terminal::ShellEnvironment::processEnvironment()); },
      home.path()}};
  terminal::TerminalSession* session = terminals.tab(terminals.add());
  terminal::TerminalView view(session);
  view.resize(560, 360);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  ToldEvents::all().clear();
  QElapsedTimer clock;
  clock.start();
  session->submit("seq 1 20000; echo FLOOD-DONE");
  ASSERT_TRUE(eventually([&] { return view.lastSaid().contains("FLOOD-DONE"); })) << view.lastSaid().right(80).toStdString();
  ASSERT_TRUE(eventually([&] { return !session->isRunning(); }));
  QPlainTextEdit* output = view.output();
  // The scroll bar's last value, held back by the pace, is told in its time.
  EXPECT_TRUE(eventually([&] {
    const auto told = ToldEvents::of(output->verticalScrollBar(), QAccessible::ValueChanged);
    return !told.empty() && told.back().value == output->verticalScrollBar()->value();
  })) << "the last value is never told";
  const qint64 flowed = clock.elapsed();
  // Said whole by the announcement; the view's text is read where it is, as it is now.
  EXPECT_EQ(textEvents(output), 0u);
  EXPECT_TRUE(ToldEvents::of(output, QAccessible::TextCaretMoved).empty());
  const auto values = ToldEvents::of(output->verticalScrollBar(), QAccessible::ValueChanged);
  ASSERT_FALSE(values.empty());
  EXPECT_LE(values.size(), fewFor(flowed)) << "in " << flowed << " ms";
}

}  // namespace
