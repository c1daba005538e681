#include <stdlib.h>
#include <sys/stat.h>

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QMimeData>
#include <QGridLayout>
#include <QImage>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextTable>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <iostream>
#include <random>
#include <set>
#include <gtest/gtest.h>

#include "TovikKit/chat/ActivityStrip.h"
#include "TovikKit/chat/ActivityStripReviewBar.h"
#include "TovikKit/chat/VoiceStatusLine.h"
#include "TovikKit/chat/AttachmentChip.h"
#include "TovikKit/chat/Bubble.h"
#include "TovikKit/chat/LinkedTextView.h"
#include "TovikKit/chat/PreviewWindow.h"
#include "TovikKit/chat/ShownFile.h"
#include "TovikKit/chat/Symbols.h"
#include "TovikKit/chat/TranscriptRows.h"
#include "TovikKit/chat/TranscriptView.h"
#include "TovikKit/chat/ReplyView.h"
#include "TovikKit/transcript/LinkSpanCache.h"
#include "TovikKit/looks/Announcer.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/session/ChatRun.h"
#include "TovikKit/transcript/ChatLinks.h"
#include "TovikKit/transcript/PreviewFolder.h"
#include "TovikKit/transcript/ToolPhrases.h"
#include "support/HungFolder.h"
#include "support/SettleWidgets.h"
#include "support/desktop/TestDesktop.h"

namespace tovik {
namespace {

// A kept note with one picture, as several tests show it.
MemoryItem holidayPicture() {
  MemoryItem item;
  item.id = "N1";
  item.assistant = "tovik";
  item.label = "Holiday";
  item.files.push_back(MemoryItem::File{"F2", "beach.png", "image/png", MemoryItem::File::Kind::image});
  return item;
}

// Every label text under `root` holding a character beyond the basic plane (the emoji): a
// desktop without a colour emoji font draws those as empty boxes. One line each.
std::string emojiIn(const QWidget& root) {
  QStringList found;
  for (const QLabel* label : root.findChildren<QLabel*>()) {
    const auto points = label->text().toUcs4();
    if (std::any_of(points.begin(), points.end(), [](char32_t c) { return c > 0xFFFF; })) found << label->text();
  }
  return found.join('\n').toStdString();
}

namespace fs = std::filesystem;

QString saveScreenshot(QWidget& widget, const QString& name) {
  const char* dir = std::getenv("TOVIK_SCREENSHOTS");
  const QString folder = dir ? QString::fromLocal8Bit(dir) : QDir::current().filePath(QStringLiteral("screenshots"));
  QDir().mkpath(folder);
  const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
  widget.grab().save(path);
  return path;
}

// The desktop's doors, recorded.
class FakeOpener : public FileOpener {
 public:
  std::vector<std::string> calls;
  void openAddress(const std::string& address) override { calls.push_back("web " + address); }
  void open(const std::string& path) override { calls.push_back("open " + path); }
  void reveal(const std::string& path) override { calls.push_back("reveal " + path); }
};

fs::path freshFolder(const char* pattern) {
  std::string p = (fs::path("/tmp") / pattern).string();
  return fs::canonical(mkdtemp(p.data()));
}

std::string writePicture(const fs::path& path, QColor colour, QSize size = QSize(320, 200)) {
  fs::create_directories(path.parent_path());
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  QPainter painter(&image);
  painter.fillRect(QRect(20, 20, size.width() / 2, size.height() / 2), Qt::white);
  painter.end();
  image.save(QString::fromStdString(path.string()));
  return path.string();
}

// A PNG whose header claims width × height pixels and that holds none.
std::string writeClaimedPNG(const fs::path& path, uint32_t width, uint32_t height) {
  const auto crc = [](const std::string& bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
      c ^= byte;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  const auto be = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  const std::string header = "IHDR" + be(width) + be(height) + std::string("\x08\x02\x00\x00\x00", 5);
  std::ofstream out(path, std::ios::binary);
  out << "\x89PNG\r\n\x1a\n" << be(13) << header << be(crc(header));
  return path.string();
}

std::string writePDF(const fs::path& path, int pages) {
  QPdfWriter writer(QString::fromStdString(path.string()));
  writer.setResolution(72);
  QPainter painter(&writer);
  for (int i = 0; i < pages; ++i) {
    if (i) writer.newPage();
    painter.fillRect(QRect(0, 0, painter.device()->width(), painter.device()->height()), Qt::red);
  }
  painter.end();
  return path.string();
}

std::string writeText(const fs::path& path, const std::string& text, mode_t mode = 0644) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
  return path.string();
}

TranscriptItem message(std::string id, TranscriptItem::Kind kind, std::string text) {
  return TranscriptItem(std::move(id), std::move(kind), std::move(text), false, {});
}

class TranscriptViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TOVIK_REQUIRE_TEST_DESKTOP();
    home = freshFolder("tovik-home-XXXXXX");
    outside = freshFolder("tovik-outside-XXXXXX");
    runtime = freshFolder("tovik-runtime-XXXXXX");
    chmod(runtime.c_str(), 0700);
    previews = std::make_unique<PreviewFolder>(PreviewFolder::Options{runtime.string(), std::nullopt});
    project = home / "project";
    fs::create_directories(project);
  }

  void TearDown() override {
    if (PreviewWindow::shared()) PreviewWindow::shared()->close();
    window.reset();
    std::error_code ec;
    for (const auto& p : {home, outside, runtime}) fs::remove_all(p, ec);
  }

  TranscriptParts parts() {
    TranscriptParts p;
    p.chat = &chat;
    p.links = [this] {
      ReplyContent::LinkContext c;
      c.tickets = true;
      c.roots = {project.string()};
      c.home = home.string();
      // Asked of the disk at once: the checks' own time bound (theirs to test) would leave a
      // path unlinked on a loaded machine.
      c.exists = [](const std::string& path) {
        std::error_code error;
        return std::filesystem::exists(path, error);
      };
      return c;
    };
    p.jiraSite = [] { return std::string("https://example.atlassian.net"); };
    p.ticketsInApp = [this] { return ticketsInApp; };
    p.lookUpTicket = [](const std::string& key, std::function<void(TicketAnswer)> done) {
      done(TicketAnswer{false, key + ": The login page is slow"});
    };
    p.opener = &opener;
    p.noticeAction = [this](const NoticeAction& a) { pressed.push_back(a); };
    p.memoryItems = [this](std::vector<std::string> ids, std::function<void(std::vector<std::optional<MemoryItem>>)> done) {
      lookUps.push_back(ids);
      // Answered as the index stands when the answer lands.
      auto answer = [this, ids, done = std::move(done)] {
        std::vector<std::optional<MemoryItem>> found;
        for (const std::string& id : ids) {
          const auto it = memory.find(id);
          found.push_back(it == memory.end() ? std::nullopt : std::optional<MemoryItem>(it->second));
        }
        done(std::move(found));
      };
      // Held: the look-up is still running off the main thread until the test lets it land.
      if (holdLookUps) {
        heldLookUps.push_back(std::move(answer));
        return;
      }
      answer();
    };
    p.keptCopy = [this](const std::string& item, const std::string& file, const std::string&,
                        std::function<void(std::optional<Attachment>)> done) {
      copies.push_back(item + "/" + file);
      auto make = [this, file]() -> std::optional<Attachment> {
        auto folder = previews->path();
        if (!folder) return std::nullopt;
        Attachment a;
        a.kind = Attachment::Kind::image;
        a.name = file + ".png";
        a.path = writePicture(*folder / (file + ".png"), QColor(40, 120, 200), QSize(240, 160));
        return a;
      };
      // Held: the copy is still being made off the main thread until the test lets it land.
      if (holdCopies) {
        heldCopies.push_back([make, done = std::move(done)] { done(make()); });
        return;
      }
      done(make());
    };
    p.privateOpen = [this] { return privateOpen; };
    p.previews = previews.get();
    p.connectionNames = [] { return std::vector<std::string>{}; };
    return p;
  }

  // Shows the view in a window of the given size and waits until it has arrived.
  TranscriptView& show(QSize size = QSize(520, 560), QWidget* below = nullptr) {
    window = std::make_unique<QWidget>();
    Skinned::apply(window.get(), SkinCatalog::system());
    auto* column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    TranscriptParts made = parts();
    if (ownSheets) {
      made.showTicket = [this](const std::string& key, std::function<void()> outside, QWidget*) {
        shownSheets.push_back("ticket " + key);
        outside();
      };
      made.showFile = [this](const std::string& path, std::optional<int64_t> line, const std::string& text,
                             const QString& outsideTitle, std::function<void()> outside, QWidget*) {
        shownSheets.push_back("file " + path + ":" + std::to_string(line.value_or(0)) + " " +
                              std::to_string(text.size()) + " " + outsideTitle.toStdString());
        outside();
      };
    }
    view = new TranscriptView(std::move(made), window.get());
    column->addWidget(view, 1);
    if (below) {
      below->setParent(window.get());
      column->addWidget(below);
    }
    window->resize(size);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->arrived(); }, 3000));
    settle();
    return *view;
  }

  // Runs the view's queued passes until none is left and what they posted (rows laid out
  // again, which may queue another pass) reaches no widget.
  void settle() {
    EXPECT_TRUE(test::settleWidgets([] { QCoreApplication::sendPostedEvents(); },
                                    [this] { return view && view->settling(); }))
        << "the view never settled";
  }

  void setItems(std::vector<TranscriptItem> items) {
    chat.setItems(std::move(items));
    settle();
  }

  // A picture sent in the chat, written where the chat keeps its files.
  Attachment sentPicture(const std::string& name, QColor colour) {
    Attachment file;
    file.kind = Attachment::Kind::image;
    file.name = name;
    file.path = writePicture(home / "chat-files" / name, colour);
    return file;
  }

  LinkedTextView* textOf(const std::string& id, size_t index = 0) {
    auto texts = view->rowFor(id)->findChildren<LinkedTextView*>();
    return index < static_cast<size_t>(texts.size()) ? texts[static_cast<int>(index)] : nullptr;
  }

  // Clicks the link with this address in the text view.
  void clickLink(LinkedTextView* text, const std::string& address) {
    const auto addresses = text->linkAddresses();
    auto it = std::find(addresses.begin(), addresses.end(), address);
    ASSERT_NE(it, addresses.end()) << address;
    const size_t index = static_cast<size_t>(it - addresses.begin());
    // Moving the pointer runs the event loop, where a late move or resize of the window (the
    // window manager's, on a loaded machine) lays the text out again: the link is clicked
    // where it is once the pointer is on it and it stays there.
    QRect r = text->linkRect(index);
    for (int tries = 0; tries < 20; ++tries) {
      QTest::mouseMove(text->viewport(), r.center() - text->viewport()->pos());
      const QRect now = text->linkRect(index);
      if (now == r) break;
      r = now;
    }
    const QPoint at = r.center() - text->viewport()->pos();
    QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, at);
    // A followed file is read off the main thread.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->fileReads() == 0; }, 10000));
    settle();
  }

  QScrollBar* bar() { return view->scrollArea()->verticalScrollBar(); }

  fs::path home, outside, runtime, project;
  std::unique_ptr<PreviewFolder> previews;
  ChatRun chat{"chat-1"};
  FakeOpener opener;
  std::vector<NoticeAction> pressed;
  std::map<std::string, MemoryItem> memory;
  std::vector<std::string> copies;
  bool holdCopies = false;
  std::vector<std::function<void()>> heldCopies;
  std::vector<std::vector<std::string>> lookUps;
  bool holdLookUps = false;
  std::vector<std::function<void()>> heldLookUps;
  void landLookUps() {
    for (auto& land : std::exchange(heldLookUps, {})) land();
    settle();
  }
  void landCopies() {
    for (auto& land : std::exchange(heldCopies, {})) land();
    settle();
  }
  bool ticketsInApp = false;
  // The app's own sheets stand in for the transcript's plain ones.
  bool ownSheets = false;
  std::vector<std::string> shownSheets;
  bool privateOpen = false;
  std::unique_ptr<QWidget> window;
  QPointer<TranscriptView> view;
};

std::vector<TranscriptItem> longChat(int pairs) {
  std::vector<TranscriptItem> items;
  for (int i = 0; i < pairs; ++i) {
    items.push_back(message("u" + std::to_string(i), TranscriptItem::User{}, "Question number " + std::to_string(i)));
    items.push_back(message("a" + std::to_string(i), TranscriptItem::Assistant{},
                            "Answer " + std::to_string(i) + ", which runs over a few words so that it takes a line."));
  }
  return items;
}

// A new row puts its text in at the width the text will have once the row is placed, so
// that the text is laid out once: not first at a new widget's own width, then again at its
// own, nor at the width of its viewport. So is a reply's row built while the reply is still
// being written (a table at its end takes its first rows only). It shows as a row laid out the
// other way round does.
TEST_F(TranscriptViewTest, ANewRowLaysItsTextOutOnceAtTheWidthItIsPlacedAt) {
  show(QSize(420, 600));
  QWidget* list = view->scrollArea()->widget();
  const std::string words =
      "A message long enough to wrap over a few lines of the panel, as people write them to an assistant, "
      "with a few more words after that.";
  const std::string code = "\n\n```\n" + std::string(30, 'x') + " = " + std::string(90, 'y') + "\n```\n\n" + words;
  std::string table = "\n\n| Item | Shop | Price |\n|---|---|---|\n";
  for (int i = 0; i < 40; ++i) table += "| **Milk " + std::to_string(i) + "** | The corner shop on the hill | 1." + std::to_string(i) + " |\n";
  struct Case {
    const char* name;
    TranscriptItem item;
    bool face;
    bool done = true;
  };
  const std::vector<Case> cases = {
      {"typed", TranscriptItem("u", TranscriptItem::User{}, words, false, {}), false},
      {"spoken", TranscriptItem("u", TranscriptItem::User{}, words, true, {}), false},
      {"reply with its face", TranscriptItem("a", TranscriptItem::Assistant{}, words, false, {}), true},
      {"reply after a reply", TranscriptItem("a", TranscriptItem::Assistant{}, words, false, {}), false},
      {"reply with code", TranscriptItem("a", TranscriptItem::Assistant{}, words + code, false, {}), true},
      {"reply being written", TranscriptItem("a", TranscriptItem::Assistant{}, words + " And", false, {}), true, false},
      {"reply being written, a table at its end", TranscriptItem("a", TranscriptItem::Assistant{}, words + table, false, {}),
       true, false},
  };
  // Rows of a table still to come are shown in the turns after.
  const auto showAllRows = [](TranscriptRow* row) {
    for (int turn = 0; turn < 100; ++turn) {
      const auto texts = row->findChildren<LinkedTextView*>();
      if (std::ranges::none_of(texts, [](LinkedTextView* text) { return text->rowsWaiting(); })) return;
      QCoreApplication::processEvents();
    }
  };
  for (const int width : {380, 300}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(width));
      // As the transcript builds a row: told its width, sized, given its item, then shown.
      auto* row = TranscriptRow::make(c.item, *view, list);
      row->setPlannedWidth(width);
      row->resize(width, 1);
      row->show(c.item, c.face, c.done, false);
      const auto texts = row->findChildren<LinkedTextView*>();
      ASSERT_FALSE(texts.empty());
      const bool rowsToCome = std::ranges::any_of(texts, [](LinkedTextView* text) { return text->rowsWaiting(); });
      std::vector<qreal> firstWidths;
      std::vector<int> layouts(texts.size());
      for (int i = 0; i < texts.size(); ++i) {
        firstWidths.push_back(texts[i]->document()->textWidth());
        QObject::connect(texts[i]->document()->documentLayout(), &QAbstractTextDocumentLayout::update,
                         [&layouts, i] { ++layouts[static_cast<size_t>(i)]; });
      }
      row->setVisible(true);
      row->resize(width, row->heightForWidth(width));
      settle();
      // A table's rows still to come are added to it in the turns after, each turn's laid out.
      const std::vector<int> layoutsOnceShown = layouts;
      showAllRows(row);
      row->resize(width, row->heightForWidth(width));
      settle();
      // The same item in a row that learns its width only once it is placed.
      auto* late = TranscriptRow::make(c.item, *view, list);
      late->show(c.item, c.face, c.done, false);
      late->setVisible(true);
      for (int round = 0; round < 2; ++round) {
        late->resize(width, late->heightForWidth(width));
        settle();
      }
      showAllRows(late);
      late->resize(width, late->heightForWidth(width));
      settle();
      const auto lateTexts = late->findChildren<LinkedTextView*>();
      ASSERT_EQ(lateTexts.size(), texts.size());
      EXPECT_EQ(row->height(), late->height());
      for (int i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(texts[i]->viewport()->width(), firstWidths[static_cast<size_t>(i)]);
        // Its text never slides sideways (a drag past its end scrolls nothing).
        EXPECT_EQ(texts[i]->horizontalScrollBar()->maximum(), lateTexts[i]->horizontalScrollBar()->maximum());
        // Laid out whole at that width only, from its first text on.
        EXPECT_EQ(texts[i]->widthsLaidOut(), std::vector<qreal>{firstWidths[static_cast<size_t>(i)]});
        if (!rowsToCome) EXPECT_EQ(layoutsOnceShown[static_cast<size_t>(i)], 0);
        EXPECT_EQ(texts[i]->geometry(), lateTexts[i]->geometry());
        EXPECT_EQ(texts[i]->mapTo(row, QPoint()), lateTexts[i]->mapTo(late, QPoint()));
        EXPECT_EQ(texts[i]->document()->toHtml(), lateTexts[i]->document()->toHtml());
      }
      delete row;
      delete late;
    }
  }
}

