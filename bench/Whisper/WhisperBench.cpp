// The Whisper front end on 10 seconds of audio (features per second), and one decoder step
// of the stand-in model (made with python3-onnx at start) after its encoder on the same
// audio's features.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "AssistantCore/UUID.h"
#include "WhisperEngine/LogMel.h"
#include "WhisperEngine/WhisperRecognizer.h"

#include "../ShortRun.h"

// Passed to posix_spawn, so that python3 runs with this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tovik;
using tovik::bench::shortRun;

// Ten seconds at 16 kHz, 160,000 samples of a 440 Hz tone at amplitude 0.3, about 36 samples to a
// cycle. The phase is worked out in double, as a float would lose precision towards the end.
std::vector<float> tenSeconds() {
  std::vector<float> samples(16'000 * 10);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / 16'000));
  }
  return samples;
}

void FrontEnd(benchmark::State& state) {
  // Built once, outside the loop, so that its setup is not part of the measured time.
  const LogMel mel;
  const auto samples = tenSeconds();
  for (auto _ : state) benchmark::DoNotOptimize(mel.features(samples));
  // One item is a whole pass over the ten seconds: 20 items a second mean 200 seconds of audio
  // handled each second.
  state.SetItemsProcessed(state.iterations());
}

// The stand-in model in a folder of its own, made once.
struct StandIn {
  fs::path folder = fs::temp_directory_path() / ("whisper-bench-" + newUUID());
  bool made = false;
  StandIn() {
    // A full path, because posix_spawn does not search PATH.
    std::string python = "/usr/bin/python3";
    std::string script = std::string(TOVIK_WHISPER_SCRIPTS) + "/make_standin.py";
    std::string target = folder.string();
    char* argv[] = {python.data(), script.data(), target.data(), nullptr};
    pid_t pid = 0;
    int status = 0;
    // The order matters: the wait needs a started child, and the exit code means something only
    // after a normal exit. Any failure leaves `made` false, and DecoderStep then skips.
    made = posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) == 0 && waitpid(pid, &status, 0) == pid &&
           WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // The endless decoder never ends early, so every run takes exactly the steps asked for.
    std::error_code error;
    // Takes the place of a decoder.onnx already there. When the script failed there is nothing to
    // rename, and the error is reported through `made`.
    fs::rename(folder / "decoder_endless.onnx", folder / "decoder.onnx", error);
    made = made && !error;
  }
  ~StandIn() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

void DecoderStep(benchmark::State& state) {
  // The library may call this function several times while it settles the iteration count. Being
  // static, the model is made on the first call only and its folder is removed at exit.
  static StandIn standIn;
  if (!standIn.made) {
    state.SkipWithError("python3-onnx could not make the stand-in model");
    return;
  }
  WhisperRecognizer::Options options;
  options.runtimeLibrary = TOVIK_ORT_LIBRARY;
  options.threads = 1;
  // Limits each decode() to one new token, so that an iteration stands for one step.
  options.maxNewTokens = 1;
  auto recognizer = WhisperRecognizer::load(standIn.folder, WhisperDims{4, 2, 2, 3}, options);
  if (!recognizer) {
    state.SkipWithError(recognizer.error().detail.c_str());
    return;
  }
  // Worked out once before the loop, so the front end's cost, which FrontEnd measures, does not
  // count here.
  const auto features = (*recognizer)->frontEnd().features(tenSeconds());
  for (auto _ : state) {
    auto ids = (*recognizer)->decode(features);
    if (!ids) state.SkipWithError(ids.error().detail.c_str());
    benchmark::DoNotOptimize(ids);
  }
}

BENCHMARK(FrontEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(DecoderStep)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The macros above register the full benchmarks in any case; a short run adds its own with fixed
  // iteration counts and picks them by the filter. The filter goes last, so it wins over one given
  // on the command line.
  if (shortRun()) {
    benchmark::RegisterBenchmark("FrontEndShort", FrontEnd)->Iterations(2)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("DecoderStepShort", DecoderStep)->Iterations(5)->Unit(benchmark::kMicrosecond);
    std::vector<char*> args(argv, argv + argc);
    std::string filter = "--benchmark_filter=Short";
    args.push_back(filter.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
  } else {
    benchmark::Initialize(&argc, argv);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
