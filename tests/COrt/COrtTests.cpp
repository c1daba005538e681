/*
 * Drives the C functions ks_open, ks_run and ks_close with the real runtime library and small
 * model files, and with fake libraries that cannot serve. The open and run helpers wrap the C
 * calls and give back plain structs holding either a result or an error text. They do not own the
 * handle: a test that opens a model passes it to ks_close itself, after its last run.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "COrt/COrt.h"

namespace {

namespace fs = std::filesystem;

// Both macros must be defined by the build; the tests check that the library exists before they
// use it.
const std::string kLibrary = TOVIK_ORT_LIBRARY;
const fs::path kModels = TOVIK_VOICE_MODELS;

struct Opened {
  ks_model* model = nullptr;
  std::string error;
};

Opened open(const std::string& library, const fs::path& model, int threads = 1, size_t errorSize = 512) {
  // Filled with 'x' instead of zeros, so a missing terminator shows up as a message that is too
  // long. strnlen keeps the read inside the buffer even then.
  std::vector<char> error(errorSize, 'x');
  Opened o;
  o.model = ks_open(library.c_str(), model.c_str(), threads, error.data(), error.size());
  if (!o.model) o.error.assign(error.data(), strnlen(error.data(), error.size()));
  return o;
}

std::vector<float> styleRow() {
  std::vector<float> row(256);
  // Each group of four adds 0 + 0.25 + 0.5 + 0.75 = 1.5, and 64 groups make 96. Quarters are exact
  // in binary, so the tests can compare floats for equality.
  for (size_t k = 0; k < row.size(); ++k) row[k] = 0.25f * static_cast<float>(k % 4);  // sums to 96
  return row;
}

struct Run {
  int status = -1;
  std::vector<float> samples;
  std::string error;
};

Run run(ks_model* model, const std::vector<int64_t>& ids, float speed) {
  const auto style = styleRow();
  float* samples = nullptr;
  int32_t count = -1;
  char error[512] = {};
  Run r;
  r.status = ks_run(model, ids.data(), static_cast<int>(ids.size()), style.data(), &samples, &count, error,
                    sizeof(error), speed);
  if (r.status == 0) {
    EXPECT_NE(samples, nullptr);
    r.samples.assign(samples, samples + count);
    // On success the sample buffer belongs to the caller and is released with free, so it is
    // copied first. On failure there is nothing to release here.
    free(samples);
  } else {
    r.error = error;
  }
  return r;
}

// Linux keeps one entry per live thread of the process in this directory.
size_t threadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(COrt, RunsTheModelThroughTheRealRuntime) {
  ASSERT_TRUE(fs::exists(kLibrary)) << "run scripts/install-deps to get the runtime library";
  auto opened = open(kLibrary, kModels / "standin.onnx");
  ASSERT_NE(opened.model, nullptr) << opened.error;
  auto result = run(opened.model, {3, 1, 4, 1, 9}, 2.0f);
  ASSERT_EQ(result.status, 0) << result.error;
  // Each sample is the style sum plus id times speed: 96 + 3 * 2 = 102, 96 + 1 * 2 = 98, 96 + 9 *
  // 2 = 114.
  EXPECT_EQ(result.samples, (std::vector<float>{102, 98, 104, 98, 114}));
  // The same handle serves many runs; every value is released each time.
  for (int i = 0; i < 50; ++i) {
    result = run(opened.model, {0, 7, 0}, 1.0f);
    ASSERT_EQ(result.status, 0);
  }
  EXPECT_EQ(result.samples, (std::vector<float>{96, 103, 96}));
  ks_close(opened.model);
}

TEST(COrt, ThreadCountReachesTheSession) {
  ASSERT_TRUE(fs::exists(kLibrary));
  auto one = open(kLibrary, kModels / "standin.onnx", 1);
  ASSERT_NE(one.model, nullptr) << one.error;
  // Counted with a one-thread session already open, so the later difference comes from the second
  // session alone.
  const size_t withOne = threadCount();
  auto four = open(kLibrary, kModels / "standin.onnx", 4);
  ASSERT_NE(four.model, nullptr) << four.error;
  // The thread that calls the run counts as one of the four, so only three are added.
  EXPECT_EQ(threadCount(), withOne + 3);
  ks_close(four.model);
  EXPECT_EQ(threadCount(), withOne);
  ks_close(one.model);
}

TEST(COrt, RunFailureGivesTheRuntimeMessage) {
  ASSERT_TRUE(fs::exists(kLibrary));
  auto opened = open(kLibrary, kModels / "piece_limited.onnx");
  ASSERT_NE(opened.model, nullptr) << opened.error;
  auto failed = run(opened.model, {1, 2, 3}, 1.0f);
  EXPECT_EQ(failed.status, 1);
  EXPECT_FALSE(failed.error.empty());
  // This model opens but refuses three ids and takes 511. Running it again on the same handle
  // shows that a failed run leaves the handle usable.
  std::vector<int64_t> full(511, 1);
  auto ok = run(opened.model, full, 1.0f);
  ASSERT_EQ(ok.status, 0) << ok.error;
  EXPECT_EQ(ok.samples.size(), 511u);
  EXPECT_EQ(ok.samples[0], 97.0f);
  ks_close(opened.model);
}

struct OpenFailure {
  const char* name;
  std::string library;
  std::string model;
  std::string message;  // expected text, or a fragment of it when `fragment`
  bool fragment;
};

class OpenFailures : public ::testing::TestWithParam<OpenFailure> {};

TEST_P(OpenFailures, ReturnNullWithAMessage) {
  auto opened = open(GetParam().library, GetParam().model);
  EXPECT_EQ(opened.model, nullptr);
  if (GetParam().fragment) {
    EXPECT_NE(opened.error.find(GetParam().message), std::string::npos) << opened.error;
  } else {
    EXPECT_EQ(opened.error, GetParam().message);
  }
}

// The rows fail one stage later each time: the library cannot be loaded, it lacks the entry
// symbol, it serves no usable API table, and last the model file is absent. Texts that include a
// path are matched by fragment.
INSTANTIATE_TEST_SUITE_P(
    Open, OpenFailures,
    ::testing::Values(
        OpenFailure{"missingLibrary", "/nonexistent/libonnxruntime.so", (kModels / "standin.onnx").string(),
                    "/nonexistent/libonnxruntime.so", true},
        OpenFailure{"notTheRuntime", TOVIK_FAKE_NO_ENTRY, (kModels / "standin.onnx").string(), "OrtGetApiBase missing",
                    false},
        OpenFailure{"tooOld", TOVIK_FAKE_OLD, (kModels / "standin.onnx").string(), "library is older than API 24", false},
        OpenFailure{"missingModel", kLibrary, (kModels / "missing.onnx").string(), "missing.onnx", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(COrt, LongMessagesAreCutAndTerminated) {
  auto opened = open(kLibrary, kModels / "missing.onnx", 1, 16);
  EXPECT_EQ(opened.model, nullptr);
  // A buffer of 16 bytes holds 15 characters and the terminator.
  EXPECT_EQ(opened.error.size(), 15u);
}

TEST(COrt, ClosingNothingIsFine) { ks_close(nullptr); }

}  // namespace