// A short text that does not wrap keeps the lines it was laid out with at its width hint when
// its bubble is then fitted to it: it is not laid out again at its own width, and it looks,
// measures and reads as the same text laid out at that width only. Text that is not plain
// left to right lines is laid out again as before.
TEST_F(TranscriptViewTest, AShortTextThatDoesNotWrapIsLaidOutOnce) {
  show(QSize(420, 600));
  QWidget* list = view->scrollArea()->widget();
  struct Case {
    const char* name;
    TranscriptItem item;
    bool face;
    bool once;  // laid out once
  };
  const std::vector<Case> cases = {
      {"typed", TranscriptItem("u", TranscriptItem::User{}, "Thanks!", false, {}), false, true},
      {"spoken", TranscriptItem("u", TranscriptItem::User{}, "Yes, please.", true, {}), false, true},
      {"two lines", TranscriptItem("u", TranscriptItem::User{}, "One\nand two", false, {}), false, true},
      {"with a ticket", TranscriptItem("u", TranscriptItem::User{}, "See ABC-12", false, {}), false, true},
      {"short reply", TranscriptItem("a", TranscriptItem::Assistant{}, "Done.", false, {}), true, true},
      {"right to left", TranscriptItem("u", TranscriptItem::User{}, "\u05e9\u05dc\u05d5\u05dd", false, {}), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* row = TranscriptRow::make(c.item, *view, list);
    row->setPlannedWidth(380);
    row->resize(380, 1);
    row->show(c.item, c.face, true, false);
    const auto texts = row->findChildren<LinkedTextView*>();
    ASSERT_EQ(texts.size(), 1);
    LinkedTextView* text = texts.front();
    const qreal hint = text->document()->textWidth();
    row->setVisible(true);
    row->resize(380, row->heightForWidth(380));
    settle();
    // Fitted to its text, narrower than the hint.
    ASSERT_LT(text->viewport()->width(), hint);
    if (c.once) {
      EXPECT_EQ(text->widthsLaidOut(), std::vector<qreal>{hint});
    } else {
      EXPECT_EQ(text->widthsLaidOut().back(), text->viewport()->width());
    }
    // Its text never slides sideways (a drag past its end scrolls nothing).
    EXPECT_EQ(text->horizontalScrollBar()->maximum(), 0);
    auto* late = TranscriptRow::make(c.item, *view, list);
    late->show(c.item, c.face, true, false);
    late->setVisible(true);
    for (int round = 0; round < 2; ++round) {
      late->resize(380, late->heightForWidth(380));
      settle();
    }
    // The same text laid out at the width it is shown at, as Qt's text edit lays it out.
    LinkedTextView* lateText = late->findChildren<LinkedTextView*>().front();
    lateText->document()->setTextWidth(lateText->viewport()->width());
    lateText->horizontalScrollBar()->setRange(0, 0);
    settle();
    EXPECT_EQ(row->size(), late->size());
    EXPECT_EQ(text->geometry(), lateText->geometry());
    EXPECT_EQ(text->mapTo(row, QPoint()), lateText->mapTo(late, QPoint()));
    EXPECT_EQ(text->plainText(), lateText->plainText());
    EXPECT_EQ(text->linkAddresses(), lateText->linkAddresses());
    for (size_t i = 0; i < text->linkAddresses().size(); ++i) EXPECT_EQ(text->linkRect(i), lateText->linkRect(i));
    EXPECT_EQ(row->grab().toImage(), late->grab().toImage());
    // Narrower than its lines, it wraps as any text does.
    row->resize(90, row->heightForWidth(90));
    late->resize(90, late->heightForWidth(90));
    settle();
    EXPECT_EQ(text->geometry(), lateText->geometry());
    EXPECT_EQ(row->grab().toImage(), late->grab().toImage());
    delete row;
    delete late;
  }
}

// A row taken from the pool for a longer text than the short one it showed lays the new text
// out once, at the width it is shown at, not first at the short text's narrow width; and it
// shows as a row built for that text alone.
TEST_F(TranscriptViewTest, ARowReusedForALongerTextLaysItOutOnce) {
  show(QSize(420, 600));
  QWidget* list = view->scrollArea()->widget();
  const std::string words = "A message long enough to wrap over a few lines of the panel, as people write them to an "
                            "assistant, with a few more words after that.";
  struct Case {
    const char* name;
    TranscriptItem before;
    TranscriptItem after;
    bool face;
    bool once = true;  // laid out once (text that is not plain left to right lines is laid out again)
  };
  const std::vector<Case> cases = {
      {"typed", TranscriptItem("u1", TranscriptItem::User{}, "Thanks!", false, {}),
       TranscriptItem("u2", TranscriptItem::User{}, words, false, {}), false},
      {"reply", TranscriptItem("a1", TranscriptItem::Assistant{}, "Done.", false, {}),
       TranscriptItem("a2", TranscriptItem::Assistant{}, words, false, {}), true},
      {"short to short", TranscriptItem("u1", TranscriptItem::User{}, "Thanks!", false, {}),
       TranscriptItem("u2", TranscriptItem::User{}, "Yes, please do.", false, {}), false},
      {"to right to left", TranscriptItem("u1", TranscriptItem::User{}, "Thanks, that is all!", false, {}),
       TranscriptItem("u2", TranscriptItem::User{}, "\u05e9\u05dc\u05d5\u05dd", false, {}), false, false},
  };
  // As the transcript builds or reuses a row: every size hint inside asked afresh, measured,
  // placed, and its layouts run at once.
  const auto layOut = [](QWidget* row) {
    for (QWidget* child : row->findChildren<QWidget*>()) child->updateGeometry();
    row->layout()->invalidate();
    row->layout()->activate();
    for (QWidget* inside : row->findChildren<QWidget*>()) {
      if (!inside->layout() || !inside->isVisibleTo(row)) continue;
      inside->layout()->invalidate();
      inside->layout()->activate();
    }
  };
  const auto build = [&](TranscriptRow* row, const TranscriptItem& item, bool face, bool reused) {
    row->setPlannedWidth(380);
    if (row->width() != 380) row->resize(380, 1);
    row->show(item, face, true, reused);
    row->setVisible(true);
    layOut(row);
    row->resize(380, row->heightForWidth(380));
    layOut(row);
    settle();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* row = TranscriptRow::make(c.before, *view, list);
    build(row, c.before, c.face, false);
    LinkedTextView* text = row->findChildren<LinkedTextView*>().front();
    std::vector<qreal> widths;  // the widths the text was laid out at since it was reused
    QObject guard;
    QObject::connect(text->document()->documentLayout(), &QAbstractTextDocumentLayout::update, &guard,
                     [&widths, text] { widths.push_back(text->document()->textWidth()); });
    // Hidden in the pool, then taken for the other item.
    row->setVisible(false);
    build(row, c.after, c.face, true);
    ASSERT_FALSE(widths.empty());
    widths.erase(std::unique(widths.begin(), widths.end()), widths.end());
    // Once, at the width it is shown at (or, a short text, at the hint it keeps its lines from).
    if (c.once) {
      EXPECT_EQ(widths.size(), 1u) << ::testing::PrintToString(widths);
      EXPECT_TRUE(widths.back() == text->viewport()->width() || widths.back() == text->document()->textWidth());
    }
    auto* fresh = TranscriptRow::make(c.after, *view, list);
    build(fresh, c.after, c.face, false);
    LinkedTextView* freshText = fresh->findChildren<LinkedTextView*>().front();
    EXPECT_EQ(row->size(), fresh->size());
    EXPECT_EQ(text->geometry(), freshText->geometry());
    EXPECT_EQ(text->document()->toHtml(), freshText->document()->toHtml());
    EXPECT_EQ(text->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(row->grab().toImage(), fresh->grab().toImage());
    delete row;
    delete fresh;
  }
}

// The links of every text view of the built rows, with where they are drawn.
std::vector<std::pair<std::string, QRect>> shownLinks(TranscriptView& view, const std::vector<std::string>& ids) {
  std::vector<std::pair<std::string, QRect>> links;
  for (const std::string& id : ids) {
    QWidget* row = view.rowFor(id);
    if (!row) {
      links.emplace_back(id + " not built", QRect());
      continue;
    }
    for (LinkedTextView* text : row->findChildren<LinkedTextView*>()) {
      const auto addresses = text->linkAddresses();
      for (size_t i = 0; i < addresses.size(); ++i) links.emplace_back(addresses[i], text->linkRect(i));
    }
  }
  return links;
}

// Rows built again (after a change of settings, or scrolled back from far away) take the links
// found when they were first built, as long as the disk still says what it said then: they
// link the same, and a file that went or came is seen.
TEST_F(TranscriptViewTest, ARowBuiltAgainTakesTheLinksFoundBeforeWhileTheDiskSaysTheSame) {
  writeText(project / "notes.txt", "notes\n");
  chat.setItems({message("u", TranscriptItem::User{}, "Please look at notes.txt and ABC-12 today."),
                 message("a", TranscriptItem::Assistant{},
                         "Done: notes.txt holds it, see ABC-12.\n\n- one ~/plan.txt\n- two ABC-7\n\n| file | ticket |\n"
                         "|---|---|\n| notes.txt | ABC-9 |")});
  show();
  const std::vector<std::string> ids{"u", "a"};
  const auto kept = view->linkContext().kept;
  ASSERT_NE(kept, nullptr);
  const auto before = shownLinks(*view, ids);
  ASSERT_EQ(before.size(), 7u);  // notes.txt and ABC-12 twice, ABC-7, notes.txt and ABC-9 in the table
  const size_t searched = kept->searches();
  view->refresh();
  settle();
  EXPECT_EQ(shownLinks(*view, ids), before);
  EXPECT_EQ(kept->searches(), searched);
  // The file goes: its links go with it; it comes back, and so do they.
  fs::remove(project / "notes.txt");
  view->refresh();
  settle();
  EXPECT_EQ(shownLinks(*view, ids).size(), 4u);
  writeText(home / "plan.txt", "plan\n");
  writeText(project / "notes.txt", "notes\n");
  view->refresh();
  settle();
  const auto now = shownLinks(*view, ids);
  EXPECT_EQ(now.size(), 8u);
  EXPECT_TRUE(std::ranges::any_of(now, [](const auto& link) { return link.first.find("plan.txt") != std::string::npos; }));
}

// The links of rows not yet built are found ahead of them, off the main thread: a long chat
// scrolled up finds the rows it builds with their links kept, and links them as a row built
// on its own does.
TEST_F(TranscriptViewTest, TheLinksOfRowsAboveAreFoundBeforeTheyAreBuilt) {
  std::vector<TranscriptItem> items;
  for (int i = 0; i < 120; ++i) {
    items.push_back(message("u" + std::to_string(i), TranscriptItem::User{}, "Question about ABC-" + std::to_string(i + 1)));
    items.push_back(message("a" + std::to_string(i), TranscriptItem::Assistant{},
                            "Answer " + std::to_string(i) + " about ABC-" + std::to_string(i + 1) + ", which runs over a line."));
  }
  chat.setItems(items);
  show(QSize(420, 600));
  const auto kept = view->linkContext().kept;
  ASSERT_NE(kept, nullptr);
  const auto& context = view->linkContext();
  // A row a few screens up: not built, its text's links kept already.
  const std::string text = "Question about ABC-91";
  ASSERT_EQ(view->rowFor("u90"), nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] { return kept->holds(text, context.tickets, context.roots, context.home); }, 5000));
  EXPECT_TRUE(kept->holds("Answer 90 about ABC-91, which runs over a line.", context.tickets, context.roots, context.home));
  // Scrolled up to it, it links as it should.
  for (int tries = 0; tries < 200 && !view->rowFor("u90"); ++tries) {
    bar()->setValue(bar()->value() - 120);
    settle();
  }
  ASSERT_NE(view->rowFor("u90"), nullptr);
  const auto links = shownLinks(*view, {"u90", "a90"});
  const std::string ticket = ChatLinks::url(ChatLinkTarget::ticket("ABC-91"));
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].first, ticket);
  EXPECT_EQ(links[1].first, ticket);
  EXPECT_FALSE(links[0].second.isEmpty());
}

TEST_F(TranscriptViewTest, AStreamedReplyGrowsWithoutMovingTheListWhenScrolledUpAndFollowsAtTheBottom) {
  chat.setItems(longChat(12));
  show();
  ASSERT_GT(bar()->maximum(), 300);
  EXPECT_EQ(bar()->value(), bar()->maximum());
  EXPECT_FALSE(view->jumpButton()->isVisible());

  // A reply streams in while the user reads the end: the list follows it.
  auto items = longChat(12);
  chat.setRunning(true);
  std::string reply = "Streaming";
  items.push_back(message("r", TranscriptItem::Assistant{}, reply));
  setItems(items);
  EXPECT_TRUE(view->workingRow()->isVisible());
  for (int i = 0; i < 4; ++i) {
    reply += "\nAnother line of the reply, number " + std::to_string(i) + ".";
    items.back().text = reply;
    setItems(items);
    EXPECT_EQ(bar()->value(), bar()->maximum()) << "line " << i;
    EXPECT_TRUE(view->scroll().atBottom);
  }

  // The user scrolls 300 up: the list stays where they put it while the reply grows.
  bar()->setValue(bar()->maximum() - 300);
  settle();
  const int kept = bar()->value();
  EXPECT_FALSE(view->scroll().atBottom);
  EXPECT_TRUE(view->jumpButton()->isVisible());
  EXPECT_EQ(view->jumpButton()->toolTip(), "Go to the latest message");
  const int maximumBefore = bar()->maximum();
  for (int i = 0; i < 6; ++i) {
    reply += "\nMore text that arrives while the user reads older messages.";
    items.back().text = reply;
    setItems(items);
  }
  EXPECT_GT(bar()->maximum(), maximumBefore);
  EXPECT_EQ(bar()->value(), kept);
  EXPECT_TRUE(view->scroll().unseen);
  EXPECT_EQ(view->jumpButton()->toolTip(), "New messages below");
  EXPECT_EQ(view->jumpButton()->accessibleName(), "Go to the latest message");
  EXPECT_EQ(view->jumpButton()->accessibleDescription(), "There are new messages.");
  saveScreenshot(*window, "transcript-scrolled-up");

  // The jump button takes them back to the end, and following resumes.
  QTest::mouseClick(view->jumpButton(), Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar()->value() == bar()->maximum(); }, 20000));
  settle();
  EXPECT_TRUE(view->scroll().atBottom);
  EXPECT_FALSE(view->scroll().unseen);
  EXPECT_FALSE(view->jumpButton()->isVisible());
  reply += "\nOne more line after the jump.";
  items.back().text = reply;
  setItems(items);
  EXPECT_EQ(bar()->value(), bar()->maximum());

  // Scrolling back down by hand resumes following as well.
  bar()->setValue(bar()->maximum() - 200);
  settle();
  EXPECT_FALSE(view->scroll().atBottom);
  bar()->setValue(bar()->maximum());
  settle();
  EXPECT_TRUE(view->scroll().atBottom);
  reply += "\nAnd one more.\nAnd another.";
  items.back().text = reply;
  setItems(items);
  EXPECT_EQ(bar()->value(), bar()->maximum());

  // The turn ends: the working row goes.
  chat.setRunning(false);
  settle();
  EXPECT_FALSE(view->workingRow()->isVisible());

  // Any item may change where it is, to a text of the same length too: its row shows it.
  TranscriptItem& earlier = items[items.size() - 2];
  ASSERT_EQ(earlier.id(), "a11");
  earlier.text = "Answer 11, which runs over a few words so that it takes a LINE.";
  setItems(items);
  ASSERT_NE(textOf("a11"), nullptr);
  EXPECT_EQ(textOf("a11")->plainText().toStdString(), earlier.text);
}

// A move by hand, however small, stops the following while a reply streams: one wheel notch
// (60 px) or one arrow key (20 px) left the view inside the end's 60 px margin, and the next
// piece pulled it back. Coming back to the end by hand follows again.
TEST_F(TranscriptViewTest, AWheelNotchOrAnArrowKeyUpWhileAReplyStreamsStopsTheFollowingUntilTheEnd) {
  struct Way {
    const char* name;
    std::function<void(QAbstractScrollArea*, bool up)> move;
  };
  const Way ways[] = {
      {"wheel",
       [](QAbstractScrollArea* area, bool up) {
         // To the viewport: Qt passes a wheel on from the widget under the pointer only when it
         // comes from the window system.
         QWidget* port = area->viewport();
         const QPointF at(port->width() / 2.0, port->height() / 2.0);
         QWheelEvent wheel(at, port->mapToGlobal(at), QPoint(), QPoint(0, up ? 120 : -120), Qt::NoButton, Qt::NoModifier,
                           Qt::NoScrollPhase, false);
         QApplication::sendEvent(port, &wheel);
       }},
      {"arrow key", [](QAbstractScrollArea* area, bool up) { QTest::keyClick(area, up ? Qt::Key_Up : Qt::Key_Down); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    chat.setRunning(false);
    chat.setItems(longChat(12));
    show();
    auto items = longChat(12);
    chat.setRunning(true);
    std::string reply = "Streaming";
    items.push_back(message("r", TranscriptItem::Assistant{}, reply));
    auto grow = [&] {
      reply += "\nAnother line of the reply.";
      items.back().text = reply;
      setItems(items);
    };
    grow();
    ASSERT_EQ(bar()->value(), bar()->maximum());

    way.move(view->scrollArea(), true);
    settle();
    const int kept = bar()->value();
    ASSERT_LT(kept, bar()->maximum());
    ASSERT_GT(kept, bar()->maximum() - 61) << "the move stays within the end's margin";
    for (int i = 0; i < 3; ++i) grow();
    EXPECT_EQ(bar()->value(), kept);
    EXPECT_FALSE(view->scroll().atBottom);
    EXPECT_TRUE(view->scroll().unseen);
    EXPECT_TRUE(view->jumpButton()->isVisible());
    if (std::string(way.name) == "wheel") saveScreenshot(*window, "transcript-wheel-up-while-streaming");

    for (int i = 0; i < 40 && bar()->value() < bar()->maximum(); ++i) {
      way.move(view->scrollArea(), false);
      settle();
    }
    EXPECT_EQ(bar()->value(), bar()->maximum());
    EXPECT_TRUE(view->scroll().atBottom);
    EXPECT_FALSE(view->jumpButton()->isVisible());
    grow();
    EXPECT_EQ(bar()->value(), bar()->maximum());
    window.reset();
  }
}

// What a followed reply's growth draws: the list moves by copying what is on screen, and only
// the new line, the bubble's bottom and the working row below it are drawn again. What is on
// screen is then what the widgets draw afresh.
// The chat shown can go before its view does (a memory closing drops the chats at rest, and the
// panel deletes the view later): a layout pass still queued then touches the chat no more.
TEST_F(TranscriptViewTest, AChatGoneBeforeItsViewIsTouchedNoMore) {
  window = std::make_unique<QWidget>();
  auto* column = new QVBoxLayout(window.get());
  auto gone = std::make_unique<ChatRun>("chat-2");
  gone->setItems({TranscriptItem("m0", TranscriptItem::User{}, "Hello", false, {}),
                  TranscriptItem("m1", TranscriptItem::Assistant{}, "Hi there.", false, {})});
  TranscriptParts made = parts();
  made.chat = gone.get();
  view = new TranscriptView(std::move(made), window.get());
  column->addWidget(view, 1);
  window->resize(520, 560);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  gone->appendItem(TranscriptItem("m2", TranscriptItem::User{}, "And again", false, {}));  // a pass queued
  gone.reset();
  settle();
  window->resize(400, 300);  // the rows are laid out again
  settle();
  EXPECT_TRUE(view->isVisible());  // the sanitizer tells of any touch of the chat gone
}

// Over a plain backdrop a wheel notch moves what is on screen and draws only the band that
// comes into view (and the jump button, which keeps its corner), as a plain text view does;
// a row built or placed on the way must not have the whole view drawn again.
TEST_F(TranscriptViewTest, AScrollStepOverAPlainBackdropDrawsOnlyTheBandThatComesIntoView) {
  chat.setItems(longChat(80));
  show(QSize(420, 600));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view->scrollArea()->graphicsEffect(); }, 5000));
  settle();
  QWidget* viewport = view->scrollArea()->viewport();
  QWidget* list = view->scrollArea()->widget();
  // Everything drawn inside the list, in the viewport's coordinates.
  struct Drawn : QObject {
    QWidget* list;
    QWidget* viewport;
    QRegion region;
    Drawn(QWidget* l, QWidget* v) : list(l), viewport(v) { qApp->installEventFilter(this); }
    ~Drawn() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (event->type() == QEvent::Paint && widget && (widget == list || list->isAncestorOf(widget))) {
        region += static_cast<QPaintEvent*>(event)->region().translated(widget->mapTo(viewport, QPoint(0, 0)));
      }
      return false;
    }
  } drawn(list, viewport);
  constexpr int kNotch = 120;
  const QRect button(view->jumpButton()->mapTo(viewport, QPoint(0, 0)), view->jumpButton()->size());
  // The first notch shows the jump button; the ones after it are what a reader meets.
  for (int step = 0; step < 12; ++step) {
    const int before = bar()->value();
    ASSERT_GT(before, kNotch) << "step " << step;
    drawn.region = QRegion();
    bar()->setValue(before - kNotch);
    // Drawn in full before the next step, however slow the machine.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !drawn.region.isEmpty(); }, 5000)) << "step " << step;
    settle();
    ASSERT_EQ(bar()->value(), before - kNotch) << "step " << step;
    if (step == 0) continue;
    const QRect shown = view->jumpButton()->isVisible()
                            ? QRect(view->jumpButton()->mapTo(viewport, QPoint(0, 0)), view->jumpButton()->size())
                            : button;
    // The band at the top, and the button where it was carried and where it is put back.
    const QRegion allowed = QRegion(0, 0, viewport->width(), kNotch) + shown + shown.translated(0, kNotch);
    const QRegion more = drawn.region.intersected(viewport->rect()) - allowed;
    EXPECT_TRUE(more.isEmpty()) << "step " << step << ": drew " << more.boundingRect().y() << "+"
                                << more.boundingRect().height() << " beyond the new band";
  }
}

// A row not built is read as a built one shows its text: an override or a terminal control
// in a reply is a visible sign there too, never the raw character.
TEST_F(TranscriptViewTest, ARowNotBuiltIsReadWithItsControlsAsSigns) {
  constexpr int kRow = 157;  // the reply "a78"
  std::vector<TranscriptItem> items = longChat(80);
  items[static_cast<size_t>(kRow)].text = "Saved invoice_\u202Efdp.exe\u202C. \x1b[2J\x07";
  chat.setItems(items);
  show(QSize(420, 600));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view->scrollArea()->graphicsEffect(); }, 5000));
  settle();
  for (int tries = 0; tries < 20 && bar()->value() != 0; ++tries) {
    bar()->setValue(0);
    settle();
  }
  ASSERT_EQ(view->rowFor("a78"), nullptr) << "not far enough";
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view->scrollArea()->widget());
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->child(kRow)->object(), nullptr);
  EXPECT_EQ(list->child(kRow)->text(QAccessible::Name), "Saved invoice_<U+202E>fdp.exe<U+202C>. <U+001B>[2J<U+0007>");
}

// A row scrolled far away is kept for its item and shown again when it comes back, unbuilt
// in between for screen readers; once its item, the skin or the width changes it shows the
// item as it is then.
TEST_F(TranscriptViewTest, ARowScrolledFarAwayComesBackAsItWasOrAsItsItemIsNow) {
  constexpr int kRow = 157;  // the reply "a78": its place among the rows
  const std::string id = "a78";
  const QString said = "Answer 78, which runs over a few words so that it takes a line.";
  enum class Change { none, text, skin, width };
  for (const Change change : {Change::none, Change::text, Change::skin, Change::width}) {
    SCOPED_TRACE(static_cast<int>(change));
    std::vector<TranscriptItem> items = longChat(80);
    chat.setItems(items);
    show(QSize(420, 600));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->scrollArea()->graphicsEffect(); }, 5000));
    settle();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view->scrollArea()->widget());
    ASSERT_NE(list, nullptr);
    TranscriptRow* row = static_cast<TranscriptRow*>(view->rowFor(id));
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(list->child(kRow)->object(), row);
    const int revision = textOf(id)->document()->revision();
    const int rows = list->childCount();
    auto scrollTo = [&](auto value) {
      for (int tries = 0; tries < 20 && bar()->value() != value(); ++tries) {
        bar()->setValue(value());
        settle();
      }
      ASSERT_EQ(bar()->value(), value());
    };
    scrollTo([] { return 0; });
    ASSERT_EQ(view->rowFor(id), nullptr) << "not far enough";
    // Far away, the row is read as any row not built, and the hidden one is not in the tree
    // (the jump button shows now).
    EXPECT_EQ(list->childCount(), rows + 1);
    EXPECT_EQ(list->child(kRow)->object(), nullptr);
    EXPECT_TRUE(list->child(kRow)->state().offscreen);
    EXPECT_EQ(list->child(kRow)->text(QAccessible::Name), said);
    for (int i = 0; i < list->childCount(); ++i) EXPECT_NE(list->child(i)->object(), row) << i;
    QString text = said;
    if (change == Change::text) {
      text = "Answer 78, written again.";
      items[static_cast<size_t>(kRow)].text = text.toStdString();
      setItems(items);
    } else if (change == Change::skin) {
      Skinned::apply(window.get(), SkinCatalog::skin("midnight", {}));
      settle();
    } else if (change == Change::width) {
      window->resize(260, 600);
      settle();
    }
    scrollTo([&] { return bar()->maximum(); });
    QWidget* back = view->rowFor(id);
    ASSERT_NE(back, nullptr);
    LinkedTextView* shown = textOf(id);
    EXPECT_EQ(shown->plainText(), text);
    EXPECT_EQ(list->child(kRow)->object(), back);
    EXPECT_EQ(list->childCount(), rows);
    if (change == Change::none) {
      // The same row, its text not laid out again.
      EXPECT_EQ(back, row);
      EXPECT_EQ(shown->document()->revision(), revision);
    }
    // Drawn in the skin's ink, at the width of the text and as tall as it is there.
    QTextCursor first(shown->document());
    first.setPosition(1);
    EXPECT_EQ(first.charFormat().foreground().color(), Skinned::primaryText(view));
    // Laid out at that width, or (a text that does not wrap) with the lines it has there.
    const std::unique_ptr<QTextDocument> there(shown->document()->clone());
    there->setDocumentMargin(shown->document()->documentMargin());
    there->setDefaultFont(shown->document()->defaultFont());
    there->setDefaultTextOption(shown->document()->defaultTextOption());
    there->setTextWidth(shown->viewport()->width());
    EXPECT_EQ(there->size().height(), shown->document()->size().height());
    EXPECT_EQ(there->idealWidth(), shown->document()->idealWidth());
    EXPECT_TRUE(shown->document()->textWidth() == shown->viewport()->width() ||
                shown->document()->idealWidth() <= shown->viewport()->width());
    EXPECT_EQ(back->height(), back->heightForWidth(back->width()));
    const QWidget* fresh = view->rowFor("a79");
    EXPECT_EQ(back->width(), fresh->width());
    EXPECT_GE(shown->height(), static_cast<int>(std::ceil(shown->document()->size().height())));
    window.reset();
  }
}

