#include <gtest/gtest.h>

#include <fstream>

#include "TovikKit/voice/WhisperTranscribers.h"
#include "WhisperFixtures.h"

namespace tovik {
namespace {

namespace fs = std::filesystem;

// Stands in for the system recognizer.
struct SystemTranscriber final : Transcriber {
  std::expected<void, VoiceFailure> prepare(std::stop_token) override { return {}; }
  std::expected<std::string, VoiceFailure> transcribe(const std::vector<float>&, std::stop_token) override {
    return "system";
  }
};

class WhisperTranscribersTest : public ::testing::Test {
 protected:
  test::Scratch scratch{"whisper-transcribers"};
  fs::path root = scratch.path() / "Models";
  int systemsMade = 0;

  // A fatal failure in SetUp keeps the test body from running, so install() can dereference
  // standIn() without checking it.
  void SetUp() override { ASSERT_TRUE(test::standIn()) << "python3-onnx could not make the stand-in model"; }

  fs::path install(WhisperModel model) {
    const fs::path folder = root / whisper::variant(model);
    fs::create_directories(folder);
    for (const char* name : {"encoder.onnx", "decoder.onnx", "tokenizer.json"}) {
      fs::copy_file(*test::standIn() / name, folder / name, fs::copy_options::overwrite_existing);
    }
    // Opening the stream creates an empty marker file. It is written after the model files are in
    // place, so the marker never stands beside a half-copied model.
    std::ofstream(folder / std::string(whisper::kMarker)).flush();
    return folder;
  }

  std::unique_ptr<WhisperTranscribers> transcribers() {
    WhisperTranscriberOptions options;
    options.dims = test::kStandInDims;
    options.recognizer.runtimeLibrary = test::kRuntimeLibrary;
    options.recognizer.threads = 1;
    return std::make_unique<WhisperTranscribers>(
        WhisperModelStore(root),
        [this] {
          // Counts factory calls, which shows whether a system recognizer was made at all.
          ++systemsMade;
          return std::make_shared<SystemTranscriber>();
        },
        options);
  }
};

TEST_F(WhisperTranscribersTest, ModelSettingsAnythingButSmallIsBase) {
  EXPECT_EQ(WhisperTranscribers::modelOf("small.en"), WhisperModel::smallEn);
  // The match is exact and minds case: "Small.en" and the empty text both give the base model.
  for (auto text : {"base.en", "", "Small.en", "large"}) {
    EXPECT_EQ(WhisperTranscribers::modelOf(text), WhisperModel::baseEn) << text;
  }
}

TEST_F(WhisperTranscribersTest, CachesOneWhisperTranscriberPerChosenModel) {
  auto t = transcribers();
  auto first = t->current("whisper", "base.en");
  // An unknown name means the base model, so this asks for the same model again and must hit the
  // cache.
  EXPECT_EQ(t->current("whisper", "nonsense"), first);
  auto small = t->current("whisper", "small.en");
  EXPECT_NE(small, first);
  EXPECT_EQ(t->current("whisper", "small.en"), small);
  t->drop();
  // The old transcriber is still held in small, so its address can't be reused and a different
  // pointer proves a new object. The same holds for the comparisons below.
  EXPECT_NE(t->current("whisper", "small.en"), small);

  // The system recognizer is made fresh each time, and drops the Whisper one.
  auto system = t->current("apple", "small.en");
  EXPECT_NE(t->current("unknown", "small.en"), system);
  EXPECT_EQ(systemsMade, 2);
  EXPECT_NE(t->current("whisper", "small.en"), small);
}

TEST_F(WhisperTranscribersTest, ReportsAMissingModelOnlyWhenWhisperIsChosen) {
  auto t = transcribers();
  EXPECT_EQ(t->problem("whisper", "base.en"), VoiceError::modelNotDownloaded);
  EXPECT_FALSE(t->problem("apple", "base.en"));
  // Installed while t exists, so problem() must look at the disk again and not repeat its earlier
  // answer.
  install(WhisperModel::baseEn);
  EXPECT_FALSE(t->problem("whisper", "base.en"));
  EXPECT_EQ(t->problem("whisper", "small.en"), VoiceError::modelNotDownloaded);
}

// The warm-up loads the model, so the first recording needs no files any more.
TEST_F(WhisperTranscribersTest, WarmUpLoadsTheChosenModel) {
  const fs::path folder = install(WhisperModel::baseEn);
  auto t = transcribers();
  t->prewarm("apple", "base.en");  // nothing to warm
  t->prewarm("whisper", "base.en");
  // The warm-up runs in the background. Deleting the folder before it has ended could take the
  // files away while they are being read.
  t->waitForWarmUps();
  fs::remove_all(folder);
  // With the folder gone, this succeeds only if current() returns the transcriber that the warm-up
  // loaded.
  auto text = t->current("whisper", "base.en")->transcribe(std::vector<float>(16'000, 0.0f), {});
  ASSERT_TRUE(text) << text.error().detail;
  EXPECT_EQ(*text, "Hello world.");
  EXPECT_EQ(systemsMade, 0);
}

}  // namespace
}  // namespace tovik
