// The panel's widgets on the test desktop: real key presses, the X11 clipboard, a drop
// from outside, the approval card's buttons, tabs, and screenshots of every state.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include <QWheelEvent>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QDialog>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "Platform/SystemClipboard.h"
#include "ChatFixture.h"
#include "support/ReadAsWindows.h"
#include "support/SettleWidgets.h"
#include "support/ShownAsText.h"
#include "support/desktop/GuiThreadChecks.h"
#include "support/desktop/ShownLines.h"
#include "support/desktop/WordDrag.h"
#include "support/desktop/TestDesktop.h"
#include "TovikKit/chat/ActivityStrip.h"
#include "TovikKit/chat/ApprovalCardView.h"
#include "TovikKit/chat/Bubble.h"
#include "TovikKit/chat/ShownFile.h"
#include "TovikKit/chat/AssistantHeaderView.h"
#include "TovikKit/chat/AttachmentChip.h"
#include "TovikKit/chat/ChatPanelView.h"
#include "TovikKit/chat/ComposerView.h"
#include "TovikKit/chat/LinkedTextView.h"
#include "TovikKit/chat/LongTextWindow.h"
#include "TovikKit/chat/VoiceStatusLine.h"
#include "TovikKit/chat/PreviewWindow.h"
#include "TovikKit/chat/ReplyView.h"
#include "TovikKit/chat/TranscriptRows.h"
#include "TovikKit/chat/TranscriptView.h"
#include "TovikKit/looks/ClipboardOffers.h"
#include "TovikKit/looks/DropOffers.h"
#include "support/desktop/DropSources.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/looks/TextInks.h"
#include "support/desktop/InkContrast.h"

namespace tovik::testing {
namespace {

// A widget application before any fixture makes a plain core application.
class WidgetApplication final : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "TovikChatDesktopTests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QApplication(argc, argv);
  }
};
[[maybe_unused]] ::testing::Environment* const widgetApplication =
    ::testing::AddGlobalTestEnvironment(new WidgetApplication);

std::string pngBytes(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(40, 120, 200));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

class ChatPanelViewTest : public ChatTest {
 protected:
  ~ChatPanelViewTest() override {
    if (::testing::Test::HasFailure() && view) shoot("failed-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    view.reset();
  }

  ChatPanelView& open(const std::function<void(AppSettings&)>& more = {}, bool withMemory = false) {
    realFiles = true;
    startChat(more);
    if (withMemory) openMemory();
    panel.reset();
    // As the program wires it: a pasted picture is fetched from the desktop clipboard.
    clipboardData = [](const std::string& type, int64_t limit, std::stop_token stop) {
      return platform::readClipboardData(type, static_cast<uint64_t>(limit), {}, std::move(stop));
    };
    view = std::make_unique<ChatPanelView>(panelParts(), SkinCatalog::skin("custom", session->settings().customSkin));
    view->resize(420, 640);
    view->show();
    view->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
    settle();
    return *view;
  }

  // Runs what the panel queued (posted events, timers due, the transcript's passes) until none
  // is left and what they posted reaches no widget.
  void settle() {
    EXPECT_TRUE(test::settleWidgets([] { QApplication::processEvents(); },
                                    [this] {
                                      auto* transcript = view ? view->findChild<TranscriptView*>() : nullptr;
                                      return transcript && transcript->settling();
                                    }))
        << "the chat never settled";
  }
  template <typename Predicate>
  bool waitFor(Predicate done) {
    return QTest::qWaitFor([&] { return done(); }, 8000);
  }

  // Saves a screenshot of the panel beside the test program.
  void shoot(const std::string& name) {
    settle();
    const QString folder = qEnvironmentVariable("TOVIK_SCREENSHOTS", QDir::currentPath() + "/screenshots");
    QDir().mkpath(folder);
    view->grab().save(folder + "/" + QString::fromStdString(name) + ".png");
  }

  ComposerField& field() { return *view->composer()->field(); }

  // A chat of `count` messages, the user's and the assistant's in turn, message i saying
  // `words(i)`.
  static std::vector<TranscriptItem> turns(int count, const std::function<std::string(int)>& words) {
    std::vector<TranscriptItem> items;
    for (int i = 0; i < count; ++i) {
      items.emplace_back("m" + std::to_string(i), i % 2 ? TranscriptItem::Kind(TranscriptItem::Assistant{})
                                                        : TranscriptItem::Kind(TranscriptItem::User{}),
                         words(i), false, std::vector<Attachment>{});
    }
    return items;
  }

  // Opens the panel and sends "Hi" from the keyboard; the model holds its reply back (until
  // openAI.open()), so the reply runs. False when it does not start.
  bool openWithAReplyHeld() {
    open();
    openAI.hold();
    field().setFocus();
    QTest::keyClicks(&field(), "Hi");
    QTest::keyClick(&field(), Qt::Key_Return);
    return waitFor([&] { return session->front().isRunning(); });
  }

  std::unique_ptr<ChatPanelView> view;
};

TEST_F(ChatPanelViewTest, TypingAndReturnSendsAndTheReplyStreamsIn) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open();
  shoot("greeting");
  openAI.script({ChatReply{"Hello! I'm here and listening to every word you type.", {}, 6}});
  field().setFocus();
  QTest::keyClicks(&field(), "Hi there");
  EXPECT_EQ(view->model().draft(), "Hi there");
  EXPECT_TRUE(view->composer()->sendButton()->isEnabled());
  QTest::keyClick(&field(), Qt::Key_Return);
  EXPECT_EQ(field().toPlainText(), "");
  const std::string reply = "Hello! I'm here and listening to every word you type.";
  ASSERT_TRUE(waitFor([&] {
    const auto shown = view->model().messages();
    return !session->front().isRunning() && shown.size() == 2 && shown[1].text == reply && view->transcript() &&
           view->transcript()->rowFor(shown[1].id()) != nullptr;
  }));
  EXPECT_TRUE(view->transcript()->isVisibleTo(view.get()));
  EXPECT_EQ(view->header()->findChildren<QLabel*>().size() >= 2, true);
  ASSERT_EQ(openAI.bodies().size(), 1u);
  EXPECT_NE(openAI.bodies()[0].find("Hi there"), std::string::npos);
  shoot("transcript");
}

// Every stop of the keyboard's round through the panel, the chat's rows among them, is named
// for a screen reader or read by its words: none is a bare container, nor inside one that a
// screen reader names by its kind alone.
TEST_F(ChatPanelViewTest, EveryTabStopOfThePanelIsNamed) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open();
  openAI.script({ChatReply{"Hello from the test model.", {}, 6}});
  field().setFocus();
  QTest::keyClicks(&field(), "hello");
  QTest::keyClick(&field(), Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] {
    const auto shown = view->model().messages();
    return !session->front().isRunning() && shown.size() == 2 && view->transcript() &&
           view->transcript()->rowFor(shown[1].id()) != nullptr;
  }));
  field().setFocus();
  settle();
  std::vector<QWidget*> stops;
  for (int guard = 0; guard < 80; ++guard) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    settle();
    QWidget* at = QApplication::focusWidget();
    ASSERT_NE(at, nullptr);
    if (at == &field()) break;
    stops.push_back(at);
  }
  ASSERT_EQ(QApplication::focusWidget(), &field()) << "Tab never came back to the message field";
  EXPECT_GT(stops.size(), 4u);
  for (QWidget* stop : stops) {
    QAccessibleInterface* heard = QAccessible::queryAccessibleInterface(stop);
    ASSERT_NE(heard, nullptr);
    // Named, or read by its words (a message's text).
    QString words = heard->text(QAccessible::Name);
    if (QAccessibleTextInterface* text = heard->textInterface(); text && words.trimmed().isEmpty()) {
      words = text->text(0, text->characterCount());
    }
    EXPECT_FALSE(words.trimmed().isEmpty())
        << stop->metaObject()->className() << " " << stop->objectName().toStdString() << " in "
        << (stop->parentWidget() ? stop->parentWidget()->metaObject()->className() : "-");
    // Nor is it inside a bare "layered pane", which Orca says as just that on the way in.
    for (QAccessibleInterface* up = heard->parent(); up && up->role() != QAccessible::Window; up = up->parent()) {
      EXPECT_FALSE(up->role() == QAccessible::LayeredPane && up->text(QAccessible::Name).isEmpty())
          << up->object()->metaObject()->className() << " around " << stop->metaObject()->className();
    }
  }
}

// Page Up and Page Down page the chat with no stop of its own to reach: from a message, the
// keyboard follows to the first message whose top is in view, so a screen reader says it (the
// first and the last message at the ends); from the composer while its words fit, the chat
// pages and the composer keeps the keyboard and its words; a draft taller than the composer
// keeps the keys for itself.
TEST_F(ChatPanelViewTest, ThePagingKeysPageTheChatFromAMessageAndFromTheComposer) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  struct From {
    const char* name;
    std::string draft;
    bool fromAMessage;
    bool pages;
  };
  const From froms[] = {
      {"a message", "", true, true},
      {"the empty composer", "", false, true},
      {"the composer with a line typed", "A short draft", false, true},
      {"the composer with more lines than it shows", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10", false, false},
  };
  open();
  const std::vector<TranscriptItem> items =
      turns(40, [](int i) { return "Message " + std::to_string(i) + ", which runs over a few words so that it wraps."; });
  session->front().setItems(items);
  ASSERT_TRUE(waitFor([&] { return view->transcript() && view->transcript()->arrived(); }));
  TranscriptView& transcript = *view->transcript();
  QScrollBar* bar = transcript.scrollArea()->verticalScrollBar();
  QWidget* viewport = transcript.scrollArea()->viewport();
  // The message whose row holds the keyboard; -1 for none.
  const auto focusedMessage = [&] {
    QWidget* focus = QApplication::focusWidget();
    for (int i = 0; i < 40; ++i) {
      QWidget* row = transcript.rowFor("m" + std::to_string(i));
      if (row && focus && (row == focus || row->isAncestorOf(focus))) return i;
    }
    return -1;
  };
  const auto topInView = [&](int message) {
    const int top = transcript.rowFor("m" + std::to_string(message))->mapTo(viewport, QPoint()).y();
    return top >= 0 && top < viewport->height();
  };
  for (const From& from : froms) {
    SCOPED_TRACE(from.name);
    transcript.jumpToLatest();
    settle();
    ASSERT_EQ(bar->value(), bar->maximum());
    field().clear();
    if (from.fromAMessage) {
      ASSERT_TRUE(transcript.focusLatest());
    } else {
      field().setFocus();
      field().insertPlainText(QString::fromStdString(from.draft));
    }
    settle();
    ASSERT_EQ(focusedMessage(), from.fromAMessage ? 39 : -1);
    const QString draft = field().toPlainText();
    int last = focusedMessage();
    int steps = 0;
    for (; steps < 30 && bar->value() > 0; ++steps) {
      const int before = bar->value();
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp);
      settle();
      if (!from.pages) break;
      EXPECT_LT(bar->value(), before) << "step " << steps;
      if (bar->value() >= before) break;
      if (from.fromAMessage) {
        const int now = focusedMessage();
        EXPECT_GE(now, 0) << "the keyboard left the messages at step " << steps;
        if (now < 0) break;
        EXPECT_LT(now, last) << "step " << steps;
        EXPECT_TRUE(topInView(now)) << "message " << now;
        if (steps == 0) shoot("paged up from a message");
        last = now;
      } else {
        EXPECT_EQ(QApplication::focusWidget(), &field());
      }
    }
    if (!from.pages) {
      EXPECT_EQ(bar->value(), bar->maximum());
      EXPECT_EQ(QApplication::focusWidget(), &field());
      EXPECT_EQ(field().toPlainText(), draft);
      continue;
    }
    EXPECT_EQ(bar->value(), 0);
    EXPECT_GT(steps, 2);
    if (from.fromAMessage) {
      // At the top, the first message.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp);
      settle();
      EXPECT_EQ(focusedMessage(), 0);
    }
    for (int i = 0; i < 30 && bar->value() < bar->maximum(); ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
      settle();
    }
    EXPECT_EQ(bar->value(), bar->maximum());
    if (from.fromAMessage) {
      // At the end, the last message.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
      settle();
      EXPECT_EQ(focusedMessage(), 39);
    } else {
      EXPECT_EQ(QApplication::focusWidget(), &field());
      EXPECT_EQ(field().toPlainText(), draft);
    }
  }
}

// A reply of megabytes: its row lays out its start only, so the transcript draws it, is said
// as shown, and "Show All" opens the whole of it.
TEST_F(ChatPanelViewTest, AReplyOfMegabytesDrawsItsStartAndShowsTheWholeByShowAll) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open();
  std::string reply;
  for (int i = 0; reply.size() < (3u << 20); ++i) {
    reply += "Paragraph " + std::to_string(i) + ": " + std::string(200, 'w') + " and some words after it.\n\n";
  }
  reply += "THE-END";
  openAI.script({ChatReply{reply, {}, 8}});
  field().setFocus();
  QTest::keyClicks(&field(), "Tell me all");
  QTest::keyClick(&field(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const auto shown = view->model().messages();
        return !session->front().isRunning() && shown.size() == 2 && shown[1].text == reply &&
               view->transcript()->rowFor(shown[1].id()) != nullptr;
      },
      60000));
  settle();
  QWidget* row = view->transcript()->rowFor(view->model().messages()[1].id());
  qsizetype laidOut = 0;
  for (LinkedTextView* text : row->findChildren<LinkedTextView*>()) laidOut += text->plainText().size();
  EXPECT_LE(laidOut, static_cast<qsizetype>(ReplyView::kShownBytes));
  EXPECT_GT(laidOut, static_cast<qsizetype>(ReplyView::kShownBytes) / 2);
  // The transcript draws the row: text in the view, not a blank.
  QScrollArea* area = view->transcript()->scrollArea();
  area->ensureWidgetVisible(row, 0, 0);
  area->verticalScrollBar()->setValue(row->mapTo(area->widget(), QPoint(0, 0)).y());
  settle();
  const QImage drawn = area->viewport()->grab().toImage();
  std::set<QRgb> colours;
  for (int y = 0; y < drawn.height(); y += 2) {
    for (int x = 0; x < drawn.width(); x += 2) colours.insert(drawn.pixel(x, y));
  }
  EXPECT_GT(colours.size(), 8u) << "the transcript is blank";
  shoot("reply-of-megabytes");
  // And at its end, where the note and Show All are.
  area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
  settle();
  const QImage end = area->viewport()->grab().toImage();
  colours.clear();
  for (int y = 0; y < end.height(); y += 2) {
    for (int x = 0; x < end.width(); x += 2) colours.insert(end.pixel(x, y));
  }
  EXPECT_GT(colours.size(), 8u) << "the transcript's end is blank";
  shoot("reply-of-megabytes-end");

  QPushButton* all = nullptr;
  for (QPushButton* button : row->findChildren<QPushButton*>()) {
    if (button->accessibleName() == "Show the whole reply") all = button;
  }
  ASSERT_NE(all, nullptr);
  all->click();
  auto* whole = row->findChild<LongTextWindow*>();
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->text(), QString::fromStdString(reply));
  // The window wears the panel's skin, not the desktop's light default.
  EXPECT_EQ(whole->palette().color(QPalette::Window), row->palette().color(QPalette::Window));
  EXPECT_EQ(whole->palette().color(QPalette::Text), row->palette().color(QPalette::Text));
  QTest::qWaitForWindowExposed(whole, 20000);
  settle();
  whole->grab().save(qEnvironmentVariable("TOVIK_SCREENSHOTS", QDir::currentPath() + "/screenshots") + "/reply-of-megabytes-whole.png");
  whole->close();
}