// Scrolled a notch at a time from the end of a long chat to its top and back, rows of every
// height (most taller or shorter than first guessed) sit one after another in the chat's
// order at every step, and the rows that come back into reach first on the way back are the
// ones let go last: kept, they come back as they were, not laid out again.
TEST_F(TranscriptViewTest, RowsScrolledThroughStayInOrderAndTheLastLetGoComeBackAsTheyWere) {
  std::vector<TranscriptItem> items;
  std::vector<std::string> ids;
  for (int i = 0; i < 150; ++i) {
    const std::string words(static_cast<size_t>(4 + (i * 37) % 260), 'w');
    std::string text;
    for (size_t at = 0; at < words.size(); at += 7) text += words.substr(at, 6) + ((i + at) % 5 == 0 ? "\n" : " ");
    ids.push_back((i % 2 ? "a" : "u") + std::to_string(i));
    items.push_back(message(ids.back(), i % 2 ? TranscriptItem::Kind(TranscriptItem::Assistant{}) : TranscriptItem::User{}, text));
  }
  chat.setItems(items);
  show(QSize(420, 600));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view->scrollArea()->graphicsEffect(); }, 5000));
  settle();
  const int spacing = BubbleLook::rowSpacing(Skinned::of(view).density);
  // The built rows, each right below the one before when both are built.
  const auto stacked = [&](bool settled = false) -> std::string {
    const QWidget* above = nullptr;
    for (size_t i = 0; i < ids.size(); ++i) {
      const QWidget* row = view->rowFor(ids[i]);
      if (row && above && row->y() != above->geometry().bottom() + 1 + spacing) {
        return ids[i] + " at " + std::to_string(row->y()) + ", the row above ends at " + std::to_string(above->geometry().bottom());
      }
      if (settled && row && row->height() != row->heightForWidth(row->width())) return ids[i] + " not as tall as it is";
      above = row;
    }
    return "";
  };
  int steps = 0;
  for (; bar()->value() > 0 && steps < 2000; ++steps) {
    bar()->setValue(bar()->value() - 120);
    QCoreApplication::processEvents();
    ASSERT_EQ(stacked(), "") << "step " << steps;
  }
  settle();
  ASSERT_EQ(stacked(true), "");
  ASSERT_EQ(view->rowFor(ids.back()), nullptr) << "not far enough";
  // Down again: the rows that come into reach first were let go last, and kept.
  std::set<const QTextDocument*> laidOut;
  QObject guard;
  for (LinkedTextView* text : view->scrollArea()->widget()->findChildren<LinkedTextView*>()) {
    QObject::connect(text->document()->documentLayout(), &QAbstractTextDocumentLayout::update, &guard,
                     [&laidOut, doc = text->document()] { laidOut.insert(doc); });
  }
  std::set<std::string> builtAtTheTop;
  for (const std::string& id : ids) {
    if (view->rowFor(id)) builtAtTheTop.insert(id);
  }
  std::vector<std::pair<std::string, bool>> back;  // (id, laid out again)
  for (int step = 0; step < 60 && back.size() < 12; ++step) {
    bar()->setValue(bar()->value() + 120);
    QCoreApplication::processEvents();
    ASSERT_EQ(stacked(), "") << "down, step " << step;
    for (const std::string& id : ids) {
      QWidget* row = view->rowFor(id);
      if (!row || builtAtTheTop.contains(id) || std::ranges::any_of(back, [&](const auto& b) { return b.first == id; })) continue;
      const auto texts = row->findChildren<LinkedTextView*>();
      back.emplace_back(id, std::ranges::any_of(texts, [&](LinkedTextView* t) {
                          return laidOut.contains(t->document()) || t->widthsLaidOut().empty();
                        }));
    }
  }
  ASSERT_GE(back.size(), 12u);
  for (const auto& [id, again] : back) EXPECT_FALSE(again) << id << " was built again";
  settle();
  EXPECT_EQ(stacked(true), "");
}

// Scrolled from the end of a long chat to its top, rows let go far away are taken again for
// the rows that come into reach without being shown anew (a show asks the display where the
// pointer is, a round trip at every step). Out of sight they stay out of reach: Tab never
// lands in one and screen readers neither list one nor hear it as shown; and what is on the
// screen is what the view draws afresh.
TEST_F(TranscriptViewTest, RowsLetGoAreTakenAgainWithoutAShowAndStayOutOfReachMeanwhile) {
  std::vector<TranscriptItem> items = longChat(150);
  chat.setItems(items);
  show(QSize(420, 600));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view->scrollArea()->graphicsEffect(); }, 5000));
  settle();
  QWidget* list = view->scrollArea()->widget();
  // Row widgets shown, counted from here on.
  struct Shows : QObject {
    int count = 0;
    Shows() { qApp->installEventFilter(this); }
    ~Shows() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Show && qobject_cast<TranscriptRow*>(watched)) ++count;
      return false;
    }
  } shows;
  // The row widgets the view holds now for no item.
  const auto letGo = [&] {
    std::set<QWidget*> built;
    for (const TranscriptItem& item : items) {
      if (QWidget* row = view->rowFor(item.id())) built.insert(row);
    }
    std::vector<QWidget*> others;
    for (auto* row : list->findChildren<TranscriptRow*>(Qt::FindDirectChildrenOnly)) {
      if (!built.contains(row)) others.push_back(row);
    }
    return others;
  };
  const auto builtIDs = [&] {
    std::set<std::string> ids;
    for (const TranscriptItem& item : items) {
      if (view->rowFor(item.id())) ids.insert(item.id());
    }
    return ids;
  };
  const auto sameAsFresh = [&] {
    const QImage onScreen = window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage fresh = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (onScreen == fresh) return true;
    onScreen.save(QDir::current().filePath(QStringLiteral("screenshots/rows-taken-again-on-screen.png")));
    saveScreenshot(*window, "rows-taken-again-fresh");
    return false;
  };
  // A notch at a time to the top; the last third is timed apart, once rows let go are there
  // to be taken again.
  const int third = bar()->maximum() / 3;
  int builtLate = 0;
  int shownLate = 0;
  std::set<std::string> before = builtIDs();
  for (int steps = 0; bar()->value() > 0 && steps < 2000; ++steps) {
    const bool late = bar()->value() <= third;
    const int shown = shows.count;
    bar()->setValue(bar()->value() - 120);
    QCoreApplication::processEvents();
    const std::set<std::string> now = builtIDs();
    if (late) {
      for (const std::string& id : now) builtLate += before.contains(id) ? 0 : 1;
      shownLate += shows.count - shown;
    }
    before = now;
    if (late && steps % 8 == 0) {
      settle();
      ASSERT_TRUE(sameAsFresh()) << "step " << steps;
    }
  }
  settle();
  ASSERT_GT(builtLate, 20);
  EXPECT_EQ(shownLate, 0) << "of " << builtLate << " rows built";
  ASSERT_TRUE(sameAsFresh());

  const std::vector<QWidget*> away = letGo();
  ASSERT_GT(away.size(), 20u);
  // Not in the list's children, and told to screen readers as not shown.
  QAccessibleInterface* access = QAccessible::queryAccessibleInterface(list);
  std::set<QObject*> listed;
  for (int i = 0; i < access->childCount(); ++i) listed.insert(access->child(i)->object());
  for (QWidget* row : away) {
    EXPECT_FALSE(listed.contains(row));
    QAccessibleInterface* rowAccess = QAccessible::queryAccessibleInterface(row);
    ASSERT_NE(rowAccess, nullptr);
    EXPECT_TRUE(rowAccess->state().invisible);
    // Nothing of it in the visible part of the list.
    EXPECT_FALSE(row->isVisible() && row->geometry().intersects(QRect(-list->pos(), view->scrollArea()->viewport()->size())));
  }
  // Tab from the first message goes through built rows only, the list following it down.
  QWidget* first = nullptr;
  for (QWidget* w : view->rowFor(items.front().id())->findChildren<QWidget*>()) {
    if (!first && (w->focusPolicy() & Qt::TabFocus) && w->isVisible()) first = w;
  }
  ASSERT_NE(first, nullptr);
  first->setFocus(Qt::TabFocusReason);
  settle();
  std::set<QWidget*> rowsReached;
  for (int press = 0; press < 80; ++press) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << "press " << press;
    QWidget* row = focus;
    while (row && !qobject_cast<TranscriptRow*>(row)) row = row->parentWidget();
    if (row) {
      const std::vector<QWidget*> nowAway = letGo();
      EXPECT_EQ(std::ranges::find(nowAway, row), nowAway.end()) << "press " << press;
      rowsReached.insert(row);
    }
    QTest::keyClick(focus, Qt::Key_Tab);
    QCoreApplication::processEvents();
  }
  EXPECT_GT(rowsReached.size(), 40u);
}

// A message holding the keyboard while another window is active keeps it where it can be
// reached: scrolled far away the row stays built, and a row let go (the chat changed) hands
// the window's keyboard on. Coming back, the window's keyboard is never in a row let go.
TEST_F(TranscriptViewTest, AMessageHoldingTheKeyboardOfAnInactiveWindowIsNeverLetGoWithIt) {
  enum class Away { scrolled, replaced };
  for (const Away away : {Away::scrolled, Away::replaced}) {
    SCOPED_TRACE(static_cast<int>(away));
    std::vector<TranscriptItem> items = longChat(80);
    chat.setItems(items);
    show(QSize(420, 600));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->scrollArea()->graphicsEffect(); }, 5000));
    QWidget* list = view->scrollArea()->widget();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const std::vector<QWidget*> stops = [&] {
      std::vector<QWidget*> found;
      for (QWidget* w : view->rowFor(items.back().id())->findChildren<QWidget*>()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible()) found.push_back(w);
      }
      return found;
    }();
    ASSERT_FALSE(stops.empty());
    stops.front()->setFocus(Qt::TabFocusReason);
    settle();
    ASSERT_EQ(window->focusWidget(), stops.front());

    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    if (away == Away::scrolled) {
      for (int tries = 0; tries < 20 && bar()->value() != 0; ++tries) {
        bar()->setValue(0);
        settle();
      }
      ASSERT_EQ(bar()->value(), 0);
    } else {
      std::vector<TranscriptItem> others = longChat(3);
      for (TranscriptItem& item : others) item = message("n" + item.id(), item.kind, item.text);
      setItems(others);
    }
    const auto inRowLetGo = [&](QWidget* focus) {
      if (!focus || !list->isAncestorOf(focus)) return false;
      QWidget* row = focus;
      while (row && !qobject_cast<TranscriptRow*>(row)) row = row->parentWidget();
      if (!row) return false;
      for (const TranscriptItem& item : chat.items()) {
        if (view->rowFor(item.id()) == row) return false;
      }
      return true;
    };
    EXPECT_FALSE(inRowLetGo(window->focusWidget()));
    other.hide();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    settle();
    EXPECT_FALSE(inRowLetGo(QApplication::focusWidget()));
    if (QWidget* focus = QApplication::focusWidget(); focus && list->isAncestorOf(focus)) {
      EXPECT_TRUE(focus->isEnabled());
      EXPECT_TRUE(focus->focusPolicy() & Qt::TabFocus);
    }
    window.reset();
  }
}

// A row kept while far away follows what it shows beside its text: a file's chip made again
// there (its private check landed) takes no keyboard until the row comes back, and then does.
TEST_F(TranscriptViewTest, AChipMadeInARowFarAwayTakesTheKeyboardOnlyOnceTheRowIsBack) {
  const Attachment file = sentPicture("beach.png", Qt::blue);
  std::vector<TranscriptItem> items = longChat(80);
  TranscriptItem::User checking;
  checking.checking = {file.path};
  const std::string id = items[items.size() - 2].id();
  items[items.size() - 2] = TranscriptItem(id, checking, "A picture", false, {file});
  chat.setItems(items);
  show(QSize(420, 600));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view->scrollArea()->graphicsEffect(); }, 5000));
  QWidget* list = view->scrollArea()->widget();
  QWidget* row = view->rowFor(id);
  ASSERT_NE(row, nullptr);
  ASSERT_EQ(row->findChildren<AttachmentChip*>().size(), 1);
  for (int tries = 0; tries < 20 && bar()->value() != 0; ++tries) {
    bar()->setValue(0);
    settle();
  }
  ASSERT_EQ(view->rowFor(id), nullptr);
  ASSERT_EQ(row->parentWidget(), list) << "kept for its item";

  items[items.size() - 2] = TranscriptItem(id, TranscriptItem::User{}, "A picture", false, {file});
  setItems(items);
  // Nothing in a row let go is reached by Tab.
  for (auto* away : list->findChildren<TranscriptRow*>(Qt::FindDirectChildrenOnly)) {
    bool built = false;
    for (const TranscriptItem& item : items) built |= view->rowFor(item.id()) == away;
    if (built) continue;
    for (QWidget* w : away->findChildren<QWidget*>()) {
      EXPECT_FALSE((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled()) << w->metaObject()->className();
    }
  }
  for (int tries = 0; tries < 20 && bar()->value() != bar()->maximum(); ++tries) {
    bar()->setValue(bar()->maximum());
    settle();
  }
  ASSERT_NE(view->rowFor(id), nullptr);
  const auto chips = view->rowFor(id)->findChildren<AttachmentChip*>();
  ASSERT_EQ(chips.size(), 1);
  EXPECT_TRUE(chips.front()->focusPolicy() & Qt::TabFocus);
  EXPECT_TRUE(chips.front()->isEnabled());
}

// Widgets a built row makes later (a code block arriving in a reply, a message's file chip) go
// in its place in the Tab order: Qt puts a new widget at the end of the window's, past the
// rows below.
TEST_F(TranscriptViewTest, ViewsARowMakesOnceBuiltTakeTheirPlaceInTheTabOrder) {
  const Attachment file = sentPicture("beach.png", Qt::blue);
  std::vector<TranscriptItem> items = longChat(4);
  chat.setItems(items);
  show(QSize(420, 900));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view->scrollArea()->graphicsEffect(); }, 5000));
  settle();
  for (const TranscriptItem& item : items) ASSERT_NE(view->rowFor(item.id()), nullptr) << item.id();

  items[1] = message("a0", TranscriptItem::Assistant{}, "Answer 0, with a command:\n\n```\nls -la\n```\n\nAnd a line after it.");
  items[2] = TranscriptItem("u1", TranscriptItem::User{}, "Question number 1", false, {file});
  setItems(items);
  ASSERT_EQ(view->rowFor("a0")->findChildren<LinkedTextView*>().size(), 3);
  ASSERT_EQ(view->rowFor("u1")->findChildren<AttachmentChip*>().size(), 1);

  std::vector<QWidget*> stops;
  for (const TranscriptItem& item : items) {
    for (QWidget* w : view->rowFor(item.id())->findChildren<QWidget*>()) {
      if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible()) stops.push_back(w);
    }
  }
  std::vector<QWidget*> reached;
  QWidget* w = stops.front();
  for (int guard = 0; reached.size() < stops.size() && guard < 10'000; ++guard) {
    if (std::ranges::find(stops, w) != stops.end()) reached.push_back(w);
    w = w->nextInFocusChain();
  }
  EXPECT_EQ(reached, stops);
}

// Tab and Shift+Tab from outside the chat (the message field) land in a message the user sees:
// the rows built around the view reach screens beyond it, and Qt's scroll area follows the
// keyboard only as it moves from one of its widgets to the next.
TEST_F(TranscriptViewTest, TabFromOutsideTheChatLandsInAMessageInView) {
  struct Case {
    const char* name;
    bool pagedUp;
    Qt::KeyboardModifiers modifiers;
  };
  for (const Case c : {Case{"at the end, Tab", false, Qt::NoModifier}, Case{"at the end, Shift+Tab", false, Qt::ShiftModifier},
                       Case{"paged up, Tab", true, Qt::NoModifier}, Case{"paged up, Shift+Tab", true, Qt::ShiftModifier}}) {
    SCOPED_TRACE(c.name);
    chat.setItems(longChat(80));
    auto* field = new QLineEdit;
    show(QSize(420, 600), field);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->scrollArea()->graphicsEffect(); }, 5000));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    field->setFocus(Qt::OtherFocusReason);
    // Paged from the field, which keeps the keyboard.
    for (int i = 0; c.pagedUp && i < 6; ++i) {
      view->page(true);
      settle();
    }
    ASSERT_EQ(QApplication::focusWidget(), field);
    QTest::keyClick(field, Qt::Key_Tab, c.modifiers);
    settle();
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus && view->scrollArea()->widget()->isAncestorOf(focus))
        << (focus ? focus->metaObject()->className() : "no focus");
    const QWidget* viewport = view->scrollArea()->viewport();
    const QRect shown(focus->mapTo(viewport, QPoint()), focus->size());
    EXPECT_TRUE(shown.intersects(viewport->rect()))
        << "at " << shown.y() << ".." << shown.bottom() << " of a view " << viewport->height() << " high";
    window.reset();
  }
}

// A message of the user's reached by Tab is read by its words, as a reply is: a name on its
// text would be all a screen reader says of it. That it is the user's is its description, as
// for the rows not built.
TEST_F(TranscriptViewTest, TheUsersMessageReachedByTabIsReadByItsWords) {
  chat.setItems(longChat(2));
  show();
  LinkedTextView* text = textOf("u1");
  ASSERT_NE(text, nullptr);
  ASSERT_TRUE(text->focusPolicy() & Qt::TabFocus);
  QAccessibleInterface* access = QAccessible::queryAccessibleInterface(text);
  ASSERT_NE(access, nullptr);
  const QString name = access->text(QAccessible::Name);
  EXPECT_TRUE(name.isEmpty() || name.contains("Question number 1")) << name.toStdString();
  EXPECT_EQ(access->text(QAccessible::Description).toStdString(), "Your message");
}

TEST_F(TranscriptViewTest, AReplyGrowingAtTheEndDrawsOnlyItsNewLineAndStaysWhatAFreshDrawingShows) {
  chat.setItems(longChat(12));
  show();
  QWidget* list = view->scrollArea()->widget();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view->scrollArea()->graphicsEffect(); }, 5000));
  auto items = longChat(12);
  chat.setRunning(true);
  std::string reply = "Streaming";
  items.push_back(message("r", TranscriptItem::Assistant{}, reply));
  setItems(items);

  // The list's own paints in one chunk: the height of the band they cover.
  struct Painted : QObject {
    QWidget* list;
    int top = INT_MAX, bottom = INT_MIN;
    explicit Painted(QWidget* l) : list(l) { list->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (watched == list && event->type() == QEvent::Paint) {
        const QRect r = static_cast<QPaintEvent*>(event)->region().boundingRect();
        top = std::min(top, r.top());
        bottom = std::max(bottom, r.bottom());
      }
      return false;
    }
    int height() const { return bottom < top ? 0 : bottom - top + 1; }
  } painted(list);

  const int visible = view->scrollArea()->viewport()->height();
  int grown = 0;
  // Words and line breaks, as a model sends them: a paragraph that wraps, then new ones.
  for (int i = 0; i < 120; ++i) {
    reply += i % 40 == 39 ? std::string("\n\nA new paragraph") : " word" + std::to_string(i);
    items.back().text = reply;
    const int maximum = bar()->maximum();
    painted.top = INT_MAX;
    painted.bottom = INT_MIN;
    chat.setItems(items);
    ASSERT_TRUE(QTest::qWaitFor([&] { return painted.height() > 0 || bar()->maximum() == maximum; }, 2000));
    settle();
    ASSERT_EQ(bar()->value(), bar()->maximum()) << "chunk " << i;
    if (bar()->maximum() == maximum) continue;
    ++grown;
    // The whole visible list moved: a line added to a paragraph draws again under half of
    // it, and a new paragraph never all of it.
    EXPECT_LT(painted.height(), i % 40 == 39 ? visible : visible / 2) << "chunk " << i << " of a list " << visible << " high";
  }
  EXPECT_GT(grown, 10);

  // The end is in view: the working row's bottom sits in the visible part.
  const QRect working(view->workingRow()->mapTo(view->scrollArea()->viewport(), QPoint(0, 0)), view->workingRow()->size());
  EXPECT_LE(working.bottom(), visible);
  EXPECT_GE(working.top(), 0);
  // What is on the screen (copied pixels and all) is what the widgets draw afresh; the
  // working row's face and dots move on their own, so not there.
  QImage onScreen = window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
  QImage fresh = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(onScreen.size(), fresh.size());
  const QRect moving(view->workingRow()->mapTo(window.get(), QPoint(0, 0)), view->workingRow()->size());
  for (QImage* picture : {&onScreen, &fresh}) {
    QPainter painter(picture);
    painter.fillRect(moving, Qt::black);
  }
  EXPECT_TRUE(onScreen == fresh);
  if (onScreen != fresh) {
    saveScreenshot(*window, "followed-reply-fresh");
    onScreen.save(QDir::current().filePath(QStringLiteral("screenshots/followed-reply-on-screen.png")));
  }
}

// A reply of many paragraphs, lists, quotes, code and one long paragraph, with links, paths
// and characters of two and three bytes; seeded.
std::string randomReply(std::mt19937& random, size_t length) {
  const std::vector<std::string> words = {"the", "quick", "brown", "fox", "café", "naïve", "jumps", "over", "a", "—",
                                          "**bold**", "*slanted*", "`code`", "~/notes.txt", "ABC-12", "[the shop](https://example.com/shop)"};
  // The first ten words carry no marks.
  const auto sentence = [&](size_t count, bool plain = false) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += (i ? " " : "") + words[random() % (plain ? 10 : words.size())];
    return out;
  };
  std::string text = "Here is the answer " + sentence(6) + ".";
  bool longOne = false;
  while (text.size() < length) {
    switch (random() % 8) {
      case 0: text += "\n\n- " + sentence(5) + "\n- " + sentence(4); break;
      case 1: text += "\n\n1. " + sentence(3) + "\n2. " + sentence(5); break;
      case 2: text += "\n\n> " + sentence(6); break;
      case 3: text += "\n\n## " + sentence(3); break;
      case 4: text += "\n\n```\nint x = 1; // " + sentence(2) + "\n```"; break;
      case 5:
        // A paragraph of plain words far longer than any piece, as a long answer holds.
        if (!longOne) {
          longOne = true;
          text += "\n\n" + sentence(500, true) + ".";
          break;
        }
        [[fallthrough]];
      default: text += (random() % 2 ? "\n\n" : "\n") + sentence(4 + random() % 12) + "."; break;
    }
  }
  return text;
}

