/*
 * Turns a recording into text with PocketSphinx, whose functions are looked up at run time and
 * kept in a table of pointers. `prepare` and `transcribe` both go through `load`, which checks the
 * model's files, gets that table and keeps the finished decoder in a process-wide map by folder.
 * `transcribe` then converts the samples to 16-bit integers, takes the one decoding lock and feeds
 * the decoder in chunks between the start and end of an utterance. Calling `prepare` first is
 * optional; it moves the loading time ahead of the first recognition.
 */
#include "TovikKit/voice/SystemTranscriber.h"

#include <pocketsphinx.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "AssistantCore/LazyLibrary.h"

namespace tovik {

namespace fs = std::filesystem;

// `decltype` takes each pointer's type from the PocketSphinx headers without referring to the
// function itself, so nothing has to be linked.
struct SystemTranscriber::Library {
  decltype(&cmd_ln_init) cmdLnInit;
  decltype(&cmd_ln_free_r) cmdLnFree;
  decltype(&ps_args) args;
  decltype(&ps_init) init;
  decltype(&ps_free) free;
  decltype(&ps_start_utt) startUtt;
  decltype(&ps_process_raw) processRaw;
  decltype(&ps_end_utt) endUtt;
  decltype(&ps_get_hyp) getHyp;
};

// The `cmd_ln_*` functions come out of SphinxBase, the `ps_*` ones out of PocketSphinx. The table
// is all or nothing, so callers test the table for null and never a single pointer.
std::shared_ptr<const SystemTranscriber::Library> SystemTranscriber::openLibrary(LazyLibrary& pocketsphinx,
                                                                                 LazyLibrary& sphinxbase) {
  auto t = std::make_shared<Library>();
  if (!sphinxbase.resolveAll(t->cmdLnInit, "cmd_ln_init", t->cmdLnFree, "cmd_ln_free_r") ||
      !pocketsphinx.resolveAll(t->args, "ps_args", t->init, "ps_init", t->free, "ps_free", t->startUtt,
                               "ps_start_utt", t->processRaw, "ps_process_raw", t->endUtt, "ps_end_utt",
                               t->getHyp, "ps_get_hyp")) {
    return nullptr;
  }
  return t;
}

// The result of the first call is kept, null included: a library that could not be opened then is
// not tried again in this run.
std::shared_ptr<const SystemTranscriber::Library> SystemTranscriber::systemLibrary() {
  // Opened on first use: the recognizer's libraries are not linked.
  static const std::shared_ptr<const Library> table = [] {
    static LazyLibrary sphinxbase({"libsphinxbase.so.3"});
    static LazyLibrary pocketsphinx({"libpocketsphinx.so.3"});
    return openLibrary(pocketsphinx, sphinxbase);
  }();
  return table;
}

namespace {

// Samples handed to the recognizer at a time; a stop is noticed between them.
constexpr size_t kChunk = 1600;

struct Decoder {
  std::shared_ptr<const SystemTranscriber::Library> sphinx;
  cmd_ln_t* config = nullptr;
  ps_decoder_t* decoder = nullptr;
  // Either pointer is null when `load` gave up halfway, so each is checked. The decoder goes
  // before the configuration it was made from.
  ~Decoder() {
    if (decoder) sphinx->free(decoder);
    if (config) sphinx->cmdLnFree(config);
  }
};

// Loaded models by folder, each used by one recognition at a time. Loading costs about a
// second, so a model stays loaded for the rest of the run.
struct Models {
  // Held by `load` for the whole of a load, so two first callers cannot load the same model twice;
  // the second waits and finds it in the map.
  std::mutex mutex;
  std::map<fs::path, std::shared_ptr<Decoder>> loaded;  // guarded by mutex
  // Separate from `mutex`, so that `load` can hand out a loaded model while a recognition is
  // running.
  std::mutex decoding;                                  // one recognition at a time
};

Models& models() {
  static Models shared;
  return shared;
}

VoiceFailure unavailable(std::string detail) {
  return VoiceFailure::voice(VoiceError::onDeviceRecognitionUnavailable, std::move(detail));
}

std::expected<std::shared_ptr<Decoder>, VoiceFailure> load(const fs::path& folder,
                                                          const SystemTranscriber::LibraryOpener& library) {
  Models& m = models();
  std::lock_guard lock(m.mutex);
  // The folder alone is the key: once it is loaded, neither the model's files nor the `library`
  // passed in are looked at again.
  if (auto found = m.loaded.find(folder); found != m.loaded.end()) return found->second;
  const fs::path acoustic = folder / "en-us" / "en-us";
  const fs::path language = folder / "en-us" / "en-us.lm.bin";
  const fs::path dictionary = folder / "en-us" / "cmudict-en-us.dict";
  // With an error code these checks do not throw; a path that cannot be examined counts as
  // missing.
  std::error_code error;
  if (!fs::is_directory(acoustic, error) || !fs::is_regular_file(language, error) ||
      !fs::is_regular_file(dictionary, error))
    return std::unexpected(unavailable("the US English model is not installed"));
  const std::shared_ptr<const SystemTranscriber::Library> sphinx = library ? library() : nullptr;
  if (!sphinx) return std::unexpected(unavailable("the speech recognizer's library could not be loaded"));
  auto decoder = std::make_shared<Decoder>();
  decoder->sphinx = sphinx;
  // The null pointer at the end closes the list of names and values. The rate matches the 16 kHz
  // recordings, and the recognizer's log output is discarded.
  decoder->config = sphinx->cmdLnInit(nullptr, sphinx->args(), TRUE, "-hmm", acoustic.c_str(), "-lm", language.c_str(),
                                      "-dict", dictionary.c_str(), "-samprate", "16000", "-logfn", "/dev/null", nullptr);
  if (!decoder->config) return std::unexpected(unavailable("the recognizer's settings were refused"));
  decoder->decoder = sphinx->init(decoder->config);
  if (!decoder->decoder) return std::unexpected(unavailable("the US English model could not be loaded"));
  // Stored only once complete, so a failed load leaves no entry and the next call tries again.
  m.loaded.emplace(folder, decoder);
  return decoder;
}

}  // namespace

fs::path SystemTranscriber::defaultModelFolder() { return TOVIK_SPHINX_MODELS; }

SystemTranscriber::SystemTranscriber() : SystemTranscriber(defaultModelFolder()) {}

SystemTranscriber::SystemTranscriber(fs::path modelFolder, LibraryOpener library)
    : m_modelFolder(std::move(modelFolder)), m_library(std::move(library)) {}

// The stop token is ignored: a load that has begun runs to its end.
std::expected<void, VoiceFailure> SystemTranscriber::prepare(std::stop_token) {
  auto decoder = load(m_modelFolder, m_library);
  if (!decoder) return std::unexpected(decoder.error());
  return {};
}

std::expected<std::string, VoiceFailure> SystemTranscriber::transcribe(const std::vector<float>& samples,
                                                                      std::stop_token stop) {
  auto decoder = load(m_modelFolder, m_library);
  if (!decoder) return std::unexpected(decoder.error());
  const auto failed = [](std::string detail) {
    return std::unexpected(VoiceFailure::voice(VoiceError::transcriptionFailed, std::move(detail)));
  };

  std::vector<int16_t> pcm(samples.size());
  std::transform(samples.begin(), samples.end(), pcm.begin(), [](float s) {
    // NaN and infinity become silence, as they have no integer value. The rest is clamped to keep
    // the product within 16 bits: 1.0 gives 32767, -1.0 gives -32767 and 0.5 gives 16384.
    const float clamped = std::isfinite(s) ? std::clamp(s, -1.0f, 1.0f) : 0.0f;
    return static_cast<int16_t>(std::lround(clamped * 32767.0f));
  });

  // Taken after the conversion, which needs no decoder, and held until the result is copied.
  // Models of different folders share this lock too.
  std::lock_guard decoding(models().decoding);
  const Library& sphinx = *(*decoder)->sphinx;
  ps_decoder_t* ps = (*decoder)->decoder;
  if (sphinx.startUtt(ps) < 0) return failed("the recognizer could not start");
  // 4000 samples go in as 1600, 1600 and 800. An empty recording skips the loop but still starts
  // and ends its utterance.
  for (size_t at = 0; at < pcm.size(); at += kChunk) {
    if (stop.stop_requested()) {
      // The decoder stays loaded for later calls, and an utterance left open would make the next
      // `startUtt` fail.
      sphinx.endUtt(ps);
      return failed("cancelled");
    }
    const size_t n = std::min(kChunk, pcm.size() - at);
    if (sphinx.processRaw(ps, pcm.data() + at, n, FALSE, FALSE) < 0) {
      sphinx.endUtt(ps);
      return failed("the recognizer failed");
    }
  }
  if (sphinx.endUtt(ps) < 0) return failed("the recognizer failed");
  // A stop that came during the last chunk still discards the text.
  if (stop.stop_requested()) return failed("cancelled");
  int32 score = 0;
  const char* hypothesis = sphinx.getHyp(ps, &score);
  // The text belongs to the decoder, so it is copied while the lock is held; null means nothing
  // was recognized.
  return std::string(hypothesis ? hypothesis : "");
}

}  // namespace tovik
