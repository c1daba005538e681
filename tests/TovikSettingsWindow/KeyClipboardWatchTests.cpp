// The watch for a copied key on the test desktop's real clipboard: it reads only while it
// watches, takes only what looks like a key, and ends by itself after its time.
#include "TovikKit/sections/KeyClipboardWatch.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "support/desktop/TestDesktop.h"

namespace tovik::testing {
namespace {

class KeyClipboardWatchTest : public ::testing::Test {
 protected:
  void copy(const QString& text) {
    QApplication::clipboard()->setText(text);
    QTest::qWait(50);  // dataChanged comes through the X server
  }

  KeyClipboardWatch& watch(std::chrono::milliseconds limit) {
    m_watch = std::make_unique<KeyClipboardWatch>(
        QApplication::clipboard(),
        [this](const std::string& text) {
          read.push_back(text);
          return text.starts_with("sk-");
        },
        [this](const std::string& key) { keys.push_back(key); }, [this] { ++ended; },
        KeyClipboardWatch::Options{.limit = limit});
    return *m_watch;
  }

  std::vector<std::string> read;  // every text the watch looked at
  std::vector<std::string> keys;
  int ended = 0;

 private:
  std::unique_ptr<KeyClipboardWatch> m_watch;
};

TEST_F(KeyClipboardWatchTest, TakesAKeyCopiedWhileWatchingAndNothingElse) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  KeyClipboardWatch& w = watch(std::chrono::seconds(30));
  copy("sk-before");
  EXPECT_TRUE(read.empty()) << "nothing is read before watching";

  w.start();
  copy("just some text");
  copy("  sk-the-key \n");
  EXPECT_EQ(read, (std::vector<std::string>{"just some text", "sk-the-key"}));
  EXPECT_EQ(keys, std::vector<std::string>{"sk-the-key"});
  EXPECT_FALSE(w.watching()) << "a taken key ends the watch";

  copy("sk-the-key");
  EXPECT_EQ(keys.size(), 1u) << "copying the same key again is not taken";
  EXPECT_EQ(read.size(), 2u);
  EXPECT_EQ(QApplication::clipboard()->text(), "sk-the-key") << "the clipboard is never cleared";
}

TEST_F(KeyClipboardWatchTest, LooksOnlyAtPlainTextOfAKeysSize) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  KeyClipboardWatch& w = watch(std::chrono::seconds(30));
  w.start();
  // Each copy is waited for, so the watch sees each in turn.
  QSignalSpy changed(QApplication::clipboard(), &QClipboard::dataChanged);
  const auto copied = [&](const std::function<void()>& copy) {
    const auto before = changed.count();
    copy();
    return QTest::qWaitFor([&] { return changed.count() > before; }, 5000);
  };
  ASSERT_TRUE(copied([] { QApplication::clipboard()->setText(QString(2'000'000, QLatin1Char('x'))); }));
  QImage picture(64, 64, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  ASSERT_TRUE(copied([&] { QApplication::clipboard()->setImage(picture); }));
  EXPECT_TRUE(read.empty()) << "a document or a picture was read as a key";
  // 1,024 characters: still a key's size.
  ASSERT_TRUE(copied([] { QApplication::clipboard()->setText(QStringLiteral("sk-") + QString(1021, QLatin1Char('k'))); }));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !keys.empty(); }, 5000));
  ASSERT_EQ(read.size(), 1u) << "a document or a picture was read as a key";
  EXPECT_EQ(read[0].size(), 1024u);
}

TEST_F(KeyClipboardWatchTest, StopsReadingWhenStoppedOrWhenItsTimeIsUp) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  KeyClipboardWatch& w = watch(std::chrono::milliseconds(300));
  w.start();
  w.stop();
  copy("sk-after-stop");
  EXPECT_TRUE(read.empty());

  w.start();
  QTest::qWait(600);
  EXPECT_FALSE(w.watching());
  EXPECT_EQ(ended, 1);
  copy("sk-too-late");
  EXPECT_TRUE(read.empty());
  EXPECT_TRUE(keys.empty());
}

}  // namespace
}  // namespace tovik::testing