// A reply streamed in small pieces into the transcript: after each piece the growing row
// reads, converts and compares only about as much as the piece (not the reply so far), and at
// random steps it shows what a row built afresh from the same text shows, with screen readers
// on (their merged changes are held, not worked out at every piece).
TEST_F(TranscriptViewTest, AStreamedReplyTakesEachPieceForItsOwnLengthAndShowsWhatAFreshBuildShows) {
  show();
  QAccessible::setActive(true);
  std::mt19937 random(72);
  const std::string whole = randomReply(random, 9000);
  chat.setRunning(true);
  std::vector<TranscriptItem> items{message("u", TranscriptItem::User{}, "Tell me"), message("r", TranscriptItem::Assistant{}, "")};
  setItems(items);
  const auto work = [&](ReplyView* reply) {
    std::pair<size_t, size_t> sum;
    for (const LinkedTextView* text : reply->textViews()) {
      sum.first += text->charsRead();
      sum.second += text->piecesGiven();
    }
    return sum;
  };
  const auto sameAsFresh = [&](ReplyView* streamed, const std::string& text, size_t at) {
    // Both laid out at the row's width.
    settle();
    ReplyView fresh(*view);
    fresh.setFixedWidth(streamed->width());
    fresh.show(message("r", TranscriptItem::Assistant{}, text), false, true);
    fresh.QWidget::show();
    const auto made = fresh.textViews();
    const auto shown = streamed->textViews();
    ASSERT_EQ(made.size(), shown.size()) << "at byte " << at;
    const auto laidOut = [&] {
      for (size_t i = 0; i < made.size(); ++i) {
        if (shown[i]->width() != made[i]->width()) return false;
      }
      return true;
    };
    ASSERT_TRUE(QTest::qWaitFor(laidOut, 5000)) << "at byte " << at;
    for (size_t i = 0; i < made.size(); ++i) {
      EXPECT_EQ(shown[i]->plainText().toStdString(), made[i]->plainText().toStdString()) << "at byte " << at << ", block " << i;
      EXPECT_EQ(shown[i]->document()->toHtml().toStdString(), made[i]->document()->toHtml().toStdString())
          << "at byte " << at << ", block " << i;
      EXPECT_EQ(shown[i]->linkAddresses(), made[i]->linkAddresses()) << "at byte " << at << ", block " << i;
      EXPECT_EQ(shown[i]->heightForWidth(shown[i]->width()), made[i]->heightForWidth(made[i]->width()))
          << "at byte " << at << ", block " << i;
      QAccessibleInterface* access = QAccessible::queryAccessibleInterface(shown[i]);
      ASSERT_TRUE(access && access->textInterface());
      EXPECT_EQ(access->textInterface()->text(0, -1), shown[i]->plainText()) << "at byte " << at;
    }
  };
  size_t pieces = 0, compared = 0;
  size_t mostChars = 0, mostPieces = 0;
  for (size_t at = 0; at < whole.size();) {
    size_t size = 1 + random() % 24;
    const std::string_view piece = std::string_view(whole).substr(at, size);
    ReplyView* reply = view->rowFor("r")->findChild<ReplyView*>();
    ASSERT_NE(reply, nullptr);
    const auto before = work(reply);
    chat.appendText("r", piece);
    QCoreApplication::processEvents();
    at += piece.size();
    ++pieces;
    const auto after = work(reply);
    const size_t chars = after.first - std::min(after.first, before.first);
    const size_t given = after.second - std::min(after.second, before.second);
    mostChars = std::max(mostChars, chars);
    mostPieces = std::max(mostPieces, given);
    // What a piece may change beyond itself: the last word or marked stretch read again.
    ASSERT_LE(chars, piece.size() + 400) << "piece " << pieces << " at byte " << at << " (" << whole.size() << " in all)";
    ASSERT_LE(given, 6u) << "piece " << pieces << " at byte " << at;
    if (random() % 40 == 0 || at == whole.size()) {
      ++compared;
      sameAsFresh(reply, whole.substr(0, at), at);
      if (::testing::Test::HasFailure()) break;
    }
  }
  EXPECT_GT(compared, 10u);
  std::cout << pieces << " pieces; the most one read: " << mostChars << " characters, " << mostPieces << " pieces\n";
  QAccessible::setActive(false);
  saveScreenshot(*window, "streamed-reply");
}

TEST_F(TranscriptViewTest, LinksTicketKeysAndFilePathsOpenThroughTheDesktopDoors) {
  const std::string notes = writeText(project / "notes.txt", "line one\nline two\nline three\n");
  const std::string picture = writePicture(project / "photo.png", Qt::darkGreen);
  const std::string script = writeText(project / "run.sh", "#!/bin/sh\necho hi\n", 0755);
  const std::string stray = writeText(outside / "secret.txt", "not yours");
  chat.setItems({message("a", TranscriptItem::Assistant{},
                         "Fixed ABC-12. See " + notes + ":2, the " + picture + " and " + script + ".")});
  show();
  LinkedTextView* text = textOf("a");
  ASSERT_NE(text, nullptr);
  const std::string ticket = ChatLinks::url(ChatLinkTarget::ticket("ABC-12"));
  const std::string notesLink = ChatLinks::url(ChatLinkTarget::file(notes, 2));
  const std::string pictureLink = ChatLinks::url(ChatLinkTarget::file(picture));
  const std::string scriptLink = ChatLinks::url(ChatLinkTarget::file(script));
  EXPECT_EQ(text->linkAddresses(), (std::vector<std::string>{ticket, notesLink, pictureLink, scriptLink}));

  // Tips.
  EXPECT_EQ(view->tip(ticket), "Open https://example.atlassian.net/browse/ABC-12");
  EXPECT_EQ(view->tip(notesLink), "Open " + notes);
  ticketsInApp = true;
  EXPECT_EQ(view->tip(ticket), "Show ABC-12 here");
  ticketsInApp = false;

  // A ticket without an issue tool opens in the browser.
  clickLink(text, ticket);
  EXPECT_EQ(opener.calls, (std::vector<std::string>{"web https://example.atlassian.net/browse/ABC-12"}));
  // A picture is no text: it opens in its app.
  clickLink(text, pictureLink);
  EXPECT_EQ(opener.calls.back(), "open " + picture);

  // A text file opens in the sheet at its line; its button opens it outside and closes.
  clickLink(text, notesLink);
  ASSERT_NE(view->sheet(), nullptr);
  EXPECT_EQ(view->sheet()->kind(), TranscriptSheet::Kind::file);
  EXPECT_EQ(view->sheet()->shownText(), "line one\nline two\nline three\n");
  EXPECT_EQ(view->sheet()->outsideButton()->text(), "Open in Its App");
  saveScreenshot(*view->sheet(), "transcript-file-sheet");
  QTest::mouseClick(view->sheet()->outsideButton(), Qt::LeftButton);
  settle();
  EXPECT_EQ(opener.calls.back(), "open " + notes);
  EXPECT_EQ(view->sheet(), nullptr);

  // A script is shown as text, and only ever shown in the file manager.
  const size_t before = opener.calls.size();
  clickLink(text, scriptLink);
  ASSERT_NE(view->sheet(), nullptr);
  EXPECT_EQ(view->sheet()->outsideButton()->text(), "Show in Folder");
  QTest::mouseClick(view->sheet()->outsideButton(), Qt::LeftButton);
  settle();
  ASSERT_EQ(opener.calls.size(), before + 1);
  EXPECT_EQ(opener.calls.back(), "reveal " + script);

  // With an issue tool the ticket opens in its sheet, and "Open in Jira" leaves for the browser.
  ticketsInApp = true;
  clickLink(text, ticket);
  ASSERT_NE(view->sheet(), nullptr);
  EXPECT_EQ(view->sheet()->kind(), TranscriptSheet::Kind::ticket);
  EXPECT_EQ(view->sheet()->shownText(), "ABC-12: The login page is slow");
  QTest::mouseClick(view->sheet()->outsideButton(), Qt::LeftButton);
  settle();
  EXPECT_EQ(opener.calls.back(), "web https://example.atlassian.net/browse/ABC-12");

  // A made-up link to a file outside the home folder and projects is neither read nor opened,
  // and the line under the chat says why.
  const size_t count = opener.calls.size();
  view->follow(ChatLinks::url(ChatLinkTarget::file(stray)));
  EXPECT_TRUE(QTest::qWaitFor([&] { return view->fileReads() == 0; }, 10000));
  settle();
  EXPECT_EQ(opener.calls.size(), count);
  EXPECT_EQ(view->sheet(), nullptr);
  EXPECT_FALSE(view->tip(ChatLinks::url(ChatLinkTarget::file(stray))).has_value());
  EXPECT_EQ(view->linkProblem().toStdString(), ChatLinks::outsideText(stray));

  // A file gone since its link was made is told so, under the chat; the next link followed
  // takes the line away.
  fs::remove(notes);
  clickLink(text, notesLink);
  settle();
  EXPECT_EQ(view->sheet(), nullptr);
  EXPECT_EQ(opener.calls.size(), count);
  EXPECT_EQ(view->linkProblem().toStdString(), "\u201C" + notes + "\u201D is no longer there.");
  saveScreenshot(*view->window(), "transcript-file-gone");
  clickLink(text, pictureLink);
  EXPECT_EQ(opener.calls.back(), "open " + picture);
  EXPECT_EQ(view->linkProblem(), QString());
}

// A followed file is read off the main thread by the one reader that never follows a
// symbolic link, and its sheet opens at the linked line.
TEST_F(TranscriptViewTest, FollowedFilesOpenAtTheirLineAndNeverThroughASymbolicLink) {
  std::string lines;
  for (int i = 1; i <= 400; ++i) lines += "line " + std::to_string(i) + "\n";
  const std::string longFile = writeText(project / "long.txt", lines);
  const std::string real = writeText(project / "real.txt", "words behind a link");
  const fs::path alias = project / "alias.txt";
  fs::create_symlink(real, alias);
  chat.setItems({message("a", TranscriptItem::Assistant{}, "See " + longFile + ":300 and " + alias.string() + ".")});
  show();
  LinkedTextView* text = textOf("a");
  ASSERT_NE(text, nullptr);

  clickLink(text, ChatLinks::url(ChatLinkTarget::file(longFile, 300)));
  ASSERT_NE(view->sheet(), nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view->sheet()));
  auto* shown = view->sheet()->findChild<QPlainTextEdit*>();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->textCursor().blockNumber(), 299);
  EXPECT_TRUE(QTest::qWaitFor([&] { return shown->viewport()->rect().contains(shown->cursorRect().center()); }, 5000))
      << "line 300 is out of view";
  saveScreenshot(*view->sheet(), "transcript-file-sheet-at-line");
  view->sheet()->close();
  settle();

  const size_t before = opener.calls.size();
  clickLink(text, ChatLinks::url(ChatLinkTarget::file(alias.string())));
  EXPECT_EQ(view->sheet(), nullptr) << "read through a symbolic link";
  ASSERT_EQ(opener.calls.size(), before + 1);
  EXPECT_EQ(opener.calls.back(), "open " + alias.string());
}

// Where a followed path really leads is asked off the main thread: a path on a mount that no
// longer answers holds the worker, not the window. What is not opened is told under the chat.
TEST_F(TranscriptViewTest, AFollowedFileIsWeighedOffTheMainThreadAndWhatIsNotOpenedIsTold) {
  const std::string stray = writeText(outside / "secret.txt", "not yours");
  const fs::path alias = project / "secret.txt";
  fs::create_symlink(stray, alias);
  chat.setItems({message("a", TranscriptItem::Assistant{}, "See " + alias.string() + ".")});
  show();
  LinkedTextView* text = textOf("a");
  ASSERT_NE(text, nullptr);
  // A link in the project that leads outside it.
  clickLink(text, ChatLinks::url(ChatLinkTarget::file(alias.string())));
  EXPECT_EQ(view->sheet(), nullptr);
  EXPECT_TRUE(opener.calls.empty());
  EXPECT_EQ(view->linkProblem().toStdString(), ChatLinks::outsideText(alias.string()));
  saveScreenshot(*view->window(), "transcript-file-outside");

  if (!test::HungFolder::available()) GTEST_SKIP() << "no FUSE here for a mount that does not answer";
  std::optional<test::HungFolder> hung;
  hung.emplace(project / "share", std::chrono::seconds(30));
  ASSERT_TRUE(hung->ok()) << "the FUSE file system did not come up";
  const std::string held = (hung->path() / "notes.txt").string();
  view->follow(ChatLinks::url(ChatLinkTarget::file(held)));
  // Back at once, the worker still waiting on the mount, the earlier line gone.
  EXPECT_EQ(view->fileReads(), 1) << "the path was weighed on the main thread";
  EXPECT_EQ(view->linkProblem(), QString());
  settle();
  EXPECT_EQ(view->fileReads(), 1);
  // The mount's server goes: the wait ends in an error, told as such.
  hung->end();
  EXPECT_TRUE(QTest::qWaitFor([&] { return view->fileReads() == 0; }, 10000));
  EXPECT_EQ(view->linkProblem().toStdString(), "\u201C" + held + "\u201D couldn't be read.");
  EXPECT_TRUE(opener.calls.empty());
  EXPECT_EQ(view->sheet(), nullptr);
}

TEST_F(TranscriptViewTest, TheAppsOwnSheetsTakeFollowedTicketsAndFiles) {
  const std::string notes = writeText(project / "notes.txt", "line one\nline two\n");
  chat.setItems({message("a", TranscriptItem::Assistant{}, "Fixed ABC-12. See " + notes + ":2.")});
  ownSheets = true;
  ticketsInApp = true;
  show();
  LinkedTextView* text = textOf("a");
  ASSERT_NE(text, nullptr);
  clickLink(text, ChatLinks::url(ChatLinkTarget::ticket("ABC-12")));
  clickLink(text, ChatLinks::url(ChatLinkTarget::file(notes, 2)));
  settle();
  EXPECT_EQ(shownSheets, (std::vector<std::string>{"ticket ABC-12", "file " + notes + ":2 18 Open in Its App"}));
  EXPECT_EQ(view->sheet(), nullptr) << "no plain sheet besides";
  // Each sheet's way out goes through the desktop's doors.
  ASSERT_EQ(opener.calls.size(), 2u);
  EXPECT_EQ(opener.calls[0], "web https://example.atlassian.net/browse/ABC-12");
  EXPECT_EQ(opener.calls[1], "open " + notes);
}

TEST_F(TranscriptViewTest, PicturesAndPDFPagesShowLargeAndPathsOutsideAreNeverShown) {
  const std::string picture = writePicture(home / "Pictures/cat.png", QColor(200, 40, 40), QSize(400, 300));
  const std::string pdf = writePDF(project / "Plan.PDF", 2);
  const std::string stray = writePicture(outside / "secret.png", Qt::black);
  const fs::path link = home / "Pictures/link.png";
  fs::create_symlink(stray, link);
  chat.setItems({message("a", TranscriptItem::Assistant{},
                         "Here are " + picture + " and " + pdf + ", not " + stray + " nor " + link.string() + ".")});
  show();
  auto chips = view->rowFor("a")->findChildren<AttachmentChip*>();
  ASSERT_EQ(chips.size(), 2);
  EXPECT_EQ(chips[0]->file().name, "cat.png");
  EXPECT_EQ(chips[0]->file().kind, Attachment::Kind::image);
  EXPECT_LT(chips[0]->sizeHint().height(), 60);  // a picture on disk is a named capsule
  EXPECT_EQ(chips[0]->toolTip(), "cat.png. Click to see it large.");
  EXPECT_EQ(chips[1]->file().kind, Attachment::Kind::pdf);
  EXPECT_EQ(chips[1]->toolTip(), "Plan.PDF. Click to open it.");

  // The file is read off the main thread: the panel shows before its content arrives.
  QTest::mouseClick(chips[0], Qt::LeftButton);
  PreviewWindow* large = PreviewWindow::shared();
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(large->contentKind(), "") << "read on the main thread";
  ASSERT_TRUE(QTest::qWaitFor([&] { return !large->loading(); }, 10000));
  settle();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(large));
  EXPECT_EQ(large->windowTitle(), "cat.png");
  EXPECT_EQ(large->contentKind(), "picture");
  EXPECT_EQ(large->shownImage().size(), QSize(400, 300));
  EXPECT_EQ(large->size(), QSize(860, 640));
  saveScreenshot(*large, "preview-picture");
  QTest::keyClick(large, Qt::Key_A);
  EXPECT_TRUE(large->isVisible());
  QTest::keyClick(large, Qt::Key_Space);
  EXPECT_FALSE(large->isVisible());
  EXPECT_EQ(large->shownPath(), "");

  QTest::mouseClick(chips[1], Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !large->loading(); }, 10000));
  settle();
  ASSERT_TRUE(large->isVisible());
  EXPECT_EQ(PreviewWindow::shared(), large);  // one panel
  EXPECT_EQ(large->windowTitle(), "Plan.PDF");
  EXPECT_EQ(large->contentKind(), "pdf");
  EXPECT_EQ(large->pages(), 2);
  QImage page = large->shownImage();
  ASSERT_FALSE(page.isNull());
  EXPECT_EQ(page.pixelColor(page.width() / 2, page.height() / 2), QColor(Qt::red));
  EXPECT_LT(std::abs(page.width() * 297.0 / 210.0 - page.height()), 3);  // an A4 page
  saveScreenshot(*large, "preview-pdf");
  QTest::keyClick(large, Qt::Key_PageDown);
  EXPECT_EQ(large->page(), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !large->loading(); }, 10000));
  EXPECT_FALSE(large->shownImage().isNull());
  QTest::keyClick(large, Qt::Key_Escape);
  EXPECT_FALSE(large->isVisible());

  // A file that is gone shows the sentence instead.
  PreviewWindow::show((home / "gone.png").string(), "gone.png");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !large->loading(); }, 10000));
  settle();
  EXPECT_EQ(large->contentKind(), "message");
  EXPECT_EQ(large->windowTitle(), "gone.png");
  large->close();
}

TEST_F(TranscriptViewTest, PictureChipsAreDecodedOffTheMainThreadScaledAndBounded) {
  Attachment big;
  big.kind = Attachment::Kind::image;
  big.name = "big.png";
  big.path = writePicture(home / "big.png", Qt::darkBlue, QSize(3000, 2000));
  AttachmentChip chip(big, 220, true, {}, {});
  // Asked for, not decoded here: the named capsule stands in until the picture is there.
  EXPECT_LT(chip.sizeHint().height(), 60);
  ASSERT_TRUE(QTest::qWaitFor([&] { return chip.sizeHint().height() > 100; }, 10000));
  const auto thumbnail = AttachmentThumbnails::image(big);
  ASSERT_TRUE(thumbnail);
  EXPECT_EQ(thumbnail->width(), 520);
  EXPECT_NEAR(thumbnail->height(), 347, 1);

  // A header claiming 3.6 billion pixels is not decoded at all.
  Attachment huge = big;
  huge.name = "huge.png";
  huge.path = writeClaimedPNG(home / "huge.png", 60'000, 60'000);
  AttachmentChip claimed(huge, 220, true, {}, {});
  EXPECT_LT(claimed.sizeHint().height(), 60);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !AttachmentThumbnails::pending(huge); }, 10000));
  EXPECT_FALSE(AttachmentThumbnails::image(huge));
  EXPECT_LT(claimed.sizeHint().height(), 60);
}

// A kept file's copy is made off the main thread: the row shows the file's name until it
// lands, then the chip; a copy landing after its row went is dropped, and one of a private
// file landing after private items closed is removed from the folder.
TEST_F(TranscriptViewTest, AKeptFileWaitsForItsCopyAndALateCopyIsDropped) {
  MemoryItem plain = holidayPicture();
  MemoryItem secret = plain;
  secret.id = "P1";
  secret.isPrivate = true;
  secret.files = {MemoryItem::File{"F1", "passport.png", "image/png", MemoryItem::File::Kind::image}};
  memory = {{"N1", plain}, {"P1", secret}};
  holdCopies = true;
  privateOpen = true;
  chat.setItems({message("a", TranscriptItem::Assistant{}, "Found:\n\nmemory-file:N1/F2")});
  show();
  auto waiting = [&](const char* name) {
    for (QLabel* label : view->rowFor("a")->findChildren<QLabel*>()) {
      if (label->isVisible() && label->accessibleName() == name && label->accessibleDescription() == "Loading") return true;
    }
    return false;
  };
  EXPECT_TRUE(waiting("beach.png"));
  EXPECT_TRUE(view->rowFor("a")->findChildren<AttachmentChip*>().empty());
  ASSERT_EQ(heldCopies.size(), 1u);
  landCopies();
  EXPECT_FALSE(waiting("beach.png"));
  EXPECT_EQ(view->rowFor("a")->findChildren<AttachmentChip*>().size(), 1u);

  // The row goes before its copy lands: nothing is shown anywhere, nothing breaks.
  chat.setItems({message("b", TranscriptItem::Assistant{}, "Again:\n\nmemory-file:N1/F2")});
  settle();
  ASSERT_EQ(heldCopies.size(), 1u);
  chat.setItems({message("c", TranscriptItem::Assistant{}, "No files.")});
  settle();
  landCopies();
  EXPECT_TRUE(view->findChildren<AttachmentChip*>().empty());

  // A private file's copy that lands once private items closed is neither shown nor kept.
  chat.setItems({message("d", TranscriptItem::Assistant{}, "Yours:\n\nmemory-file:P1/F1")});
  settle();
  ASSERT_EQ(heldCopies.size(), 1u);
  privateOpen = false;
  view->privateItemsClosed();
  settle();
  landCopies();
  EXPECT_TRUE(view->findChildren<AttachmentChip*>().empty());
  EXPECT_FALSE(fs::exists(*previews->path() / "F1.png"));
}

// The memory items a reply shows (a kept file, a whole item, the items it used) are looked up
// off the main thread: until the answer lands the row shows a plain placeholder and nothing
// of the item, then what the item shows; an answer for a row that went is dropped.
TEST_F(TranscriptViewTest, MemoryItemsAreLookedUpOffTheMainThreadAndALateAnswerIsDropped) {
  MemoryItem plain = holidayPicture();
  MemoryItem note;
  note.id = "N2";
  note.assistant = "tovik";
  note.label = "Recipe";
  note.text = "Bake the bread for forty minutes";
  memory = {{"N1", plain}, {"N2", note}};
  holdLookUps = true;
  chat.setItems({message("a", TranscriptItem::Assistant{},
                         "Here:\n\nmemory-file:N1/F2\n\nmemory-item:N2\nUSED: [N2]")});
  show();
  auto loading = [&] {
    int shown = 0;
    for (QLabel* label : view->rowFor("a")->findChildren<QLabel*>()) {
      shown += label->isVisible() && label->accessibleName() == "Loading" && label->text().isEmpty();
    }
    return shown;
  };
  auto named = [&](const QString& name) {
    const auto buttons = view->rowFor("a")->findChildren<QToolButton*>();
    return std::any_of(buttons.begin(), buttons.end(), [&](QToolButton* b) { return b->isVisible() && b->text() == name; });
  };
  auto says = [&](const QString& text) {
    const auto labels = view->rowFor("a")->findChildren<QLabel*>();
    return std::any_of(labels.begin(), labels.end(), [&](QLabel* l) { return l->isVisible() && l->text() == text; });
  };
  // Asked, not answered: placeholders for the file and the item, nothing of the item yet.
  EXPECT_EQ(loading(), 2);
  EXPECT_FALSE(heldLookUps.empty());
  EXPECT_TRUE(copies.empty());
  EXPECT_FALSE(says("Bake the bread for forty minutes"));
  EXPECT_FALSE(named("Recipe"));
  landLookUps();
  EXPECT_EQ(loading(), 0);
  EXPECT_EQ(copies, (std::vector<std::string>{"N1/F2"}));
  EXPECT_EQ(view->rowFor("a")->findChildren<AttachmentChip*>().size(), 1u);
  EXPECT_TRUE(says("Bake the bread for forty minutes"));
  EXPECT_TRUE(named("Recipe"));

  // The row goes before its answers land: nothing is shown anywhere and nothing is copied.
  copies.clear();
  chat.setItems({message("b", TranscriptItem::Assistant{}, "Again:\n\nmemory-file:N1/F2\nUSED: [N2]")});
  settle();
  ASSERT_FALSE(heldLookUps.empty());
  chat.setItems({message("c", TranscriptItem::Assistant{}, "Nothing kept.")});
  settle();
  landLookUps();
  EXPECT_TRUE(copies.empty());
  EXPECT_TRUE(view->findChildren<AttachmentChip*>().empty());
  const auto buttons = view->findChildren<QToolButton*>();
  EXPECT_FALSE(std::any_of(buttons.begin(), buttons.end(), [](QToolButton* b) { return b->text() == "Recipe"; }));

  // An item that is gone by the time the answer lands leaves no placeholder behind.
  chat.setItems({message("a", TranscriptItem::Assistant{}, "Gone:\n\nmemory-item:N2")});
  settle();
  memory.clear();
  landLookUps();
  EXPECT_EQ(loading(), 0);
  EXPECT_FALSE(says("Bake the bread for forty minutes"));
}