TEST_F(ChatPanelViewTest, ShiftReturnWritesALineBreakAndSendsNothing) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open();
  field().setFocus();
  QTest::keyClicks(&field(), "first line");
  QTest::keyClick(&field(), Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClicks(&field(), "second line");
  EXPECT_EQ(field().toPlainText().toStdString(), "first line\nsecond line");
  EXPECT_EQ(view->model().draft(), "first line\nsecond line");
  EXPECT_FALSE(session->front().isRunning());
  EXPECT_TRUE(openAI.bodies().empty());
  // Five lines at most, then it scrolls.
  const int two = field().height();
  for (int i = 0; i < 6; ++i) QTest::keyClick(&field(), Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_GT(field().height(), two);
  EXPECT_LE(field().height(), 5 * field().fontMetrics().lineSpacing() + 16);
}

// A paste that wraps, at every width: the field is as many lines high as the text is laid out
// in, one to five, each of them shown and no scroll bar below five; more than five scroll.
TEST_F(ChatPanelViewTest, PastedTextThatWrapsShowsEveryLineUpToFive) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open();
  ComposerField& box = field();
  box.setFocus();
  const QStringList words = QStringLiteral(
      "a wrapping note of uneven words, some short and some rather longer, to end its lines at many "
      "places: it goes on past the five lines the field shows, so the last pastes scroll inside it")
                                .split(' ');
  const int spacing = box.fontMetrics().lineSpacing();
  const int margin = int(box.document()->documentMargin());
  for (const int width : {380, 470, 610}) {
    view->resize(width, 640);
    settle();
    for (int count = 3; count <= int(words.size()) * 2; count += 2) {
      QStringList pasted;
      for (int i = 0; i < count; ++i) pasted << words[i % words.size()];
      const QString text = pasted.join(' ');
      SCOPED_TRACE(::testing::Message() << width << " wide, " << count << " words");
      box.clear();
      QApplication::clipboard()->setText(text);
      QTest::keyClick(&box, Qt::Key_V, Qt::ControlModifier);
      ASSERT_TRUE(waitFor([&] { return box.toPlainText() == text; }));
      settle();
      const auto [laidOut, shown] = test::shownLines(box);
      const int lines = std::min(laidOut, 5);
      EXPECT_EQ(shown, lines) << "of " << laidOut << " lines";
      EXPECT_EQ((box.viewport()->height() - 2 * margin) / spacing, lines)
          << "room for that many lines, of " << laidOut << "; the field is " << box.height() << " high";
      EXPECT_EQ(box.verticalScrollBar()->isVisible(), laidOut > 5) << "of " << laidOut << " lines";
      if (laidOut == 3 && width == 470) shoot("composer-three-lines-pasted");
    }
  }
}

TEST_F(ChatPanelViewTest, PastingAPictureAttachesIt) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open();
  auto* mime = new QMimeData;
  mime->setData("image/png", QByteArray::fromStdString(pngBytes(64, 48)));
  QApplication::clipboard()->setMimeData(mime);
  field().setFocus();
  QTest::keyClick(&field(), Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(waitFor([&] { return view->model().attachments().size() == 1; }));
  EXPECT_EQ(view->model().attachments()[0].name.rfind("Pasted image", 0), 0u);
  EXPECT_EQ(field().toPlainText(), "");
  ASSERT_TRUE(waitFor([&] { return view->composer()->chips().size() == 1; }));
  EXPECT_TRUE(view->composer()->sendButton()->isEnabled());
  shoot("pasted-picture");

  // Text on the clipboard is pasted into the field as text.
  QApplication::clipboard()->setText("plain words");
  QTest::keyClick(&field(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_TRUE(waitFor([&] { return field().toPlainText() == "plain words"; }));
  EXPECT_EQ(view->model().attachments().size(), 1u);

  // A long line would be laid out whole at each key: it becomes a text file, the field untouched.
  const std::string line(ClipboardOffers::kLongPaste + 1, 'x');
  QApplication::clipboard()->setText(QString::fromStdString(line));
  QTest::keyClick(&field(), Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(waitFor([&] { return view->model().attachments().size() == 2; }));
  EXPECT_EQ(view->model().attachments()[1].name, ClipboardOffers::kPastedText);
  EXPECT_EQ(field().toPlainText(), "plain words");
  ASSERT_TRUE(waitFor([&] { return view->composer()->chips().size() == 2; }));
  shoot("pasted-long-text");

  // Over the clipboard's limit: nothing taken, and the composer says why.
  QApplication::clipboard()->setText(QString(int(ClipboardOffers::kLimit) + 1, 'y'));
  QTest::keyClick(&field(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_TRUE(waitFor([&] { return view->model().attachmentProblem() == ChatPanelModel::tooMuchText; }));
  EXPECT_EQ(view->model().attachments().size(), 2u);
  EXPECT_EQ(field().toPlainText(), "plain words");
}

// The attachment strip is as tall as its tallest chip: a file's chip alone leaves no blank band
// above it, and with a picture beside it both stand at the strip's foot. The message row stays
// where it was.
TEST_F(ChatPanelViewTest, TheAttachmentStripLeavesNoBandAboveItsChips) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open();
  ComposerView& composer = *view->composer();
  const auto rowFromFoot = [&] { return composer.height() - field().mapTo(&composer, QPoint(0, field().height())).y(); };
  const int row = rowFromFoot();
  field().setFocus();
  struct Step {
    std::function<void()> paste;
    const char* shot;
  } steps[] = {
      {[] { QApplication::clipboard()->setText(QString(int(ClipboardOffers::kLongPaste) + 1, 'x')); }, "composer-strip-file"},
      {[] {
         auto* mime = new QMimeData;
         mime->setData("image/png", QByteArray::fromStdString(pngBytes(64, 48)));
         QApplication::clipboard()->setMimeData(mime);
       },
       "composer-strip-file-and-picture"},
  };
  size_t chips = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.shot);
    step.paste();
    QTest::keyClick(&field(), Qt::Key_V, Qt::ControlModifier);
    ++chips;
    ASSERT_TRUE(waitFor([&] { return composer.chips().size() == chips; }));
    // A picture's chip shows its name until the picture is read.
    ASSERT_TRUE(waitFor([&] {
      for (AttachmentChip* chip : composer.chips()) {
        if (AttachmentThumbnails::pending(chip->file())) return false;
      }
      return true;
    }));
    settle();
    QWidget* strip = composer.chips().front()->parentWidget();
    while (strip && !qobject_cast<QScrollArea*>(strip)) strip = strip->parentWidget();
    ASSERT_NE(strip, nullptr);
    int tallest = 0;
    for (AttachmentChip* chip : composer.chips()) {
      const QRect at(chip->mapTo(strip, QPoint(0, 0)), chip->size());
      EXPECT_EQ(at.bottom(), strip->height() - 1) << chip->file().name << " stands at the foot";
      tallest = std::max(tallest, at.height());
    }
    EXPECT_EQ(strip->height(), tallest) << "a blank band above the chips";
    // With no notice under the chips, the message row follows at the composer's spacing.
    EXPECT_EQ(field().mapTo(&composer, QPoint(0, 0)).y() - strip->mapTo(&composer, QPoint(0, strip->height())).y(), 8)
        << "a blank band under the chips";
    EXPECT_EQ(strip->mapTo(&composer, QPoint(0, 0)).y(), 10) << "the composer's inset above the strip";
    EXPECT_EQ(rowFromFoot(), row) << "the message row moved";
    shoot(step.shot);
  }
}

// The chip's menu marks the file private and back. Its choice redraws the strip, deleting the
// chip the menu was opened on, while the menu is still up.
TEST_F(ChatPanelViewTest, TheChipsMenuMarksAFilePrivateAndBack) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  // Taking the mark off while private items are shut asks the owner, who confirms here.
  ownerConfirms = true;
  open();
  view->setSkin(SkinCatalog::skin("midnight", {}));
  auto* mime = new QMimeData;
  mime->setData("image/png", QByteArray::fromStdString(pngBytes(64, 48)));
  QApplication::clipboard()->setMimeData(mime);
  field().setFocus();
  QTest::keyClick(&field(), Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(waitFor([&] { return view->composer()->chips().size() == 1; }));
  const Attachment attached = view->model().attachments().at(0);

  for (const bool markPrivate : {true, false}) {
    SCOPED_TRACE(markPrivate ? "Keep Private" : "Let Tovik Read It");
    const QString entry = markPrivate ? "Keep Private" : "Let Tovik Read It";
    bool chosen = false;
    // Chosen from inside the menu's own turn of the event loop, then closed a turn later.
    QTimer::singleShot(0, view.get(), [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      // A window of its own, in the panel's skin rather than the desktop's light default.
      EXPECT_EQ(menu->palette().color(QPalette::Window).name().toStdString(), Skinned::background(view.get()).name().toStdString());
      EXPECT_EQ(menu->palette().color(QPalette::WindowText).name().toStdString(), Skinned::primaryText(view.get()).name().toStdString());
      for (QAction* action : menu->actions()) {
        if (action->text() != entry) continue;
        action->trigger();
        chosen = true;
      }
      QTimer::singleShot(0, menu, [menu] { menu->close(); });
    });
    AttachmentChip* chip = view->composer()->chips().front();
    QContextMenuEvent request(QContextMenuEvent::Mouse, chip->rect().center(), chip->mapToGlobal(chip->rect().center()));
    QApplication::sendEvent(chip, &request);
    ASSERT_TRUE(waitFor([&] { return chosen && !QApplication::activePopupWidget(); }));
    ASSERT_TRUE(waitFor([&] { return view->model().privacy(attached).isPrivate == markPrivate; }));
    ASSERT_TRUE(waitFor([&] {
      const auto chips = view->composer()->chips();
      return chips.size() == 1 && (chips.front()->accessibleDescription() == "Kept private") == markPrivate;
    }));
    // With private items shut, a private picture is a lock and its name, and a click only
    // asks for the owner; once open it is the picture and opens large.
    chip = view->composer()->chips().front();
    EXPECT_EQ(chip->isShut(), markPrivate);
    const int asked = ownerAsked;
    chip->click();
    EXPECT_EQ(ownerAsked - asked, markPrivate ? 1 : 0);
    EXPECT_EQ(PreviewWindow::shared() && PreviewWindow::shared()->isVisible(), !markPrivate);
    if (PreviewWindow::shared()) PreviewWindow::shared()->close();
    if (!markPrivate) continue;
    privateOpen = true;
    view->composer()->refresh();
    chip = view->composer()->chips().front();
    EXPECT_FALSE(chip->isShut());
    chip->click();
    ASSERT_NE(PreviewWindow::shared(), nullptr);
    EXPECT_TRUE(PreviewWindow::shared()->isVisible());
    // The gate closing shuts it again and takes its large view away.
    privateOpen = false;
    view->composer()->refresh();
    EXPECT_TRUE(view->composer()->chips().front()->isShut());
    EXPECT_FALSE(PreviewWindow::shared()->isVisible());
  }
}

// Every door of the composer that could take a private picture's mark off or show it, taken
// from the composer as it stands (each entry of the chip's menu, each button the mark brings,
// the chip itself): with private items shut and the owner refusing, each asks the owner, and
// the picture stays marked and shut, unopened and unsent.
TEST_F(ChatPanelViewTest, NoDoorOfTheComposerOpensAPrivatePictureWhilePrivateItemsAreShut) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open();
  auto* mime = new QMimeData;
  mime->setData("image/png", QByteArray::fromStdString(pngBytes(64, 48)));
  QApplication::clipboard()->setMimeData(mime);
  field().setFocus();
  QTest::keyClick(&field(), Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(waitFor([&] { return view->composer()->chips().size() == 1; }));
  const Attachment attached = view->model().attachments().at(0);
  const auto buttonNames = [&] {
    std::set<QString> names;
    // Shown or not: a chip's own controls (its Remove) show on hover and were there before.
    for (QAbstractButton* button : view->composer()->findChildren<QAbstractButton*>()) {
      names.insert(button->text() + "|" + button->accessibleName());
    }
    return names;
  };
  const std::set<QString> unmarked = buttonNames();
  view->model().session().keepPrivate(attached, true);
  ASSERT_TRUE(waitFor([&] {
    const auto chips = view->composer()->chips();
    return chips.size() == 1 && chips.front()->isShut();
  }));
  settle();

  // The chip's menu, opened as a right click does; its entries are doors of their own.
  const auto menuEntries = [&](const QString& choose) {
    QStringList entries;
    QTimer::singleShot(0, view.get(), [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        entries << action->text();
        if (action->text() == choose) action->trigger();
      }
      QTimer::singleShot(0, menu, [menu] { menu->close(); });
    });
    AttachmentChip* chip = view->composer()->chips().front();
    QContextMenuEvent request(QContextMenuEvent::Mouse, chip->rect().center(), chip->mapToGlobal(chip->rect().center()));
    QApplication::sendEvent(chip, &request);
    EXPECT_TRUE(waitFor([&] { return !entries.isEmpty() && !QApplication::activePopupWidget(); }));
    return entries;
  };
  struct Door {
    QString name;
    std::function<void()> open;
  };
  std::vector<Door> doors{{"a click on the chip", [&] { view->composer()->chips().front()->click(); }}};
  for (const QString& entry : menuEntries({})) {
    doors.push_back({"the menu's " + entry, [&menuEntries, entry] { (void)menuEntries(entry); }});
  }
  for (const QString& name : buttonNames()) {
    if (unmarked.contains(name)) continue;
    doors.push_back({"the button " + name, [this, name] {
                       for (QAbstractButton* button : view->composer()->findChildren<QAbstractButton*>()) {
                         if (button->isVisible() && button->text() + "|" + button->accessibleName() == name) {
                           button->click();
                           return;
                         }
                       }
                       ADD_FAILURE() << "gone: " << name.toStdString();
                     }});
  }
  ASSERT_GE(doors.size(), 3u) << "the menu's entry and the notice's button were not found";

  ownerConfirms = false;
  for (const Door& door : doors) {
    SCOPED_TRACE(door.name.toStdString());
    const int asked = ownerAsked;
    door.open();
    settle();
    EXPECT_EQ(ownerAsked - asked, 1) << "the owner was not asked";
    EXPECT_TRUE(view->model().privacy(attached).isPrivate);
    ASSERT_EQ(view->composer()->chips().size(), 1u);
    EXPECT_TRUE(view->composer()->chips().front()->isShut()) << "the picture is drawn";
    EXPECT_FALSE(PreviewWindow::shared() && PreviewWindow::shared()->isVisible()) << "the picture opened";
  }
  EXPECT_TRUE(openAI.bodies().empty());
}

TEST_F(ChatPanelViewTest, PastingACopiedFileAttachesACopy) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open();
  const auto file = writeFile("minutes.txt", "We agreed to meet on Tuesday.");
  auto* mime = new QMimeData;
  // The file manager's "cut": still only copied, the file stays.
  mime->setData("x-special/gnome-copied-files",
                "cut\n" + QUrl::fromLocalFile(QString::fromStdString(file.string())).toEncoded());
  QApplication::clipboard()->setMimeData(mime);
  field().setFocus();
  QTest::keyClick(&field(), Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(waitFor([&] { return view->model().attachments().size() == 1; }));
  EXPECT_EQ(view->model().attachments()[0].name, "minutes.txt");
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_NE(view->model().attachments()[0].path, file.string());
  EXPECT_EQ(field().toPlainText(), "");
  ASSERT_TRUE(waitFor([&] { return view->composer()->chips().size() == 1; }));
  // The chip opens the stored copy in the app's own large preview, never an outside program.
  auto* chip = view->composer()->chips().front();
  chip->click();
  ASSERT_NE(PreviewWindow::shared(), nullptr);
  EXPECT_EQ(PreviewWindow::shared()->shownPath(), view->model().attachments()[0].path);
  PreviewWindow::shared()->close();
  // The chip's remove button takes it off again.
  ASSERT_TRUE(chip->removeButton());
  QTest::mouseClick(chip->removeButton(), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return view->model().attachments().empty(); }));
}

