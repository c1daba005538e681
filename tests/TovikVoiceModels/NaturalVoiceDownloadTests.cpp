#include <gtest/gtest.h>

#include <QCoreApplication>

#include "AssistantCore/UUID.h"
#include "DownloadServer.h"
#include "TovikKit/voice/NaturalVoiceDownload.h"

namespace tovik {
namespace {

namespace fs = std::filesystem;

class NaturalVoiceDownloadTest : public ::testing::Test {
 protected:
  fs::path scratch = fs::temp_directory_path() / ("natural-voice-" + newUUID());
  fs::path folder = scratch / "Models" / "Kokoro";
  test::DownloadServer server{{{"kokoro.onnx", std::string(50'000, 'k')}, {"af_heart.bin", std::string(5'000, 'v')}}};
  std::optional<int64_t> freeSpace;
  int changes = 0;

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
  }

  KokoroStore store() {
    KokoroStore::Options options;
    options.files = server.table();
    options.freeSpace = [this](const fs::path&) { return freeSpace; };
    return KokoroStore(folder, options);
  }

  std::unique_ptr<NaturalVoiceDownload> download() {
    auto d = std::make_unique<NaturalVoiceDownload>(store());
    d->setOnChange([this] { ++changes; });
    return d;
  }
};

TEST_F(NaturalVoiceDownloadTest, ADownloadRunsOnceAndEndsDownloaded) {
  auto d = download();
  EXPECT_FALSE(d->isDownloaded());
  d->start();
  d->start();
  EXPECT_EQ(d->progress(), 0.0);
  d->wait();
  EXPECT_EQ(server.requestCount(), 2u);
  EXPECT_TRUE(d->isDownloaded());
  EXPECT_FALSE(d->progress());
  EXPECT_FALSE(d->error());
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(download()->isDownloaded());
  d->wait();  // none running: returns at once
}

TEST_F(NaturalVoiceDownloadTest, FailuresShowTheirSentence) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string sentence;
  };
  const std::vector<Case> cases{
      {"no space", [this] { freeSpace = 1000; }, "Not enough disk space for the voice."},
      {"server error", [this] { server.fail(500); }, "Couldn't download the voice. Check your connection."},
      {"wrong bytes", [this] {
         server.serve([](const test::HTTPRequest&, test::HTTPResponder& r) { r.respond(200, std::string(50'000, 'z')); });
       }, "Couldn't download the voice. Check your connection."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freeSpace.reset();
    server.serve(nullptr);
    c.arrange();
    auto d = download();
    d->start();
    d->wait();
    EXPECT_EQ(d->error(), c.sentence);
    EXPECT_FALSE(d->isDownloaded());
    EXPECT_FALSE(d->progress());
    EXPECT_EQ(changes, 0);
    d->start();
    EXPECT_FALSE(d->error());
    EXPECT_EQ(d->progress(), 0.0);
    d->wait();
  }
}

TEST_F(NaturalVoiceDownloadTest, CancellingShowsNoSentenceAndChangesNothing) {
  std::atomic<bool> started{false};
  server.trickle(started);
  auto d = download();
  d->start();
  while (!started) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  d->cancel();
  d->wait();
  EXPECT_FALSE(d->error());
  EXPECT_FALSE(d->progress());
  EXPECT_FALSE(d->isDownloaded());
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(NaturalVoiceDownloadTest, AFailedRedownloadNeverShowsInstalled) {
  auto d = download();
  d->start();
  d->wait();
  ASSERT_TRUE(d->isDownloaded());
  server.fail(500);
  d->start();
  d->wait();
  EXPECT_FALSE(d->isDownloaded());
  EXPECT_FALSE(store().isDownloaded());
  EXPECT_EQ(d->error(), "Couldn't download the voice. Check your connection.");
  EXPECT_EQ(changes, 2);  // came, then went
}

TEST_F(NaturalVoiceDownloadTest, DeleteAlwaysReportsTheVoiceGone) {
  auto d = download();
  d->remove();
  EXPECT_FALSE(d->isDownloaded());
  EXPECT_EQ(changes, 1);
}

TEST(NaturalVoiceSize, LabelCountsTensOfMegabytes) {
  const std::vector<std::pair<int64_t, std::string>> cases{
      {130'587'563, "about 130 MB"}, {135'000'000, "about 140 MB"}, {134'999'999, "about 130 MB"}, {0, "about 0 MB"}};
  for (const auto& [bytes, label] : cases) EXPECT_EQ(NaturalVoiceDownload::sizeLabel(bytes), label) << bytes;
  EXPECT_EQ(NaturalVoiceDownload::sizeLabel(), "about 180 MB");
}

TEST(NaturalVoicePins, EveryDefaultFileHasItsDigest) {
  for (const auto& file : KokoroStore::defaultFiles()) {
    EXPECT_EQ(file.sha256.size(), 64u) << file.name;
    EXPECT_EQ(file.source.find("/main/"), std::string::npos) << file.source;
  }
}

}  // namespace
}  // namespace tovik