// A row that grows by itself (the items a reply used, looked up off the main thread, land
// after it is built) is measured again, and the rows below it move down; the rows that did
// not change stay as they are.
TEST_F(TranscriptViewTest, ARowThatGrowsByItselfPushesTheRowsBelowItDown) {
  MemoryItem note;
  note.id = "N2";
  note.assistant = "tovik";
  note.label = "Recipe";
  note.text = "Bake the bread for forty minutes";
  memory = {{"N2", note}};
  holdLookUps = true;
  std::vector<std::string> ids;
  std::vector<TranscriptItem> items;
  for (int i = 0; i < 12; ++i) {
    ids.push_back((i % 2 ? "a" : "u") + std::to_string(i));
    const std::string text = i == 5 ? "Here is what I used.\nUSED: [N2]" : "Message " + std::to_string(i) + ", short.";
    items.push_back(message(ids.back(), i % 2 ? TranscriptItem::Kind(TranscriptItem::Assistant{}) : TranscriptItem::User{}, text));
  }
  chat.setItems(items);
  show(QSize(420, 900));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view->scrollArea()->graphicsEffect(); }, 5000));
  settle();
  const int spacing = BubbleLook::rowSpacing(Skinned::of(view).density);
  // Every row built, each right below the one before and as tall as it is at its width.
  const auto stacked = [&]() -> std::string {
    const QWidget* above = nullptr;
    for (const std::string& id : ids) {
      const QWidget* row = view->rowFor(id);
      if (!row) return id + " not built";
      if (above && row->y() != above->geometry().bottom() + 1 + spacing) {
        return id + " at " + std::to_string(row->y()) + ", the row above ends at " + std::to_string(above->geometry().bottom());
      }
      if (row->height() != row->heightForWidth(row->width())) return id + " not as tall as it is";
      above = row;
    }
    return "";
  };
  ASSERT_EQ(stacked(), "");
  ASSERT_FALSE(heldLookUps.empty());
  const int before = view->rowFor("a5")->height();
  std::map<std::string, QRect> others;
  for (const std::string& id : ids) others[id] = view->rowFor(id)->geometry();

  landLookUps();
  const auto buttons = view->rowFor("a5")->findChildren<QToolButton*>();
  ASSERT_TRUE(std::ranges::any_of(buttons, [](QToolButton* b) { return b->isVisible() && b->text() == "Recipe"; }));
  EXPECT_GT(view->rowFor("a5")->height(), before);
  EXPECT_EQ(stacked(), "");
  // The rows below it moved by as much as it grew; no other row changed its size.
  const int grew = view->rowFor("a5")->height() - before;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] == "a5") continue;
    EXPECT_EQ(view->rowFor(ids[i])->size(), others[ids[i]].size()) << ids[i];
    if (i > 5) EXPECT_EQ(view->rowFor(ids[i])->y() - view->rowFor("u0")->y(), others[ids[i]].y() - others["u0"].y() + grew) << ids[i];
  }
}

// An opened private item's card says where its words come from, and they can be selected and
// read, yet a selection never stays on PRIMARY, where any program could read it.
TEST_F(TranscriptViewTest, APrivateCardsWordsStayOffPrimary) {
  MemoryItem secret;
  secret.id = "P2";
  secret.assistant = "tovik";
  secret.isPrivate = true;
  secret.label = "Safe";
  secret.text = "combination 31-07-58";
  memory = {{"P2", secret}};
  privateOpen = true;
  chat.setItems({message("a", TranscriptItem::Assistant{}, "Here:\n\nmemory-item:P2")});
  show();
  settle();
  QLabel* words = nullptr;
  bool named = false;
  for (QLabel* label : view->rowFor("a")->findChildren<QLabel*>()) {
    if (label->text() == "combination 31-07-58") words = label;
    named |= label->text() == QStringLiteral("Safe \u00B7 shown from your memory; Tovik won't read it");
  }
  ASSERT_NE(words, nullptr);
  EXPECT_TRUE(named) << "the card does not say its words are private";
  QClipboard* board = QGuiApplication::clipboard();
  ASSERT_TRUE(board->supportsSelection());
  board->setText("before", QClipboard::Selection);
  QTest::mouseDClick(words, Qt::LeftButton, {}, QPoint(words->width() - 4, words->height() / 2));
  settle();
  ASSERT_TRUE(words->hasSelectedText());
  EXPECT_FALSE(board->text(QClipboard::Selection).contains(words->selectedText()))
      << board->text(QClipboard::Selection).toStdString();
}

TEST_F(TranscriptViewTest, KeptFilesOfPrivateItemsAreCopiedOnlyWhileOpenAndGoWhenTheyClose) {
  MemoryItem secret;
  secret.id = "P1";
  secret.assistant = "tovik";
  secret.isPrivate = true;
  secret.label = "Passport";
  secret.files.push_back(MemoryItem::File{"F1", "passport.png", "image/png", MemoryItem::File::Kind::image});
  MemoryItem plain = holidayPicture();
  memory = {{"P1", secret}, {"N1", plain}};
  chat.setItems({message("a", TranscriptItem::Assistant{}, "Found:\n\nmemory-file:P1/F1\n\nmemory-file:N1/F2")});
  show();
  // Closed: the private file is a placeholder and no plain copy of it is made.
  EXPECT_EQ(copies, (std::vector<std::string>{"N1/F2"}));
  auto chips = view->rowFor("a")->findChildren<AttachmentChip*>();
  ASSERT_EQ(chips.size(), 1);
  // A kept picture shows itself once it is decoded, off the main thread.
  EXPECT_TRUE(QTest::qWaitFor([&] { return chips[0]->sizeHint().height() > 100; }, 10000));
  auto shut = view->rowFor("a")->findChildren<QLabel*>();
  EXPECT_TRUE(std::any_of(shut.begin(), shut.end(), [](QLabel* l) {
    return l->text().contains(QStringLiteral("Passport \u00B7 Private \u00B7 Tovik won't read it"));
  }));

  // Open: the copy is made in the private folder and shows.
  privateOpen = true;
  view->privateItemsOpened();
  settle();
  EXPECT_NE(std::find(copies.begin(), copies.end(), "P1/F1"), copies.end());
  const fs::path folder = *previews->path();
  EXPECT_TRUE(fs::exists(folder / "F1.png"));
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  chips = view->rowFor("a")->findChildren<AttachmentChip*>();
  ASSERT_EQ(chips.size(), 2);
  QTest::mouseClick(chips[0], Qt::LeftButton);
  settle();
  ASSERT_TRUE(PreviewWindow::shared()->isVisible());
  EXPECT_EQ(PreviewWindow::shared()->shownPath(), (folder / "F1.png").string());

  // Closing private items closes the preview of the copy and empties the folder.
  privateOpen = false;
  copies.clear();
  view->privateItemsClosed();
  settle();
  EXPECT_FALSE(PreviewWindow::shared()->isVisible());
  EXPECT_FALSE(fs::exists(folder / "F1.png"));
  // Only the copy of the item that is not private is made again.
  EXPECT_EQ(copies, (std::vector<std::string>{"N1/F2"}));
  EXPECT_EQ(view->rowFor("a")->findChildren<AttachmentChip*>().size(), 1);
}

// Whether `widget` as drawn has any pixel near `colour`.
bool draws(QWidget* widget, QColor colour) {
  const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) + std::abs(c.blue() - colour.blue()) < 30) {
        return true;
      }
    }
  }
  return false;
}

TEST_F(TranscriptViewTest, APrivatePictureSentIsALockedNameAndNoPictureOfItOutlivesTheGate) {
  const QColor red(200, 40, 40);
  const Attachment secret = sentPicture("passport.png", red);
  const Attachment shared = sentPicture("beach.png", Qt::blue);
  // Thumbnails are decoded off the main thread: this waits for one and gives it.
  auto decoded = [](const Attachment& file) {
    std::optional<QImage> image;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (image = AttachmentThumbnails::image(file)).has_value(); }, 15000))
        << file.name;
    return image.value_or(QImage());
  };
  // The composer drew the private picture before the message went.
  ASSERT_FALSE(decoded(secret).isNull());
  ASSERT_FALSE(decoded(shared).isNull());
  TranscriptItem::User sent;
  sent.withheld = {secret.path};
  chat.setItems({TranscriptItem("u", sent, "What does it say?", false, {secret, shared})});
  show();

  auto chips = view->rowFor("u")->findChildren<AttachmentChip*>();
  ASSERT_EQ(chips.size(), 2);
  AttachmentChip* locked = chips[0]->file().name == "passport.png" ? chips[0] : chips[1];
  AttachmentChip* open = locked == chips[0] ? chips[1] : chips[0];
  EXPECT_TRUE(locked->isWithheld());
  EXPECT_EQ(locked->accessibleName(), "passport.png, kept private");
  EXPECT_LT(locked->sizeHint().height(), 60) << "a named capsule, not a picture";
  EXPECT_FALSE(draws(locked, red));
  EXPECT_FALSE(open->isWithheld());
  EXPECT_GT(open->sizeHint().height(), 60);
  EXPECT_TRUE(draws(open, Qt::blue));
  saveScreenshot(*view, "private-picture-sent");

  // Clicked, it opens nothing.
  QTest::mouseClick(locked, Qt::LeftButton);
  settle();
  EXPECT_TRUE(PreviewWindow::shared() == nullptr || !PreviewWindow::shared()->isVisible());

  // Its cached picture went: a new picture at the same path is read afresh.
  writePicture(secret.path, Qt::green);
  EXPECT_EQ(decoded(secret).pixelColor(5, 5), QColor(Qt::green));

  // When the gate closes, no picture stays cached.
  writePicture(secret.path, Qt::yellow);
  writePicture(shared.path, Qt::cyan);
  view->privateItemsClosed();
  settle();
  EXPECT_EQ(decoded(secret).pixelColor(5, 5), QColor(Qt::yellow));
  EXPECT_EQ(decoded(shared).pixelColor(5, 5), QColor(Qt::cyan));
  chips = view->rowFor("u")->findChildren<AttachmentChip*>();
  ASSERT_EQ(chips.size(), 2);
  for (AttachmentChip* chip : chips) EXPECT_EQ(chip->isWithheld(), chip->file().name == "passport.png");
}

TEST_F(TranscriptViewTest, AScreenReaderHearsTheWordsShownANoticesButtonAndThatALongReplyGoesOn) {
  show();
  const std::string longReply = std::string(5000, 'a') + " tail";
  const std::string hugeReply = "Start. " + std::string(40'000, 'b');
  struct Case {
    const char* name;
    TranscriptItem item;
    QString said;
  };
  const Case cases[] = {
      {"markdown reads as shown",
       message("r1", TranscriptItem::Assistant{}, "- **Milk** and *eggs*\n- `bread` from [the shop](https://shop.example)\n\n# Done"),
       "Milk and eggs bread from the shop (https://shop.example) Done"},
      {"code and a table",
       message("r2", TranscriptItem::Assistant{}, "```sh\nls -l\n```\n| A | B |\n|---|---|\n| 1 | 2 |"),
       "ls -l A, B, 1, 2,"},
      {"a notice names its button",
       message("n1", TranscriptItem::Notice{NoticeAction::retry()}, "The request failed (HTTP 500)."),
       "The request failed (HTTP 500). Retry."},
      {"a notice with no button", message("n2", TranscriptItem::Notice{std::nullopt}, "Nothing more to do."),
       "Nothing more to do."},
  };
  for (const Case& c : cases) {
    const int kind = std::holds_alternative<TranscriptItem::Notice>(c.item.kind) ? 2 : 1;
    EXPECT_EQ(TranscriptView::spokenText(c.item, kind, c.item.text, *view).toStdString(), c.said.toStdString()) << c.name;
  }
  // Long replies: what is said ends with a note that the rest is in the chat, within the bound.
  for (const std::string& text : {longReply, hugeReply}) {
    const TranscriptItem item = message("r3", TranscriptItem::Assistant{}, text);
    const QString said = TranscriptView::spokenText(item, 1, ReplyView::shownPart(item.text), *view);
    EXPECT_TRUE(said.endsWith(QStringLiteral("\u2026 The rest is in the chat."))) << said.right(60).toStdString();
    EXPECT_LE(said.size(), Announcer::kMaxCharacters);
  }
  const TranscriptItem shortReply = message("r4", TranscriptItem::Assistant{}, "Short.");
  EXPECT_EQ(TranscriptView::spokenText(shortReply, 1, shortReply.text, *view), "Short.");
}

TEST_F(TranscriptViewTest, RowsNoticesAndTheWorkingRow) {
  ToolCall call;
  call.id = "c1";
  call.name = "web_search";
  call.arguments = JSONValue::object({{"query", JSONValue("weather in Oslo")}});
  TranscriptItem user("u", TranscriptItem::User{}, "**not bold** here", true, {});
  const std::string picture = writePicture(home / "sent.png", Qt::blue);
  Attachment attached;
  attached.kind = Attachment::Kind::image;
  attached.name = "sent.png";
  attached.path = picture;
  TranscriptItem onlyFiles("u2", TranscriptItem::User{}, "", false, {attached, attached});
  std::vector<TranscriptItem> items = {
      user,
      onlyFiles,
      message("t", TranscriptItem::Tool{call, ToolStatus::running}, ""),
      message("n", TranscriptItem::Notice{NoticeAction::retry()}, "The model stopped answering."),
      message("n2", TranscriptItem::Notice{std::nullopt}, "Nothing more to do."),
  };
  chat.setItems(items);
  chat.setRunning(true);
  show();
  EXPECT_EQ(view->rowFor("t"), nullptr);  // tool items have no row
  // Markdown in the user's words is shown as typed; the spoken mark shows.
  EXPECT_EQ(textOf("u")->plainText(), "**not bold** here");
  EXPECT_EQ(view->rowFor("u2")->findChildren<AttachmentChip*>().size(), 2);
  EXPECT_TRUE(view->rowFor("u2")->findChildren<LinkedTextView*>().isEmpty());
  auto buttons = view->rowFor("n")->findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 1);
  EXPECT_EQ(buttons[0]->text(), "Retry");
  QTest::mouseClick(buttons[0], Qt::LeftButton);
  ASSERT_EQ(pressed.size(), 1u);
  EXPECT_EQ(pressed[0], NoticeAction::retry());
  EXPECT_TRUE(view->rowFor("n2")->findChildren<QPushButton*>().isEmpty());
  // The running tool names itself in the working row; pending, it does not.
  auto* working = static_cast<TranscriptWorkingRow*>(view->workingRow());
  EXPECT_TRUE(working->isVisible());
  EXPECT_EQ(working->phrase(), "searching the web\u2026");
  // The tool's mark is drawn beside the phrase.
  bool marked = false;
  for (const QLabel* label : working->findChildren<QLabel*>()) marked |= label->isVisible() && !label->pixmap().isNull();
  EXPECT_TRUE(marked);
  saveScreenshot(*working, "working-row");
  items[2] = message("t", TranscriptItem::Tool{call, ToolStatus::pending}, "");
  setItems(items);
  EXPECT_EQ(working->phrase(), "");
}

TEST_F(TranscriptViewTest, AScreenshotOfProseCodeATableAToolRowANoticeAndAPicture) {
  MemoryItem kept;
  kept.id = "K1";
  kept.assistant = "tovik";
  kept.label = "Garden";
  kept.files.push_back(MemoryItem::File{"G1", "garden.png", "image/png", MemoryItem::File::Kind::image});
  memory = {{"K1", kept}};
  const std::string notes = writeText(project / "src/main.cpp", "int main() {}\n");
  ToolCall search;
  search.id = "c1";
  search.name = "web_search";
  search.arguments = JSONValue::object({{"query", JSONValue("best tomato varieties for a cold climate")}});
  ToolCall read;
  read.id = "c2";
  read.name = "project_read";
  read.arguments = JSONValue::object({{"path", JSONValue("src/main.cpp")}});
  const std::vector<TranscriptItem> items = {
      message("u1", TranscriptItem::User{}, "Which tomatoes should I plant, and can you fix the build?"),
      message("t1", TranscriptItem::Tool{search, ToolStatus::succeeded}, "5 results"),
      message("a1", TranscriptItem::Assistant{},
              "Here is what I found. **Cold-hardy** varieties do best, and _early_ ones ripen before frost "
              "(see [the guide](https://example.org/tomatoes)).\n\n"
              "| Variety | Days | Taste |\n|---|:-:|---|\n| Stupice | 55 | sweet |\n| Glacier | 54 | tangy |\n\n"
              "The build fails in " + notes + ":1, ticket ABC-12:\n"
              "```cpp\nint main() {\n  return 0;  // **not bold** here\n}\n```\n"
              "Your garden photo:\n\nmemory-file:K1/G1\nUSED: [K1]"),
      message("t2", TranscriptItem::Tool{read, ToolStatus::running}, ""),
      message("n1", TranscriptItem::Notice{NoticeAction::continueTurn()}, "The reply was cut short."),
  };
  chat.setItems(items);
  auto* strip = new ActivityStrip();
  std::vector<ChatPanelModel::ActivityRow> rows;
  for (const auto& item : items) {
    if (const auto* tool = item.tool()) {
      rows.push_back({item.id(), tool->status, tool->call.name, tool->call.arguments.serialized(), item.text});
    }
  }
  strip->show(rows);
  show(QSize(560, 760), strip);
  EXPECT_EQ(strip->lines(), (QStringList{"web_search {\"query\":\"best tomato varieties for a cold climate\"} \u2192 5 results",
                                         "project_read {\"path\":\"src/main.cpp\"}"}));
  // The reply: prose, a table, prose with a link, a code block shown as typed, the picture.
  LinkedTextView* prose = textOf("a1", 0);
  ASSERT_NE(prose, nullptr);
  EXPECT_TRUE(prose->plainText().contains("see the guide (https://example.org/tomatoes)"));
  EXPECT_TRUE(prose->plainText().contains("Stupice"));
  LinkedTextView* code = textOf("a1", 1);
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->plainText(), "int main() {\n  return 0;  // **not bold** here\n}");
  EXPECT_EQ(view->rowFor("a1")->findChildren<AttachmentChip*>().size(), 1);
  bar()->setValue(0);
  settle();
  EXPECT_EQ(emojiIn(*window), "");
  const QString path = saveScreenshot(*window, "transcript");
  EXPECT_TRUE(QFileInfo::exists(path));
}

}  // namespace
}  // namespace tovik

namespace tovik {
namespace {

// The marks of tools and memory items are drawn, each its own shape rather than the dot of an
// unknown name: as emoji they were boxes on a desktop without a colour emoji font.
TEST(TranscriptBars, EveryToolAndMemoryMarkIsDrawn) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  const auto picture = [](std::string_view name) {
    return Symbols::icon(name, Qt::black, 16).pixmap(16, 16).toImage();
  };
  const QImage unknown = picture("no.such.symbol");
  std::set<std::string> names{"pin.fill", "paperclip", "book.closed", "text.bubble", "note.text", "doc.on.clipboard",
                              "mic",      "lock.fill", "exclamationmark.triangle", "doc.badge.ellipsis"};
  for (const auto& [tool, name] : ToolPhrases::symbols()) names.insert(name);
  for (const std::string& name : names) EXPECT_NE(picture(name), unknown) << name;
  // All of them on one sheet, large and small, for a person to look at.
  QWidget sheet;
  auto* grid = new QGridLayout(&sheet);
  int at = 0;
  for (const std::string& name : names) {
    for (int size : {32, 14}) {
      auto* mark = new QLabel(&sheet);
      mark->setPixmap(Symbols::icon(name, Qt::black, size).pixmap(size, size));
      mark->setToolTip(QString::fromStdString(name));
      grid->addWidget(mark, at / 8, at % 8 * 2 + (size == 14 ? 1 : 0));
    }
    ++at;
  }
  sheet.setStyleSheet("background: white");
  sheet.adjustSize();
  saveScreenshot(sheet, "marks");

  ReviewBar bar([] {}, [] {});
  bar.show(true, "Tovik", "proj/a.txt");
  EXPECT_EQ(emojiIn(bar), "");
}

// Text at 13 pixels, black with blue links.
// Letters with no place to wrap, with a combining accent now and then, of about `bytes` bytes.
std::string unbrokenStretch(size_t bytes) {
  std::string stretch;
  for (int i = 0; stretch.size() < bytes; ++i) stretch += i % 50 == 7 ? "e\u0301" : i % 3 ? "w" : "Q";
  return stretch;
}

LinkedTextView::Style plainStyle() {
  LinkedTextView::Style style;
  style.font = LinkedTextStyle::font(13, SkinDesign::standard);
  style.color = Qt::black;
  style.linkColor = Qt::blue;
  return style;
}

// The first block's pieces of `text`, read with tickets linked and one path that exists.
std::vector<ReplyContent::Piece> streamedPieces(const std::string& text) {
  ReplyContent::LinkContext context;
  context.tickets = true;
  context.home = "/home/u";
  context.exists = [](const std::string& path) { return path == "/home/u/a"; };
  const auto reply = ReplyContent::build(text, false, context);
  return reply.blocks.empty() ? std::vector<ReplyContent::Piece>{} : reply.blocks[0].pieces;
}

// A view 300 by 400 points, shown, that got `pieces` in one go.
// Turns the event loop until a view shows every row given to it.
void showAllRows(LinkedTextView& view) {
  QCoreApplication::processEvents();
  for (int turn = 0; turn < 10000 && view.rowsWaiting(); ++turn) QCoreApplication::processEvents();
  ASSERT_FALSE(view.rowsWaiting());
}

std::unique_ptr<LinkedTextView> builtAtOnce(std::vector<ReplyContent::Piece> pieces, const LinkedTextView::Style& style) {
  auto view = std::make_unique<LinkedTextView>();
  view->resize(300, 400);
  view->show();
  view->setContent(std::move(pieces), style, {}, {});
  // A long table built anew takes its rows over a few turns of the event loop.
  showAllRows(*view);
  return view;
}

// A text view that streams keeps what leads both versions and rebuilds from the first
// change on, showing exactly what a view built anew shows.
TEST(LinkedTextStreaming, RebuildsOnlyFromTheFirstChangeAndShowsWhatAFreshBuildShows) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  const LinkedTextView::Style style = plainStyle();
  const auto piecesOf = [](const std::string& text) { return streamedPieces(text); };
  const auto showIn = [&](LinkedTextView& view, const std::string& text) {
    view.setContent(piecesOf(text), style, {}, {});
    showAllRows(view);
  };