TEST_F(ChatPanelViewTest, DroppedFilesAreCopiedNeverMoved) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open();
  const auto file = writeFile("photo.png", pngBytes(300, 200));
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
  const QPoint at = view->rect().center();
  QDragEnterEvent enter(at, Qt::MoveAction | Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
  QDropEvent drop(at, Qt::MoveAction | Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view.get(), &drop);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
  ASSERT_TRUE(waitFor([&] { return view->model().attachments().size() == 1; }));
  EXPECT_TRUE(std::filesystem::exists(file));
  ASSERT_TRUE(waitFor([&] { return view->composer()->chips().size() == 1; }));
  shoot("dropped-picture");

  // A web link alone: accepted, and the sentence says nothing could be added.
  QMimeData web;
  web.setUrls({QUrl("https://example.com/")});
  QDragEnterEvent webEnter(at, Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view.get(), &webEnter);
  EXPECT_TRUE(webEnter.isAccepted());
  QDropEvent webDrop(at, Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view.get(), &webDrop);
  EXPECT_TRUE(webDrop.isAccepted());
  settle();
  EXPECT_EQ(view->model().attachmentProblem(), std::string(ChatPanelModel::nothingToAdd));
}

// The composer's right-click Paste reads the clipboard as Ctrl+V does: with an owner that
// never answers, the menu opens at once with Paste offered, the field takes keys while the
// paste waits, and the paste ends with a sentence.
TEST_F(ChatPanelViewTest, TheComposersMenuPasteNeverWaitsOnTheClipboard) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open();
  field().setFocus();
  test::SilentClipboardOwner silent;
  ASSERT_TRUE(silent.owns);
  ASSERT_TRUE(test::pasteFromContextMenu(field().viewport()));
  QTest::keyClicks(&field(), "typed while it waits");
  EXPECT_EQ(field().toPlainText(), "typed while it waits");
  EXPECT_NE(view->model().attachmentProblem(), ClipboardOffers::kNoAnswer) << "the paste is still waiting";
  EXPECT_TRUE(QTest::qWaitFor([&] { return view->model().attachmentProblem() == ClipboardOffers::kNoAnswer; }, 15000));
  EXPECT_EQ(field().toPlainText(), "typed while it waits");
}

// The composer's middle click pastes the selection, read as Ctrl+V reads the clipboard: its
// text goes where the button is let go; an owner of the selection that never answers leaves
// the field taking keys, and the paste ends with a sentence.
TEST_F(ChatPanelViewTest, TheComposersMiddleClickNeverWaitsOnTheSelection) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open();
  field().setFocus();
  QTest::keyClicks(&field(), "Hi");
  QWidget* area = field().viewport();
  const QPoint end(area->width() - 2, area->height() - 2);
  QApplication::clipboard()->setText(QStringLiteral(" there"), QClipboard::Selection);
  QTest::mouseClick(area, Qt::MiddleButton, Qt::NoModifier, end);
  ASSERT_TRUE(waitFor([&] { return field().toPlainText() == "Hi there"; }));

  test::SilentClipboardOwner silent("PRIMARY");
  ASSERT_TRUE(silent.owns);
  QTest::mouseClick(area, Qt::MiddleButton, Qt::NoModifier, end);
  QTest::keyClicks(&field(), ", typed while it waits");
  EXPECT_EQ(field().toPlainText(), "Hi there, typed while it waits");
  EXPECT_NE(view->model().attachmentProblem(), ClipboardOffers::kNoAnswer) << "the paste is still waiting";
  EXPECT_TRUE(QTest::qWaitFor([&] { return view->model().attachmentProblem() == ClipboardOffers::kNoAnswer; }, 15000));
  EXPECT_EQ(field().toPlainText(), "Hi there, typed while it waits");
}

// A drag from another program is read off the GUI thread: a source that answers gives its file
// as an attachment; one that never answers, never stops sending or sends too much leaves the
// GUI thread going, and the drop ends with a sentence. Either way the source is told the drop
// is done.
TEST_F(ChatPanelViewTest, ADropFromAnotherProgramNeverWaitsOnItsSource) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open();
  const auto file = writeFile("minutes.txt", "We agreed to meet on Tuesday.");
  const QPoint at = view->mapToGlobal(view->rect().center());
  const std::string good = QUrl::fromLocalFile(QString::fromStdString(file.string())).toEncoded().toStdString() + "\r\n";
  for (const test::DropSourceCase& c : test::dropSources(good)) {
    SCOPED_TRACE(c.name);
    test::DragSource source(c.answer, {"text/uri-list", "image/png"}, c.list);
    ASSERT_TRUE(source.owns);
    ASSERT_TRUE(test::dragOver(source, *view, at));
    const int beats = test::beatsWhileDropping(source, [&] {
      return c.said ? view->model().attachmentProblem() == c.said : view->model().attachments().size() == 1;
    });
    ASSERT_GE(beats, 0) << "the drop never ended";
    if (c.answer == test::DragSource::Answer::never) {
      EXPECT_GE(beats, 10) << "the GUI thread stood still while the source was silent";
    }
    EXPECT_TRUE(waitFor([&] { return source.finished == (c.said ? 0 : 1); }));
    EXPECT_EQ(view->model().attachments().size(), 1u);
  }
  EXPECT_EQ(view->model().attachments()[0].name, "minutes.txt");
  EXPECT_TRUE(std::filesystem::exists(file)) << "a drop is a copy";
}

// Text dragged from another program onto the composer goes in where it was dropped, as one
// undo step; a file manager's drag, which offers its files' paths as text too, still brings the
// files; a source that never answers, never stops sending or sends too much leaves the GUI
// thread going and the drop ends with its sentence, the field as it was. While such a drag is
// over the field, Qt's drop caret shows where the text would go.
TEST_F(ChatPanelViewTest, TextFromAnotherProgramDroppedOnTheComposerGoesInWhereItWasDropped) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open();
  QTest::keyClicks(&field(), "end");
  // Away from the field, so its own cursor does not blink where the drop caret is looked for.
  view->composer()->sendButton()->setFocus();
  settle();
  QWidget* area = field().viewport();
  const QPoint start = field().cursorRect(QTextCursor(field().document())).center();
  const QPoint at = area->mapToGlobal(start + QPoint(1, 0));
  const std::string good = "dropped words ";
  QString expected = QStringLiteral("end");
  for (const test::DropSourceCase& c : test::fieldDropSources(good)) {
    SCOPED_TRACE(c.name);
    test::DragSource source(c.answer, {"text/plain;charset=utf-8", "text/plain"}, c.list);
    ASSERT_TRUE(source.owns);
    const QImage before = area->grab().toImage();
    ASSERT_TRUE(test::dragOver(source, *view, at)) << "the composer did not take the drag";
    if (c.answer == test::DragSource::Answer::bytes && !c.said) {
      settle();
      const QImage over = area->grab().toImage();
      EXPECT_TRUE(test::drawnNearColumn(before, over, start.x())) << "no drop caret while the drag was over the field";
      shoot("composer-text-drag-over");
    }
    if (!c.said) expected = QString::fromStdString(good) + expected;
    const int beats = test::beatsWhileDropping(source, [&] {
      return c.said ? view->model().attachmentProblem() == c.said : field().toPlainText() == expected;
    });
    ASSERT_GE(beats, 0) << "the drop never ended; the field has " << field().toPlainText().left(80).toStdString();
    if (c.answer == test::DragSource::Answer::never) {
      EXPECT_GE(beats, 10) << "the GUI thread stood still while the source was silent";
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return source.finished == (c.said ? 0 : 1); }, 15000)) << source.finished;
    EXPECT_EQ(field().toPlainText(), expected);
    EXPECT_TRUE(view->model().attachments().empty());
  }
  EXPECT_EQ(view->model().draft(), expected.toStdString()) << "the message to send has the dropped words";
  shoot("composer-text-dropped");
  // One undo step takes the drop back out.
  QTest::keyClick(&field(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(field().toPlainText(), "end");

  // A file manager's drag: the file is attached, its path never typed in.
  const auto file = writeFile("minutes.txt", "We agreed to meet on Tuesday.");
  const std::string list = QUrl::fromLocalFile(QString::fromStdString(file.string())).toEncoded().toStdString() + "\r\n";
  test::DragSource files(test::DragSource::Answer::bytes, {"text/uri-list", "text/plain"}, list);
  ASSERT_TRUE(test::dragOver(files, *view, at));
  ASSERT_GE(test::beatsWhileDropping(files, [&] { return view->model().attachments().size() == 1; }), 0);
  EXPECT_EQ(view->model().attachments()[0].name, "minutes.txt");
  EXPECT_EQ(field().toPlainText(), "end");
  shoot("composer-file-dropped");
}

// Words dragged within the composer move, and with Ctrl held are copied, as in Qt's text boxes.
TEST_F(ChatPanelViewTest, WordsDraggedWithinTheComposerMove) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open();
  for (const bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "copied" : "moved");
    const QString after = test::dragFirstWordToTheEnd(field(), copy);
    EXPECT_TRUE(waitFor([&] { return field().toPlainText() == after; })) << field().toPlainText().toStdString();
  }
  shoot("composer-words-dragged");
}

// The header's menus are windows of their own: they open in the panel's skin, their text
// readable on their background.
TEST_F(ChatPanelViewTest, TheHeadersMenusDrawInThePanelsSkin) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  programMenu = [](QMenu* menu) {
    menu->clear();
    menu->addAction("Settings\u2026");
    menu->addSeparator();
    menu->addAction("Quit Tovik");
  };
  open();
  const auto luminance = [](const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const auto contrast = [&](const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
  };
  for (const char* id : {"paper", "midnight"}) {
    SCOPED_TRACE(id);
    view->setSkin(SkinCatalog::skin(id, {}));
    settle();
    const QColor ground = Skinned::background(view.get());
    const QColor raised = Skinned::surface(view.get());
    for (QToolButton* button : {view->header()->addButton(), view->header()->programButton()}) {
      QMenu* menu = button->menu();
      ASSERT_NE(menu, nullptr);
      menu->popup(button->mapToGlobal(QPoint(0, button->height())));
      ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
      settle();
      const QPalette shown = menu->palette();
      EXPECT_GE(contrast(shown.color(QPalette::Text), shown.color(QPalette::Base)), 4.5);
      EXPECT_GE(contrast(shown.color(QPalette::WindowText), shown.color(QPalette::Window)), 4.5);
      // The menu's most common colour is its background: near the skin's, with text on it.
      const QImage drawn = menu->grab().toImage();
      std::map<QRgb, int> counts;
      for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) ++counts[drawn.pixel(x, y)];
      }
      const QColor back(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first);
      EXPECT_LT(std::min(std::abs(luminance(back) - luminance(ground)), std::abs(luminance(back) - luminance(raised))), 0.15)
          << "drawn on " << back.name().toStdString() << ", the skin's colours are " << ground.name().toStdString()
          << " and " << raised.name().toStdString();
      double most = 1;
      for (const auto& [pixel, count] : counts) most = std::max(most, contrast(QColor(pixel), back));
      EXPECT_GE(most, 4.5) << "no text readable on " << back.name().toStdString();
      drawn.save(qEnvironmentVariable("TOVIK_SCREENSHOTS", QDir::currentPath() + "/screenshots") + "/menu-" +
                 button->accessibleName() + "-" + id + ".png");
      menu->close();
      settle();
    }
  }
}

TEST_F(ChatPanelViewTest, TheHeadersButtonsStayPutWhenTheMemoryOpensAfterLaunch) {
  open();
  QToolButton* add = view->header()->addButton();
  const QPoint before = add->mapTo(view.get(), add->rect().center());
  ASSERT_FALSE(view->header()->memoryButton()->isVisible());
  openMemory();
  session->raiseMemoryRevision();  // as the program's opening does
  ASSERT_TRUE(waitFor([&] { return view->header()->memoryButton()->isVisible(); }));
  EXPECT_EQ(add->mapTo(view.get(), add->rect().center()), before) << "Add slid when the memory's button came";
}

TEST_F(ChatPanelViewTest, ApprovalCardAnswersFromTheKeyboard) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open([](AppSettings& s) { s.showToolDetails = true; });
  openAI.script({ChatReply{"", {{"call_1", "note_down", R"({"text":"Buy milk","url":"https://shop.example/list"})"}}},
                 ChatReply{"Saved it."},
                 ChatReply{"", {{"call_2", "note_down", R"({"text":"Sell the car"})"}}},
                 ChatReply{"Left it."}});
  field().setFocus();
  QTest::keyClicks(&field(), "note that down");
  QTest::keyClick(&field(), Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return view->approvalCard() != nullptr; }));
  ApprovalCardView* card = view->approvalCard();
  EXPECT_EQ(card->card().fields.front().label, "Where");
  // The card and its buttons are heard inside the panel, not as a window of their own.
  EXPECT_EQ(test::controlsInsideFalseWindows(*view), "");
  shoot("approval-card");
  // A card waits through changes of skin: its confirm button takes each one's accent, drawn
  // so that its words read on it.
  for (const Skin& skin : SkinCatalog::all()) {
    SCOPED_TRACE(skin.id);
    view->setSkin(skin);
    QPushButton* confirm = card->confirmButton();
    const QImage drawn = confirm->grab().toImage();
    const QRect inside = confirm->rect().adjusted(4, 4, -4, -4);
    EXPECT_GE(test::inkContrast(drawn, inside), 4.5);
    if (skin.accent) {
      std::map<QRgb, int> counts;
      for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) ++counts[drawn.pixel(x, y)];
      const QColor fill(std::ranges::max_element(counts, {}, [](const auto& e) { return e.second; })->first);
      const QColor accent = toQColor(*skin.accent);
      EXPECT_LE(std::abs(fill.hslHue() - accent.hslHue()), 10)
          << fill.name().toStdString() << " drawn for the accent " << accent.name().toStdString();
    }
  }
  view->setSkin(SkinCatalog::system());
  // Tab from the field reaches the card's buttons; Space presses the focused one.
  card->confirmButton()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(card->confirmButton(), Qt::Key_Space);
  ASSERT_TRUE(waitFor([&] { return !session->front().isRunning(); }));
  ASSERT_EQ(tools->runs().size(), 1u);
  EXPECT_EQ(tools->runs()[0].call.name, "note_down");
  ASSERT_TRUE(waitFor([&] { return view->approvalCard() == nullptr; }));

  // Escape denies, wherever the focus is in the panel.
  QTest::keyClicks(&field(), "and another");
  QTest::keyClick(&field(), Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return view->approvalCard() != nullptr; }));
  field().setFocus();
  QTest::keyClick(&field(), Qt::Key_Escape);
  ASSERT_TRUE(waitFor([&] { return !session->front().isRunning(); }));
  EXPECT_EQ(tools->runs().size(), 1u);
  shoot("after-approvals");
}

