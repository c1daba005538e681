/*
 * Drives NaturalVoiceDownload against a test server and checks what it shows: progress, error,
 * downloaded state and change reports. Every helper call builds a new object over the same scratch
 * folder, so a test can compare what a running object says with what a second one finds on disk. A
 * test starts a download and calls wait() before it reads the outcome, because start() returns
 * while the work is still going on. The last two tests use no server: they check the rounding of
 * the size label and the table of default files.
 */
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
  // The unique name keeps tests apart. The path is only computed, never created here, and the
  // cancelling test relies on that when it expects no folder. It must be declared before folder,
  // which is built from it.
  fs::path scratch = fs::temp_directory_path() / ("natural-voice-" + newUUID());
  fs::path folder = scratch / "Models" / "Kokoro";
  test::DownloadServer server{{{"kokoro.onnx", std::string(50'000, 'k')}, {"af_heart.bin", std::string(5'000, 'v')}}};
  // Empty means that no figure for free space is given. A test sets it to provoke the disk space
  // failure.
  std::optional<int64_t> freeSpace;
  int changes = 0;

  void TearDown() override {
    // The error_code overload reports a failed removal instead of throwing, so clean-up can't fail
    // a test, even when the folder was never made.
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
  }

  KokoroStore store() {
    KokoroStore::Options options;
    options.files = server.table();
    // Captures the fixture and not the value, so a store sees the freeSpace in force when it asks,
    // even if that was set after the store was built.
    options.freeSpace = [this](const fs::path&) { return freeSpace; };
    return KokoroStore(folder, options);
  }

  // The callback writes to the fixture's counter, so a download must not outlive the test. The
  // tests hold each one in a local.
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
  // The second start must join the running download: two files are served, so two requests in all,
  // where a repeated run would ask for more.
  d->start();
  // The progress is an optional: 0.0 from the moment of starting, and empty again once the
  // download has ended.
  EXPECT_EQ(d->progress(), 0.0);
  d->wait();
  EXPECT_EQ(server.requestCount(), 2u);
  EXPECT_TRUE(d->isDownloaded());
  EXPECT_FALSE(d->progress());
  EXPECT_FALSE(d->error());
  EXPECT_EQ(changes, 1);
  // A new object that never downloaded anything sees the files, so the state comes from the folder
  // and not from memory.
  EXPECT_TRUE(download()->isDownloaded());
  d->wait();  // none running: returns at once
}