  const std::vector<std::string> replies = {
      "A first *line* with ~/a and ABC-12.\n\n- one\n- two **bold** ~/a\n  still two\n\n1. first\n2. second\n\n"
      "| a | b |\n|---|---|\n| ~/a | 2 |\n\n# Heading ABC-3\n\n> quoted ~/a\n\n---\n\nlast `code` ~/a words",
      std::string(40, 'x') + " *x* ~/a *x* ~/a *x* ~/a *x* ~/a *x* ~/a *x* ~/a",
  };
  for (const std::string& whole : replies) {
    LinkedTextView streamed;
    streamed.resize(300, 400);
    streamed.show();
    for (size_t end = 1; end <= whole.size(); end += 3) {
      const std::string text = whole.substr(0, end);
      showIn(streamed, text);
      LinkedTextView fresh;
      fresh.resize(300, 400);
      fresh.show();
      showIn(fresh, text);
      ASSERT_EQ(streamed.document()->toHtml().toStdString(), fresh.document()->toHtml().toStdString()) << text;
      ASSERT_EQ(streamed.linkAddresses(), fresh.linkAddresses()) << text;
      for (size_t i = 0; i < fresh.linkAddresses().size(); ++i) {
        ASSERT_EQ(streamed.linkRect(i), fresh.linkRect(i)) << text << " link " << i;
      }
    }
  }

  // A long reply grows at its end: what it showed stays in place, and the work is the chunk's.
  LinkedTextView view;
  view.resize(300, 400);
  view.show();
  std::string reply;
  for (int i = 0; i < 200; ++i) reply += "Paragraph " + std::to_string(i) + " *x* ~/a ends here.\n\n";
  reply += "The last *x* ~/a";
  showIn(view, reply);
  EXPECT_GT(view.runsLastInserted(), 1000u);
  view.document()->firstBlock().setUserState(7);
  for (int chunk = 0; chunk < 5; ++chunk) {
    reply += " *x* ~/a";
    showIn(view, reply);
    EXPECT_LE(view.runsLastInserted(), 4u) << "chunk " << chunk;
  }
  EXPECT_EQ(view.document()->firstBlock().userState(), 7) << "the first paragraph was built again";
  view.document()->firstBlock().setUserState(-1);
  LinkedTextView fresh;
  fresh.resize(300, 400);
  showIn(fresh, reply);
  EXPECT_EQ(view.document()->toHtml().toStdString(), fresh.document()->toHtml().toStdString());

  // One long paragraph grows its last run: only the new characters go in, at the end.
  LinkedTextView paragraph;
  paragraph.resize(300, 400);
  paragraph.show();
  std::string words;
  for (int i = 0; i < 2000; ++i) words += "plain words ";
  showIn(paragraph, words);
  struct Change {
    int at, removed, added;
  };
  std::vector<Change> changes;
  QObject::connect(paragraph.document(), &QTextDocument::contentsChange,
                   [&](int at, int removed, int added) { changes.push_back({at, removed, added}); });
  for (int chunk = 0; chunk < 3; ++chunk) {
    const int end = paragraph.document()->characterCount() - 1;
    changes.clear();
    words += "and more ";
    showIn(paragraph, words);
    ASSERT_EQ(changes.size(), 1u) << "chunk " << chunk;
    EXPECT_EQ(changes[0].at, end) << "chunk " << chunk;
    EXPECT_EQ(changes[0].removed, 0) << "chunk " << chunk;
    EXPECT_EQ(changes[0].added, 9) << "chunk " << chunk;  // " and more": a trailing space waits for its word
  }
  // Layouts ask the height at the hint's width ("any width" for text that wraps): it is the
  // hint's own height, not a second layout of the whole text.
  int relaidOut = 0;
  QObject::connect(paragraph.document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
                   [&] { ++relaidOut; });
  const QSize hint = paragraph.sizeHint();
  EXPECT_EQ(paragraph.heightForWidth(hint.width()), hint.height());
  EXPECT_EQ(relaidOut, 0);
  LinkedTextView freshParagraph;
  freshParagraph.resize(300, 400);
  showIn(freshParagraph, words);
  EXPECT_EQ(paragraph.document()->toHtml().toStdString(), freshParagraph.document()->toHtml().toStdString());
}

// A view taken from the pool for other text shows what a view built anew shows, and lays
// the new text out once: the old text's going is no layout of its own.
TEST(LinkedTextStreaming, AViewReusedForOtherTextShowsWhatAFreshBuildShowsAndIsLaidOutOnce) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  const LinkedTextView::Style style = plainStyle();
  std::string longParagraph;
  for (int i = 0; i < 400; ++i) longParagraph += "plain words ";
  const std::vector<std::string> texts = {
      "> quoted ~/a first\n\nthen plain ABC-12",
      "| a | b |\n|---|---|\n| ~/a | 2 |\n\nafter the table",
      "# Heading ABC-3\n\n- one ~/a\n- two",
      longParagraph + "~/a",
      "1. first\n2. second `code`",
      "short",
  };
  std::vector<std::string> order = texts;
  order.insert(order.end(), texts.rbegin(), texts.rend());
  LinkedTextView reused;
  reused.resize(300, 400);
  reused.show();
  // How often the view learnt a new size, and how often it was told of text that only went.
  int sized = 0;
  int emptied = 0;
  QObject::connect(reused.document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
                   [&] { ++sized; });
  QObject::connect(reused.document(), &QTextDocument::contentsChange,
                   [&](int, int removed, int added) { emptied += removed > 0 && added == 0 ? 1 : 0; });
  bool first = true;
  for (const std::string& text : order) {
    SCOPED_TRACE(text.substr(0, 40));
    sized = 0;
    emptied = 0;
    reused.setContent(streamedPieces(text), style, {}, {});
    if (!first) {
      EXPECT_LE(sized, 1);
      EXPECT_EQ(emptied, 0);
    }
    first = false;
    const auto fresh = builtAtOnce(streamedPieces(text), style);
    EXPECT_EQ(reused.document()->toHtml().toStdString(), fresh->document()->toHtml().toStdString());
    EXPECT_EQ(reused.plainText(), fresh->plainText());
    EXPECT_EQ(reused.heightForWidth(300), fresh->heightForWidth(300));
    ASSERT_EQ(reused.linkAddresses(), fresh->linkAddresses());
    for (size_t i = 0; i < fresh->linkAddresses().size(); ++i) EXPECT_EQ(reused.linkRect(i), fresh->linkRect(i)) << i;
  }
}

// The places where a view cut its text into blocks: where its shown text breaks a line and
// the text it reads does not.
std::vector<int> cutsOf(const LinkedTextView& view) {
  const QString shown = view.document()->toPlainText();
  const QString read = view.plainText();
  std::vector<int> cuts;
  for (int i = 0, j = 0; i < shown.size(); ++i, ++j) {
    if (j >= read.size() || shown[i] != read[j]) {
      cuts.push_back(i);
      --j;
    }
  }
  return cuts;
}

// The view's document drawn at its width, less the characters at `taken` (in order).
QImage drawnLess(const LinkedTextView& view, const std::vector<int>& taken) {
  std::unique_ptr<QTextDocument> doc(view.document()->clone());
  doc->setDocumentMargin(view.document()->documentMargin());
  doc->setDefaultFont(view.document()->defaultFont());
  doc->setDefaultTextOption(view.document()->defaultTextOption());
  QTextCursor cursor(doc.get());
  for (auto at = taken.rbegin(); at != taken.rend(); ++at) {
    cursor.setPosition(*at);
    cursor.deleteChar();
  }
  doc->setTextWidth(view.document()->textWidth());
  QImage image(doc->size().toSize(), QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  doc->drawContents(&painter);
  return image;
}

// The view's document drawn at its width, with the cuts taken out or left in.
QImage drawn(const LinkedTextView& view, bool joined) { return drawnLess(view, joined ? cutsOf(view) : std::vector<int>{}); }

// Keeps a picture among the screenshots, for a person to look at.
void keepPicture(const QImage& image, const QString& name) {
  const char* dir = std::getenv("TOVIK_SCREENSHOTS");
  const QString folder = dir ? QString::fromLocal8Bit(dir) : QDir::current().filePath(QStringLiteral("screenshots"));
  QDir().mkpath(folder);
  image.save(QDir(folder).filePath(name));
}

// A long paragraph is held in blocks cut where its lines wrap: streamed in chunks it is at
// every step what a fresh build is, marks and links across a cut stay whole, it looks as the
// paragraph uncut does, and copying gives its text without the cuts. A new width cuts anew.
TEST(LinkedTextStreaming, ALongParagraphIsCutWhereItWrapsAndShowsAndCopiesAsOne) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  ReplyContent::LinkContext context;
  context.home = "/home/u";
  context.exists = [](const std::string& path) { return path.starts_with("/home/u/"); };
  const LinkedTextView::Style style = plainStyle();
  const auto piecesOf = [&](const std::string& text) { return ReplyContent::build(text, false, context).blocks.at(0).pieces; };
  std::string whole;
  for (int i = 0; whole.size() < 9000; ++i) {
    whole += "Words of sentence " + std::to_string(i) + " and **a strong stretch of several words in a row** then " +
             "~/projects/long/folder/names/go/on/file-" + std::to_string(i) + ".txt and *more emphasis here* to end. ";
  }
  LinkedTextView streamed;
  streamed.resize(300, 400);
  streamed.show();
  for (size_t end = 101; end < whole.size() + 101; end += 101) {
    const std::string text = whole.substr(0, std::min(end, whole.size()));
    streamed.setContent(piecesOf(text), style, {}, {});
    const auto fresh = builtAtOnce(piecesOf(text), style);
    ASSERT_EQ(streamed.document()->toHtml().toStdString(), fresh->document()->toHtml().toStdString()) << end;
    ASSERT_EQ(cutsOf(streamed), cutsOf(*fresh)) << end;
    ASSERT_EQ(streamed.linkAddresses(), fresh->linkAddresses()) << end;
    for (size_t i = 0; i < fresh->linkAddresses().size(); ++i) ASSERT_EQ(streamed.linkRect(i), fresh->linkRect(i)) << end;
  }
  const std::vector<int> cuts = cutsOf(streamed);
  ASSERT_GE(cuts.size(), 3u);
  EXPECT_EQ(streamed.document()->blockCount(), static_cast<int>(cuts.size()) + 1);
  // Cuts fall inside links and inside marked words alike, and leave them whole.
  int inLinks = 0, inMarks = 0;
  for (const int at : cuts) {
    QTextCursor before(streamed.document()), after(streamed.document());
    before.setPosition(at);
    after.setPosition(at + 2);
    if (before.charFormat().isAnchor() && after.charFormat().anchorHref() == before.charFormat().anchorHref()) ++inLinks;
    if (before.charFormat().fontWeight() == QFont::Bold && after.charFormat().fontWeight() == QFont::Bold) ++inMarks;
  }
  EXPECT_GT(inLinks, 0);
  EXPECT_GT(inMarks, 0);
  // Nothing shows the cuts.
  EXPECT_EQ(drawn(streamed, false), drawn(streamed, true));
  // The whole paragraph as drawn, cuts and all.
  keepPicture(drawn(streamed, false), QStringLiteral("long-paragraph-cut.png"));
  // The text read and copied is the paragraph's, whole or in part.
  const auto paragraph = std::get<ReplyContent::Paragraph>(piecesOf(whole).at(0));
  const QString text = QString::fromStdString(ReplyContent::textOf(paragraph.runs));
  EXPECT_EQ(streamed.plainText(), text);
  streamed.selectAll();
  streamed.copy();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), text.toStdString());
  EXPECT_FALSE(QApplication::clipboard()->mimeData()->html().isEmpty());
  QTextCursor part(streamed.document());
  part.setPosition(cuts[0] - 30);
  part.setPosition(cuts[1] + 30, QTextCursor::KeepAnchor);
  streamed.setTextCursor(part);
  streamed.copy();
  // Two cuts lie inside: the selection's end is two characters further on in the document.
  const int from = cuts[0] - 30, to = cuts[1] + 30 - 2;
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), text.mid(from, to - from).toStdString());
  // Another width: measured as the text uncut would be, then cut anew where it wraps there.
  LinkedTextView narrow;
  narrow.resize(220, 400);
  narrow.show();
  narrow.setContent(piecesOf(whole), style, {}, {});
  EXPECT_EQ(streamed.heightForWidth(220), narrow.heightForWidth(220));
  streamed.resize(220, 400);
  // A shown window takes its new size when the window manager has answered, which a loaded
  // machine can take several turns of the loop for.
  EXPECT_TRUE(QTest::qWaitFor([&] { return streamed.viewport()->width() == narrow.viewport()->width(); }, 10000));
  // The cutting anew follows the resize on a later turn of the loop.
  EXPECT_TRUE(QTest::qWaitFor([&] { return cutsOf(streamed) == cutsOf(narrow); }, 10000));
  EXPECT_EQ(streamed.document()->toHtml().toStdString(), narrow.document()->toHtml().toStdString());
  EXPECT_EQ(cutsOf(streamed), cutsOf(narrow));
  EXPECT_NE(cutsOf(streamed), cuts);
  EXPECT_EQ(streamed.plainText(), text);
  // List items (whose mark hangs before the first line) and quotes are cut unseen too.
  for (const std::string mark : {"- ", "12. ", "> "}) {
    LinkedTextView item;
    item.resize(300, 400);
    item.show();
    item.setContent(piecesOf("Before.\n\n" + mark + whole), style, {}, {});
    EXPECT_GE(cutsOf(item).size(), 3u) << mark;
    EXPECT_EQ(drawn(item, false), drawn(item, true)) << mark;
  }
}

// Delivers the layouts and paints Qt has queued, as the event loop would, until none waits.
void drawWhatWaits() {
  for (int round = 0; round < 4; ++round) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
  }
}

// Text added at the end of a tall view draws again what changed, not the lines above it
// (nor, under the see-through text, the bubble behind them).
TEST(LinkedTextStreaming, AddedTextDrawsOnlyWhatChanged) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  const LinkedTextView::Style style = plainStyle();
  const auto piecesOf = [](const std::string& text) { return ReplyContent::build(text, false, {}).blocks.at(0).pieces; };
  QWidget window;
  auto* view = new LinkedTextView(&window);
  view->setGeometry(0, 0, 300, 600);
  window.resize(300, 600);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  std::string text;
  for (int i = 0; i < 20; ++i) text += "A paragraph of its own, number " + std::to_string(i) + ".\n\n";
  text += "The last one grows";
  view->setContent(piecesOf(text), style, {}, {});
  view->setMinimumHeight(0);
  view->setGeometry(0, 0, 300, 600);
  // What the first showing has yet to draw is drawn now, before the watch starts.
  drawWhatWaits();
  struct Watcher : QObject {
    QRegion drawn;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) drawn += static_cast<QPaintEvent*>(event)->region();
      return false;
    }
  } watcher;
  view->viewport()->installEventFilter(&watcher);
  text += " and grows";
  view->setContent(piecesOf(text), style, {}, {});
  // Everything the change asks to draw is drawn now, however slow the machine.
  drawWhatWaits();
  ASSERT_FALSE(watcher.drawn.isEmpty());
  // Nothing of the paragraphs before the last is drawn, apart from the gap below them.
  const QTextBlock last = view->document()->lastBlock();
  const QRectF before = view->document()->documentLayout()->blockBoundingRect(last.previous());
  EXPECT_GT(before.top(), 300);
  EXPECT_LT(before.bottom(), 560);
  EXPECT_GE(watcher.drawn.boundingRect().top(), static_cast<int>(before.bottom()) - 1)
      << "drawn from " << watcher.drawn.boundingRect().top();
}

// The tables a view shows, in order: a long table's parts.
std::vector<QTextTable*> tablePartsOf(const LinkedTextView& view) {
  std::vector<QTextTable*> out;
  for (QTextFrame* frame : view.document()->rootFrame()->childFrames()) {
    if (auto* table = qobject_cast<QTextTable*>(frame)) out.push_back(table);
  }
  return out;
}

// A long table of `rows` rows under the head Item, Where, Ticket, the cells of body row i given
// by `cells(i)`: its text as a reply writes it, and the same cells in one table of `one`, as a
// copy of them must read (the table given in `whole`).
std::string longTable(int rows, QTextDocument& one, const std::function<QStringList(int)>& cells,
                      QTextTable** whole) {
  std::string table = "| Item | Where | Ticket |\n|---|---|---|\n";
  QTextTableFormat format;
  format.setHeaderRowCount(1);
  *whole = QTextCursor(&one).insertTable(rows, 3, format);
  for (int i = 0; i < rows; ++i) {
    const QStringList row = i == 0 ? QStringList{"Item", "Where", "Ticket"} : cells(i);
    if (i > 0) table += "| " + row.join(" | ").toStdString() + " |\n";
    for (int c = 0; c < 3; ++c) (*whole)->cellAt(i, c).firstCursorPosition().insertText(row[c]);
  }
  return table;
}

// `table` streamed into a view 300 wide, every row shown and the view active: its parts, and
// where a cell of the whole table shows.
struct ShownTable {
  LinkedTextView view;
  bool active = false;
  std::vector<QTextTable*> parts;

  explicit ShownTable(const std::string& table) {
    view.resize(300, 400);
    view.show();
    view.setContent(streamedPieces(table), plainStyle(), {}, {});
    showAllRows(view);
    view.resize(300, view.heightForWidth(300));
    view.activateWindow();
    view.setFocus();
    active = QTest::qWaitForWindowActive(&view);
    parts = tablePartsOf(view);
  }

  QRect cellRect(int row, int column) const {
    const int partRows = static_cast<int>(LinkedTextView::tablePartRows);
    const QTextTableCell cell = parts[static_cast<size_t>(row / partRows)]->cellAt(row % partRows, column);
    return view.document()->documentLayout()->blockBoundingRect(cell.firstCursorPosition().block()).toRect();
  }
};

