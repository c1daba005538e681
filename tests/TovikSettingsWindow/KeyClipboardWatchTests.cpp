// The watch for a copied key on the test desktop's real clipboard: it reads only while it
// watches, takes only what looks like a key, ends by itself after its time, and an owner
// that never answers holds only its own read.
#include "TovikKit/sections/KeyClipboardWatch.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "support/desktop/HostileX.h"
#include "support/desktop/TestDesktop.h"

namespace tovik::testing {
namespace {

class KeyClipboardWatchTest : public ::testing::Test {
 protected:
  // Copies as another program would be seen to, and waits until the change has come through
  // the X server.
  static void copy(const std::function<void()>& copying) {
    QSignalSpy changed(QApplication::clipboard(), &QClipboard::dataChanged);
    copying();
    ASSERT_TRUE(changed.count() > 0 || changed.wait(5000)) << "the copy never came through";
  }
  static void copy(const QString& text) {
    copy([&] { QApplication::clipboard()->setText(text); });
  }
  // Waits for the watch to have looked at `count` texts in all; the read runs off the GUI
  // thread through the clipboard program, which asks this process for the text.
  bool readUpTo(size_t count) { return QTest::qWaitFor([&] { return read.size() >= count; }, 15000); }

  KeyClipboardWatch& watch(std::chrono::milliseconds limit) {
    m_watch = std::make_unique<KeyClipboardWatch>(
        QApplication::clipboard(),
        [this](const std::string& text) {
          read.push_back(text);
          return text.starts_with("sk-");
        },
        [this](const std::string& key) { keys.push_back(key); }, [this] { ++ended; },
        KeyClipboardWatch::Options{.limit = limit});
    m_watch->onProblem = [this](const std::optional<std::string>& words) { problems.push_back(words); };
    return *m_watch;
  }

  std::vector<std::string> read;  // every text the watch looked at
  std::vector<std::string> keys;
  std::vector<std::optional<std::string>> problems;
  int ended = 0;

 private:
  std::unique_ptr<KeyClipboardWatch> m_watch;
};

TEST_F(KeyClipboardWatchTest, TakesAKeyCopiedWhileWatchingAndNothingElse) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  KeyClipboardWatch& w = watch(std::chrono::seconds(30));
  copy("sk-before");

  w.start();
  copy("just some text");
  ASSERT_TRUE(readUpTo(1));
  copy("  sk-the-key \n");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !keys.empty(); }, 15000));
  EXPECT_EQ(read, (std::vector<std::string>{"just some text", "sk-the-key"})) << "a copy before watching was read";
  EXPECT_EQ(keys, std::vector<std::string>{"sk-the-key"});
  EXPECT_FALSE(w.watching()) << "a taken key ends the watch";

  copy("sk-after-the-key");
  // Watched again, the next copy is the next one read: the one between was never read.
  w.start();
  copy("sk-second");
  ASSERT_TRUE(QTest::qWaitFor([&] { return keys.size() == 2; }, 15000));
  EXPECT_EQ(keys, (std::vector<std::string>{"sk-the-key", "sk-second"}));
  EXPECT_EQ(read.size(), 3u);
  EXPECT_EQ(QApplication::clipboard()->text(), "sk-second") << "the clipboard is never cleared";
}

TEST_F(KeyClipboardWatchTest, LooksOnlyAtPlainTextOfAKeysSize) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  KeyClipboardWatch& w = watch(std::chrono::seconds(30));
  w.start();
  copy(QString(2'000'000, QLatin1Char('x')));
  QImage picture(64, 64, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  copy([&] { QApplication::clipboard()->setImage(picture); });
  // 1,024 characters: still a key's size.
  copy(QStringLiteral("sk-") + QString(1021, QLatin1Char('k')));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !keys.empty(); }, 15000));
  ASSERT_EQ(read.size(), 1u) << "a document or a picture was read as a key";
  EXPECT_EQ(read[0].size(), 1024u);
}

TEST_F(KeyClipboardWatchTest, StopsReadingWhenStoppedOrWhenItsTimeIsUp) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  KeyClipboardWatch& w = watch(std::chrono::milliseconds(300));
  w.start();
  w.stop();
  copy("sk-after-stop");

  QElapsedTimer since;
  since.start();
  w.start();
  EXPECT_TRUE(w.watching());
  ASSERT_TRUE(QTest::qWaitFor([&] { return ended == 1; }, 15000)) << "the time limit never ended the watch";
  // A coarse timer may fire up to 5% early, and the clock here counts whole milliseconds.
  EXPECT_GE(since.elapsed(), 280) << "the watch ended before its time";
  EXPECT_FALSE(w.watching());
  copy("sk-too-late");
  EXPECT_TRUE(read.empty());
  EXPECT_TRUE(keys.empty());
}

// An owner that never hands the clipboard over holds only the read of that copy: the GUI
// thread keeps beating meanwhile, the watch says the clipboard did not answer and goes on
// watching; the next copy read takes those words back, and a key after it is taken.
TEST_F(KeyClipboardWatchTest, AnOwnerThatNeverAnswersHoldsOnlyItsRead) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  KeyClipboardWatch& w = watch(std::chrono::seconds(60));
  w.start();
  int beats = 0;
  QTimer beat;
  QObject::connect(&beat, &QTimer::timeout, [&] { ++beats; });
  beat.start(20);
  {
    test::SilentClipboardOwner silent;
    ASSERT_TRUE(silent.owns);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !problems.empty(); }, 15000));
  }
  EXPECT_GE(beats, 10) << "the GUI thread stood still while the owner was silent";
  EXPECT_EQ(problems, std::vector<std::optional<std::string>>{ClipboardOffers::kNoAnswer});
  EXPECT_TRUE(w.watching());
  // A copy read again clears the words; the key after it is taken.
  copy("not a key");
  ASSERT_TRUE(readUpTo(1));
  EXPECT_EQ(problems, (std::vector<std::optional<std::string>>{ClipboardOffers::kNoAnswer, std::nullopt}));
  copy("sk-after-the-silence");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !keys.empty(); }, 15000));
  EXPECT_EQ(keys, std::vector<std::string>{"sk-after-the-silence"});
  EXPECT_EQ(problems.size(), 2u);
}

}  // namespace
}  // namespace tovik::testing
