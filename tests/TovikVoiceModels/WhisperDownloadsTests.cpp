/*
 * Checks the per-model state that WhisperDownloads keeps: progress, errors, what is downloaded and
 * which models it reported as changed. The helpers build each object over a store rooted in the
 * same scratch folder, with files from a test server, so state can be compared with the disk.
 * Tests start a model, wait for that same model and then read the results. Progress and errors are
 * maps by model, and a missing key means that nothing is running or nothing failed.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "AssistantCore/UUID.h"
#include "DownloadServer.h"
#include "TovikKit/voice/WhisperDownloads.h"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kBase = WhisperModel::baseEn;

class WhisperDownloadsTest : public ::testing::Test {
 protected:
  fs::path scratch = fs::temp_directory_path() / ("whisper-downloads-" + newUUID());
  fs::path root = scratch / "Models";
  // Three small files, so a complete download makes three requests.
  test::DownloadServer server{{{"encoder.onnx", std::string(30'000, 'e')},
                               {"decoder.onnx", std::string(40'000, 'd')},
                               {"tokenizer.json", "{}"}}};
  std::optional<int64_t> freeSpace;
  // Keeps the reported models in order, duplicates included, so a test can check both which model
  // was reported and how often.
  std::vector<WhisperModel> changes;

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
  }

  WhisperModelStore store() {
    WhisperModelDownloader::Options options;
    // Ignores the model asked for: every model gets the same three files. The lambda reads the
    // server through the fixture, so stores must not outlive the test.
    options.files = [this](WhisperModel) { return server.table(); };
    return WhisperModelStore(root, std::make_shared<WhisperModelDownloader>(options),
                             [this](const fs::path&) { return freeSpace; });
  }

  std::unique_ptr<WhisperDownloads> downloads() {
    auto d = std::make_unique<WhisperDownloads>(store());
    d->setOnChange([this](WhisperModel model) { changes.push_back(model); });
    return d;
  }
};

TEST_F(WhisperDownloadsTest, ADownloadRunsOnceAndEndsDownloaded) {
  auto d = downloads();
  d->start(kBase);
  d->start(kBase);
  EXPECT_EQ(d->progress().at(kBase), 0.0);
  EXPECT_TRUE(d->isDownloading(kBase));
  d->wait(kBase);
  EXPECT_EQ(server.requestCount(), 3u);  // one per file
  EXPECT_TRUE(d->isDownloaded(kBase));
  EXPECT_FALSE(d->progress().contains(kBase));
  EXPECT_TRUE(d->errors().empty());
  EXPECT_EQ(changes, std::vector<WhisperModel>{kBase});
  // The served files are the same for both models, so this shows that the state is kept apart by
  // model.
  EXPECT_FALSE(d->isDownloaded(WhisperModel::smallEn));
  // A new object reads the same from disk.
  EXPECT_TRUE(downloads()->isDownloaded(kBase));
}

TEST_F(WhisperDownloadsTest, FailuresShowTheirSentenceAndLeaveTheModelAbsent) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string sentence;
  };
  // One byte less than required is the largest amount that must still be refused, which pins the
  // comparison at its edge.
  const std::vector<Case> cases{
      {"no space", [this] { freeSpace = whisper::requiredFreeSpace(kBase) - 1; },
       "Not enough disk space for the speech model."},
      {"server error", [this] { server.fail(503); }, "Couldn't download the speech model. Check your connection."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freeSpace.reset();
    server.serve(nullptr);
    c.arrange();
    auto d = downloads();
    d->start(kBase);
    d->wait(kBase);
    EXPECT_EQ(d->errors().at(kBase), c.sentence);
    EXPECT_FALSE(d->isDownloaded(kBase));
    EXPECT_FALSE(d->progress().contains(kBase));
    // The model was absent before and is absent after, so a failure here reports no change.
    EXPECT_TRUE(changes.empty());
    // Starting again clears the sentence at once.
    server.fail(503);
    d->start(kBase);
    EXPECT_FALSE(d->errors().contains(kBase));
    // Lets the second failing run end before the object goes and the next row rearranges the
    // server.
    d->wait(kBase);
  }
}

TEST_F(WhisperDownloadsTest, CancellingLeavesNoProgressNoSentenceAndNoFiles) {
  std::atomic<bool> started{false};
  // The flag is raised once data is flowing, so that the cancel below meets a download in progress
  // and has partial files to clear.
  server.trickle(started);
  auto d = downloads();
  d->start(kBase);
  while (!started) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  d->cancel(kBase);
  d->wait(kBase);
  EXPECT_FALSE(d->progress().contains(kBase));
  EXPECT_FALSE(d->errors().contains(kBase));
  EXPECT_FALSE(d->isDownloaded(kBase));
  EXPECT_TRUE(changes.empty());
  // Asks a new store for the model's folders, which would reveal leftovers that isDownloaded alone
  // does not show.
  EXPECT_TRUE(store().folders(kBase).empty());
}

// The model on disk is read back after every download: a re-download that fails has taken
// the old files away, and the settings must not keep showing it installed.
TEST_F(WhisperDownloadsTest, AFailedRedownloadNeverShowsInstalled) {
  auto d = downloads();
  d->start(kBase);
  d->wait(kBase);
  ASSERT_TRUE(d->isDownloaded(kBase));
  server.fail(500);
  d->start(kBase);
  d->wait(kBase);
  EXPECT_FALSE(d->isDownloaded(kBase));
  EXPECT_FALSE(store().isDownloaded(kBase));
  EXPECT_EQ(d->errors().at(kBase), "Couldn't download the speech model. Check your connection.");
  // Two reports for one model: the first when it came, the second when the failed download left it
  // gone. The voice download differs, as it keeps its old files and reports once.
  EXPECT_EQ(changes, (std::vector<WhisperModel>{kBase, kBase}));
}

TEST_F(WhisperDownloadsTest, DeleteReportsTheModelGoneEvenWhenItWasNotThere) {
  auto d = downloads();
  // This model was never installed, and it is still reported, so a listener must accept a removal
  // that changed nothing on disk.
  d->remove(WhisperModel::smallEn);
  EXPECT_FALSE(d->isDownloaded(WhisperModel::smallEn));
  EXPECT_EQ(changes, std::vector<WhisperModel>{WhisperModel::smallEn});

  d->start(kBase);
  d->wait(kBase);
  d->remove(kBase);
  EXPECT_FALSE(d->isDownloaded(kBase));
  EXPECT_TRUE(store().folders(kBase).empty());
}

// Destroying the model mid-download cancels it and removes the partial files.
TEST_F(WhisperDownloadsTest, GoingAwayMidDownloadLeavesNothing) {
  std::atomic<bool> started{false};
  server.trickle(started);
  auto d = downloads();
  d->start(kBase);
  while (!started) std::this_thread::sleep_for(5ms);
  // The wait above sleeps and processes no events, so the object is destroyed without the main
  // thread having handled any. The destructor must finish the clean-up before it returns, as the
  // folders are checked right after it.
  d.reset();
  EXPECT_TRUE(store().folders(kBase).empty());
  EXPECT_TRUE(changes.empty());
}

}  // namespace
}  // namespace tovik