// The model's words, tool names and arguments, the assistant's name and kept items' names
// come from outside the program: the panel shows them as they stand.
TEST_F(ChatPanelViewTest, OutsideTextIsShownAsText) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  const std::string hostile = test::kHostile.toStdString();
  open([&](AppSettings& s) {
    s.assistants[0].name = hostile;
    s.showToolDetails = true;
  });
  QString quoted = test::kHostile;
  quoted.replace("\"", "\\\"");
  openAI.script({ChatReply{hostile},
                 ChatReply{"", {{"call_1", "note_down", R"({"text":")" + quoted.toStdString() + R"("})"}}},
                 ChatReply{"Left it."}});
  field().setFocus();
  QTest::keyClicks(&field(), test::kHostile);
  QTest::keyClick(&field(), Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return !session->front().isRunning(); }));
  QTest::keyClicks(&field(), "note it");
  QTest::keyClick(&field(), Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return view->approvalCard() != nullptr; }));
  settle();
  shoot("outside-text");
  EXPECT_EQ(test::markupShown(*view), "");
  EXPECT_GE(test::hostileShownAsText(*view), 2);
  QTest::keyClick(&field(), Qt::Key_Escape);
  ASSERT_TRUE(waitFor([&] { return !session->front().isRunning(); }));

  // The activity strip: a tool's name, arguments and result.
  QWidget holder;
  auto* strip = new ActivityStrip(&holder);
  strip->show({{"1", ToolStatus::succeeded, hostile, hostile, hostile}});
  // Captions of kept items.
  BubbleLook::caption(test::kHostile, &holder);
  MemoryItem item;
  item.text = hostile;
  item.label = hostile;
  item.isPrivate = true;
  ShownFile::privateShut(item, &holder);
  EXPECT_EQ(test::markupShown(holder), "");
  EXPECT_GE(test::hostileShownAsText(holder), 3);
}

// A switch or voice-control tool cannot hold a key: the control's accessible press starts
// talking and the next one stops, and the tree says while it is held.
TEST_F(ChatPanelViewTest, TalkingThroughTheAccessibleActionsAlone) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open();
  QAccessibleInterface* talk = QAccessible::queryAccessibleInterface(view->composer()->talkControl());
  ASSERT_NE(talk, nullptr);
  ASSERT_NE(talk->actionInterface(), nullptr);
  QAccessibleActionInterface* actions = talk->actionInterface();
  EXPECT_EQ(talk->text(QAccessible::Name), "Hold to talk");
  ASSERT_FALSE(actions->actionNames().isEmpty());
  EXPECT_EQ(actions->actionNames().front(), QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
  EXPECT_TRUE(talk->state().checkable);
  EXPECT_FALSE(talk->state().checked);

  struct Step {
    QString action;
    std::vector<std::string> calls;
    bool held;
  };
  const std::vector<Step> steps{
      {QAccessibleActionInterface::pressAction(), {"talkPressed"}, true},
      {QAccessibleActionInterface::pressAction(), {"talkPressed", "talkReleased"}, false},
      {QAccessibleActionInterface::toggleAction(), {"talkPressed", "talkReleased", "talkPressed"}, true},
      {QAccessibleActionInterface::toggleAction(), {"talkPressed", "talkReleased", "talkPressed", "talkReleased"}, false},
  };
  for (const Step& step : steps) {
    actions->doAction(step.action);
    voice.set(step.held ? VoiceState::listening : VoiceState::transcribing);
    settle();
    EXPECT_EQ(voice.calls, step.calls) << step.action.toStdString();
    EXPECT_EQ(talk->state().checked, step.held) << step.action.toStdString();
  }

  // Once the controller stopped listening on its own, the next press starts again.
  actions->doAction(QAccessibleActionInterface::pressAction());
  voice.set(VoiceState::listening);
  EXPECT_TRUE(talk->state().checked);
  voice.set(VoiceState::idle);
  settle();
  EXPECT_FALSE(talk->state().checked);
  voice.calls.clear();
  actions->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(voice.calls, std::vector<std::string>{"talkPressed"});
  actions->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(voice.calls, (std::vector<std::string>{"talkPressed", "talkReleased"}));
}

// X may report a held Space's repeats as plain release and press pairs: a hold is still one
// recording, and the next hold another.
// While a reply runs and is read aloud, the composer's and the voice line's buttons both
// read "Stop"; a screen reader hears which one stops what.
TEST_F(ChatPanelViewTest, EachStopButtonSaysWhatItStops) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  ASSERT_TRUE(openWithAReplyHeld());
  voice.set(VoiceState::speaking);
  settle();
  std::map<QString, QPushButton*> named;
  int stops = 0;
  for (QPushButton* button : view->findChildren<QPushButton*>()) {
    if (!button->isVisible() || button->text() != "Stop") continue;
    ++stops;
    named[QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name)] = button;
  }
  EXPECT_EQ(stops, 2);
  ASSERT_TRUE(named.contains("Stop the reply"));
  ASSERT_TRUE(named.contains("Stop speaking"));
  named["Stop speaking"]->click();
  EXPECT_EQ(voice.calls.back(), "stopSpeaking");
  EXPECT_TRUE(session->front().isRunning());
  named["Stop the reply"]->click();
  EXPECT_TRUE(waitFor([&] { return !session->front().isRunning(); }));
  openAI.open();
}

// Stop pressed from the keyboard turns into a Send that is off while the field is empty: the
// keyboard goes back to the message field, not on to the first message of the chat.
TEST_F(ChatPanelViewTest, StopPressedFromTheKeyboardLeavesTheKeyboardInTheMessageField) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  ASSERT_TRUE(openWithAReplyHeld());
  settle();
  QPushButton* stop = nullptr;
  for (QPushButton* button : view->findChildren<QPushButton*>()) {
    if (button->isVisible() && QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name) == "Stop the reply") {
      stop = button;
    }
  }
  ASSERT_NE(stop, nullptr);
  stop->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(waitFor([&] { return stop->hasFocus(); }));
  QTest::keyClick(stop, Qt::Key_Space);
  ASSERT_TRUE(waitFor([&] { return !session->front().isRunning(); }));
  settle();
  EXPECT_EQ(QApplication::focusWidget(), &field())
      << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
  openAI.open();
}

// However a terminal tab ends, the keyboard lands in what is shown in its place: the next
// tab's field, and the message field once the last one is gone.
TEST_F(ChatPanelViewTest, AnEndedTerminalTabLeavesTheKeyboardInWhatTakesItsPlace) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  const auto focused = [] {
    QWidget* at = QApplication::focusWidget();
    return at ? (at->objectName().isEmpty() ? QString(at->metaObject()->className()) : at->objectName()).toStdString()
              : std::string("nothing");
  };
  const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> endings{
      // As "exit" ends it: from the terminals, with the keyboard in its field.
      {"exit", [&](const std::string& id) { terminals.close(id); }},
      // Close Terminal from the header's tab menu.
      {"the menu", [&](const std::string&) {
         QMenu* menu = view->header()->tabsMenu();
         const auto actions = menu->actions();
         const auto close = std::ranges::find(actions, QStringLiteral("Close Terminal"), &QAction::text);
         ASSERT_NE(close, actions.end());
         (*close)->trigger();
       }},
  };
  open();
  terminals.fields = true;
  for (const auto& [how, end] : endings) {
    SCOPED_TRACE(how);
    const std::string first = terminals.add();
    const std::string second = terminals.add();
    settle();
    auto* typing = view->findChild<QLineEdit*>(QString::fromStdString(second));
    ASSERT_NE(typing, nullptr);
    typing->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(waitFor([&] { return focused() == second; })) << focused();
    end(second);
    settle();
    EXPECT_TRUE(waitFor([&] { return focused() == first; })) << "after the first of two: " << focused();
    end(first);
    settle();
    EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() == &field(); })) << "after the last: " << focused();
    EXPECT_TRUE(field().isVisible());
  }
}

TEST_F(ChatPanelViewTest, HoldingSpaceOnTheTalkControlIsOneRecording) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open();
  QWidget* talk = view->composer()->talkControl();
  talk->setFocus();
  ASSERT_TRUE(waitFor([&] { return talk->hasFocus(); }));
  const auto holdSpace = [&] {
    QTest::keyPress(talk, Qt::Key_Space);
    for (int repeat = 0; repeat < 5; ++repeat) {
      QTest::keyRelease(talk, Qt::Key_Space);
      QTest::keyPress(talk, Qt::Key_Space);
    }
    QTest::keyRelease(talk, Qt::Key_Space);
  };
  const std::vector<std::string> oneHold{"talkPressed", "talkReleased"};
  std::vector<std::string> expected;
  for (int hold = 0; hold < 2; ++hold) {
    holdSpace();
    expected.insert(expected.end(), oneHold.begin(), oneHold.end());
    ASSERT_TRUE(waitFor([&] { return voice.calls.size() >= expected.size() && !view->model().micDown(); }));
    EXPECT_EQ(voice.calls, expected) << "hold " << hold;
  }
}

TEST_F(ChatPanelViewTest, SwitchingTabsKeepsEachDraft) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open();
  const std::string first = session->settings().activeSessionID;
  ASSERT_TRUE(session->newSession(session->settings().activeAssistant().id));
  settle();
  field().setFocus();
  QTest::keyClicks(&field(), "draft for the second chat");
  // The face's context menu lists the tabs; choosing the first brings it in front.
  QMenu* menu = view->header()->tabsMenu();
  ASSERT_GE(menu->actions().size(), 2);
  menu->actions()[0]->trigger();
  settle();
  EXPECT_EQ(session->settings().activeSessionID, first);
  EXPECT_EQ(field().toPlainText(), "");
  EXPECT_TRUE(field().hasFocus());
  QTest::keyClicks(&field(), "first chat words");
  view->header()->tabsMenu()->actions()[1]->trigger();
  settle();
  EXPECT_EQ(field().toPlainText().toStdString(), "draft for the second chat");
  view->header()->tabsMenu()->actions()[0]->trigger();
  settle();
  EXPECT_EQ(field().toPlainText().toStdString(), "first chat words");
}

// Tab into a long chat from the controls below it lands on the first message shown, Shift+Tab
// from those above it on the last: rows are built screens beyond the view, and the chain's
// first and last are there. The view does not move.
TEST_F(ChatPanelViewTest, TabIntoALongChatLandsOnAMessageShown) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open();
  const std::vector<TranscriptItem> items = turns(200, [](int i) { return "Message " + std::to_string(i); });
  session->front().setItems(items);
  ASSERT_TRUE(waitFor([&] { return view->transcript() && view->transcript()->arrived(); }));
  settle();
  TranscriptView& transcript = *view->transcript();
  QWidget* list = transcript.scrollArea()->widget();
  QWidget* viewport = transcript.scrollArea()->viewport();
  QScrollBar* bar = transcript.scrollArea()->verticalScrollBar();
  const auto inView = [&](QWidget* w) { return QRect(w->mapTo(viewport, QPoint()), w->size()).intersects(viewport->rect()); };
  // The message stops in view, in the chat's order.
  const auto shownStops = [&] {
    std::vector<QWidget*> stops;
    for (const TranscriptItem& item : items) {
      QWidget* row = transcript.rowFor(item.id());
      if (!row) continue;
      for (QWidget* w : row->findChildren<QWidget*>()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && inView(w)) stops.push_back(w);
      }
    }
    return stops;
  };
  // Steps with `key` from `start` until the keyboard is in the chat.
  const auto into = [&](QWidget* start, Qt::KeyboardModifiers modifiers) -> QWidget* {
    start->setFocus(Qt::OtherFocusReason);
    settle();
    for (int guard = 0; guard < 40; ++guard) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
      settle();
      QWidget* at = QApplication::focusWidget();
      if (!at || list->isAncestorOf(at)) return at;
    }
    return nullptr;
  };
  // The header's first control, above the chat.
  QWidget* above = nullptr;
  for (QWidget* w : view->header()->findChildren<QWidget*>()) {
    if (!above && (w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled()) above = w;
  }
  ASSERT_NE(above, nullptr);
  for (const bool pagedUp : {false, true}) {
    for (const bool back : {false, true}) {
      SCOPED_TRACE(std::string(pagedUp ? "paged up, " : "at the end, ") + (back ? "Shift+Tab" : "Tab"));
      bar->setValue(pagedUp ? bar->maximum() / 2 : bar->maximum());
      settle();
      const int at = bar->value();
      const std::vector<QWidget*> stops = shownStops();
      ASSERT_GT(stops.size(), 3u);
      QWidget* landed = back ? into(above, Qt::ShiftModifier) : into(&field(), Qt::NoModifier);
      // Paged up, the jump button shows and is the chat's last stop.
      QWidget* jump = transcript.jumpButton();
      if (pagedUp) EXPECT_TRUE(jump->isVisible());
      EXPECT_EQ(landed, back ? (pagedUp ? jump : stops.back()) : stops.front());
      // A message cut at the edge is brought in whole; the view does not jump.
      EXPECT_LT(std::abs(bar->value() - at), viewport->height() / 3);
      if (landed) EXPECT_TRUE(inView(landed));
      if (!pagedUp || back) continue;
      // Tab on through the messages in view reaches the jump button before it leaves the chat,
      // and from there goes out of it.
      QWidget* on = landed;
      for (int guard = 0; guard < 30 && on && on != jump && list->isAncestorOf(on); ++guard) {
        QTest::keyClick(on, Qt::Key_Tab);
        settle();
        on = QApplication::focusWidget();
      }
      ASSERT_EQ(on, jump);
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      settle();
      EXPECT_FALSE(list->isAncestorOf(QApplication::focusWidget()));
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
      settle();
      EXPECT_EQ(QApplication::focusWidget(), jump) << "Shift+Tab back into the chat";
    }
  }
}

