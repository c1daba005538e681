// Phonemizer throughput (sentences per second) and the voice helper's frame round trip
// (one short request to a running helper with a stand-in model, and its reply).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/UUID.h"
#include "KokoroVoice/KokoroPhonemizer.h"
#include "KokoroVoice/KokoroStore.h"
#include "KokoroVoice/KokoroWire.h"

#include "../ShortRun.h"

// posix_spawn takes the environment as an explicit argument, so the helper gets this process's own
// through this variable.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tovik;

using tovik::bench::shortRun;

// Built on the first call and shared after it, so the timed loop pays for neither the strings nor
// the vector.
const std::vector<std::string>& sentences() {
  static const std::vector<std::string> s{
      "Hello world, the meeting is at 7:05 in ABC-12.",
      "Don’t see the apple; it is 2024 and 1,000 tickets were read.",
      "Tovik and Kokoro run on macOS with fooBar and HTMLParser.",
      "Blorpix wanted 3.5 thousand pears at 10:30 — to eat, to see…",
  };
  return s;
}

// Loading the lexicon and building the phonemizer happen before the loop, so the timing covers
// phonemes() alone. Without the fixtures the benchmark is reported as skipped and the others still
// run.
void Phonemizer(benchmark::State& state) {
  const fs::path fixtures = TOVIK_VOICE_FIXTURES;
  auto lexicon = KokoroLexicon::load(fixtures / "us_gold.json", fixtures / "us_silver.json");
  if (!lexicon) {
    state.SkipWithError("lexicon fixture missing");
    return;
  }
  const KokoroPhonemizer phonemizer(std::move(*lexicon));
  size_t i = 0;
  for (auto _ : state) {
    // Takes the sentences in turn (0, 1, 2, 3, 0, …), so a result averages over their mix of
    // times, numbers, names and punctuation. DoNotOptimize keeps the compiler from dropping the
    // unused result.
    benchmark::DoNotOptimize(phonemizer.phonemes(sentences()[i++ % sentences().size()]));
  }
  // kIsRate divides the count by the measured time: 2000 iterations in half a second show as 4000
  // sentences a second.
  state.counters["sentences/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(Phonemizer);

// One running helper over a scratch voice folder, kept for the whole benchmark.
class RunningHelper {
 public:
  // Sets up the voice folder, then starts the helper with pipes as its standard input and output.
  // The early returns leave m_pid at -1, which ready() reports as not running.
  RunningHelper() {
    const fs::path library = TOVIK_ORT_LIBRARY;
    if (!fs::exists(library)) return;
    fs::create_directories(m_folder);
    fs::create_symlink(library, m_folder / std::string(KokoroStore::kRuntime));
    fs::copy_file(fs::path(TOVIK_VOICE_MODELS) / "standin.onnx", m_folder / std::string(KokoroStore::kModel));
    fs::copy_file(fs::path(TOVIK_VOICE_FIXTURES) / "us_gold.json", m_folder / std::string(KokoroStore::kGold));
    fs::copy_file(fs::path(TOVIK_VOICE_FIXTURES) / "us_silver.json", m_folder / std::string(KokoroStore::kSilver));
    // The voice is 522,240 zero bytes: enough to measure the round trip, with no real voice
    // needed.
    if (!writeFileAtomically(m_folder / std::string(KokoroStore::kVoice), std::string(510 * 256 * 4, '\0'))) return;

    int in[2], out[2];
    // Close-on-exec keeps the original pipe ends out of the helper; the copies that dup2 makes at
    // 0 and 1 stay open in it. If the helper held its own copy of in[1], closing m_in would never
    // give it end of input.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string program = TOVIK_VOICE_HELPER, folder = m_folder.string(), idle = "60";
    char* argv[] = {program.data(), folder.data(), idle.data(), nullptr};
    const bool spawned = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // The helper's ends are closed here too, so that once it exits a read gives end of file and a
    // write fails, instead of waiting on an end this process still holds.
    close(in[0]);
    close(out[1]);
    m_in = in[1];
    m_out = out[0];
    // After a failed spawn the pid's value is unspecified, so it is put back to -1 for ready() and
    // the destructor.
    if (!spawned) m_pid = -1;
  }
  ~RunningHelper() {
    // The pipes are closed before the wait: end of input tells the helper that no request will
    // follow, and waitpid blocks until it has exited.
    if (m_in >= 0) close(m_in);
    if (m_out >= 0) close(m_out);
    if (m_pid > 0) {
      int status;
      waitpid(m_pid, &status, 0);
    }
    std::error_code ignored;
    fs::remove_all(m_folder, ignored);
  }
  bool ready() const { return m_pid > 0; }

  bool roundTrip(const std::string& text) {
    const std::string frame = KokoroWire::request(text);
    // A partial write counts as a failure, since the rest of the frame is not sent afterwards.
    if (::write(m_in, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) return false;
    auto reply = KokoroWire::readReply([this](size_t n) -> std::expected<std::string, KokoroWire::WireError> {
      std::string buffer(n, '\0');
      const ssize_t got = ::read(m_out, buffer.data(), n);
      if (got < 0) return std::unexpected(KokoroWire::WireError::readFailed);
      // Cut to what was really read: a pipe may give fewer bytes than asked for, and none at its
      // end.
      buffer.resize(static_cast<size_t>(got));
      return buffer;
    });
    return reply.has_value();
  }

 private:
  fs::path m_folder = fs::temp_directory_path() / ("voice-bench-" + newUUID());
  pid_t m_pid = -1;
  int m_in = -1, m_out = -1;
};

void HelperRoundTrip(benchmark::State& state) {
  RunningHelper helper;
  // One untimed exchange first, so that the helper's start and its first request stay out of the
  // measured time.
  if (!helper.ready() || !helper.roundTrip("warm up")) {
    state.SkipWithError("the voice helper could not be started (is the runtime library installed?)");
    return;
  }
  for (auto _ : state) {
    if (!helper.roundTrip("Hello world.")) {
      state.SkipWithError("the helper went away");
      // Leaves the loop at once, as further requests to a helper that is gone would only fail too.
      break;
    }
  }
}
BENCHMARK(HelperRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Writing to a helper that has exited would otherwise kill the benchmark with SIGPIPE; ignored,
  // the write fails and roundTrip() returns false.
  signal(SIGPIPE, SIG_IGN);
  if (shortRun()) {
    benchmark::RegisterBenchmark("PhonemizerShort", Phonemizer)->Iterations(50);
    benchmark::RegisterBenchmark("HelperRoundTripShort", HelperRoundTrip)->Iterations(10)->Unit(benchmark::kMicrosecond);
    std::vector<char*> args(argv, argv + argc);
    // The full-length benchmarks are registered by their macros in either case, so the filter is
    // what leaves them out of a short run. It goes last because the last value of a repeated flag
    // wins.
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
