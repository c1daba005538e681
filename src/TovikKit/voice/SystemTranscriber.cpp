#include "TovikKit/voice/SystemTranscriber.h"

#include <pocketsphinx.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

namespace tovik {

namespace fs = std::filesystem;

namespace {

// Samples handed to the recognizer at a time; a stop is noticed between them.
constexpr size_t kChunk = 1600;

struct Decoder {
  cmd_ln_t* config = nullptr;
  ps_decoder_t* decoder = nullptr;
  ~Decoder() {
    if (decoder) ps_free(decoder);
    if (config) cmd_ln_free_r(config);
  }
};

// Loaded models by folder, each used by one recognition at a time. Loading costs about a
// second, so a model stays loaded for the rest of the run.
struct Models {
  std::mutex mutex;
  std::map<fs::path, std::shared_ptr<Decoder>> loaded;  // guarded by mutex
  std::mutex decoding;                                  // one recognition at a time
};

Models& models() {
  static Models shared;
  return shared;
}

VoiceFailure unavailable(std::string detail) {
  return VoiceFailure::voice(VoiceError::onDeviceRecognitionUnavailable, std::move(detail));
}

std::expected<std::shared_ptr<Decoder>, VoiceFailure> load(const fs::path& folder) {
  Models& m = models();
  std::lock_guard lock(m.mutex);
  if (auto found = m.loaded.find(folder); found != m.loaded.end()) return found->second;
  const fs::path acoustic = folder / "en-us" / "en-us";
  const fs::path language = folder / "en-us" / "en-us.lm.bin";
  const fs::path dictionary = folder / "en-us" / "cmudict-en-us.dict";
  std::error_code error;
  if (!fs::is_directory(acoustic, error) || !fs::is_regular_file(language, error) ||
      !fs::is_regular_file(dictionary, error))
    return std::unexpected(unavailable("the US English model is not installed"));
  auto decoder = std::make_shared<Decoder>();
  decoder->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic.c_str(), "-lm", language.c_str(), "-dict",
                                dictionary.c_str(), "-samprate", "16000", "-logfn", "/dev/null", nullptr);
  if (!decoder->config) return std::unexpected(unavailable("the recognizer's settings were refused"));
  decoder->decoder = ps_init(decoder->config);
  if (!decoder->decoder) return std::unexpected(unavailable("the US English model could not be loaded"));
  m.loaded.emplace(folder, decoder);
  return decoder;
}

}  // namespace

fs::path SystemTranscriber::defaultModelFolder() { return TOVIK_SPHINX_MODELS; }

SystemTranscriber::SystemTranscriber() : SystemTranscriber(defaultModelFolder()) {}

SystemTranscriber::SystemTranscriber(fs::path modelFolder) : m_modelFolder(std::move(modelFolder)) {}

std::expected<void, VoiceFailure> SystemTranscriber::prepare(std::stop_token) {
  auto decoder = load(m_modelFolder);
  if (!decoder) return std::unexpected(decoder.error());
  return {};
}

std::expected<std::string, VoiceFailure> SystemTranscriber::transcribe(const std::vector<float>& samples,
                                                                      std::stop_token stop) {
  auto decoder = load(m_modelFolder);
  if (!decoder) return std::unexpected(decoder.error());
  const auto failed = [](std::string detail) {
    return std::unexpected(VoiceFailure::voice(VoiceError::transcriptionFailed, std::move(detail)));
  };

  std::vector<int16_t> pcm(samples.size());
  std::transform(samples.begin(), samples.end(), pcm.begin(), [](float s) {
    const float clamped = std::isfinite(s) ? std::clamp(s, -1.0f, 1.0f) : 0.0f;
    return static_cast<int16_t>(std::lround(clamped * 32767.0f));
  });

  std::lock_guard decoding(models().decoding);
  ps_decoder_t* ps = (*decoder)->decoder;
  if (ps_start_utt(ps) < 0) return failed("the recognizer could not start");
  for (size_t at = 0; at < pcm.size(); at += kChunk) {
    if (stop.stop_requested()) {
      ps_end_utt(ps);
      return failed("cancelled");
    }
    const size_t n = std::min(kChunk, pcm.size() - at);
    if (ps_process_raw(ps, pcm.data() + at, n, FALSE, FALSE) < 0) {
      ps_end_utt(ps);
      return failed("the recognizer failed");
    }
  }
  if (ps_end_utt(ps) < 0) return failed("the recognizer failed");
  if (stop.stop_requested()) return failed("cancelled");
  int32 score = 0;
  const char* hypothesis = ps_get_hyp(ps, &score);
  return std::string(hypothesis ? hypothesis : "");
}

}  // namespace tovik