// A chat far longer than the panel: rows are built only around what is visible, it opens at
// its end and follows a reply there, a reply growing below leaves a reader further up where
// they are, and whatever row widgets are reused, they stay in the chat's order.
TEST_F(ChatPanelViewTest, ALongChatBuildsOnlyTheRowsNearWhatIsShown) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open();
  constexpr int kItems = 600;
  QTemporaryDir files;
  Attachment notes;
  notes.kind = Attachment::Kind::text;
  notes.name = "notes.txt";
  notes.path = (files.path() + "/notes.txt").toStdString();
  std::ofstream(notes.path) << "notes";
  std::vector<TranscriptItem> items;
  for (int i = 0; i < kItems; ++i) {
    std::string text = "Message " + std::to_string(i) + ": a sentence or two, long enough to wrap in the panel.";
    if (i % 7 == 3) text += "\n\nWith a second paragraph.\n\n```\ncode " + std::to_string(i) + "\n```";
    // Now and then a message with a file, or a file alone.
    std::vector<Attachment> attachments;
    if (i % 10 == 4) attachments = {notes};
    if (i % 30 == 14) text.clear();
    items.emplace_back("m" + std::to_string(i), i % 2 ? TranscriptItem::Kind(TranscriptItem::Assistant{})
                                                      : TranscriptItem::Kind(TranscriptItem::User{}),
                       text, false, attachments);
  }
  session->front().setItems(items);
  ASSERT_TRUE(waitFor([&] { return view->transcript() && view->transcript()->arrived(); }));
  settle();
  TranscriptView& transcript = *view->transcript();
  QScrollBar* bar = transcript.scrollArea()->verticalScrollBar();
  auto rowsInOrder = [&] {
    // The built rows, as the accessibility tree and the list's children give them.
    std::vector<std::string> shown;
    for (QObject* child : transcript.scrollArea()->widget()->children()) {
      auto* row = qobject_cast<TranscriptRow*>(child);
      if (!row || !row->isVisible()) continue;
      for (const auto& item : items) {
        if (transcript.rowFor(item.id()) == row) shown.push_back(item.id());
      }
    }
    return shown;
  };
  auto indexOf = [](const std::string& id) { return std::stoi(id.substr(1)); };
  // Every built message row shows its own message, however often its widget was reused: its
  // text and its files, nothing of an earlier one.
  auto messagesShown = [&] {
    int checked = 0;
    for (const auto& item : items) {
      QWidget* row = transcript.rowFor(item.id());
      if (!row || !std::holds_alternative<TranscriptItem::User>(item.kind)) continue;
      ++checked;
      EXPECT_EQ(static_cast<size_t>(row->findChildren<AttachmentChip*>().size()), item.attachments.size()) << item.id();
      const auto texts = row->findChildren<LinkedTextView*>();
      if (item.text.empty()) {
        EXPECT_TRUE(texts.isEmpty()) << item.id();
      } else {
        EXPECT_EQ(texts.size(), 1) << item.id();
        if (texts.size() == 1) {
          EXPECT_EQ(texts[0]->plainText().toStdString(), item.text) << item.id();
        }
      }
    }
    EXPECT_GT(checked, 3);
  };
  // The keyboard goes through the built rows in the chat's order too.
  auto tabsInOrder = [&] {
    std::vector<QWidget*> stops;
    for (const auto& item : items) {
      QWidget* row = transcript.rowFor(item.id());
      if (!row) continue;
      for (QWidget* w : row->findChildren<QWidget*>()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible()) stops.push_back(w);
      }
    }
    ASSERT_GT(stops.size(), 3u);
    std::vector<QWidget*> reached;
    QWidget* w = stops.front();
    for (int guard = 0; reached.size() < stops.size() && guard < 100'000; ++guard) {
      if (std::find(stops.begin(), stops.end(), w) != stops.end()) reached.push_back(w);
      w = w->nextInFocusChain();
    }
    EXPECT_EQ(reached, stops);
  };

  // Opened at its end, with the last rows built and the first ones not.
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_GT(bar->maximum(), 10000);
  EXPECT_NE(transcript.rowFor("m599"), nullptr);
  EXPECT_EQ(transcript.rowFor("m0"), nullptr);
  EXPECT_LT(transcript.builtRows(), 120);
  EXPECT_GT(transcript.builtRows(), 5);
  messagesShown();
  shoot("long-chat-end");

  // A reply streams in at the end: the list follows it.
  session->front().setRunning(true);
  items.emplace_back("r", TranscriptItem::Assistant{}, "Streaming", false, std::vector<Attachment>{});
  for (int i = 0; i < 5; ++i) {
    items.back().text += "\nAnother line of the reply, number " + std::to_string(i) + ".";
    session->front().setItems(items);
    settle();
    EXPECT_EQ(bar->value(), bar->maximum()) << "line " << i;
  }

  // To the top: the first rows are built, the last ones let go.
  bar->setValue(0);
  settle();
  EXPECT_NE(transcript.rowFor("m0"), nullptr);
  EXPECT_EQ(transcript.rowFor("r"), nullptr);
  EXPECT_FALSE(transcript.scroll().atBottom);
  EXPECT_LT(transcript.builtRows(), 120);
  messagesShown();

  // In the middle, among rows never built before: once they are built and measured, the row
  // at the top of the list stays put, and so it does while the reply grows far below.
  bar->setValue(bar->maximum() / 2);
  settle();
  QWidget* top = nullptr;
  for (int dy = 10; !top && dy < 300; dy += 5) {
    top = transcript.scrollArea()->widget()->childAt(40, bar->value() + dy);
    while (top && !qobject_cast<TranscriptRow*>(top)) top = top->parentWidget();
  }
  ASSERT_NE(top, nullptr);
  const int kept = bar->value();
  const int at = top->mapTo(transcript.scrollArea()->viewport(), QPoint(0, 0)).y();
  for (int i = 0; i < 3; ++i) {
    items.back().text += "\nMore text arriving below.";
    session->front().setItems(items);
    settle();
  }
  EXPECT_EQ(bar->value(), kept);
  EXPECT_EQ(top->mapTo(transcript.scrollArea()->viewport(), QPoint(0, 0)).y(), at);
  EXPECT_TRUE(transcript.scroll().unseen);
  EXPECT_TRUE(transcript.jumpButton()->isVisible());
  // The button says what it offers, and that there is something new.
  EXPECT_EQ(transcript.jumpButton()->toolTip(), "New messages below");
  QAccessibleInterface* jump = QAccessible::queryAccessibleInterface(transcript.jumpButton());
  EXPECT_EQ(jump->text(QAccessible::Name), "Go to the latest message");
  EXPECT_EQ(jump->text(QAccessible::Description), "There are new messages.");
  shoot("long-chat-middle");

  // Reused row widgets still come in the chat's order.
  const auto order = rowsInOrder();
  ASSERT_GT(order.size(), 3u);
  for (size_t i = 1; i < order.size(); ++i) EXPECT_LT(indexOf(order[i - 1]), indexOf(order[i])) << order[i];
  tabsInOrder();
  messagesShown();

  // Back to the end through the button.
  QTest::mouseClick(transcript.jumpButton(), Qt::LeftButton);
  EXPECT_TRUE(waitFor([&] { return bar->value() == bar->maximum() && transcript.rowFor("r"); }));
  EXPECT_TRUE(transcript.scroll().atBottom);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(transcript.jumpButton())->text(QAccessible::Name),
            "Go to the latest message");
  session->front().setRunning(false);
}

// Over a backdrop that stays put (graded, grain, lines) the list is opaque and draws the
// backdrop under itself, so Qt copies what stays in view at a scroll step and the list paints
// again all but the inside of opaque bubbles. After every step, up and down, by a notch, by odd
// amounts and by a pixel, rows built on the way included, what is on the screen is what the
// panel draws afresh there with the list see-through, as before.
TEST_F(ChatPanelViewTest, AScrollOverAFixedBackdropShowsWhatAFreshDrawingShows) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open();
  std::vector<TranscriptItem> items;
  for (int i = 0; i < 160; ++i) {
    std::string text = "Message " + std::to_string(i) + ": a sentence or two, long enough to wrap in the panel.";
    if (i % 4 == 1) text += " And a reply that goes on a while longer, so its bubble is a tall one with several lines.";
    if (i % 7 == 3) text += "\n\nWith a second paragraph.\n\n```\ncode " + std::to_string(i) + "\n```";
    if (i % 9 == 0) text = "Thanks!";
    items.emplace_back("m" + std::to_string(i), i % 2 ? TranscriptItem::Kind(TranscriptItem::Assistant{})
                                                      : TranscriptItem::Kind(TranscriptItem::User{}),
                       text, false, std::vector<Attachment>{});
  }
  session->front().setItems(items);
  ASSERT_TRUE(waitFor([&] { return view->transcript() && view->transcript()->arrived(); }));
  // Where two pictures differ: how many pixels, and the first.
  const auto difference = [](const QImage& a, const QImage& b) {
    int count = 0;
    std::string first;
    for (int y = 0; y < a.height(); ++y) {
      for (int x = 0; x < a.width(); ++x) {
        if (a.pixel(x, y) == b.pixel(x, y)) continue;
        if (count++ == 0) first = std::to_string(x) + "," + std::to_string(y);
      }
    }
    return count == 0 ? std::string() : std::to_string(count) + " pixels, first at " + first;
  };
  // Graded with each bubble shape, roomy and regular, light and dark; grain with small
  // corners; lines with square ones.
  for (const char* skin : {"midnight", "sunrise", "candy", "ocean", "paper", "terminal"}) {
    SCOPED_TRACE(skin);
    view->setSkin(SkinCatalog::skin(skin, {}));
    settle();
    TranscriptView& transcript = *view->transcript();
    QScrollArea* area = transcript.scrollArea();
    QWidget* list = area->widget();
    QScrollBar* bar = area->verticalScrollBar();
    ASSERT_TRUE(waitFor([&] { return !area->graphicsEffect(); }));
    bar->setValue(bar->maximum());
    settle();
    // Opaque, so Qt copies on a move: else this would pass without trying anything.
    ASSERT_TRUE(list->testAttribute(Qt::WA_OpaquePaintEvent));
    const QRect shown(area->viewport()->mapTo(view.get(), QPoint(0, 0)), area->viewport()->size());
    int step = 0;
    for (const int move : {-120, -120, -120, -37, -1, -120, -120, -120, -120, -53, 120, 120, 7, -120, -120, -120, -120,
                           -120, -120, 120, 1, -120, -120, -120}) {
      ++step;
      bar->setValue(bar->value() + move);
      settle();
      const QImage onScreen = view->screen()->grabWindow(view->winId()).toImage().convertToFormat(QImage::Format_RGB32).copy(shown);
      list->setAttribute(Qt::WA_OpaquePaintEvent, false);
      const QImage fresh = view->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(shown);
      list->setAttribute(Qt::WA_OpaquePaintEvent, true);
      ASSERT_EQ(onScreen.size(), fresh.size());
      const std::string differs = difference(onScreen, fresh);
      EXPECT_EQ(differs, "") << "step " << step << " by " << move << " to " << bar->value();
      if (!differs.empty()) {
        const QString folder = qEnvironmentVariable("TOVIK_SCREENSHOTS", QDir::currentPath() + "/screenshots");
        QDir().mkpath(folder);
        onScreen.save(folder + "/fixed-backdrop-" + skin + "-on-screen.png");
        fresh.save(folder + "/fixed-backdrop-" + skin + "-fresh.png");
        break;
      }
    }
  }
}

// Over a backdrop that stays put a scroll step draws again only what the copy of the list got
// wrong: not the side margins (the panel's, which no row covers), nor the inside of the opaque
// bubbles copied whole; and the scroll bar draws again only the bands its handle leaves and
// enters, showing what a fresh drawing of it shows.
TEST_F(ChatPanelViewTest, AScrollStepOverAFixedBackdropDrawsNeitherTheMarginsNorWhatTheCopyGotRight) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open();
  const std::vector<TranscriptItem> items = turns(
      200, [](int i) { return "Message " + std::to_string(i) + ": a sentence or two, long enough to wrap in the panel."; });
  session->front().setItems(items);
  ASSERT_TRUE(waitFor([&] { return view->transcript() && view->transcript()->arrived(); }));
  view->setSkin(SkinCatalog::skin("midnight", {}));
  settle();
  TranscriptView& transcript = *view->transcript();
  QScrollArea* area = transcript.scrollArea();
  QWidget* viewport = area->viewport();
  QWidget* list = area->widget();
  QScrollBar* bar = area->verticalScrollBar();
  ASSERT_TRUE(waitFor([&] { return !area->graphicsEffect(); }));
  bar->setValue(bar->maximum());
  settle();
  // What each widget of the panel draws, in the viewport's coordinates; the bar's apart.
  struct Drawn : QObject {
    QWidget* window;
    QWidget* viewport;
    QWidget* bar;
    QRegion region;
    QRegion ofBar;
    Drawn(QWidget* w, QWidget* v, QWidget* b) : window(w), viewport(v), bar(b) { qApp->installEventFilter(this); }
    ~Drawn() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (event->type() != QEvent::Paint || !widget || widget->window() != window) return false;
      const QRegion painted = static_cast<QPaintEvent*>(event)->region();
      if (widget == bar) ofBar += painted;
      region += painted.translated(widget->mapTo(window, QPoint(0, 0)) - viewport->mapTo(window, QPoint(0, 0)));
      return false;
    }
  } drawn(view.get(), viewport, bar);
  // The pixels whose look the copy of a step keeps: the inside of opaque bubbles now in view
  // that were in view before the step too.
  const auto insides = [&](int moved) {
    QRegion region;
    for (BubbleFrame* bubble : list->findChildren<BubbleFrame*>()) {
      if (bubble->isVisible()) region += bubble->opaqueInterior().translated(bubble->mapTo(viewport, QPoint(0, 0)));
    }
    return region & viewport->rect() & viewport->rect().translated(0, moved);
  };
  const QRect barOnScreen(bar->mapTo(view.get(), QPoint(0, 0)), bar->size());
  constexpr int kNotch = 120;
  for (int step = 0; step < 10; ++step) {
    const int before = bar->value();
    ASSERT_GT(before, kNotch) << "step " << step;
    drawn.region = QRegion();
    drawn.ofBar = QRegion();
    bar->setValue(before - kNotch);
    ASSERT_TRUE(waitFor([&] { return !drawn.region.isEmpty(); })) << "step " << step;
    settle();
    // The first step shows the jump button, and the bar leaves its end.
    if (step == 0) continue;
    const QRect jump(transcript.jumpButton()->mapTo(viewport, QPoint(0, 0)), transcript.jumpButton()->size());
    // The button is drawn where it is put back and where the copy carried it.
    const QRegion drawnInList = drawn.region - jump - jump.translated(0, kNotch);
    const QRegion margins = QRegion(0, 0, 12, viewport->height()) + QRegion(viewport->width() - 12, 0, 12, viewport->height());
    EXPECT_TRUE((drawnInList & margins).isEmpty()) << "step " << step << ": the margins drawn again";
    const QRegion kept = insides(kNotch);
    EXPECT_FALSE(kept.isEmpty()) << "step " << step;
    const QRegion again = drawnInList & kept;
    EXPECT_TRUE(again.isEmpty()) << "step " << step << ": drew " << again.boundingRect().x() << ","
                                 << again.boundingRect().y() << " " << again.boundingRect().width() << "x"
                                 << again.boundingRect().height() << " inside what the copy got right";
    // A band or two of the bar, each side of its handle.
    EXPECT_LE(drawn.ofBar.boundingRect().height(), 3 * 64) << "step " << step;
    const QImage onScreen =
        view->screen()->grabWindow(view->winId()).toImage().convertToFormat(QImage::Format_RGB32).copy(barOnScreen);
    const QImage fresh = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(onScreen == fresh) << "step " << step << ": the bar on screen is not as drawn afresh";
  }
}