// A table written row by row takes only its new rows: the rows it showed stay as they were,
// and at every length it is what a fresh build shows, read as what it shows. Many rows given
// at once come a bounded number a turn of the event loop, whatever else that turn gives.
TEST(LinkedTextStreaming, AGrowingTableTakesOnlyItsNewRowsAndShowsWhatAFreshBuildShows) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  const LinkedTextView::Style style = plainStyle();
  const auto piecesOf = [](const std::string& text) { return streamedPieces(text); };

  // Tables drawn at random, after prose or first, with rows short or long, marks, links and a
  // row wider than the header, streamed in pieces of random sizes.
  const std::vector<std::string> cells = {"a", "**b** c", "~/a", "ABC-12", "`x|y`", "[l](https://e.com/l)", "",
                                          "a much longer cell that wraps in a narrow column", "*e*"};
  std::mt19937 random(11);
  for (int round = 0; round < 8; ++round) {
    std::string text = round % 3 ? "Some *prose* ~/a first.\n\n" : "";
    const int columns = 1 + static_cast<int>(random() % 4);
    const auto row = [&](int count) {
      std::string line = "|";
      for (int c = 0; c < count; ++c) line += " " + cells[random() % cells.size()] + " |";
      return line + "\n";
    };
    text += row(columns) + "|";
    for (int c = 0; c < columns; ++c) text += c % 2 ? ":---:|" : "---|";
    text += "\n";
    // One table runs past a part of a long table.
    const int rows = round == 5 ? static_cast<int>(LinkedTextView::tablePartRows) + 3 : 1 + static_cast<int>(random() % 12);
    for (int r = 0; r < rows; ++r) text += row(std::max(1, columns + static_cast<int>(random() % 3) - 1));
    if (round % 4 == 1) text += "\nAfter the *table* ABC-3.";
    LinkedTextView streamed;
    streamed.resize(300, 400);
    streamed.show();
    for (size_t end = 0; end < text.size();) {
      end = std::min(text.size(), end + 1 + random() % 9);
      const std::string shown = text.substr(0, end);
      streamed.setContent(piecesOf(shown), style, {}, {});
      showAllRows(streamed);
      const auto fresh = builtAtOnce(piecesOf(shown), style);
      ASSERT_EQ(streamed.document()->toHtml().toStdString(), fresh->document()->toHtml().toStdString()) << shown;
      ASSERT_EQ(streamed.plainText(), fresh->plainText()) << shown;
      ASSERT_EQ(streamed.linkAddresses(), fresh->linkAddresses()) << shown;
      for (size_t i = 0; i < fresh->linkAddresses().size(); ++i) {
        ASSERT_EQ(streamed.linkRect(i), fresh->linkRect(i)) << shown << " link " << i;
      }
      ASSERT_EQ(streamed.heightForWidth(300), fresh->heightForWidth(300)) << shown;
    }
  }

  // A long table grows by a row: the rows shown stay, and the work is the new row's, in the
  // last part of the table only (Qt lays a table out whole at any change).
  std::string table = "Before.\n\n| Item | Where | Link |\n|---|---|---|\n";
  for (int i = 0; i < 300; ++i) table += "| **item " + std::to_string(i) + "** | *shop* | ~/a |\n";
  LinkedTextView view;
  view.resize(300, 400);
  view.show();
  view.setContent(piecesOf(table), style, {}, {});
  showAllRows(view);
  const std::vector<QTextTable*> parts = tablePartsOf(view);
  const auto rowsOf = [](const std::vector<QTextTable*>& tables) {
    int rows = 0;
    for (QTextTable* part : tables) {
      EXPECT_LE(part->rows(), static_cast<int>(LinkedTextView::tablePartRows));
      rows += part->rows();
    }
    return rows;
  };
  ASSERT_EQ(rowsOf(parts), 301);
  ASSERT_GE(parts.size(), 3u);
  parts[0]->cellAt(1, 0).firstCursorPosition().block().setUserState(7);
  parts.back()->cellAt(0, 0).firstCursorPosition().block().setUserState(9);
  view.document()->firstBlock().setUserState(8);
  for (int chunk = 0; chunk < 4; ++chunk) {
    table += chunk % 2 ? " | *shop* | ~/a |\n" : "| **item new";
    view.setContent(piecesOf(table), style, {}, {});
    showAllRows(view);
    EXPECT_LE(view.runsLastInserted(), 6u) << "chunk " << chunk;
  }
  const std::vector<QTextTable*> grown = tablePartsOf(view);
  ASSERT_EQ(grown.size(), parts.size()) << "the table was built again";
  EXPECT_TRUE(std::equal(parts.begin(), parts.end(), grown.begin())) << "the table was built again";
  EXPECT_EQ(rowsOf(grown), 303);
  EXPECT_EQ(parts[0]->cellAt(1, 0).firstCursorPosition().block().userState(), 7) << "the rows shown were built again";
  EXPECT_EQ(parts.back()->cellAt(0, 0).firstCursorPosition().block().userState(), 9) << "the rows shown were built again";
  EXPECT_EQ(view.document()->firstBlock().userState(), 8);
  parts[0]->cellAt(1, 0).firstCursorPosition().block().setUserState(-1);
  parts.back()->cellAt(0, 0).firstCursorPosition().block().setUserState(-1);
  view.document()->firstBlock().setUserState(-1);
  const auto fresh = builtAtOnce(piecesOf(table), style);
  EXPECT_EQ(view.document()->toHtml().toStdString(), fresh->document()->toHtml().toStdString());
  EXPECT_EQ(view.plainText(), fresh->plainText());
  EXPECT_EQ(view.linkAddresses(), fresh->linkAddresses());

  // Many rows at once (pieces merged while the window was busy), then more in the same turn,
  // and prose after the table: a turn takes at most tableRowsPerTurn of them, the prose comes
  // after the last row, and once all are in it is what a fresh build shows.
  showAllRows(view);
  const auto rowsShown = [&] { return rowsOf(tablePartsOf(view)); };
  const auto many = [](int from, int count) {
    std::string rows;
    for (int i = from; i < from + count; ++i) rows += "| **item " + std::to_string(i) + "** | *shop* | [l" + std::to_string(i) + "](https://e.com/" + std::to_string(i) + ") |\n";
    return rows;
  };
  const int before = rowsShown();
  table += many(1000, 150);
  view.setContent(piecesOf(table), style, {}, {});
  EXPECT_TRUE(view.rowsWaiting());
  EXPECT_GT(rowsShown(), before);
  EXPECT_LE(rowsShown(), before + static_cast<int>(LinkedTextView::tableRowsPerTurn));
  table += many(2000, 40) + "\nAfter the *table* ABC-3.";
  view.setContent(piecesOf(table), style, {}, {});
  EXPECT_LE(rowsShown(), before + static_cast<int>(LinkedTextView::tableRowsPerTurn)) << "a second change in one turn";
  int shownNow = rowsShown();
  EXPECT_FALSE(view.plainText().contains("After the table")) << "prose shown before the table's last rows";
  int turns = 0;
  for (; view.rowsWaiting() && turns < 1000; ++turns) {
    QCoreApplication::processEvents();
    EXPECT_LE(rowsShown() - shownNow, static_cast<int>(LinkedTextView::tableRowsPerTurn)) << "turn " << turns;
    shownNow = rowsShown();
  }
  EXPECT_GE(turns, 190 / static_cast<int>(LinkedTextView::tableRowsPerTurn));
  // The same pieces given again while rows wait change nothing of it.
  view.setContent(piecesOf(table), style, {}, {});
  showAllRows(view);
  const auto settled = builtAtOnce(piecesOf(table), style);
  EXPECT_EQ(view.document()->toHtml().toStdString(), settled->document()->toHtml().toStdString());
  EXPECT_EQ(view.plainText(), settled->plainText());
  EXPECT_EQ(view.linkAddresses(), settled->linkAddresses());
  EXPECT_EQ(view.heightForWidth(300), settled->heightForWidth(300));
  for (const size_t i : {size_t{0}, settled->linkAddresses().size() - 1}) EXPECT_EQ(view.linkRect(i), settled->linkRect(i)) << "link " << i;

  // Rows that wait when the skin changes, or the width: all of them shown in the new look, or
  // at the new width, as they come.
  LinkedTextView::Style dark = style;
  dark.color = QColor(230, 230, 230);
  table += "\n\n| Item | Where | Link |\n|---|---|---|\n" + many(3000, 2);
  view.setContent(piecesOf(table), style, {}, {});
  showAllRows(view);
  table += many(3010, 100);
  view.setContent(piecesOf(table), style, {}, {});
  ASSERT_TRUE(view.rowsWaiting());
  view.setContent(piecesOf(table), dark, {}, {});
  showAllRows(view);
  const auto darkFresh = builtAtOnce(piecesOf(table), dark);
  EXPECT_EQ(view.document()->toHtml().toStdString(), darkFresh->document()->toHtml().toStdString());
  showAllRows(view);
  table += many(4000, 100);
  view.setContent(piecesOf(table), dark, {}, {});
  ASSERT_TRUE(view.rowsWaiting());
  view.resize(220, 400);
  EXPECT_TRUE(QTest::qWaitFor([&] { return view.viewport()->width() == 220 && !view.rowsWaiting(); }, 10000));
  LinkedTextView narrow;
  narrow.resize(220, 400);
  narrow.show();
  narrow.setContent(piecesOf(table), dark, {}, {});
  showAllRows(narrow);
  EXPECT_EQ(view.document()->toHtml().toStdString(), narrow.document()->toHtml().toStdString());
  EXPECT_EQ(view.heightForWidth(220), narrow.heightForWidth(220));

  // Text still being written, shown in a view made for it, takes a turn's rows of the table
  // it ends with, and ends as the text written whole does.
  const std::string written = "Intro.\n\n| Item | Where | Link |\n|---|---|---|\n" + many(5000, 100);
  LinkedTextView made;
  made.setGrowing(true);
  made.resize(300, 400);
  made.show();
  made.setContent(piecesOf(written), style, {}, {});
  EXPECT_TRUE(made.rowsWaiting());
  EXPECT_LE(rowsOf(tablePartsOf(made)), static_cast<int>(LinkedTextView::tableRowsPerTurn));
  showAllRows(made);
  const auto whole = builtAtOnce(piecesOf(written), style);
  EXPECT_EQ(made.document()->toHtml().toStdString(), whole->document()->toHtml().toStdString());
  EXPECT_EQ(made.plainText(), whole->plainText());
  // While it is written, the row at its end sizes no column (a half-written mark is wider than
  // it will be, and new columns lay every part out again): once it is whole, it does.
  const auto columnsOf = [](const LinkedTextView& shown) { return tablePartsOf(shown).front()->format().columnWidthConstraints(); };
  const auto columns = columnsOf(made);
  const std::string half = written + "| **averyveryverylongword";
  made.setContent(piecesOf(half), style, {}, {});
  showAllRows(made);
  EXPECT_EQ(columnsOf(made), columns);
  made.setGrowing(false);
  const auto halfFresh = builtAtOnce(piecesOf(half), style);
  EXPECT_NE(columnsOf(*halfFresh), columns);
  EXPECT_EQ(made.document()->toHtml().toStdString(), halfFresh->document()->toHtml().toStdString());
  EXPECT_EQ(made.heightForWidth(300), halfFresh->heightForWidth(300));
}

// A long table held in parts shows, reads, copies and links as one table: its columns line up
// from part to part (also once a late row widens one), its rows follow at one pitch with one
// border line between them, its text is that of one table, a selection across parts copies
// without a gap, and a link in a later part is followed.
TEST(LinkedTextStreaming, ALongTableInPartsShowsReadsCopiesAndLinksAsOneTable) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  struct View : LinkedTextView {
    using LinkedTextView::createMimeDataFromSelection;
  };
  const LinkedTextView::Style style = plainStyle();
  const int rows = static_cast<int>(LinkedTextView::tablePartRows) * 2 + 6;
  std::string table = "| Item | Where | Link |\n|---|:---:|---|\n";
  std::vector<QString> cells = {"Item", "Where", "Link"};
  for (int i = 1; i < rows; ++i) {
    table += "| item " + std::to_string(i) + " | *shop* | ABC-" + std::to_string(i) + " |\n";
    cells.insert(cells.end(), {QString("item %1").arg(i), "shop", QString("ABC-%1").arg(i)});
  }
  View view;
  std::vector<std::string> followed;
  const auto show = [&](const std::string& text) {
    view.setContent(streamedPieces(text), style, {}, [&](const std::string& address) { followed.push_back(address); });
    showAllRows(view);
  };
  view.resize(300, 400);
  view.show();
  show(table);
  view.resize(300, view.heightForWidth(300));
  const QImage picture = drawn(view, false);
  keepPicture(picture, QStringLiteral("long-table-in-parts.png"));
  std::vector<QTextTable*> parts = tablePartsOf(view);
  ASSERT_EQ(parts.size(), 3u);
  auto* layout = view.document()->documentLayout();
  const auto rectOf = [&](QTextTable* part, int row, int column) {
    return layout->blockBoundingRect(part->cellAt(row, column).firstCursorPosition().block());
  };
  const auto columnsLineUp = [&] {
    for (QTextTable* part : parts) {
      for (int c = 0; c < 3; ++c) {
        if (rectOf(part, 1, c).left() != rectOf(parts[0], 1, c).left()) return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(columnsLineUp());
  // Rows of one height follow at one pitch, across parts too.
  const double pitch = rectOf(parts[0], 2, 0).top() - rectOf(parts[0], 1, 0).top();
  const int last = parts[0]->rows() - 1;
  EXPECT_EQ(rectOf(parts[1], 0, 0).top() - rectOf(parts[0], last, 0).top(), pitch);
  EXPECT_EQ(rectOf(parts[2], 0, 0).top() - rectOf(parts[1], last, 0).top(), pitch);
  // Drawn, the border lines across the first column are evenly spaced and alike, seams and all.
  const int x = static_cast<int>(rectOf(parts[0], 1, 0).left()) - 2;
  std::vector<std::pair<int, QRgb>> lines;
  for (int y = 0; y < picture.height(); ++y) {
    if (picture.pixel(x, y) != qRgb(255, 255, 255) && (lines.empty() || lines.back().first != y - 1)) lines.emplace_back(y, picture.pixel(x, y));
  }
  ASSERT_EQ(lines.size(), static_cast<size_t>(rows) + 1);
  for (size_t i = 2; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i + 1].first - lines[i].first, lines[2].first - lines[1].first) << "line " << i;
    EXPECT_EQ(lines[i].second, lines[1].second) << "line " << i;
  }
  // Read as one table is read: a cell a line, no gap where parts meet.
  QTextDocument one;
  QTextCursor cursor(&one);
  QTextTable* whole = cursor.insertTable(rows, 3);
  for (int i = 0; i < rows * 3; ++i) whole->cellAt(i / 3, i % 3).firstCursorPosition().insertText(cells[static_cast<size_t>(i)]);
  EXPECT_EQ(view.plainText().toStdString(), one.toPlainText().toStdString());
  for (QTextTable* part : parts) {
    const int at = part->cellAt(0, 0).firstPosition();
    EXPECT_EQ(view.documentPosition(view.textOffset(at)), at);
  }
  // A selection from one part into the next copies the rows without a gap between them.
  QTextCursor selection(view.document());
  const int seam = static_cast<int>(LinkedTextView::tablePartRows);
  selection.setPosition(parts[0]->cellAt(seam - 2, 0).firstPosition() + 1);
  selection.setPosition(parts[1]->cellAt(2, 0).firstPosition() + 1, QTextCursor::KeepAnchor);
  view.setTextCursor(selection);
  const std::unique_ptr<QMimeData> copied(view.createMimeDataFromSelection());
  const QString text = copied->text();
  EXPECT_FALSE(text.contains("\n\n")) << text.toStdString();
  EXPECT_TRUE(text.contains(QString("item %1\nshop\nABC-%1\nitem %2\nshop\nABC-%2\nitem %3").arg(seam - 1).arg(seam).arg(seam + 1)))
      << text.toStdString();
  // A link in a later part is followed.
  const auto addresses = view.linkAddresses();
  ASSERT_EQ(addresses.size(), static_cast<size_t>(rows) - 1);
  const size_t index = LinkedTextView::tablePartRows + 3;
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.linkRect(index).center() - view.viewport()->pos());
  EXPECT_EQ(followed, std::vector<std::string>{addresses[index]});
  // A late row with a long word in its first cell widens that column in every part.
  const double before = rectOf(parts[0], 1, 1).left();
  const std::string wide = "| averyveryveryverylongword | *shop* | x |\n";
  for (size_t end = 1; end <= wide.size(); end += 7) show(table + wide.substr(0, end));
  show(table + wide);
  parts = tablePartsOf(view);
  EXPECT_GT(rectOf(parts[0], 1, 1).left(), before);
  EXPECT_TRUE(columnsLineUp());
  const auto fresh = builtAtOnce(streamedPieces(table + wide), style);
  EXPECT_EQ(view.document()->toHtml().toStdString(), fresh->document()->toHtml().toStdString());
  EXPECT_EQ(view.plainText(), fresh->plainText());
  // At another width the parts share that width's columns, measured and shown.
  LinkedTextView narrow;
  narrow.resize(200, 400);
  narrow.show();
  narrow.setContent(streamedPieces(table + wide), style, {}, {});
  showAllRows(narrow);
  const int height = view.heightForWidth(200);
  view.resize(200, height);
  EXPECT_EQ(height, narrow.heightForWidth(200));
  EXPECT_TRUE(columnsLineUp());
  EXPECT_EQ(view.document()->toHtml().toStdString(), narrow.document()->toHtml().toStdString());
}

// A long table built whole (a reply's row built again as the chat scrolls back to it, a new
// skin) takes a turn's rows at a time too, and what follows it the turns after: once all are
// in, it is what a fresh build shows, and nothing more is done. A new skin, the end of the
// reply (Stop) or another reply given midway leaves nothing of the build before it.
TEST(LinkedTextStreaming, ALongTableBuiltWholeTakesItsRowsOverTurnsAndEndsAsAFreshBuild) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  const LinkedTextView::Style style = plainStyle();
  LinkedTextView::Style dark = style;
  dark.color = QColor(230, 230, 230);
  dark.linkColor = QColor(120, 160, 255);
  const auto tableOf = [](int first, int rows) {
    std::string out = "| Item | Where | Link |\n|---|:---:|---|\n";
    for (int i = first; i < first + rows; ++i) {
      out += "| **item " + std::to_string(i) + "** | *shop* | [l" + std::to_string(i) + "](https://e.com/" + std::to_string(i) + ") ABC-" +
             std::to_string(i) + " |\n";
    }
    return out;
  };
  const std::string text = "Intro *here*.\n\n" + tableOf(1, 300) + "\nAfter the *table* ABC-3.\n\n" + tableOf(1000, 40) + "\nThe end.";
  const std::string other = "Another reply.\n\n" + tableOf(2000, 200);
  const auto partsRows = [](const LinkedTextView& view) {
    int rows = 0;
    for (QTextTable* part : tablePartsOf(view)) rows += part->rows();
    return rows;
  };
  const auto sameAsFresh = [](LinkedTextView& view, const std::string& shown, const LinkedTextView::Style& look) {
    auto fresh = builtAtOnce(streamedPieces(shown), look);
    EXPECT_EQ(view.document()->toHtml().toStdString(), fresh->document()->toHtml().toStdString());
    EXPECT_EQ(view.plainText(), fresh->plainText());
    EXPECT_EQ(view.linkAddresses(), fresh->linkAddresses());
    EXPECT_EQ(view.heightForWidth(300), fresh->heightForWidth(300));
    for (const size_t i : {size_t{0}, size_t{150}, fresh->linkAddresses().size() - 1}) {
      EXPECT_EQ(view.linkRect(i), fresh->linkRect(i)) << "link " << i;
    }
  };

  LinkedTextView view;
  view.resize(300, 400);
  view.show();
  view.setContent(streamedPieces(text), style, {}, {});
  EXPECT_TRUE(view.rowsWaiting()) << "a settled long table was built whole in one turn";
  EXPECT_LE(partsRows(view), static_cast<int>(LinkedTextView::tableRowsPerTurn));
  EXPECT_TRUE(view.plainText().startsWith("Intro here."));
  EXPECT_FALSE(view.plainText().contains("After the table"));
  int turns = 0;
  for (int shown = partsRows(view); view.rowsWaiting() && turns < 1000; ++turns) {
    QCoreApplication::processEvents();
    // A turn may end one table and start the next.
    EXPECT_LE(partsRows(view) - shown, 2 * static_cast<int>(LinkedTextView::tableRowsPerTurn)) << "turn " << turns;
    shown = partsRows(view);
  }
  EXPECT_GE(turns, 340 / static_cast<int>(LinkedTextView::tableRowsPerTurn) - 2);
  sameAsFresh(view, text, style);
  // Once whole, nothing more is done in the turns that follow.
  int changes = 0;
  QObject::connect(view.document(), &QTextDocument::contentsChange, &view, [&] { ++changes; });
  for (int turn = 0; turn < 20; ++turn) QCoreApplication::processEvents();
  EXPECT_EQ(changes, 0);

  // A new skin midway: built again, all of it in the new look.
  view.setContent(streamedPieces(text), dark, {}, {});
  ASSERT_TRUE(view.rowsWaiting());
  for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
  ASSERT_TRUE(view.rowsWaiting());
  view.setContent(streamedPieces(text), style, {}, {});
  view.setContent(streamedPieces(text), dark, {}, {});
  showAllRows(view);
  sameAsFresh(view, text, dark);

  // A reply still being written, built anew, then stopped midway: it ends as its text does.
  const std::string cut = text.substr(0, text.find("| **item 250**"));
  LinkedTextView written;
  written.resize(300, 400);
  written.show();
  written.setGrowing(true);
  written.setContent(streamedPieces(cut), style, {}, {});
  QCoreApplication::processEvents();
  ASSERT_TRUE(written.rowsWaiting());
  written.setGrowing(false);
  written.setContent(streamedPieces(cut), style, {}, {});
  showAllRows(written);
  sameAsFresh(written, cut, style);

  // Another reply given midway (a view taken from the pool): nothing of the first is left.
  view.setContent(streamedPieces(text), style, {}, {});
  QCoreApplication::processEvents();
  ASSERT_TRUE(view.rowsWaiting());
  view.setContent(streamedPieces(other), style, {}, {});
  showAllRows(view);
  sameAsFresh(view, other, style);
  EXPECT_FALSE(view.plainText().contains("Intro"));
}

// A drag from a row of one part of a long table into a row of another, either way, selects the
// block of cells between them, as within one table: drawn as a selection within a part is,
// read a row at a time, and copied (to the clipboard and the primary
// selection) as the same cells of one table are, a row a line.
TEST(LinkedTextStreaming, ADragAcrossALongTablesPartsSelectsTheCellsBetweenAsInOneTable) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  const int rows = 40;
  QTextDocument one;
  QTextTable* whole = nullptr;
  const std::string table = longTable(
      rows, one, [](int i) { return QStringList{QString("item %1").arg(i), QString("shop %1").arg(i), QString("ABC-%1").arg(i)}; }, &whole);
  ShownTable shown(table);
  ASSERT_TRUE(shown.active);
  ASSERT_EQ(shown.parts.size(), 3u);
  LinkedTextView& view = shown.view;
  const std::vector<QTextTable*>& parts = shown.parts;
  const auto cellRect = [&](int row, int column) { return shown.cellRect(row, column); };
  const int partRows = static_cast<int>(LinkedTextView::tablePartRows);
  const auto drag = [&](int fromRow, int fromColumn, int toRow, int toColumn) {
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, cellRect(fromRow, fromColumn).center());
    const int step = toRow > fromRow ? 1 : -1;
    for (int row = fromRow; row != toRow + step; row += step) QTest::mouseMove(view.viewport(), cellRect(row, toColumn).center());
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, cellRect(toRow, toColumn).center());
  };
  // Where each cell's text is drawn as selected: its highlighted box within the cell's block.
  const QColor highlight = view.palette().color(QPalette::Active, QPalette::Highlight);
  const auto litIn = [&](const QImage& picture, int row, int column) {
    const QRect block = cellRect(row, column);
    QRect lit;
    for (int y = block.top(); y <= block.bottom(); ++y) {
      for (int x = block.left(); x <= block.right(); ++x) {
        if (picture.pixelColor(x, y) == highlight) lit |= QRect(x - block.left(), y - block.top(), 1, 1);
      }
    }
    return lit;
  };
  // A block within the first part, as Qt selects it, to compare with.
  drag(3, 0, 6, 1);
  const QImage within = view.grab().toImage();
  const QRect litWithin = litIn(within, 4, 0);
  ASSERT_FALSE(litWithin.isEmpty());
  ASSERT_TRUE(litIn(within, 3, 2).isEmpty());

  const int seam = partRows;
  struct Case {
    int fromRow, fromColumn, toRow, toColumn;
  };
  for (const Case& drawnFrom : {Case{seam - 3, 0, seam + 2, 1}, Case{seam + 2, 1, seam - 3, 0}}) {
    SCOPED_TRACE(drawnFrom.fromRow);
    drag(drawnFrom.fromRow, drawnFrom.fromColumn, drawnFrom.toRow, drawnFrom.toColumn);
    const QImage picture = view.grab().toImage();
    if (drawnFrom.fromRow < drawnFrom.toRow) keepPicture(picture, QStringLiteral("long-table-selected-across-parts.png"));
    for (int row = seam - 5; row <= seam + 4; ++row) {
      for (int column = 0; column < 3; ++column) {
        const bool selected = row >= seam - 3 && row <= seam + 2 && column <= 1;
        const QRect lit = litIn(picture, row, column);
        EXPECT_EQ(!lit.isEmpty(), selected) << "row " << row << " column " << column;
        // Drawn as a selected cell within a part is, on either side of the seam.
        if (selected && column == 0) {
          EXPECT_EQ(lit.top(), litWithin.top()) << "row " << row;
          EXPECT_EQ(lit.bottom(), litWithin.bottom()) << "row " << row;
          EXPECT_EQ(lit.left(), litWithin.left()) << "row " << row;
        }
      }
    }
    // Read from its first cell on.
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(&view);
    ASSERT_TRUE(access && access->textInterface());
    int start = 0, end = 0;
    access->textInterface()->selection(0, &start, &end);
    const QString text = view.plainText();
    const qsizetype first = text.indexOf(QString("item %1").arg(seam - 3));
    // Each character read where it is drawn, in the cells of every part too.
    for (const int row : {seam - 3, seam + 2}) {
      const QRect drawnAt(view.viewport()->mapToGlobal(cellRect(row, 0).topLeft()), cellRect(row, 0).size());
      const auto offset = static_cast<int>(text.indexOf(QString("item %1").arg(row)));
      const QRect read = access->textInterface()->characterRect(offset);
      EXPECT_TRUE(drawnAt.contains(read)) << "row " << row << " read at " << read.x() << "," << read.y();
      EXPECT_EQ(access->textInterface()->offsetAtPoint(read.center()), offset) << "row " << row;
    }
    // A row a selection, as copied: the first row's cells first, the last row's last.
    EXPECT_EQ(start, first);
    EXPECT_EQ(text.mid(start, end - start).toStdString(), QString("item %1\nshop %1").arg(seam - 3).toStdString());
    const int count = access->textInterface()->selectionCount();
    ASSERT_EQ(count, 6);
    access->textInterface()->selection(count - 1, &start, &end);
    EXPECT_EQ(text.mid(start, end - start).toStdString(), QString("item %1\nshop %1").arg(seam + 2).toStdString());
    // Copied as the same cells of one table are.
    QTextCursor cells(&one);
    cells.setPosition(whole->cellAt(seam - 3, 0).firstPosition());
    cells.setPosition(whole->cellAt(seam + 2, 1).firstPosition(), QTextCursor::KeepAnchor);
    const QTextDocumentFragment expected(cells);
    QApplication::clipboard()->clear();
    QTest::keySequence(&view, QKeySequence::Copy);
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->text().toStdString(), expected.toPlainText().toStdString());
    EXPECT_TRUE(copied->text().contains(QString("item %1\nshop %1\nitem %2\nshop %2\n").arg(seam - 1).arg(seam)));
    EXPECT_EQ(copied->data("text/markdown").toStdString(), expected.toMarkdown().toStdString());
    EXPECT_FALSE(copied->html().isEmpty());
    if (QApplication::clipboard()->supportsSelection()) {
      EXPECT_EQ(QApplication::clipboard()->text(QClipboard::Selection).toStdString(), expected.toPlainText().toStdString());
    }
  }
  // A click, then a click with Shift in another part: the same block from the first on.
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, cellRect(seam - 3, 0).center());
  QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ShiftModifier, cellRect(seam + 4, 1).center());
  QTest::keySequence(&view, QKeySequence::Copy);
  QTextCursor extended(&one);
  extended.setPosition(whole->cellAt(seam - 3, 0).firstPosition());
  extended.setPosition(whole->cellAt(seam + 4, 1).firstPosition(), QTextCursor::KeepAnchor);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), QTextDocumentFragment(extended).toPlainText().toStdString());
  // Rows added below it (the reply still coming) leave the selection as it is.
  drag(seam - 3, 0, seam + 2, 1);
  std::string longer = table;
  for (int i = rows; i < rows + 20; ++i) longer += "| item " + std::to_string(i) + " | shop " + std::to_string(i) + " | x |\n";
  view.setContent(streamedPieces(longer), plainStyle(), {}, {});
  showAllRows(view);
  ASSERT_GT(tablePartsOf(view).size(), parts.size());
  QTest::keySequence(&view, QKeySequence::Copy);
  QTextCursor block(&one);
  block.setPosition(whole->cellAt(seam - 3, 0).firstPosition());
  block.setPosition(whole->cellAt(seam + 2, 1).firstPosition(), QTextCursor::KeepAnchor);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), QTextDocumentFragment(block).toPlainText().toStdString());
  EXPECT_FALSE(litIn(view.grab().toImage(), seam + 1, 0).isEmpty());
  // Back within one part, Qt's own selection again: nothing drawn across the seam.
  drag(seam - 3, 0, seam - 1, 1);
  const QImage back = view.grab().toImage();
  EXPECT_FALSE(litIn(back, seam - 2, 0).isEmpty());
  EXPECT_TRUE(litIn(back, seam, 0).isEmpty());
  EXPECT_TRUE(litIn(back, seam + 1, 0).isEmpty());
}

