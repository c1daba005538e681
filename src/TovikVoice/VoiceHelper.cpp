#include "TovikVoice/VoiceHelper.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/Text.h"
#include "COrt/COrt.h"
#include "KokoroVoice/KokoroAudio.h"
#include "KokoroVoice/KokoroPhonemizer.h"
#include "KokoroVoice/KokoroStore.h"
#include "KokoroVoice/KokoroTokens.h"
#include "KokoroVoice/KokoroWire.h"

namespace tovik {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kStyleBytes = 510 * 256 * 4;
constexpr size_t kErrorBufferSize = 512;

void say(const char* message) { fputs(message, stderr); }

// The text in an error buffer: the bytes before the first zero, as UTF-8.
std::string message(const std::vector<char>& buffer) {
  size_t n = 0;
  while (n < buffer.size() && buffer[n] != 0) ++n;
  return text::validUTF8(std::string_view(buffer.data(), n));
}

std::optional<double> parseSeconds(const char* argument) {
  if (!argument || *argument == '\0' || std::isspace(static_cast<unsigned char>(*argument))) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(argument, &end);
  if (end == argument || *end != '\0') return std::nullopt;
  return value;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Ends the process when idle past its limit, or answers and ends when one request has run
// past the request limit. Ticks once a second on its own thread.
class IdleWatch {
 public:
  IdleWatch(double limit, std::chrono::duration<double> requestLimit)
      : m_limit(limit), m_requestLimit(requestLimit), m_lastUse(Clock::now()) {}

  void start() {
    std::thread([this] {
      auto next = Clock::now() + std::chrono::seconds(1);
      while (true) {
        std::this_thread::sleep_until(next);
        next += std::chrono::seconds(1);
        tick();
      }
    }).detach();
  }

  void beginRequest() {
    std::lock_guard lock(m_mutex);
    m_busy = true;
    m_busySince = Clock::now();
  }

  // Claims standard output for the reply; blocks while the watch is answering instead.
  void beginWriting() {
    std::lock_guard lock(m_mutex);
    m_writing = true;
  }

  void endRequest() {
    std::lock_guard lock(m_mutex);
    m_busy = false;
    m_writing = false;
    m_lastUse = Clock::now();
  }

 private:
  void tick() {
    std::lock_guard lock(m_mutex);
    const auto now = Clock::now();
    const double idle = m_busy ? 0.0 : std::chrono::duration<double>(now - m_lastUse).count();
    if (idle >= m_limit) std::_Exit(0);
    if (m_busy && !m_writing && m_requestLimit.count() > 0 && now - m_busySince >= m_requestLimit) {
      // The model run is stuck: tell the app instead of leaving it waiting, then end (the
      // run can't be interrupted). The lock stays held, so no reply can start meanwhile.
      say("The voice took too long to answer.\n");
      writeAll(STDOUT_FILENO, KokoroWire::reply(KokoroWire::Reply::ofFailure("The voice took too long to answer.")));
      std::_Exit(0);
    }
  }

  const double m_limit;
  const std::chrono::duration<double> m_requestLimit;

  std::mutex m_mutex;
  // Guarded by m_mutex:
  Clock::time_point m_lastUse;
  Clock::time_point m_busySince;
  bool m_busy = false;
  bool m_writing = false;
};

// Said when the model made no sound it could give for a text with sounds to say.
constexpr const char* kSoundless = "The voice made no sound: its files are damaged.\n";

// A reply, or none when the voice's files turned out damaged: a run gave no samples, or
// samples that are not numbers (NaN never passes the trimming, so they would go as silence).
std::optional<KokoroWire::Reply> speak(ks_model* model, const KokoroPhonemizer& phonemizer,
                                       const std::vector<float>& styles, const std::string& text) {
  std::vector<float> samples;
  for (const auto& piece : KokoroTokens::pieces(phonemizer.phonemes(text))) {
    std::vector<int64_t> ids;
    ids.reserve(piece.size() + 2);
    ids.push_back(0);
    ids.insert(ids.end(), piece.begin(), piece.end());
    ids.push_back(0);
    const float* row = styles.data() + 256 * piece.size();
    std::vector<char> error(kErrorBufferSize, 0);
    float* output = nullptr;
    int32_t count = 0;
    const int status = ks_run(model, ids.data(), static_cast<int>(ids.size()), row, &output, &count, error.data(),
                              error.size(), 1.0f);
    if (status != 0 || !output) {
      free(output);
      return KokoroWire::Reply::ofFailure(message(error));
    }
    std::vector<float> run(output, output + std::max(count, 0));
    free(output);
    if (run.empty() || !std::ranges::all_of(run, [](float s) { return std::isfinite(s); })) return std::nullopt;
    auto kept = KokoroAudio::trimmed(run, 0.03, 0.2, 0.01f);
    samples.insert(samples.end(), kept.begin(), kept.end());
  }
  return KokoroWire::Reply::ofSamples(std::move(samples));
}

}  // namespace

int runVoiceHelper(int argc, char** argv, const VoiceHelperOptions& options) {
  static char outputBuffer[65536];
  setvbuf(stdout, outputBuffer, _IOFBF, sizeof(outputBuffer));
  signal(SIGPIPE, SIG_IGN);

  std::optional<double> limit = argc >= 3 ? parseSeconds(argv[2]) : std::nullopt;
  if (argc < 3 || !limit) {
    say("usage: TovikVoice <voice folder> <idle seconds>\n");
    return 2;
  }
  const KokoroStore store{std::filesystem::path(argv[1])};

  auto digest = KokoroStore::sha256(store.url(KokoroStore::kRuntime));
  if (!digest || *digest != options.runtimeSHA256) {
    say("The voice's runtime library is missing or has been changed.\n");
    return 1;
  }

  auto lexicon = KokoroLexicon::load(store.url(KokoroStore::kGold), store.url(KokoroStore::kSilver));
  auto styleBytes = readFile(store.url(KokoroStore::kVoice));
  if (!lexicon || !styleBytes || styleBytes->size() < kStyleBytes) {
    say("The voice's files could not be read.\n");
    return 1;
  }
  const KokoroPhonemizer phonemizer(std::move(*lexicon));
  std::vector<float> styles(styleBytes->size() / 4);
  for (size_t i = 0; i < styles.size(); ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(styleBytes->data()) + 4 * i;
    const uint32_t bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                          static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    std::memcpy(&styles[i], &bits, 4);
  }
  styleBytes->clear();

  std::vector<char> loadProblem(kErrorBufferSize, 0);
  ks_model* model = ks_open(store.url(KokoroStore::kRuntime).c_str(), store.url(KokoroStore::kModel).c_str(), 4,
                            loadProblem.data(), loadProblem.size());
  if (!model) {
    const std::string line = "The voice could not be loaded: " + message(loadProblem) + "\n";
    say(line.c_str());
    return 1;
  }

  // Leaked on purpose: the tick may end the process at any moment, also after this returns.
  auto* watch = new IdleWatch(*limit, options.requestLimit);
  watch->start();

  const KokoroWire::ByteSource input = [](size_t n) -> std::expected<std::string, KokoroWire::WireError> {
    std::string buffer(n, '\0');
    while (true) {
      const ssize_t got = ::read(STDIN_FILENO, buffer.data(), n);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return std::unexpected(KokoroWire::WireError::readFailed);
      buffer.resize(static_cast<size_t>(got));
      return buffer;
    }
  };
  while (true) {
    auto request = KokoroWire::readRequest(input);
    if (!request) break;
    watch->beginRequest();
    const auto reply = speak(model, phonemizer, styles, *request);
    watch->beginWriting();
    if (!reply) {
      // Told as a refusal of the files: the app tells the user and starts no helper for them.
      say(kSoundless);
      ks_close(model);
      return 1;
    }
    const bool written = writeAll(STDOUT_FILENO, KokoroWire::reply(*reply));
    watch->endRequest();
    if (!written) break;
  }
  ks_close(model);
  return 0;
}

}  // namespace tovik