// Assistive technologies reach every message of a long chat, built or not, in the chat's
// order, while only the rows near the visible area are widgets.
TEST_F(ChatPanelViewTest, EveryRowOfALongChatIsInTheAccessibilityTree) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open();
  constexpr int kItems = 2000;
  std::vector<TranscriptItem> items;
  for (int i = 0; i < kItems; ++i) {
    items.emplace_back("m" + std::to_string(i), i % 2 ? TranscriptItem::Kind(TranscriptItem::Assistant{})
                                                      : TranscriptItem::Kind(TranscriptItem::User{}),
                       "Message " + std::to_string(i) + ", long enough to wrap once or twice in the panel.", false,
                       std::vector<Attachment>{});
  }
  items.emplace_back("n", TranscriptItem::Notice{}, "A notice at the end", false, std::vector<Attachment>{});
  session->front().setItems(items);
  ASSERT_TRUE(waitFor([&] { return view->transcript() && view->transcript()->arrived(); }));
  settle();
  TranscriptView& transcript = *view->transcript();
  EXPECT_LT(transcript.builtRows(), 120);
  ASSERT_EQ(transcript.rowFor("m0"), nullptr);

  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(transcript.scrollArea()->widget());
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->childCount(), kItems + 1);
  QAccessibleInterface* first = list->child(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->text(QAccessible::Name), "Message 0, long enough to wrap once or twice in the panel.");
  EXPECT_EQ(first->text(QAccessible::Description), "Your message");
  EXPECT_TRUE(first->state().offscreen);
  EXPECT_EQ(first->parent(), list);
  EXPECT_EQ(list->indexOfChild(first), 0);
  EXPECT_EQ(list->child(1)->text(QAccessible::Name).left(10), "Message 1,");
  EXPECT_EQ(list->child(1)->text(QAccessible::Description), "Reply");
  // The last rows are the built widgets themselves.
  QAccessibleInterface* last = list->child(kItems);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->object(), transcript.rowFor("n"));
  EXPECT_EQ(list->indexOfChild(last), kItems);
  EXPECT_EQ(list->child(kItems - 1)->object(), transcript.rowFor("m1999"));

  // Scrolled to the top, the first row is built and stands for itself.
  transcript.scrollArea()->verticalScrollBar()->setValue(0);
  settle();
  ASSERT_NE(transcript.rowFor("m0"), nullptr);
  EXPECT_EQ(list->child(0)->object(), transcript.rowFor("m0"));
  EXPECT_FALSE(first->isValid());
  // Beside a built reply only the reply is read: its face is decoration, named after no one.
  ASSERT_NE(transcript.rowFor("m1"), nullptr);
  QAccessibleInterface* reply = QAccessible::queryAccessibleInterface(transcript.rowFor("m1"));
  ASSERT_GT(reply->childCount(), 1);
  for (int i = 0; i < reply->childCount(); ++i) {
    const QString name = reply->child(i)->text(QAccessible::Name);
    EXPECT_TRUE(name.isEmpty() || name.startsWith("Message 1,")) << name.toStdString();
  }
  EXPECT_LT(transcript.builtRows(), 120);
}

// A long chat opened while its history is still being read (held at the gate): a message
// sent meanwhile and the reply streamed to it come after the whole history once it lands,
// on screen and in the accessibility tree, and the top of the list is still its first message.
TEST_F(ChatPanelViewTest, WhatIsSaidWhileALongChatLoadsComesAfterItsHistory) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  std::vector<std::function<void()>> held;
  loadChatsOff = [&held](std::function<void()> work) { held.push_back(std::move(work)); };
  // Each held read is done on a thread of its own, as in the program.
  auto release = [&held] {
    for (auto& work : std::exchange(held, {})) std::thread(std::move(work)).join();
  };
  open();
  release();
  const std::string first = session->settings().activeSessionID;
  const auto other = session->newSession(AppSettings::firstAssistantID);
  ASSERT_TRUE(other);
  release();
  constexpr int kStored = 400;
  std::vector<Message> history;
  for (int i = 0; i < kStored; ++i) {
    history.push_back(Message{i % 2 ? Message::Role::assistant : Message::Role::user,
                              {ContentBlock::text("Stored " + std::to_string(i) + ": " + std::string(300, 'w'))}});
  }
  ASSERT_TRUE(conversations->saveHistory(history, *other));
  session->openSession(first);
  ASSERT_TRUE(waitFor([&] { return session->settings().activeSessionID == first && !session->front().loading(); }));
  session->chats().erase(*other);

  session->openSession(*other);
  ASSERT_TRUE(waitFor([&] { return session->settings().activeSessionID == *other && held.size() == 1; }));
  EXPECT_TRUE(session->front().loading());
  openAI.script({ChatReply{"The reply, streamed after the history.", {}, 4}});
  field().setFocus();
  QTest::keyClicks(&field(), "Sent while it loads");
  QTest::keyClick(&field(), Qt::Key_Return);
  EXPECT_TRUE(session->front().loading());
  release();

  std::vector<std::string> ids;
  ASSERT_TRUE(waitFor([&] {
    // The copy of the history to save with what was said is made where chats are read.
    release();
    const ChatRun& chat = session->front();
    if (chat.loading() || chat.isRunning() || !view->transcript() || !view->transcript()->arrived()) return false;
    ids.clear();
    for (const TranscriptItem& item : chat.items()) ids.push_back(item.id());
    return ids.size() == kStored + 2 && chat.items().back().text == "The reply, streamed after the history." &&
           view->transcript()->rowFor(ids.back()) != nullptr;
  }));
  const auto& items = session->front().items();
  for (int i = 0; i < kStored; ++i) {
    ASSERT_TRUE(items[static_cast<size_t>(i)].text.starts_with("Stored " + std::to_string(i) + ":")) << i;
  }
  EXPECT_EQ(items[kStored].text, "Sent while it loads");
  settle();

  TranscriptView& transcript = *view->transcript();
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(transcript.scrollArea()->widget());
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->childCount(), kStored + 2);
  EXPECT_EQ(list->child(kStored)->object(), transcript.rowFor(ids[kStored]));
  EXPECT_EQ(list->child(kStored + 1)->object(), transcript.rowFor(ids[kStored + 1]));
  ASSERT_EQ(transcript.rowFor(ids[0]), nullptr);
  EXPECT_EQ(list->child(0)->text(QAccessible::Name).left(10), "Stored 0: ");
  EXPECT_EQ(list->child(1)->text(QAccessible::Name).left(10), "Stored 1: ");

  // Scrolled to the top, the first message is there.
  transcript.scrollArea()->verticalScrollBar()->setValue(0);
  ASSERT_TRUE(waitFor([&] { return transcript.rowFor(ids[0]) != nullptr; }));
  const auto texts = transcript.rowFor(ids[0])->findChildren<LinkedTextView*>();
  ASSERT_EQ(texts.size(), 1);
  EXPECT_EQ(texts[0]->plainText().left(10), "Stored 0: ");
  loadChatsOff = nullptr;
}

// A reply that streams in a few letters at a time and ends up wrapping: its bubble grows
// with it and no line is cut off.
TEST_F(ChatPanelViewTest, AStreamedReplyThatWrapsIsShownWhole) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open();
  const std::string reply =
      "Hello! I am the test model, and this reply arrives a few letters at a time, so the panel shows it as it "
      "streams in.";
  std::vector<TranscriptItem> items = {
      TranscriptItem("u", TranscriptItem::User{}, "Hello there", false, {}),
      TranscriptItem("a", TranscriptItem::Assistant{}, "", false, {}),
  };
  session->front().setRunning(true);
  QApplication::processEvents();
  // Nothing below the transcript flickers while the reply streams: with nothing to show, the
  // activity strip and the voice line stay hidden through every change of the chat.
  struct ShownOrHidden final : QObject {
    int events = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      events += event->type() == QEvent::Show || event->type() == QEvent::Hide;
      return false;
    }
  } flicker;
  for (QWidget* quiet : {static_cast<QWidget*>(view->findChild<ActivityStrip*>()),
                         static_cast<QWidget*>(view->findChild<VoiceStatusLine*>())}) {
    ASSERT_NE(quiet, nullptr);
    quiet->installEventFilter(&flicker);
  }
  for (size_t at = 0; at <= reply.size(); at += 7) {
    items.back().text = reply.substr(0, at);
    session->front().setItems(items);
    QApplication::processEvents();
  }
  EXPECT_EQ(flicker.events, 0);
  items.back().text = reply;
  session->front().setItems(items);
  session->front().setRunning(false);
  ASSERT_TRUE(waitFor([&] { return view->transcript() && view->transcript()->arrived() && view->transcript()->rowFor("a"); }));
  // The fade-in is over once nothing stands between the list and the screen.
  ASSERT_TRUE(waitFor([&] { return view->transcript()->scrollArea()->graphicsEffect() == nullptr; }));
  settle();
  settle();
  QWidget* row = view->transcript()->rowFor("a");
  auto texts = row->findChildren<LinkedTextView*>();
  ASSERT_EQ(texts.size(), 1);
  LinkedTextView* text = texts[0];
  EXPECT_EQ(text->plainText().toStdString(), reply);
  const int needed = static_cast<int>(std::ceil(text->document()->size().height()));
  EXPECT_GT(needed, 2 * QFontMetrics(text->font()).height()) << "the reply should wrap at the panel's width";
  EXPECT_GE(text->viewport()->height(), needed);
  // The text sits inside its row.
  const QRect inRow(text->mapTo(row, QPoint(0, 0)), text->size());
  EXPECT_GE(row->height(), inRow.bottom());
  shoot("streamed-reply-wraps");
}

TEST_F(ChatPanelViewTest, AShortPanelScrollsTheGreetingRatherThanSqueezingIt) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open({}, true);
  view->resize(420, 420);  // as when a banner and the agenda strip sit over the chat
  settle();
  auto* money = [&]() -> QPushButton* {
    for (auto* button : view->findChildren<QPushButton*>()) {
      if (button->text() == "Money") return button;
    }
    return nullptr;
  }();
  ASSERT_TRUE(money);
  EXPECT_GE(money->height(), money->sizeHint().height()) << "the greeting's rows were squeezed";
  auto* scroll = qobject_cast<QScrollArea*>(view->mainArea()->currentWidget());
  ASSERT_TRUE(scroll) << "the greeting is not in a scroll area";
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
  scroll->ensureWidgetVisible(money);
  settle();
  shoot("greeting-short-panel");
}

// The panel's backdrop, kept as a picture between paints, follows every change of skin and
// size: it looks as a panel made afresh with that skin at that size.
TEST_F(ChatPanelViewTest, TheBackdropFollowsTheSkinAndTheSize) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open();
  // The header's left edge: only the backdrop is drawn there.
  auto edge = [](QWidget& panel) {
    const QImage picture = panel.grab().toImage();
    std::vector<QRgb> column;
    for (int y = 0; y < 8; ++y) column.push_back(picture.pixel(2, y));
    return column;
  };
  auto fresh = [&](const Skin& skin, QSize size) {
    ChatPanelView other(panelParts(), skin);
    other.resize(size);
    other.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&other));
    settle();
    return edge(other);
  };
  const Skin midnight = SkinCatalog::skin("midnight", {});
  const Skin paper = SkinCatalog::skin("paper", {});
  view->setSkin(midnight);
  settle();
  const auto first = edge(*view);
  EXPECT_EQ(first, fresh(midnight, view->size()));
  view->setSkin(paper);
  settle();
  const auto second = edge(*view);
  EXPECT_NE(second, first);
  EXPECT_EQ(second, fresh(paper, view->size()));
  view->resize(420, 760);
  settle();
  EXPECT_EQ(edge(*view), fresh(paper, QSize(420, 760)));
}

// The skin's backdrop shows behind the greeting and behind the transcript's rows, where the
// panel draws it: Midnight's gradient, not a plain fill of the window colour over it.
TEST_F(ChatPanelViewTest, TheBackdropShowsBehindTheGreetingAndTheTranscript) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open();
  const Skin midnight = SkinCatalog::skin("midnight", {});
  view->setSkin(midnight);
  settle();
  const QColor top = toQColor(*midnight.background);
  const QColor bottom = toQColor(midnight.backdrop.to);
  auto expectBackdrop = [&](QWidget* area, const std::string& where) {
    ASSERT_TRUE(area->isVisible()) << where;
    const QImage picture = view->grab().toImage();
    // The left margin of the area, from a third of the way down to near its bottom: nothing
    // but the backdrop is drawn there.
    const QPoint origin = area->mapTo(view.get(), QPoint(0, 0));
    for (int y = origin.y() + area->height() / 3; y < origin.y() + area->height() - 8; y += 37) {
      const double at = (y + 0.5) / view->height();
      const QColor shown = picture.pixelColor(origin.x() + 4, y);
      const QColor wanted = QColor::fromRgbF(top.redF() + (bottom.redF() - top.redF()) * at,
                                             top.greenF() + (bottom.greenF() - top.greenF()) * at,
                                             top.blueF() + (bottom.blueF() - top.blueF()) * at);
      EXPECT_LE(std::abs(shown.red() - wanted.red()), 2) << where << " y " << y;
      EXPECT_LE(std::abs(shown.green() - wanted.green()), 2) << where << " y " << y;
      EXPECT_LE(std::abs(shown.blue() - wanted.blue()), 2) << where << " y " << y;
    }
  };
  expectBackdrop(view->mainArea()->currentWidget(), "greeting");
  shoot("greeting-midnight");

  session->front().setItems({TranscriptItem("m0", TranscriptItem::User{}, "Hello", false, {}),
                             TranscriptItem("m1", TranscriptItem::Assistant{}, "Hi there.", false, {})});
  ASSERT_TRUE(waitFor([&] { return view->transcript() && view->transcript()->arrived(); }));
  ASSERT_TRUE(waitFor([&] { return !view->transcript()->scrollArea()->graphicsEffect(); }));
  settle();
  expectBackdrop(view->transcript()->scrollArea()->viewport(), "transcript");
  shoot("transcript-midnight");
  // A new skin shows the chat afresh: shot once it has arrived.
  auto shown = [&] {
    return waitFor([&] {
      return view->transcript() && view->transcript()->arrived() && !view->transcript()->scrollArea()->graphicsEffect();
    });
  };
  view->setSkin(SkinCatalog::skin("paper", {}));
  ASSERT_TRUE(shown());
  shoot("transcript-paper");
  view->setSkin(SkinCatalog::skin("system", {}));
  ASSERT_TRUE(shown());
  shoot("transcript-system");
}

// Scrolling up a long chat a wheel notch at a time: the rows built above the view as it goes
// take their room above the first row, so the rows in view keep their place in the list (a
// step only moves the list) at nearly every step; on screen every notch moves the rows by
// the same distance, never jumping when that room is made again or closed, so the notches
// from the end to the top are as many as the rows' own height asks for, and as many as back
// down; at the top the first row sits at the top with no empty space above it.
TEST_F(ChatPanelViewTest, ScrollingUpALongChatKeepsTheRowsInViewInTheirPlace) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open();
  std::vector<TranscriptItem> items;
  for (int i = 0; i < 400; ++i) {
    std::string text = "Message " + std::to_string(i) + ": a sentence or two, long enough to wrap in the panel.";
    // Rows much taller than their estimate, as wrapped code and paragraphs make them; the
    // others are shorter than theirs.
    if (i % 3 == 1) text += "\n\n```\nline one\nline two\nline three\n```\n\nAnd a closing paragraph.";
    items.emplace_back("m" + std::to_string(i), i % 2 ? TranscriptItem::Kind(TranscriptItem::Assistant{})
                                                      : TranscriptItem::Kind(TranscriptItem::User{}),
                       text, false, std::vector<Attachment>{});
  }
  session->front().setItems(items);
  ASSERT_TRUE(waitFor([&] { return view->transcript() && view->transcript()->arrived(); }));
  settle();
  TranscriptView& transcript = *view->transcript();
  QScrollBar* bar = transcript.scrollArea()->verticalScrollBar();
  QWidget* viewport = transcript.scrollArea()->viewport();
  const int visible = viewport->height();
  const int notch = QApplication::wheelScrollLines() * bar->singleStep();
  auto rowsInView = [&] {
    std::vector<std::pair<std::string, int>> rows;  // each with its place in the list
    for (const auto& item : items) {
      QWidget* row = transcript.rowFor(item.id());
      if (row && row->isVisible() && row->y() < bar->value() + visible && row->y() + row->height() > bar->value()) {
        rows.emplace_back(item.id(), row->y());
      }
    }
    return rows;
  };
  auto onScreen = [&](const std::string& id) { return transcript.rowFor(id)->mapTo(viewport, QPoint(0, 0)).y(); };
  auto turn = [&](int delta) {
    const QPoint at(viewport->width() / 2, visible / 2);
    QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    QApplication::processEvents();
  };
  int steps = 0;
  int moved = 0;
  while (bar->value() > 0 && steps < 5000) {
    const auto before = rowsInView();
    ASSERT_FALSE(before.empty()) << "step " << steps;
    const std::string tracked = before.back().first;
    const int was = onScreen(tracked);
    const int value = bar->value();
    turn(120);
    ++steps;
    bool anyMoved = false;
    for (const auto& [id, y] : before) anyMoved |= !transcript.rowFor(id) || transcript.rowFor(id)->y() != y;
    moved += anyMoved ? 1 : 0;
    ASSERT_NE(transcript.rowFor(tracked), nullptr) << "step " << steps;
    EXPECT_EQ(onScreen(tracked) - was, std::min(notch, value)) << "step " << steps << " at " << value;
    // Never more than the margin of empty space above the first row in view.
    if (QWidget* first = transcript.rowFor("m0"); first && first->y() > 12) {
      ASSERT_GE(bar->value(), first->y() - 12) << "step " << steps;
    }
  }
  settle();
  EXPECT_EQ(bar->value(), 0);
  ASSERT_NE(transcript.rowFor("m0"), nullptr);
  EXPECT_EQ(transcript.rowFor("m0")->y(), 12);
  EXPECT_GT(steps, 50);
  EXPECT_LE(moved, steps / 10) << moved << " of " << steps << " steps moved the rows in view";
  // Every row has been measured on the way: the range is the rows' own, and it took as many
  // notches as it asks for.
  const int range = bar->maximum();
  EXPECT_LE(steps, (range + notch - 1) / notch + 1) << "range " << range;
  int down = 0;
  while (bar->value() < bar->maximum() && down < 5000) {
    turn(-120);
    ++down;
  }
  EXPECT_EQ(bar->maximum(), range);
  EXPECT_LE(std::abs(down - steps), 1) << down << " notches down, " << steps << " up";
}

