#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "WhisperEngine/WhisperTranscriber.h"
#include "WhisperFixtures.h"

namespace tovik {
namespace {

namespace fs = std::filesystem;

// Counts the downloads asked for; the transcriber must never ask.
struct CountingDownloader final : WhisperDownloading {
  std::atomic<int> calls{0};
  std::expected<fs::path, VoiceFailure> download(const std::string&, const fs::path&, const std::function<void(double)>&,
                                                 std::stop_token) override {
    ++calls;
    return std::unexpected(VoiceFailure::other("no downloads here"));
  }
};

class WhisperTranscriberTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so install() can dereference standIn()
  // without checking it.
  void SetUp() override { ASSERT_TRUE(test::standIn()) << "python3-onnx could not make the stand-in model"; }

  // Puts the stand-in into the models folder as a complete base.en download.
  fs::path install() {
    const fs::path folder = root / "whisper" / whisper::variant(WhisperModel::baseEn);
    fs::create_directories(folder);
    for (const char* name : {"encoder.onnx", "decoder.onnx", "tokenizer.json"}) {
      // Overwriting lets a test call install() again to replace a file it has damaged.
      fs::copy_file(*test::standIn() / name, folder / name, fs::copy_options::overwrite_existing);
    }
    std::ofstream(folder / std::string(whisper::kMarker)).flush();
    return folder;
  }

  std::shared_ptr<WhisperTranscriber> transcriber() {
    WhisperTranscriber::Options options;
    options.dims = test::kStandInDims;
    options.recognizer.runtimeLibrary = test::kRuntimeLibrary;
    options.recognizer.threads = 1;
    return std::make_shared<WhisperTranscriber>(WhisperModelStore(root, downloader), WhisperModel::baseEn, options);
  }

  // Declaration order matters: `root` is built from `scratch`, which must therefore be initialised
  // first.
  test::Scratch scratch{"whisper-transcriber"};
  fs::path root = scratch.path() / "Models";
  std::shared_ptr<CountingDownloader> downloader = std::make_shared<CountingDownloader>();
};

TEST_F(WhisperTranscriberTest, WithoutTheModelItSaysSoAndFetchesNothing) {
  auto t = transcriber();
  auto text = t->transcribe(std::vector<float>(16'000, 0.0f), {});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().voiceError(), VoiceError::modelNotDownloaded);
  EXPECT_EQ(downloader->calls, 0);
}

TEST_F(WhisperTranscriberTest, TranscribesWithTheInstalledModelAndKeepsItLoaded) {
  const fs::path folder = install();
  auto t = transcriber();
  ASSERT_TRUE(t->prepare({}));
  // Once loaded, the files on disk no longer matter.
  fs::remove_all(folder);
  ASSERT_TRUE(t->prepare({}));
  auto text = t->transcribe(std::vector<float>(16'000 * 3, 0.0f), {});
  ASSERT_TRUE(text) << text.error().detail;
  EXPECT_EQ(*text, "Hello world.");
  auto twoWindows = t->transcribe(std::vector<float>(16'000 * 40, 0.0f), {});
  ASSERT_TRUE(twoWindows);
  EXPECT_EQ(*twoWindows, "Hello world. Hello world.");
}

TEST_F(WhisperTranscriberTest, AModelThatWontLoadFailsAndIsTriedAgain) {
  const fs::path folder = install();
  // Opening the stream truncates the file, leaving only these seven bytes. The marker stays in
  // place, so the expected error is a failed load rather than a missing download.
  std::ofstream(folder / "decoder.onnx") << "damaged";
  auto t = transcriber();
  auto first = t->prepare({});
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().voiceError(), VoiceError::modelLoadFailed);
  auto text = t->transcribe({0.0f}, {});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().voiceError(), VoiceError::modelLoadFailed);
  install();
  // The same transcriber must recover once the files are whole again, so an earlier failure can't
  // be cached.
  EXPECT_TRUE(t->prepare({}));
}

TEST(WhisperTranscriberText, WindowTextsAreJoinedAndTrimmed) {
  struct Case {
    std::vector<std::string> texts;
    std::string joined;
  };
  const std::vector<Case> cases{
      {{}, ""},
      {{"  ", "\n"}, ""},
      {{" Hello there.", " How are you?\n"}, "Hello there. How are you?"},
      {{" one", " ", " two"}, "one two"},
  };
  for (const auto& c : cases) EXPECT_EQ(WhisperTranscriber::joined(c.texts), c.joined);
}

}  // namespace
}  // namespace tovik
