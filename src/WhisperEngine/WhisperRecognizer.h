#pragma once
// One loaded Whisper model on the ONNX Runtime library: the log-mel front end, an encoder
// session, a merged decoder session with its key-value cache, greedy decoding without
// timestamps, and the tokenizer's text. Thread-safe: runs are serialised by one lock.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "WhisperEngine/LogMel.h"
#include "WhisperEngine/WhisperModel.h"
#include "WhisperEngine/WhisperTokenizer.h"

struct ks_model;

namespace tovik {

// Why a load or a run failed; `detail` is for the log only.
struct WhisperFailure {
  enum class Code { load, run, cancelled };
  Code code = Code::run;
  std::string detail;
};

struct WhisperRecognizerOptions {
  // The runtime library; empty for the one in the model folder.
  std::filesystem::path runtimeLibrary;
  // Intra-operator threads of each session; 0 for up to four, as the machine has.
  int threads = 0;
  // The most tokens generated for one 30-second window (half the decoder's context).
  int maxNewTokens = 224;
};

class WhisperRecognizer {
 public:
  using Options = WhisperRecognizerOptions;

  // The largest generation configuration file read.
  static constexpr uintmax_t kMaxGenerationBytes = 1u << 20;
  // What the export's generation configuration says of the tokens to pick.
  struct Generation {
    std::vector<int64_t> suppressed;       // never picked (`suppress_tokens`)
    std::vector<int64_t> beginSuppressed;  // not picked first (`begin_suppress_tokens`)
  };

  // Loads the encoder, decoder, tokenizer and generation configuration of a model folder (the
  // file names of whisper::files; a folder without the configuration keeps to the special
  // tokens). Errors: `load`, with the runtime's, the tokenizer's or the configuration's
  // message.
  [[nodiscard]] static std::expected<std::unique_ptr<WhisperRecognizer>, WhisperFailure> load(
      const std::filesystem::path& folder, WhisperDims dims, Options options = {});

  ~WhisperRecognizer();
  WhisperRecognizer(const WhisperRecognizer&) = delete;
  WhisperRecognizer& operator=(const WhisperRecognizer&) = delete;

  // The text of each 30-second window of 16 kHz mono samples, in order (one entry for a
  // short recording, none for no samples). Errors: `run`, or `cancelled` once `stop` is
  // requested (checked between decoder steps). An output of a shape other than the export's
  // interface (WhisperInterface.h) is a `run` error naming the tensor.
  [[nodiscard]] std::expected<std::vector<std::string>, WhisperFailure> transcribe(std::span<const float> samples,
                                                                                 std::stop_token stop = {});

  // The token ids greedy decoding picks for one window's features (LogMel::features),
  // without the prompt and the end token.
  [[nodiscard]] std::expected<std::vector<int64_t>, WhisperFailure> decode(const std::vector<float>& features,
                                                                         std::stop_token stop = {});

  const WhisperTokenizer& tokenizer() const { return m_tokenizer; }
  const LogMel& frontEnd() const { return m_frontEnd; }

 private:
  WhisperRecognizer(ks_model* encoder, ks_model* decoder, WhisperTokenizer tokenizer, Generation generation,
                    WhisperDims dims, Options options);
  std::expected<std::vector<int64_t>, WhisperFailure> decodeLocked(const std::vector<float>& features,
                                                                   std::stop_token stop);

  const WhisperDims m_dims;
  const Options m_options;
  const WhisperTokenizer m_tokenizer;
  const LogMel m_frontEnd;
  const std::vector<int64_t> m_suppressed;       // never picked: the configuration's and the special tokens
  const std::vector<int64_t> m_beginSuppressed;  // not picked first

  std::mutex m_mutex;
  // Guarded by m_mutex (a session is used by one thread at a time):
  ks_model* const m_encoder;
  ks_model* const m_decoder;
};

}  // namespace tovik