TEST_F(NaturalVoiceDownloadTest, FailuresShowTheirSentence) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string sentence;
  };
  // The 1000 bytes free are far below the 55,000 the two files need. The wrong bytes have exactly
  // the length of kokoro.onnx, 50,000, so for that file a check of the length alone would let them
  // through.
  const std::vector<Case> cases{
      {"no space", [this] { freeSpace = 1000; }, "Not enough disk space for the voice."},
      {"server error", [this] { server.fail(500); }, "Couldn't download the voice. Check your connection."},
      {"wrong bytes", [this] {
         server.serve([](const test::HTTPRequest&, test::HTTPResponder& r) { r.respond(200, std::string(50'000, 'z')); });
       }, "Couldn't download the voice. Check your connection."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one server and one freeSpace, so each starts by clearing what the row before
    // arranged.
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
    // A new start clears the old sentence at once, before its own outcome is known. The fault is
    // still arranged, so this run is waited for as well, or it would reach into the next row.
    d->start();
    EXPECT_FALSE(d->error());
    EXPECT_EQ(d->progress(), 0.0);
    d->wait();
  }
}

TEST_F(NaturalVoiceDownloadTest, CancellingShowsNoSentenceAndChangesNothing) {
  std::atomic<bool> started{false};
  // The flag tells when the transfer is under way. Cancelling before that would only test a
  // download that had not begun. Events are processed while waiting, since this is the main
  // thread.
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

TEST_F(NaturalVoiceDownloadTest, AFailedRedownloadKeepsTheVoice) {
  auto d = download();
  d->start();
  d->wait();
  ASSERT_TRUE(d->isDownloaded());
  // Fails only the second download. The files of the first must survive it, on disk as well as in
  // the object, while the error is still shown.
  server.fail(500);
  d->start();
  d->wait();
  EXPECT_TRUE(d->isDownloaded());
  EXPECT_TRUE(store().isDownloaded());
  EXPECT_EQ(d->error(), "Couldn't download the voice. Check your connection.");
  EXPECT_EQ(changes, 1);  // came, and stayed
}

TEST_F(NaturalVoiceDownloadTest, DeleteAlwaysReportsTheVoiceGone) {
  auto d = download();
  // Nothing was ever downloaded here, yet the removal still calls back once.
  d->remove();
  EXPECT_FALSE(d->isDownloaded());
  EXPECT_EQ(changes, 1);
}

TEST(NaturalVoiceSize, LabelCountsTensOfMegabytes) {
  // Rounds to the nearest ten million bytes, with halves going up: 135,000,000 becomes 140, and
  // one byte less becomes 130.
  const std::vector<std::pair<int64_t, std::string>> cases{
      {130'587'563, "about 130 MB"}, {135'000'000, "about 140 MB"}, {134'999'999, "about 130 MB"}, {0, "about 0 MB"}};
  for (const auto& [bytes, label] : cases) EXPECT_EQ(NaturalVoiceDownload::sizeLabel(bytes), label) << bytes;
  EXPECT_EQ(NaturalVoiceDownload::sizeLabel(), "about 180 MB");
}

// The pins as the model hub and the lexicons' repository publish them, at their revisions.
TEST(NaturalVoicePins, EveryDefaultFileIsPinnedAsPublished) {
  struct Pin {
    std::string_view name;
    std::string_view source;
    int64_t bytes;
    std::string_view sha256;
  };
  constexpr std::string_view kHub =
      "https://huggingface.co/onnx-community/Kokoro-82M-v1.0-ONNX/resolve/1939ad2a8e416c0acfeecc08a694d14ef25f2231/";
  constexpr std::string_view kLexicons =
      "https://raw.githubusercontent.com/hexgrad/misaki/fba1236595f2d2bf21d414ba6e57d25256afada3/misaki/data/";
  const std::vector<Pin> pins{
      {"kokoro.onnx", "onnx/model_quantized.onnx", 92'361'116,
       "fbae9257e1e05ffc727e951ef9b9c98418e6d79f1c9b6b13bd59f5c9028a1478"},
      {"af_heart.bin", "voices/af_heart.bin", 522'240, "d583ccff3cdca2f7fae535cb998ac07e9fcb90f09737b9a41fa2734ec44a8f0b"},
      {"us_gold.json", "us_gold.json", 3'000'469, "dc414872a49a28ae6c141463d502fd945f3b2fde040484fdc47d00cc4612686f"},
      {"us_silver.json", "us_silver.json", 3'099'517,
       "de8f67be911bb6c659187b4a65fd966b6a30e56350e0f790d763210b053ac475"},
  };
  const auto& files = KokoroStore::defaultFiles();
  // The extra entry is the runtime archive, which comes last and is checked on its own below.
  ASSERT_EQ(files.size(), pins.size() + 1);
  for (size_t i = 0; i < pins.size(); ++i) {
    SCOPED_TRACE(std::string(pins[i].name));
    EXPECT_EQ(files[i].name, pins[i].name);
    // The order of the pins matters: entries 0 and 1 come from the hub, entries 2 and 3 from the
    // lexicons. A new pin in between would need this test of the index changed.
    EXPECT_EQ(files[i].source, std::string(i < 2 ? kHub : kLexicons) + std::string(pins[i].source));
    EXPECT_EQ(files[i].bytes, pins[i].bytes);
    EXPECT_EQ(files[i].sha256, pins[i].sha256);
    // These files are kept as downloaded. Only the runtime names a member to take out of its
    // archive, with a hash of its own besides the archive's.
    EXPECT_FALSE(files[i].member);
  }
  const KokoroFile& runtime = files.back();
  EXPECT_EQ(runtime.source, "https://registry.npmjs.org/onnxruntime-node/-/onnxruntime-node-1.24.3.tgz");
  EXPECT_EQ(runtime.sha256, "aa1bb5fa261ea68de05dd53efbba210cd7adf2d2850f4c3a201054c74cc78040");
#if !defined(__aarch64__)
  EXPECT_EQ(runtime.member, "package/bin/napi-v6/linux/x64/libonnxruntime.so.1");
  EXPECT_EQ(runtime.memberSHA256, "92ba8e44d31b80a34f5e805076a044122c3be1fffe0d88ed790de7267b0b2682");
#endif
}

}  // namespace
}  // namespace tovik