// The shell makes the view at start-up and shows it later: until then it makes no widgets
// (their fonts and icons would hold up the start), and what changed meanwhile is there when
// it comes up.
TEST_F(ChatPanelViewTest, AViewNotYetShownMakesItsWidgetsWhenFirstShown) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  startChat();
  panel.reset();
  const Skin midnight = SkinCatalog::skin("midnight", {});
  view = std::make_unique<ChatPanelView>(panelParts(), SkinCatalog::skin("paper", {}));
  EXPECT_TRUE(view->findChildren<QWidget*>().isEmpty());
  view->setSkin(midnight);
  view->model().setDraft("written before the panel came up");
  settle();
  EXPECT_TRUE(view->findChildren<QWidget*>().isEmpty());

  view->resize(420, 640);
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  settle();
  EXPECT_EQ(field().toPlainText().toStdString(), "written before the panel came up");
  EXPECT_TRUE(view->header()->isVisibleTo(view.get()));
  EXPECT_TRUE(view->composer()->isVisibleTo(view.get()));
  ChatPanelView shownAtOnce(panelParts(), midnight);
  shownAtOnce.resize(view->size());
  shownAtOnce.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&shownAtOnce));
  EXPECT_EQ(view->skinInForce(), shownAtOnce.skinInForce());
  // The dividers take the skin's ink as they are made.
  const auto lines = view->findChildren<QFrame*>("divider");
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.front()->palette().color(QPalette::WindowText),
            shownAtOnce.findChildren<QFrame*>("divider").front()->palette().color(QPalette::WindowText));
}

TEST_F(ChatPanelViewTest, ScreensOfThePanelStates) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open({}, true);
  shoot("greeting-with-memory");
  // Private keeping: the lock, then the naming sheet.
  QTest::mouseClick(view->composer()->lockButton(), Qt::LeftButton);
  EXPECT_TRUE(view->model().privately());
  QTest::keyClicks(&field(), "door code 4711");
  shoot("private-mode");
  QTest::keyClick(&field(), Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return view->nameSheet() != nullptr && view->nameSheet()->isVisible(); }));
  view->nameSheet()->grab().save(qEnvironmentVariable("TOVIK_SCREENSHOTS", QDir::currentPath() + "/screenshots") +
                                 "/naming-sheet.png");
  auto* name = view->nameSheet()->findChild<QLineEdit*>();
  ASSERT_TRUE(name);
  QTest::keyClicks(name, "Front door");
  QTest::keyClick(name, Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return view->nameSheet() == nullptr; }));
  // A terminal tab.
  view->model().newTerminal();
  settle();
  shoot("terminal");
  view->model().showChat();
  // Setup needed.
  session->updateSettings([](AppSettings& s) { s.model = ""; });
  settle();
  EXPECT_EQ(view->mainArea()->currentIndex(), 0);
  EXPECT_FALSE(view->composer()->field()->isEnabled());
  shoot("setup-prompt");
  // A dark skin with its own backdrop.
  session->updateSettings([](AppSettings& s) { s.model = "m"; });
  for (const Skin& skin : SkinCatalog::all()) {
    view->setSkin(skin);
    shoot("skin-" + skin.id);
  }
}

// The picker is a window of its own: it takes the panel's skin, so its titles and names are
// drawn in the skin's text colour (never black on a dark skin).
TEST_F(ChatPanelViewTest, ThePickerDrawsInThePanelsSkin) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open();
  for (const char* id : {"paper", "midnight"}) {
    SCOPED_TRACE(id);
    view->setSkin(SkinCatalog::skin(id, {}));
    settle();
    QWidget* popup = view->header()->openPicker();
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    settle();
    const QColor ink = Skinned::primaryText(view.get());
    QLabel* title = nullptr;
    for (QLabel* label : popup->findChildren<QLabel*>()) {
      if (label->text() == "Your Toviks") title = label;
    }
    ASSERT_NE(title, nullptr);
    const QImage drawn = title->grab().toImage();
    int closest = 255 * 3;
    for (int y = 0; y < drawn.height(); ++y) {
      for (int x = 0; x < drawn.width(); ++x) {
        const QColor c = drawn.pixelColor(x, y);
        closest = std::min(closest, std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) +
                                        std::abs(c.blue() - ink.blue()));
      }
    }
    EXPECT_LT(closest, 60) << "the title is not drawn in the skin's " << ink.name().toStdString();
    popup->grab().save(qEnvironmentVariable("TOVIK_SCREENSHOTS", QDir::currentPath() + "/screenshots") +
                       "/picker-" + id + ".png");
    popup->close();
    settle();
  }
  // The panel can go with its picker open (at quit): the picker goes first, while the header
  // that hears of it is still whole (the sanitizer reports the late one).
  QPointer<QWidget> picker = view->header()->openPicker();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(picker));
  view.reset();
  EXPECT_TRUE(picker.isNull());
}

// The picker opens at once while the memory is busy (its one lock held by a long call): the
// cards' counts are read off the main thread and fill in once the memory answers.
TEST_F(ChatPanelViewTest, ThePickerOpensWhileTheMemoryIsBusyAndItsCountsFollow) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open({}, true);
  const std::shared_ptr<Memories> memories = session->memories();
  ASSERT_TRUE(memories);
  const std::string assistant = session->settings().activeAssistant().id;
  const auto keep = [&](const std::string& text) {
    return memories->add(text, assistant, MemoryItem::Source::typed, {}, false, std::nullopt, false, std::nullopt,
                         std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
  };
  for (const char* text : {"Bins go out on Tuesday", "The spare key is with Ana", "Boiler code 4411"}) {
    ASSERT_TRUE(keep(text));
  }
  const auto going = keep("Going soon");
  ASSERT_TRUE(going);

  // A removal holds the memory's lock while its deletion hook waits for the gate.
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  bool gateOpen = false;
  bool gaveUp = false;
  memories->tellDeletions([&](const std::vector<std::string>&) {
    std::unique_lock lock(mutex);
    held = true;
    changed.notify_all();
    gaveUp = !changed.wait_for(lock, std::chrono::seconds(20), [&] { return gateOpen; });
  });
  std::thread remover([&] { (void)memories->remove(going->id); });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return held; }));
  }
  QWidget* popup = view->header()->openPicker();
  bool openedWhileBusy = false;
  {
    std::lock_guard lock(mutex);
    openedWhileBusy = !gaveUp;
    gateOpen = true;
  }
  changed.notify_all();
  remover.join();
  memories->tellDeletions({});
  EXPECT_TRUE(openedWhileBusy) << "the picker waited for the memory";
  ASSERT_NE(popup, nullptr);
  const auto says = [&](const QString& words) {
    for (QLabel* label : popup->findChildren<QLabel*>()) {
      if (label->text() == words) return true;
    }
    return false;
  };
  QTRY_VERIFY_WITH_TIMEOUT(says("3 things kept"), 30000);
  popup->close();
  settle();
}

// The planner's banner and strip belong to the signed-in chat: the banner over the header, the
// strip under it, and neither over the setup prompt or a terminal.
TEST_F(ChatPanelViewTest, ThePlannersRowsShowInTheChatLayoutOnly) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  realFiles = true;
  startChat();
  ChatPanelParts parts = panelParts();
  parts.plannerRows = [](QWidget* parent) -> std::pair<QWidget*, QWidget*> {
    return {new QLabel("Meeting banner", parent), new QLabel("Agenda strip", parent)};
  };
  view = std::make_unique<ChatPanelView>(parts, SkinCatalog::skin("paper", {}));
  view->resize(420, 640);
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  settle();
  const auto top = [&](QWidget* widget) { return widget->mapTo(view.get(), QPoint(0, 0)).y(); };
  ASSERT_TRUE(view->plannerBanner() && view->plannerStrip());
  EXPECT_TRUE(view->plannerBanner()->isVisible());
  EXPECT_TRUE(view->plannerStrip()->isVisible());
  EXPECT_LT(top(view->plannerBanner()), top(view->header()));
  EXPECT_GE(top(view->plannerStrip()), top(view->header()) + view->header()->height());

  view->model().newTerminal();
  settle();
  EXPECT_FALSE(view->plannerBanner()->isVisible()) << "over a terminal";
  EXPECT_FALSE(view->plannerStrip()->isVisible()) << "over a terminal";
  view->model().showChat();
  settle();
  EXPECT_TRUE(view->plannerStrip()->isVisible());

  session->updateSettings([](AppSettings& s) { s.model = ""; });
  settle();
  EXPECT_FALSE(view->plannerBanner()->isVisible()) << "over the setup prompt";
  EXPECT_FALSE(view->plannerStrip()->isVisible()) << "over the setup prompt";
  // Return presses the prompt's button.
  const int before = settingsOpened;
  view->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
  QTest::keyClick(view.get(), Qt::Key_Return);
  EXPECT_EQ(settingsOpened, before + 1);
}

// The card's body is what the user must read before answering: on every skin it stands out
// from the card (4.5:1), the dark ones as much as the light.
TEST_F(ChatPanelViewTest, AnApprovalCardsBodyReadsOnEverySkin) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  ApprovalCard card;
  card.symbol = "list.bullet";
  card.title = "Add a reminder?";
  card.body = "Water the plants";
  card.confirm = "Add";
  card.deny = "Don't Add";
  for (const Skin& skin : SkinCatalog::all()) {
    SCOPED_TRACE(skin.id);
    QWidget panel;
    Skinned::apply(&panel, skin);
    panel.setAutoFillBackground(true);
    auto* column = new QVBoxLayout(&panel);
    auto* view = new ApprovalCardView(card, std::nullopt, [](ApprovalChoice) {}, &panel);
    column->addWidget(view);
    panel.resize(420, 300);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    settle();
    QLabel* body = nullptr;
    for (QLabel* label : view->findChildren<QLabel*>())
      if (label->text() == "Water the plants") body = label;
    ASSERT_NE(body, nullptr);
    const QImage shot = panel.grab().toImage();
    const double contrast = test::inkContrast(shot, QRect(body->mapTo(&panel, QPoint(0, 0)), body->size()));
    EXPECT_GE(contrast, 4.5) << "the body hardly stands out";
  }
}

// An approval card with an argument of 1,500 words: every row can be read in full by
// scrolling its bounded body, and the buttons stay in the panel.
TEST_F(ChatPanelViewTest, AnApprovalCardWithALongArgumentStaysReadableAndAnswerable) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  std::string words;
  // Long, yet within what a card shows whole.
  for (int i = 1; i <= 200; ++i) words += "word" + std::to_string(i) + " ";
  words += "last-word";
  ASSERT_FALSE(ApprovalCard::isCut(words));
  ApprovalCard card;
  card.symbol = "gearshape.2";
  card.title = "Run \u201Cpublish\u201D?";
  card.fields = {{"body", words}, {"title", "Release notes"}};
  card.reason = "It changes something outside Tovik.";
  card.confirm = "Run";
  card.deny = "Don't Run";
  for (const char* id : {"paper", "midnight"}) {
    SCOPED_TRACE(id);
    QWidget panel;
    Skinned::apply(&panel, SkinCatalog::skin(id, {}));
    panel.setAutoFillBackground(true);
    auto* column = new QVBoxLayout(&panel);
    column->setContentsMargins(0, 0, 0, 0);
    auto* transcript = new QWidget(&panel);
    transcript->setMinimumHeight(200);
    column->addWidget(transcript, 1);
    int answered = 0;
    auto* view = new ApprovalCardView(card, std::nullopt, [&](ApprovalChoice) { ++answered; }, &panel);
    column->addWidget(view);
    panel.resize(420, 560);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    settle();
    EXPECT_LE(panel.height(), 560) << "the card made the panel grow";
    // The buttons are inside the panel.
    for (QPushButton* button : {view->denyButton(), view->confirmButton()}) {
      const QRect at(button->mapTo(&panel, QPoint(0, 0)), button->size());
      EXPECT_TRUE(panel.rect().contains(at)) << button->text().toStdString();
    }
    // Every value shows in full, and scrolling brings the end of the long one into view.
    QLabel* last = nullptr;
    for (QLabel* label : view->findChildren<QLabel*>()) {
      if (!label->wordWrap()) continue;
      EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().left(40).toStdString();
      if (label->text().endsWith("last-word")) last = label;
    }
    ASSERT_NE(last, nullptr);
    QScrollArea* rows = nullptr;
    for (QScrollArea* area : view->findChildren<QScrollArea*>()) {
      if (area->widget() && area->widget()->isAncestorOf(last)) rows = area;
    }
    ASSERT_NE(rows, nullptr) << "the rows do not scroll";
    rows->ensureVisible(0, last->mapTo(rows->widget(), QPoint(0, last->height())).y(), 0, 0);
    settle();
    const QPoint end = last->mapTo(rows->viewport(), QPoint(0, last->height() - 2));
    EXPECT_TRUE(rows->viewport()->rect().contains(end));
    panel.grab().save(qEnvironmentVariable("TOVIK_SCREENSHOTS", QDir::currentPath() + "/screenshots") +
                      "/approval-long-" + id + ".png");
    view->confirmButton()->click();
    EXPECT_EQ(answered, 1);
  }
}

// The window that shows an outside text whole (a card's or a reply's Show All) shows it as
// every outside text is shown, signs for its controls and overrides, and copies it as it came.
TEST_F(ChatPanelViewTest, TheWholeOfAnOutsideTextShowsAsItHolds) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  const QString held = QString::fromUtf8("Saved invoice_\u202Efdp.exe\u202C.\r\nThen \x1b[2J\x07\b\x01 done.");
  LongTextWindow whole("Reply", held);
  whole.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&whole));
  ASSERT_TRUE(waitFor([&] { return whole.filled(); }));
  EXPECT_EQ(whole.view()->document()->toPlainText(),
            "Saved invoice_<U+202E>fdp.exe<U+202C>.\nThen <U+001B>[2J<U+0007><U+0008><U+0001> done.");
  QPushButton* copy = nullptr;
  for (QPushButton* button : whole.findChildren<QPushButton*>()) {
    if (button->text() == "Copy All") copy = button;
  }
  ASSERT_NE(copy, nullptr);
  copy->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), held);
}

