// The built-in recognizer's latency from the release of the talk key to the text: one
// PocketSphinx recognition of a sentence that flite speaks at start (about 3 seconds of
// 16 kHz speech), with the model already loaded as it is after the first recognition.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TovikKit/voice/SystemTranscriber.h"

#include "../ShortRun.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tovik;

bool run(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int status = 0;
  return posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 && waitpid(pid, &status, 0) == pid &&
         WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The sentence as 16 kHz mono float samples; empty when flite or sox is missing.
std::vector<float> spokenSentence() {
  const fs::path folder = fs::temp_directory_path() / ("voice-app-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path wav = folder / "s.wav", raw = folder / "s.raw";
  std::vector<float> samples;
  if (run({"flite", "-voice", "slt", "-t", "remind me to buy milk tomorrow", "-o", wav.string()}) &&
      run({"sox", wav.string(), "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw",
           raw.string(), "pad", "0.5", "0.5"})) {
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      int16_t s;
      std::memcpy(&s, bytes.data() + i, 2);
      samples.push_back(static_cast<float>(s) / 32768.0f);
    }
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return samples;
}

void ReleaseToText(benchmark::State& state) {
  static const std::vector<float> samples = spokenSentence();
  if (samples.empty()) {
    state.SkipWithError("flite and sox are needed to speak the sentence");
    return;
  }
  SystemTranscriber transcriber;
  if (!transcriber.prepare({})) {
    state.SkipWithError("the US English model of PocketSphinx is not installed");
    return;
  }
  for (auto _ : state) {
    // What the controller does after the release: prepare, then transcribe.
    (void)transcriber.prepare({});
    auto text = transcriber.transcribe(samples, {});
    if (!text) state.SkipWithError("recognition failed");
    benchmark::DoNotOptimize(text);
  }
  state.counters["audio_seconds"] = static_cast<double>(samples.size()) / 16'000.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (tovik::bench::shortRun()) {
    benchmark::RegisterBenchmark("ReleaseToTextShort", ReleaseToText)->Iterations(2)->Unit(benchmark::kMillisecond);
  } else {
    benchmark::RegisterBenchmark("ReleaseToText", ReleaseToText)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