// Cells selected in a long table, by a drag within a part or across a seam and by Shift and
// the arrow keys across a seam, are read by a screen reader as they are copied: the cells of each
// row, in order, and only those; and the keys select the block of cells as one table would.
TEST(LinkedTextStreaming, CellsSelectedAreReadAsTheyAreCopiedAndTheKeysSelectThemAcrossASeam) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  const int rows = 40;
  QTextDocument one;
  QTextTable* whole = nullptr;
  const std::string table = longTable(
      rows, one, [](int i) { return QStringList{QString("it%1").arg(i), QString("pl%1").arg(i), QString("T-%1").arg(i)}; }, &whole);
  ShownTable shown(table);
  ASSERT_TRUE(shown.active);
  ASSERT_EQ(shown.parts.size(), 3u);
  LinkedTextView& view = shown.view;
  const std::vector<QTextTable*>& parts = shown.parts;
  const auto cellRect = [&](int row, int column) { return shown.cellRect(row, column); };
  const int partRows = static_cast<int>(LinkedTextView::tablePartRows);
  QAccessibleInterface* access = QAccessible::queryAccessibleInterface(&view);
  ASSERT_TRUE(access && access->textInterface());
  QAccessibleTextInterface* reading = access->textInterface();

  const int seam = partRows;
  struct Case {
    const char* how;
    int fromRow, fromColumn, toRow, toColumn;
    // Shift+Down (or Up) this many times from the first cell, else a drag.
    int keys = 0;
  } cases[] = {
      {"whole rows dragged within a part", 2, 0, 4, 2},
      {"a column dragged within a part", 2, 0, 4, 0},
      {"a column dragged across a seam", seam - 2, 0, seam + 1, 0},
      {"whole rows dragged across a seam", seam - 1, 0, seam, 2},
      {"two columns dragged across a seam, upwards", seam + 1, 1, seam - 2, 0},
      {"a column down across a seam with the keys", seam - 2, 0, seam + 1, 0, 3},
      {"a column up across two seams with the keys", 2 * seam + 1, 1, seam - 2, 1, -(seam + 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // A press in a selection would drag it.
    reading->removeSelection(0);
    if (c.keys == 0) {
      QTest::mousePress(view.viewport(), Qt::LeftButton, {}, cellRect(c.fromRow, c.fromColumn).center());
      const int step = c.toRow > c.fromRow ? 1 : -1;
      for (int row = c.fromRow; row != c.toRow + step; row += step) QTest::mouseMove(view.viewport(), cellRect(row, c.toColumn).center());
      QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, cellRect(c.toRow, c.toColumn).center());
    } else {
      QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, cellRect(c.fromRow, c.fromColumn).center());
      for (int i = 0; i < std::abs(c.keys); ++i) {
        QTest::keyClick(&view, c.keys > 0 ? Qt::Key_Down : Qt::Key_Up, Qt::ShiftModifier);
      }
      if (c.keys > 0) keepPicture(view.grab().toImage(), QStringLiteral("long-table-keys-across-a-seam.png"));
    }
    // Copied as the same cells of one table are.
    QTextCursor cells(&one);
    cells.setPosition(whole->cellAt(c.fromRow, c.fromColumn).firstPosition());
    cells.setPosition(whole->cellAt(c.toRow, c.toColumn).firstPosition(), QTextCursor::KeepAnchor);
    const QString expected = QTextDocumentFragment(cells).toPlainText();
    QApplication::clipboard()->clear();
    QTest::keySequence(&view, QKeySequence::Copy);
    ASSERT_TRUE(QApplication::clipboard()->mimeData());
    const QString copied = QApplication::clipboard()->text();
    EXPECT_EQ(copied.toStdString(), expected.toStdString());
    // Read as copied: each selection a run of the text, the runs in order, a cell a line.
    QStringList read;
    int before = -1;
    for (int i = 0; i < reading->selectionCount(); ++i) {
      int start = -1, end = -1;
      reading->selection(i, &start, &end);
      EXPECT_GT(start, before);
      before = end;
      read << reading->text(start, end);
    }
    QString cellsCopied = copied;
    while (cellsCopied.startsWith('\n')) cellsCopied.remove(0, 1);
    while (cellsCopied.endsWith('\n')) cellsCopied.chop(1);
    EXPECT_EQ(read.join('\n').toStdString(), cellsCopied.toStdString());
  }
}

// Views set their symbols at every refresh: a symbol in one colour and size is drawn once.
TEST(TranscriptSymbols, ASymbolIsDrawnOnceForEachColourAndSize) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  const QIcon first = Symbols::icon("paperclip", Qt::black, 16);
  EXPECT_EQ(Symbols::icon("paperclip", Qt::black, 16).cacheKey(), first.cacheKey());
  EXPECT_NE(Symbols::icon("paperclip", Qt::red, 16).cacheKey(), first.cacheKey());
  EXPECT_NE(Symbols::icon("paperclip", Qt::black, 20).cacheKey(), first.cacheKey());
  EXPECT_NE(Symbols::icon("lock.fill", Qt::black, 16).cacheKey(), first.cacheKey());
}

// A bubble painted a band at a time (as a scrolled or streaming reply is) looks in that band
// as it does painted whole: its outline and its corners where they are shown. Whatever its
// height, the rows between its corners are all alike (no seam where one copied band meets
// the next) and its corners are round (the backdrop shows at the very corner).
TEST(TranscriptBubbles, ATallBubblePaintedInBandsLooksAsPaintedWhole) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  for (const bool mine : {false, true}) {
    for (const int height : {24, 40, 90, 91, 200, 3000}) {
      BubbleFrame bubble(mine);
      bubble.resize(300, height);
      const auto paint = [&](const QRect& exposed) {
        QImage image(bubble.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        bubble.render(&image, exposed.topLeft(), QRegion(exposed), QWidget::RenderFlags());
        return image;
      };
      const QImage whole = paint(bubble.rect());
      const std::string where = "mine " + std::to_string(mine) + " height " + std::to_string(height);
      for (const QRect band : {QRect(0, 0, 300, 40), QRect(0, height / 2, 300, 60), QRect(0, height - 40, 300, 40),
                               QRect(100, 10, 50, 5), QRect(0, height - 10, 300, 10), QRect(0, height / 3, 300, 1)}) {
        const QRect shown = band.intersected(bubble.rect());
        EXPECT_EQ(paint(shown).copy(shown), whole.copy(shown)) << where << " band at " << band.y();
      }
      EXPECT_EQ(whole.pixel(0, 0), qRgb(255, 255, 255)) << where;
      EXPECT_EQ(whole.pixel(299, height - 1), qRgb(255, 255, 255)) << where;
      EXPECT_NE(whole.pixel(150, height / 2), qRgb(255, 255, 255)) << where;
      for (int y = 20; y < height - 20; ++y) {
        ASSERT_EQ(whole.copy(0, y, 300, 1), whole.copy(0, 20, 300, 1)) << where << " row " << y;
      }
    }
  }
}

// The inside of an opaque bubble, which a scroll step over a fixed backdrop keeps as copied:
// every pixel there is the bubble's own over any backdrop; it holds the column inside, so the
// text is not drawn again; and it is a few rectangles, since every widget painted after a step
// is clipped to what is left, and a staircase at each corner made that dozens.
TEST(TranscriptBubbles, AnOpaqueBubblesInsideIsItsOwnOverAnyBackdropInAFewRectangles) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  for (const char* skin : {"midnight", "sunrise", "candy", "ocean", "paper", "terminal"}) {
    QWidget window;
    Skinned::apply(&window, SkinCatalog::skin(skin, {}));
    auto* bubble = new BubbleFrame(false, &window);
    // One line, two, a tall reply; and narrow.
    for (const QSize size : {QSize(300, 36), QSize(342, 62), QSize(342, 400), QSize(60, 36)}) {
      bubble->resize(size);
      const std::string where = std::string(skin) + " " + std::to_string(size.width()) + "x" + std::to_string(size.height());
      const QRegion inside = bubble->opaqueInterior();
      ASSERT_FALSE(inside.isEmpty()) << where;
      EXPECT_LE(inside.rectCount(), 5) << where;
      const QRect column = bubble->rect().marginsRemoved(bubble->column()->contentsMargins());
      EXPECT_TRUE((QRegion(column) - inside).isEmpty()) << where;
      const auto paint = [&](const QColor& back) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(back);
        bubble->render(&image, QPoint(), QRegion(bubble->rect()), QWidget::RenderFlags());
        return image;
      };
      const QImage onBlack = paint(Qt::black);
      const QImage onWhite = paint(Qt::white);
      int differs = 0;
      for (const QRect& part : inside) {
        for (int y = part.top(); y <= part.bottom(); ++y) {
          for (int x = part.left(); x <= part.right(); ++x) differs += onBlack.pixel(x, y) != onWhite.pixel(x, y) ? 1 : 0;
        }
      }
      EXPECT_EQ(differs, 0) << where;
    }
  }
}

TEST(TranscriptBars, VoiceLineAndReviewBar) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  int presses = 0;
  VoiceStatusLine line([&] { ++presses; });
  line.show(std::nullopt);
  EXPECT_TRUE(line.isHidden());  // no line at all, not an empty strip
  line.show(ChatPanelModel::VoiceLine{VoiceState::listening, "Listening\u2026", 1.7, ""});
  EXPECT_FALSE(line.isHidden());
  EXPECT_EQ(line.level()->value(), line.level()->maximum());
  EXPECT_TRUE(line.button()->isHidden());
  line.show(ChatPanelModel::VoiceLine{VoiceState::speaking, "Speaking\u2026", 0, "Stop"});
  EXPECT_TRUE(line.level()->isHidden());
  EXPECT_EQ(line.button()->text(), "Stop");
  QTest::mouseClick(line.button(), Qt::LeftButton);
  EXPECT_EQ(presses, 1);

  int rejects = 0;
  int opens = 0;
  ReviewBar bar([&] { ++rejects; }, [&] { ++opens; });
  bar.show(true, "Tovik", "proj/a.txt \u00B7 3 added");
  EXPECT_EQ(bar.headline(), "Tovik wants to create a file");
  EXPECT_EQ(bar.detail(), "proj/a.txt \u00B7 3 added");
  bar.show(false, "Tovik", "proj/a.txt \u00B7 line 4 \u00B7 1 removed, 1 added");
  EXPECT_EQ(bar.headline(), "Tovik wants to change a file");
  EXPECT_TRUE(bar.openButton()->isDefault());
  QTest::mouseClick(bar.rejectButton(), Qt::LeftButton);
  QTest::mouseClick(bar.openButton(), Qt::LeftButton);
  EXPECT_EQ(rejects, 1);
  EXPECT_EQ(opens, 1);
}

// Text that has no place to wrap for thousands of characters (a pasted blob): the view gives
// it wrapping places of its own, and it still wraps where Qt's own wrapping puts its lines,
// keeps whole characters made of several, and reads and copies as it is, streamed or not.
TEST(LinkedTextStreaming, AStretchWithNoPlaceToWrapWrapsAsQtWouldAndReadsAsItIs) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  ReplyContent::LinkContext context;
  const LinkedTextView::Style style = plainStyle();
  const auto piecesOf = [&](const std::string& text) { return ReplyContent::build(text, false, context).blocks.at(0).pieces; };
  const std::string blob = unbrokenStretch(3000);
  const std::vector<std::string> texts = {blob, "Some words before it " + blob + " and after it.", "**" + blob + "**"};
  for (const std::string& whole : texts) {
    const auto paragraph = std::get<ReplyContent::Paragraph>(piecesOf(whole).at(0));
    const QString text = QString::fromStdString(ReplyContent::textOf(paragraph.runs));
    LinkedTextView view;
    view.resize(300, 400);
    view.show();
    view.setContent(piecesOf(whole), style, {}, {});
    const QString held = view.document()->toPlainText();
    ASSERT_GT(held.count(QChar(0x200B)), 2000) << "no wrapping places were put in";
    EXPECT_FALSE(held.contains(QStringLiteral("\u200B\u0301"))) << "a wrapping place split a character";
    EXPECT_EQ(view.plainText(), text);
    view.selectAll();
    view.copy();
    EXPECT_EQ(QApplication::clipboard()->text(), text);
    // Part of it: what is copied is what is selected, less the places.
    QTextCursor part(view.document());
    part.setPosition(held.size() / 3);
    part.setPosition(held.size() / 2, QTextCursor::KeepAnchor);
    view.setTextCursor(part);
    view.copy();
    EXPECT_EQ(QApplication::clipboard()->text(),
              held.mid(held.size() / 3, held.size() / 2 - held.size() / 3).remove(QChar(0x200B)).remove(QLatin1Char('\n')));
    // Drawn as the same document without the places (nor the cuts, drawn as nothing), wrapped
    // by Qt alone, is drawn.
    std::vector<int> placesAndCuts;
    for (int at = 0; at < held.size(); ++at) {
      if (held[at] == QChar(0x200B) || held[at] == QLatin1Char('\n')) placesAndCuts.push_back(at);
    }
    EXPECT_EQ(drawn(view, false), drawnLess(view, placesAndCuts)) << whole.substr(0, 30);
    if (whole == texts[1]) keepPicture(drawn(view, false).copy(0, 0, 300, 240), QStringLiteral("long-unbroken-stretch.png"));

    // Streamed in chunks, it is at every step what a fresh build is.
    LinkedTextView streamed;
    streamed.resize(300, 400);
    streamed.show();
    for (size_t end = 197; end < whole.size() + 197; end += 197) {
      size_t cut = std::min(end, whole.size());
      while (cut < whole.size() && (static_cast<unsigned char>(whole[cut]) & 0xC0) == 0x80) ++cut;
      const std::string shownText = whole.substr(0, cut);
      streamed.setContent(piecesOf(shownText), style, {}, {});
      const auto fresh = builtAtOnce(piecesOf(shownText), style);
      ASSERT_EQ(streamed.document()->toHtml().toStdString(), fresh->document()->toHtml().toStdString()) << cut;
      ASSERT_EQ(streamed.plainText(), fresh->plainText()) << cut;
    }
    EXPECT_EQ(streamed.plainText(), text);
  }
}


// What a screen reader is handed: the text as shown, with every offset one in that text, though
// the document also holds the cuts of long paragraphs and the wrapping places of long stretches.
TEST(LinkedTextAccessibility, ReadsTheTextAsShownAndPlacesEveryOffsetInIt) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  ReplyContent::LinkContext context;
  const LinkedTextView::Style style = plainStyle();
  const auto piecesOf = [&](const std::string& text) { return ReplyContent::build(text, false, context).blocks.at(0).pieces; };
  std::string words;
  while (words.size() < 5000) words += "Words of a **long** paragraph that *wraps* many times over. ";
  const std::string blob = unbrokenStretch(1200);
  struct Case {
    std::string text;
    bool cut;
    bool wrapped;
  };
  const std::vector<Case> cases = {
      {"A short reply, **nothing** kept in it but the text.", false, false},
      {words + blob + " and after it.", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 30));
    const auto paragraph = std::get<ReplyContent::Paragraph>(piecesOf(c.text).at(0));
    const QString text = QString::fromStdString(ReplyContent::textOf(paragraph.runs));
    LinkedTextView view;
    view.setAccessibleName(QStringLiteral("Reply"));
    view.resize(300, 400);
    view.show();
    view.setContent(piecesOf(c.text), style, {}, {});
    const QString held = view.document()->toPlainText();
    ASSERT_EQ(held.contains(QChar(QChar::ParagraphSeparator)) || held.count(QLatin1Char('\n')) > 0, c.cut);
    ASSERT_EQ(held.contains(QChar(0x200B)), c.wrapped);

    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->role(), QAccessible::StaticText);
    EXPECT_TRUE(access->state().readOnly);
    EXPECT_EQ(access->text(QAccessible::Name), "Reply");
    EXPECT_EQ(access->text(QAccessible::Value), text);
    QAccessibleTextInterface* reading = access->textInterface();
    ASSERT_NE(reading, nullptr);
    ASSERT_EQ(reading->characterCount(), text.size());
    EXPECT_EQ(reading->text(0, reading->characterCount()), text);

    // Offsets past each mark, and on both sides of it, as well as the ends.
    std::set<int> offsets = {0, 1, static_cast<int>(text.size()) - 1};
    for (int at = 0; at < held.size(); ++at) {
      if (held[at] != QChar(0x200B) && held[at] != QLatin1Char('\n')) continue;
      const int offset = view.textOffset(at);
      for (const int near : {offset - 1, offset, offset + 1}) {
        if (near >= 0 && near < text.size() && offsets.size() < 60) offsets.insert(near);
      }
    }
    for (const int offset : offsets) {
      SCOPED_TRACE(offset);
      reading->setCursorPosition(offset);
      EXPECT_EQ(reading->cursorPosition(), offset);
      // The selection is of the same characters in the view as in the text read.
      reading->setSelection(0, offset, std::min<int>(offset + 7, text.size()));
      int start = -1, end = -1;
      reading->selection(0, &start, &end);
      EXPECT_EQ(start, offset);
      EXPECT_EQ(end, std::min<int>(offset + 7, text.size()));
      EXPECT_EQ(view.textCursor().selectedText().remove(QChar(0x200B)).remove(QChar(QChar::ParagraphSeparator)),
                text.mid(offset, 7));
      // A character's place leads back to it.
      const QRect box = reading->characterRect(offset);
      ASSERT_FALSE(box.isEmpty());
      // (A combining accent is drawn over the letter before it: its place is that letter's.)
      if (!text[offset].isMark()) {
        EXPECT_EQ(reading->offsetAtPoint(box.center()), offset);
      }
    }
    reading->removeSelection(0);
    EXPECT_EQ(reading->selectionCount(), 0);

    // Offsets from the bus are the reader's own: any out of range is held to the text.
    const int count = reading->characterCount();
    int start = 0, end = 0;
    EXPECT_EQ(reading->text(-5, 1 << 30), text);
    EXPECT_EQ(reading->text(1 << 30, -7), QString());
    reading->setSelection(0, -3, 1 << 30);
    reading->selection(0, &start, &end);
    EXPECT_EQ(std::pair(start, end), std::pair(0, count));
    reading->setCursorPosition(1 << 30);
    EXPECT_EQ(reading->cursorPosition(), count);
    EXPECT_TRUE(reading->characterRect(-1).isNull());
    EXPECT_TRUE(reading->characterRect(count).isNull());
    EXPECT_EQ(reading->offsetAtPoint(QPoint(-100000, -100000)), -1);
    EXPECT_EQ(reading->attributes(1 << 30, &start, &end), QString());
    reading->scrollToSubstring(-1, 1 << 30);
    reading->textAtOffset(1 << 30, QAccessible::LineBoundary, &start, &end);
    EXPECT_LE(end, count);
    reading->removeSelection(0);

    // Line by line, the lines are the ones drawn, and together they are the text.
    int drawnLines = 0;
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
      drawnLines += block.layout()->lineCount();
    }
    QString joined;
    int lines = 0;
    start = 0;
    end = 0;
    joined += reading->textAtOffset(0, QAccessible::LineBoundary, &start, &end);
    ++lines;
    EXPECT_EQ(start, 0);
    while (end < reading->characterCount()) {
      const int was = end;
      joined += reading->textAfterOffset(was - 1, QAccessible::LineBoundary, &start, &end);
      ASSERT_EQ(start, was);
      ASSERT_GT(end, start);
      ++lines;
    }
    EXPECT_EQ(joined, text);
    EXPECT_EQ(lines, drawnLines);
    // Each line sits on one drawn line: its first and last characters share a top.
    const int middle = static_cast<int>(text.size()) / 2;
    const QString line = reading->textAtOffset(middle, QAccessible::LineBoundary, &start, &end);
    EXPECT_EQ(reading->characterRect(start).top(), reading->characterRect(end - 1).top()) << line.toStdString();
    EXPECT_LT(reading->characterRect(start).top(), reading->characterRect(std::min<int>(end, text.size() - 1)).top() + (end == text.size() ? 1 : 0));
    const QString previous = reading->textBeforeOffset(middle, QAccessible::LineBoundary, &start, &end);
    EXPECT_TRUE(text.mid(0, end).endsWith(previous));
  }
}

}  // namespace
}  // namespace tovik

