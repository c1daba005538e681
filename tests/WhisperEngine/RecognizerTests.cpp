#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>

#include "WhisperEngine/WhisperRecognizer.h"
#include "WhisperEngine/WhisperTokenizer.h"
#include "WhisperFixtures.h"

namespace tovik {
namespace {

namespace fs = std::filesystem;

class StandIn : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so folder() may dereference the
  // result without checking it again.
  void SetUp() override { ASSERT_TRUE(test::standIn()) << "python3-onnx could not make the stand-in model"; }

  static fs::path folder() { return *test::standIn(); }

  // Returns null after recording the failure, since a fatal assertion can't be used in a function
  // that returns a value. Callers therefore have to assert the pointer before using it. An empty
  // runtime path in the options is replaced by the test runtime.
  static std::unique_ptr<WhisperRecognizer> load(WhisperRecognizer::Options options = {}) {
    if (options.runtimeLibrary.empty()) options.runtimeLibrary = test::kRuntimeLibrary;
    options.threads = 1;
    auto loaded = WhisperRecognizer::load(folder(), test::kStandInDims, options);
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().detail);
    return loaded ? std::move(*loaded) : nullptr;
  }
};

using Ids = std::vector<int64_t>;

// The prompt is read with an empty cache, each later step feeds the last pick with the grown
// cache; the stand-in says its script only when both are right, then the end token.
TEST_F(StandIn, SilenceGivesTheScriptedTokensAndText) {
  auto recognizer = load();
  ASSERT_TRUE(recognizer);
  const std::vector<float> silence(16'000 * 2, 0.0f);
  auto ids = recognizer->decode(recognizer->frontEnd().features(silence));
  ASSERT_TRUE(ids) << ids.error().detail;
  EXPECT_EQ(*ids, (Ids{0, 1, 2}));
  auto texts = recognizer->transcribe(silence);
  ASSERT_TRUE(texts) << texts.error().detail;
  EXPECT_EQ(*texts, std::vector<std::string>{" Hello world."});
}

// The stand-in's picks depend on the encoder's output through the cross-attention cache: a
// tone changes them, so the encoder really ran on these features.
TEST_F(StandIn, TheEncoderOutputReachesTheDecoder) {
  auto recognizer = load();
  ASSERT_TRUE(recognizer);
  const auto features = recognizer->frontEnd().features(test::tone(2.0));
  double mean = 0;
  for (float f : features) mean += f;
  mean /= static_cast<double>(features.size());
  const int64_t shift = 3 - static_cast<int64_t>(std::floor(-2 * static_cast<float>(mean)));
  // A shift that is a multiple of 14 would give the same picks as silence, and the test would then
  // prove nothing.
  ASSERT_NE(shift % 14, 0) << "the tone must move the stand-in off its script";
  auto ids = recognizer->decode(features);
  ASSERT_TRUE(ids) << ids.error().detail;
  ASSERT_FALSE(ids->empty());
  // The scripted first pick is 0, moved by the shift and wrapped into 0 to 13. Adding 14 before
  // the second remainder handles negative shifts, because C++ keeps the sign: -2 becomes 12.
  EXPECT_EQ((*ids)[0], ((0 + shift) % 14 + 14) % 14);
}

TEST_F(StandIn, DecodingStopsAtTheTokenLimit) {
  test::Scratch endless("whisper-endless");
  fs::copy_file(folder() / "encoder.onnx", endless.path() / "encoder.onnx");
  // The endless decoder has to be copied under the ordinary name, because load is given only a
  // folder and finds the files in it by name.
  fs::copy_file(folder() / "decoder_endless.onnx", endless.path() / "decoder.onnx");
  fs::copy_file(folder() / "tokenizer.json", endless.path() / "tokenizer.json");
  WhisperRecognizer::Options options;
  options.runtimeLibrary = test::kRuntimeLibrary;
  options.maxNewTokens = 5;
  auto recognizer = WhisperRecognizer::load(endless.path(), test::kStandInDims, options);
  ASSERT_TRUE(recognizer) << recognizer.error().detail;
  auto ids = (*recognizer)->decode((*recognizer)->frontEnd().features(std::vector<float>(8'000, 0.0f)));
  ASSERT_TRUE(ids) << ids.error().detail;
  // This decoder repeats token 2 where the script would end. The limit of five cuts it off, and
  // the tokens so far come back as a normal result, not as a failure.
  EXPECT_EQ(*ids, (Ids{0, 1, 2, 2, 2}));
}

TEST_F(StandIn, LongRecordingsAreTranscribedWindowByWindow) {
  auto recognizer = load();
  ASSERT_TRUE(recognizer);
  // 65 seconds split into windows of 30, 30 and 5 seconds, so three texts are expected. The short
  // last window still counts.
  const std::vector<float> samples(16'000 * 65, 0.0f);
  auto texts = recognizer->transcribe(samples);
  ASSERT_TRUE(texts) << texts.error().detail;
  EXPECT_EQ(*texts, std::vector<std::string>(3, " Hello world."));
  // No samples means no windows: the result is an empty list and not an error.
  auto none = recognizer->transcribe({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(StandIn, AStopRequestEndsTheRunAsCancelled) {
  auto recognizer = load();
  ASSERT_TRUE(recognizer);
  std::stop_source stop;
  // The stop is requested before the call, so the outcome doesn't depend on timing.
  stop.request_stop();
  auto texts = recognizer->transcribe(std::vector<float>(16'000, 0.0f), stop.get_token());
  ASSERT_FALSE(texts);
  EXPECT_EQ(texts.error().code, WhisperFailure::Code::cancelled);
}

TEST_F(StandIn, MissingOrBrokenFilesFailToLoad) {
  test::Scratch broken("whisper-broken");
  for (const char* name : {"encoder.onnx", "decoder.onnx", "tokenizer.json"}) {
    fs::copy_file(folder() / name, broken.path() / name);
  }
  struct Case {
    const char* name;
    std::function<void()> damage;
  };
  // The cases share one folder and run in order, with each damage staying in place. The runtime
  // case has to stay first, since it is the one that needs the model files intact.
  const std::vector<Case> cases{
      {"no runtime library", [] {}},
      {"encoder not a model", [&] { std::ofstream(broken.path() / "encoder.onnx") << "not a model"; }},
      {"decoder missing", [&] { fs::remove(broken.path() / "decoder.onnx"); }},
      {"tokenizer not JSON", [&] { std::ofstream(broken.path() / "tokenizer.json") << "{"; }},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    cases[i].damage();
    WhisperRecognizer::Options options;
    // The first case looks for the runtime in the model folder, where there is none.
    if (i > 0) options.runtimeLibrary = test::kRuntimeLibrary;
    auto loaded = WhisperRecognizer::load(broken.path(), test::kStandInDims, options);
    ASSERT_FALSE(loaded) << cases[i].name;
    EXPECT_EQ(loaded.error().code, WhisperFailure::Code::load) << cases[i].name;
  }
}

// A model of exactly the export's interface, with random weights (make_random.py): the real
// loading, encoder, decoding loop with its cache and the tokenizer run on it, and the tokens
// the generation configuration lists are not picked.
class RandomWeights : public ::testing::Test {
 protected:
  // The first number is the width: the shape test below expects 128 as the last dimension of the
  // encoder's output.
  static constexpr WhisperDims kDims{128, 2, 2, 64};
  static constexpr int kMaxTokens = 24;

  void SetUp() override {
    // GoogleTest builds a new fixture for each test, so the model is generated again in its own
    // folder and a configuration written by one test can't reach another.
    ASSERT_TRUE(test::runPython("make_random.py", {m_folder.path().string(), "7"})) << "python3-onnx failed";
  }

  // Returns the failure instead of asserting, because some tests expect the load to fail and read
  // its code and detail.
  std::expected<std::unique_ptr<WhisperRecognizer>, WhisperFailure> load(WhisperDims dims = kDims) {
    WhisperRecognizer::Options options;
    options.runtimeLibrary = test::kRuntimeLibrary;
    options.threads = 1;
    options.maxNewTokens = kMaxTokens;
    return WhisperRecognizer::load(m_folder.path(), dims, options);
  }

  // The temporary stream is closed at the end of the statement, so a load that follows reads the
  // complete file. A second call replaces the earlier content.
  void writeGeneration(const std::string& json) { std::ofstream(m_folder.path() / "generation_config.json") << json; }

  // Formats ids as a JSON array: 5 and 9 give "[5, 9]", and no ids give "[]", which is still valid
  // JSON.
  static std::string listed(const std::vector<int64_t>& ids) {
    std::string out;
    for (int64_t id : ids) out += (out.empty() ? "" : ", ") + std::to_string(id);
    return "[" + out + "]";
  }

 private:
  test::Scratch m_folder{"whisper-random"};
};

TEST_F(RandomWeights, DecodesThroughTheExportsInterfaceAndHonoursTheSuppressedTokens) {
  auto recognizer = load();
  ASSERT_TRUE(recognizer) << recognizer.error().detail;
  const auto speech = test::tone(3.0);
  const auto features = (*recognizer)->frontEnd().features(speech);
  auto ids = (*recognizer)->decode(features);
  ASSERT_TRUE(ids) << ids.error().detail;
  ASSERT_FALSE(ids->empty());
  EXPECT_LE(ids->size(), static_cast<size_t>(kMaxTokens));
  const WhisperTokenizer& tokenizer = (*recognizer)->tokenizer();
  for (int64_t id : *ids) EXPECT_FALSE(tokenizer.isSpecial(id)) << id;
  EXPECT_NE(ids->front(), 220) << "a lone space is not picked first";
  auto texts = (*recognizer)->transcribe(speech);
  ASSERT_TRUE(texts) << texts.error().detail;
  ASSERT_EQ(texts->size(), 1u);
  // Three seconds fit one window, so transcribing must give the same text as decoding the ids
  // found above. This relies on two runs over the same samples picking the same tokens.
  EXPECT_EQ((*texts)[0], tokenizer.decode(*ids));
  EXPECT_FALSE((*texts)[0].empty());

  // The configuration now lists every token picked after the first as never to be picked, and
  // the first as not to be picked first.
  std::vector<int64_t> never(ids->begin() + 1, ids->end());
  // If the first run picked 5, 9, 9, the file lists 5 among the tokens barred at the start and [9,
  // 9] as barred everywhere. The recognizer has to be loaded again to see it.
  writeGeneration(R"({"begin_suppress_tokens": [220, 990, )" + std::to_string(ids->front()) +
                  R"(], "suppress_tokens": )" + listed(never) + R"(, "max_length": 448})");
  auto configured = load();
  ASSERT_TRUE(configured) << configured.error().detail;
  auto again = (*configured)->decode(features);
  ASSERT_TRUE(again) << again.error().detail;
  ASSERT_FALSE(again->empty());
  EXPECT_NE(again->front(), ids->front()) << listed(*again);
  for (int64_t id : *again) {
    EXPECT_EQ(std::count(never.begin(), never.end(), id), 0) << id << " of " << listed(*again);
  }
}

// The names and shapes the engine reads are checked against the export's interface: a model
// whose width is not the one the engine was told fails naming the tensor, and a damaged or
// oversized configuration fails the load.
TEST_F(RandomWeights, AModelOrConfigurationOfAnotherShapeFails) {
  // Loading with the wrong width succeeds. The mismatch shows only when the encoder has run and
  // its output is measured, hence the run code and not the load code.
  auto wide = load(WhisperDims{256, 2, 2, 64});
  ASSERT_TRUE(wide) << wide.error().detail;
  auto ids = (*wide)->decode((*wide)->frontEnd().features(test::tone(1.0)));
  ASSERT_FALSE(ids);
  EXPECT_EQ(ids.error().code, WhisperFailure::Code::run);
  EXPECT_NE(ids.error().detail.find("last_hidden_state is [1, 1500, 128], not [1, 1500, 256]"), std::string::npos)
      << ids.error().detail;

  // One document is malformed JSON, the other is one byte over the size limit. Both loads use the
  // right dimensions, so the failure can only come from the configuration, and its detail must
  // name that file.
  for (const std::string& damaged : {std::string("{"), std::string(WhisperRecognizer::kMaxGenerationBytes + 1, ' ')}) {
    writeGeneration(damaged);
    auto loaded = load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().code, WhisperFailure::Code::load);
    EXPECT_NE(loaded.error().detail.find("generation_config.json"), std::string::npos) << loaded.error().detail;
  }
}

// A real base.en model, when the voice tests' model cache holds one (it is never
// downloaded by tests), says what flite said.
TEST(RealModel, BaseEnglishTranscribesSpeech) {
  const fs::path folder = fs::path(TOVIK_VOICE_MODELS) / whisper::variant(WhisperModel::baseEn);
  for (auto name : {whisper::kEncoderFile, whisper::kDecoderFile, whisper::kTokenizerFile}) {
    if (!fs::exists(folder / std::string(name))) GTEST_SKIP() << "no base.en model in " << folder;
  }
  if (!fs::exists("/usr/bin/flite")) GTEST_SKIP() << "flite is not installed";
  test::Scratch scratch("whisper-real");
  const fs::path wav = scratch.path() / "speech.wav";
  ASSERT_TRUE(test::runPython("speak.py", {wav.string(), (scratch.path() / "speech.f32").string()}));
  const auto samples = test::readFloats(scratch.path() / "speech.f32");
  ASSERT_FALSE(samples.empty());
  WhisperRecognizer::Options options;
  options.runtimeLibrary = test::kRuntimeLibrary;
  auto recognizer = WhisperRecognizer::load(folder, whisper::dims(WhisperModel::baseEn), options);
  ASSERT_TRUE(recognizer) << recognizer.error().detail;
  auto texts = (*recognizer)->transcribe(samples);
  ASSERT_TRUE(texts) << texts.error().detail;
  ASSERT_EQ(texts->size(), 1u);
  std::string lower;
  // Lowercasing lets "Weather" at the start of a sentence match too. The cast to unsigned char is
  // needed because tolower is undefined for negative values, which bytes outside ASCII can be.
  for (char c : texts->front()) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(lower.find("weather"), std::string::npos) << texts->front();
}

constexpr const char* kSpecials =
    R"([{"id": 10, "content": "<|endoftext|>"}, {"id": 11, "content": "<|startoftranscript|>"},)"
    R"( {"id": 12, "content": "<|notimestamps|>"}, {"id": 13, "content": "<|en|>"}])";

TEST(Tokenizer, DecodesByteLevelTokensAndLeavesSpecialsOut) {
  const std::string json = std::string(R"({"added_tokens": )") + kSpecials +
                           R"(, "model": {"vocab": {"\u0120caf": 4, "\u00c3\u00a9": 5, "\u00c3": 6, "\u010a": 7, "<|endoftext|>": 10}}})";
  auto tokenizer = WhisperTokenizer::parse(json);
  ASSERT_TRUE(tokenizer) << tokenizer.error();
  EXPECT_EQ(tokenizer->startOfTranscript(), 11);
  EXPECT_EQ(tokenizer->noTimestamps(), 12);
  EXPECT_EQ(tokenizer->endOfText(), 10);
  struct Case {
    Ids ids;
    std::string text;
  };
  // Tokens 4 and 5 join to " café", even with a special token between them. Token 6 alone is the
  // byte C3 without its continuation, so a replacement character appears. Id 99 is in no table and
  // adds nothing.
  const std::vector<Case> cases{
      {{11, 12, 4, 5, 10}, " caf\u00e9"},
      {{4, 13, 5}, " caf\u00e9"},
      {{4, 6}, " caf\uFFFD"},  // half a character
      {{7, 4}, "\n caf"},
      {{99}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tokenizer->decode(c.ids), c.text);
}

TEST(Tokenizer, RefusesFilesWithoutVocabularyOrSpecialTokens) {
  // In order: an array instead of an object, a model without a vocabulary, a file that has only
  // one of the special tokens, and text that can't be parsed.
  for (const std::string& json : {std::string("[]"), std::string(R"({"model": {}})"),
                                 std::string(R"({"added_tokens": [{"id": 1, "content": "<|endoftext|>"}], "model": {"vocab": {}}})"),
                                 std::string("not json")}) {
    EXPECT_FALSE(WhisperTokenizer::parse(json)) << json;
  }
}

}  // namespace
}  // namespace tovik