// A long line shown whole goes on in the window's next line where it could wrap: a long reply's
// words are never cut, nor a character (a letter with its accent, an emoji); only a run with no
// place to wrap is cut, between whole characters.
TEST_F(ChatPanelViewTest, TheWholeOfALongLineGoesOnWhereItCouldWrap) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  QString words;
  while (words.size() < 12'000) words += "Line of a long reply, and more words to fill it out to the end. ";
  QString accents = "a";
  while (accents.size() < 5'000) accents += QString::fromUtf8("e\u0301");
  QString emoji = "a";
  while (emoji.size() < 5'000) emoji += QString::fromUtf8("\U0001F600");
  const struct {
    const char* name;
    QString text;
    QTextBoundaryFinder::BoundaryType joins;  // what each line's end must be
  } cases[] = {
      {"words", words + "\nand a line of its own", QTextBoundaryFinder::Line},
      {"accents", accents, QTextBoundaryFinder::Grapheme},
      {"emoji", emoji, QTextBoundaryFinder::Grapheme},
      {"one run", QString(3'500, 'x'), QTextBoundaryFinder::Grapheme},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LongTextWindow whole("Reply", c.text);
    whole.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&whole));
    ASSERT_TRUE(waitFor([&] { return whole.filled(); }));
    const QString shown = whole.view()->document()->toPlainText();
    EXPECT_EQ(QString(shown).remove('\n'), QString(c.text).remove('\n'));
    // Where the view's lines join, in the text as it came.
    QTextBoundaryFinder finder(c.joins, c.text);
    qsizetype at = 0;
    int lines = 0;
    for (QTextBlock block = whole.view()->document()->begin(); block.isValid(); block = block.next()) {
      const QString line = block.text();
      EXPECT_LE(line.size(), LongTextWindow::kLineCharacters);
      ASSERT_EQ(c.text.mid(at, line.size()), line) << lines;
      at += line.size();
      if (at < c.text.size() && c.text[at] == '\n') {
        ++at;  // the text's own line break
      } else if (block.next().isValid()) {
        finder.setPosition(at);
        EXPECT_TRUE(finder.isAtBoundary()) << "line " << lines << " ends in \"" << line.right(16).toStdString()
                                           << "\" before \"" << c.text.mid(at, 8).toStdString() << "\"";
      }
      ++lines;
    }
    EXPECT_EQ(at, c.text.size());
    EXPECT_GT(lines, 3);
    if (std::string(c.name) == "words") {
      whole.grab().save(qEnvironmentVariable("TOVIK_SCREENSHOTS", QDir::currentPath() + "/screenshots") +
                        "/whole-reply-lines.png");
    }
  }
}

// A tool call with megabytes in its arguments: the card lays out only the start of each text,
// is said without megabytes, and "Show All" opens the whole of it in a window that lays out
// short lines only and copies the text exactly as it came.
TEST_F(ChatPanelViewTest, AnApprovalCardWithHugeValuesShowsTheirStartAndTheWholeIsOneActionAway) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  const std::string unbroken = std::string(2 << 20, 'x') + "END";
  std::string lines;
  while (lines.size() < 200'000) lines += "line " + std::to_string(lines.size()) + " \u00E9t\u00E9\n";
  const ApprovalCard card = ApprovalCard::general(
      ToolCall{"c1", "upload_blob", JSONValue::object({{"data", unbroken}, {"notes", lines}, {"name", "short"}})});
  QWidget panel;
  auto* column = new QVBoxLayout(&panel);
  int answered = 0;
  auto* view = new ApprovalCardView(card, std::nullopt, [&](ApprovalChoice) { ++answered; }, &panel);
  column->addWidget(view);
  panel.resize(420, 560);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  settle();
  const qsizetype most = ApprovalCard::kShownBytes + 100;
  for (QLabel* label : view->findChildren<QLabel*>()) {
    EXPECT_LE(label->text().remove(QChar(0x200B)).size(), most) << label->text().left(40).toStdString();
    EXPECT_LE(label->accessibleName().size(), most) << label->text().left(40).toStdString();
  }
  // Said by the start of each cut value, so its choices come within seconds of its title.
  EXPECT_LE(view->spoken().size(), 800) << view->spoken().size();
  EXPECT_TRUE(view->spoken().endsWith("Choices: Don't allow, Show All, Always allow, Allow.") ||
              view->spoken().endsWith("Choices: Don't allow, Always allow, Allow."))
      << view->spoken().right(80).toStdString();
  panel.grab().save(qEnvironmentVariable("TOVIK_SCREENSHOTS", QDir::currentPath() + "/screenshots") +
                    "/approval-huge.png");

  ASSERT_NE(view->showAllButton(), nullptr);
  view->showAllButton()->click();
  auto* whole = view->findChild<LongTextWindow*>();
  ASSERT_NE(whole, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(whole));
  ASSERT_TRUE(waitFor([&] { return whole->filled(); }));
  EXPECT_TRUE(whole->text().contains(QString::fromStdString(unbroken)));
  EXPECT_TRUE(whole->text().contains(QString::fromStdString(lines)));
  // No line of the window is long enough to cost a layout that grows with the text.
  int longest = 0;
  for (QTextBlock block = whole->view()->document()->begin(); block.isValid(); block = block.next()) {
    longest = std::max(longest, block.length());
  }
  EXPECT_LE(longest, LongTextWindow::kLineCharacters + 1);
  EXPECT_EQ(whole->view()->document()->toPlainText().remove('\n'), QString(whole->text()).remove('\n'));
  QPushButton* copy = nullptr;
  for (QPushButton* button : whole->findChildren<QPushButton*>()) {
    if (button->text() == "Copy All") copy = button;
  }
  ASSERT_NE(copy, nullptr);
  copy->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), whole->text());
  whole->grab().save(qEnvironmentVariable("TOVIK_SCREENSHOTS", QDir::currentPath() + "/screenshots") +
                     "/approval-huge-show-all.png");
  whole->close();
  view->confirmButton()->click();
  EXPECT_EQ(answered, 1);

  // A card whose texts fit cuts nothing and offers no Show All.
  ApprovalCardView small(ApprovalCard::general(ToolCall{"c2", "upload_blob", JSONValue::object({{"data", "abc"}})}),
                         std::nullopt, [](ApprovalChoice) {});
  EXPECT_EQ(small.showAllButton(), nullptr);
}

// "Technical details" shows and hides the raw call: a screen reader hears it as a switch with its
// state, on arrival and at each flip (no screen reader says a push button's checked state), and
// its accessible Toggle opens the details as a click does.
TEST_F(ChatPanelViewTest, TechnicalDetailsReadAsASwitchWithItsState) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  QWidget panel;
  Skinned::apply(&panel, SkinCatalog::skin("midnight", {}));
  auto* column = new QVBoxLayout(&panel);
  const ApprovalCard card =
      ApprovalCard::general(ToolCall{"c1", "upload_blob", JSONValue::object({{"data", "abc"}})});
  auto* view = new ApprovalCardView(card, std::string(R"({"data":"abc"})"), [](ApprovalChoice) {}, &panel);
  column->addWidget(view);
  panel.resize(420, 560);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  settle();
  QToolButton* toggle = nullptr;
  for (QToolButton* button : view->findChildren<QToolButton*>()) {
    if (button->text() == "Technical details") toggle = button;
  }
  ASSERT_NE(toggle, nullptr);
  QLabel* details = nullptr;
  for (QLabel* label : view->findChildren<QLabel*>()) {
    if (label->text().remove(QChar(0x200B)).contains(R"({"data")")) details = label;
  }
  ASSERT_NE(details, nullptr);
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(toggle);
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->role(), QAccessible::CheckBox);
  EXPECT_EQ(face->text(QAccessible::Name), "Technical details");
  EXPECT_FALSE(face->state().checked);
  EXPECT_FALSE(details->isVisible());
  for (const bool open : {true, false}) {
    face->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    settle();
    EXPECT_EQ(face->state().checked, open);
    EXPECT_EQ(details->isVisible(), open);
  }
}

// In the panel of 560 points the card gets about 242: its parts shrink and scroll rather than
// lie over each other, a long address without a space wraps anywhere and is read whole, each
// scrolling part is a named Tab stop, and a screen reader is told the question and choices.
TEST_F(ChatPanelViewTest, AnApprovalCardSqueezedIntoAShortPanelKeepsItsPartsApartAndReadable) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  const std::string address = "https://example.com/" + std::string(940, 'a');
  ApprovalCard card;
  card.symbol = "safari";
  card.title = "Open this link?";
  card.body = address;
  card.fields = {{"Where", "Goes to example.com."}, {"Address", address}};
  card.reason = "It opens your browser.";
  card.confirm = "Open";
  card.deny = "Don't open";
  QWidget panel;
  Skinned::apply(&panel, SkinCatalog::skin("paper", {}));
  auto* column = new QVBoxLayout(&panel);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* rest = new QWidget(&panel);  // the header, the transcript and the composer
  rest->setMinimumHeight(318);
  column->addWidget(rest, 1);
  auto* view = new ApprovalCardView(card, std::nullopt, [](ApprovalChoice) {}, &panel);
  column->addWidget(view);
  panel.resize(420, 560);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  settle();
  EXPECT_LE(panel.height(), 560) << "the card made the panel grow";
  const auto in = [view](QWidget* part) { return QRect(part->mapTo(view, QPoint(0, 0)), part->size()); };
  QLabel* title = nullptr;
  for (QLabel* label : view->findChildren<QLabel*>()) {
    if (label->text() == "Open this link?") title = label;
  }
  ASSERT_NE(title, nullptr);
  std::vector<QScrollArea*> scrolling;
  for (QScrollArea* area : view->findChildren<QScrollArea*>()) {
    if (area->isVisible()) scrolling.push_back(area);
  }
  ASSERT_EQ(scrolling.size(), 2u);
  std::vector<QRect> parts{in(title), in(scrolling[0]), in(scrolling[1]), in(view->denyButton())};
  for (size_t i = 0; i < parts.size(); ++i) {
    EXPECT_TRUE(view->rect().contains(parts[i])) << "part " << i << " leaves the card";
    for (size_t j = i + 1; j < parts.size(); ++j) {
      EXPECT_FALSE(parts[i].intersects(parts[j])) << "parts " << i << " and " << j << " overlap";
    }
  }
  QStringList names;
  for (QScrollArea* area : scrolling) {
    names << area->accessibleName();
    EXPECT_TRUE(area->focusPolicy() & Qt::TabFocus) << area->accessibleName().toStdString();
  }
  EXPECT_EQ(names, (QStringList{"Details", "More details"}));
  // The long address wraps inside its row and is read as it stands.
  QLabel* value = nullptr;
  for (QLabel* label : scrolling[1]->widget()->findChildren<QLabel*>()) {
    if (label->accessibleName() == QString::fromStdString(address)) value = label;
  }
  ASSERT_NE(value, nullptr) << "the value is not read as it stands";
  EXPECT_LE(in(value).right(), in(scrolling[1]).right());
  EXPECT_GT(value->height(), 5 * value->fontMetrics().lineSpacing()) << "the address does not wrap";
  EXPECT_EQ(view->spoken(), QString::fromStdString("Open this link? " + address + ". Where: Goes to example.com. Address: " +
                                                   address + ". It opens your browser. Choices: Don't open, Always "
                                                   "allow, Open."));
  panel.grab().save(qEnvironmentVariable("TOVIK_SCREENSHOTS", QDir::currentPath() + "/screenshots") +
                    "/approval-short-panel.png");
}

// A chip is described to a screen reader in plain words, whatever its file's name holds;
// the tooltip, escaped for showing, is not read out as markup.
TEST_F(ChatPanelViewTest, AChipsDescriptionIsPlainText) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  const std::string name = "say \"hi\" <b>now</b>.txt";
  AttachmentChip chip(Attachment{Attachment::Kind::text, name, "text/plain", "/tmp/none.txt", std::nullopt}, 28, false,
                      {}, {});
  QAccessibleInterface* read = QAccessible::queryAccessibleInterface(&chip);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->text(QAccessible::Description).toStdString(), name + ". Click to open it.");
  EXPECT_EQ(read->text(QAccessible::Name).toStdString(), name);
}

// A text file's chip in the composer, in every skin: its name stands out from the chip as
// drawn (never a colour from outside the skin), a long name is shortened to fit and kept whole
// in its accessible name and tooltip, and no letter lies under the remove cross.
TEST_F(ChatPanelViewTest, AFilesChipShowsItsNameReadablyAndClearOfItsCross) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  open();
  const std::vector<std::string> names = {"shopping.txt",
                                          "minutes-of-the-quarterly-planning-meeting-with-everyone-there.txt"};
  std::vector<PastedFiles::Item> files;
  for (const std::string& name : names) files.push_back(PastedFiles::File{writeFile(name, "milk, eggs\n").string()});
  view->model().add(std::move(files));
  ASSERT_TRUE(waitFor([&] { return static_cast<size_t>(view->composer()->chips().size()) == names.size(); }));
  field().setFocus();
  const auto rgb = [](const QColor& c) { return RGB{c.redF(), c.greenF(), c.blueF()}; };
  for (const Skin& skin : SkinCatalog::all()) {
    SCOPED_TRACE(skin.id);
    view->setSkin(skin);
    settle();
    for (AttachmentChip* chip : view->composer()->chips()) {
      const std::string fileName = chip->accessibleName().toStdString();
      SCOPED_TRACE(fileName);
      EXPECT_TRUE(std::ranges::find(names, fileName) != names.end()) << "the accessible name is the whole name";
      EXPECT_TRUE(chip->toolTip().contains(chip->accessibleName()));
      EXPECT_LE(chip->width(), 206) << "a long name is shortened, not the chip widened";
      QToolButton* cross = chip->removeButton();
      ASSERT_NE(cross, nullptr);
      ASSERT_TRUE(cross->isVisible());
      // The chip as the panel shows it, without the cross over it.
      cross->hide();
      const QImage drawn =
          view->grab(QRect(chip->mapTo(view.get(), QPoint(0, 0)), chip->size())).toImage().convertToFormat(QImage::Format_RGB32);
      cross->show();
      // The chip's own colour is the one most of it has; the name's darkest or lightest pixel
      // must stand out from it as text should.
      std::map<QRgb, int> counts;
      for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) ++counts[drawn.pixel(x, y)];
      }
      const RGB fill = rgb(QColor(std::ranges::max_element(counts, {}, [](const auto& c) { return c.second; })->first));
      const QRect crossAt = cross->geometry();
      double name = 1, underCross = 1;
      // Right of the file's sign, where the name is written.
      for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 8 + 14 + 5; x < drawn.width(); ++x) {
          double& most = crossAt.contains(x, y) ? underCross : name;
          most = std::max(most, rgb(drawn.pixelColor(x, y)).contrast(fill));
        }
      }
      EXPECT_GE(name, 4.5) << "the name hardly stands out from the chip";
      EXPECT_LT(underCross, 1.5) << "part of the name lies under the remove cross";
    }
    shoot("composer-file-chips-" + skin.id);
  }
}

}  // namespace
}  // namespace tovik::testing
