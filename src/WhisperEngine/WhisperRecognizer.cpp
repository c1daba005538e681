/*
 * Turns audio samples into text with two ONNX Runtime sessions. Loading reads the tokenizer, then
 * the generation configuration, which needs it for its defaults, then opens the encoder and the
 * decoder. Transcription cuts the samples into windows and computes each one's features; under the
 * lock, one encoder run gives hidden states that are fed to every decoder step of that window.
 * Each step picks the best-scoring allowed token and hands its cache tensors to the next, until
 * the end token or the token limit; the tokenizer then turns the ids into text.
 */
#include "WhisperEngine/WhisperRecognizer.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/JSONValue.h"
#include "COrt/COrt.h"
#include "WhisperEngine/WhisperInterface.h"

namespace tovik {

namespace fs = std::filesystem;

namespace {

constexpr size_t kErrorSize = 1024;

// Owns the outputs of one run.
struct Outputs {
  std::vector<ks_output> items;
  // Value-initialises the items, so the destructor finds zeroed entries, not garbage, where a
  // failed run filled nothing in.
  explicit Outputs(size_t count) : items(count) {}
  ~Outputs() {
    for (auto& o : items) ks_output_free(&o);
  }
  // A copy would free the same runtime buffers a second time.
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;
};

// A float tensor we own, fed back into the next decoder step.
struct Tensor {
  std::vector<float> data;
  std::vector<int64_t> shape;

  // Copies data and shape out of the runtime's buffers, since the `Outputs` that holds them frees
  // them at the end of its scope.
  static Tensor from(const ks_output& out) {
    return Tensor{std::vector<float>(out.data, out.data + out.count), std::vector<int64_t>(out.shape, out.shape + out.rank)};
  }
};

// The result borrows the pointers of `name` and `t`: both must stay alive and unchanged until the
// run is over, so a temporary string must not be passed as the name.
ks_input floatInput(const std::string& name, const Tensor& t) {
  return ks_input{name.c_str(), ks_float, t.data.data(), t.shape.data(), t.shape.size()};
}

WhisperFailure failure(WhisperFailure::Code code, std::string detail) { return WhisperFailure{code, std::move(detail)}; }

// The caller owns the returned session and must close it. The file is checked first so that a
// missing model is reported by name rather than by the runtime's message.
std::expected<ks_model*, WhisperFailure> openSession(const fs::path& library, const fs::path& model, int threads) {
  std::error_code error;
  if (!fs::is_regular_file(model, error)) return std::unexpected(failure(WhisperFailure::Code::load, model.filename().string() + " is missing"));
  char message[kErrorSize] = {};
  ks_model* session = ks_open(library.c_str(), model.c_str(), threads, message, sizeof(message));
  if (!session) return std::unexpected(failure(WhisperFailure::Code::load, model.filename().string() + ": " + message));
  return session;
}

// The export's generation configuration: the tokens never picked, and those not picked
// first. A folder without the file (one downloaded before it was fetched) keeps to the special
// tokens and, first, the end token and a lone space.
std::expected<WhisperRecognizer::Generation, WhisperFailure> readGeneration(const fs::path& file,
                                                                          const WhisperTokenizer& tokenizer) {
  WhisperRecognizer::Generation generation;
  // `idOf` gives -1 for a vocabulary without that entry; this is harmless, as the decoder loop
  // compares with ids from 0 upwards.
  generation.beginSuppressed = {tokenizer.endOfText(), tokenizer.idOf("\xC4\xA0")};  // "Ġ", a lone space
  std::error_code error;
  if (!fs::exists(file, error)) return generation;
  auto bad = [](const std::string& why) {
    return std::unexpected(failure(WhisperFailure::Code::load, std::string(whisper::kGenerationFile) + ": " + why));
  };
  // The size is checked before reading, so an oversized file is not pulled into memory.
  const auto size = fs::file_size(file, error);
  if (error) return bad(error.message());
  if (size > WhisperRecognizer::kMaxGenerationBytes) return bad("the file is too large");
  auto text = readFile(file);
  if (!text) return bad(text.error().message());
  auto root = JSONValue::parse(*text);
  if (!root) return bad(root.error().message);
  // None when the key is missing or is no array, which keeps the default; entries that are not
  // integers are skipped.
  auto ids = [&](const char* key) -> std::optional<std::vector<int64_t>> {
    const JSONValue* list = root->get(key);
    if (!list || !list->arrayValue()) return std::nullopt;
    std::vector<int64_t> out;
    for (const auto& entry : *list->arrayValue()) {
      if (auto id = entry.intValue()) out.push_back(*id);
    }
    return out;
  };
  if (auto listed = ids("suppress_tokens")) generation.suppressed = std::move(*listed);
  // A listed array replaces the default instead of adding to it: with an empty
  // "begin_suppress_tokens" even the end token may come first, and the window then yields no ids.
  if (auto listed = ids("begin_suppress_tokens")) generation.beginSuppressed = std::move(*listed);
  return generation;
}

}  // namespace

std::expected<std::unique_ptr<WhisperRecognizer>, WhisperFailure> WhisperRecognizer::load(const fs::path& folder,
                                                                                         WhisperDims dims,
                                                                                         Options options) {
  auto tokenizer = WhisperTokenizer::load(folder / std::string(whisper::kTokenizerFile));
  if (!tokenizer) return std::unexpected(failure(WhisperFailure::Code::load, tokenizer.error()));
  auto generation = readGeneration(folder / std::string(whisper::kGenerationFile), *tokenizer);
  if (!generation) return std::unexpected(generation.error());
  const fs::path library =
      options.runtimeLibrary.empty() ? folder / std::string(whisper::kRuntimeFile) : options.runtimeLibrary;
  // `hardware_concurrency` may return 0 when the count is unknown, hence the lower bound: 0 gives
  // 1 thread, 2 gives 2, 16 gives 4.
  if (options.threads <= 0) options.threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
  auto encoder = openSession(library, folder / std::string(whisper::kEncoderFile), options.threads);
  if (!encoder) return std::unexpected(encoder.error());
  auto decoder = openSession(library, folder / std::string(whisper::kDecoderFile), options.threads);
  if (!decoder) {
    // No recognizer owns the encoder yet, so it has to be closed by hand here.
    ks_close(*encoder);
    return std::unexpected(decoder.error());
  }
  // The constructor is private, which rules out `make_unique`. From here on the recognizer's
  // destructor closes both sessions.
  return std::unique_ptr<WhisperRecognizer>(
      new WhisperRecognizer(*encoder, *decoder, std::move(*tokenizer), std::move(*generation), dims, options));
}

WhisperRecognizer::WhisperRecognizer(ks_model* encoder, ks_model* decoder, WhisperTokenizer tokenizer,
                                     Generation generation, WhisperDims dims, Options options)
    : m_dims(dims),
      m_options(options),
      m_tokenizer(std::move(tokenizer)),
      m_suppressed([&] {
        // Reads `m_tokenizer`, so that member must stay declared before `m_suppressed`: members
        // are initialised in the order of their declaration.
        std::vector<int64_t> ids = generation.suppressed;
        for (int64_t id : m_tokenizer.specialIds()) {
          // The end token is not added, because picking it is how decoding finishes before the
          // token limit.
          if (id != m_tokenizer.endOfText()) ids.push_back(id);
        }
        return ids;
      }()),
      m_beginSuppressed(std::move(generation.beginSuppressed)),
      m_encoder(encoder),
      m_decoder(decoder) {}

WhisperRecognizer::~WhisperRecognizer() {
  ks_close(m_encoder);
  ks_close(m_decoder);
}

std::expected<std::vector<std::string>, WhisperFailure> WhisperRecognizer::transcribe(std::span<const float> samples,
                                                                                    std::stop_token stop) {
  std::vector<std::string> texts;
  // At 16 kHz a 30-second window is 480,000 samples, so a recording of 1,200,000 gives windows of
  // 480,000, 480,000 and 240,000. The last may be short, and no samples means no pass at all.
  for (size_t start = 0; start < samples.size(); start += LogMel::kSamples) {
    if (stop.stop_requested()) return std::unexpected(failure(WhisperFailure::Code::cancelled, "cancelled"));
    const auto window = samples.subspan(start, std::min(LogMel::kSamples, samples.size() - start));
    // The features are computed before `decode` takes the lock, so this part can run while another
    // thread is decoding.
    auto ids = decode(m_frontEnd.features(window), stop);
    // An error in one window also drops the texts of the windows before it.
    if (!ids) return std::unexpected(ids.error());
    texts.push_back(m_tokenizer.decode(*ids));
  }
  return texts;
}

std::expected<std::vector<int64_t>, WhisperFailure> WhisperRecognizer::decode(const std::vector<float>& features,
                                                                            std::stop_token stop) {
  // Held for one window, not for a whole recording: the windows of two concurrent `transcribe`
  // calls may alternate. The decoder cache is local to the call, so they do not mix.
  std::lock_guard lock(m_mutex);
  return decodeLocked(features, stop);
}

std::expected<std::vector<int64_t>, WhisperFailure> WhisperRecognizer::decodeLocked(const std::vector<float>& features,
                                                                                  std::stop_token stop) {
  // The encoder gets a bare pointer with a fixed shape; a shorter vector would be read past its
  // end.
  if (features.size() != static_cast<size_t>(LogMel::kBands) * LogMel::kFrames) {
    return std::unexpected(failure(WhisperFailure::Code::run, "features of the wrong size"));
  }
  char message[kErrorSize] = {};
  // Captures `message` by reference, so it reports what the run that has just failed wrote there.
  auto runFailed = [&](const char* what) { return std::unexpected(failure(WhisperFailure::Code::run, std::string(what) + ": " + message)); };

  // The encoder, once per window.
  Tensor hidden;
  {
    const int64_t shape[3] = {1, LogMel::kBands, LogMel::kFrames};
    const std::string inputName = whisper::tensorName(whisper::kEncoderInput);
    const std::string outputName = whisper::tensorName(whisper::kEncoderOutput);
    const ks_input input{inputName.c_str(), ks_float, features.data(), shape, 3};
    const char* names[1] = {outputName.c_str()};
    Outputs out(1);
    if (ks_run_named(m_encoder, &input, 1, names, out.items.data(), 1, message, sizeof(message)) != 0) return runFailed("encoder");
    hidden = Tensor::from(out.items[0]);
  }
  if (auto problem = whisper::shapeProblem(whisper::kEncoderOutput, 0, hidden.shape, {m_dims})) {
    return std::unexpected(failure(WhisperFailure::Code::run, "encoder: " + *problem));
  }

  // Names of the cache tensors, layer by layer: decoder key, decoder value, encoder key,
  // encoder value.
  const int layers = m_dims.layers;
  std::vector<std::string> pastNames, presentNames;
  for (int i = 0; i < layers; ++i) {
    // The flat index is layer * 4 + part, and the code below splits it again with / 4 and % 4.
    // Index 6, for example, is layer 1, part 2: its encoder key.
    for (size_t part = 0; part < whisper::kPast.size(); ++part) {
      pastNames.push_back(whisper::tensorName(whisper::kPast[part], i));
      presentNames.push_back(whisper::tensorName(whisper::kPresent[part], i));
    }
  }
  // A cache length of 0 makes a tensor without elements, so the first step can pass every cache
  // input although nothing is cached yet.
  const std::vector<int64_t> emptyShape{1, m_dims.heads, 0, m_dims.headSize};
  std::vector<Tensor> past(pastNames.size(), Tensor{{}, emptyShape});

  std::vector<int64_t> tokens{m_tokenizer.startOfTranscript(), m_tokenizer.noTimestamps()};
  std::vector<int64_t> generated;
  std::vector<char> allowed;  // by id: may greedy decoding pick it
  const std::string idsName = whisper::tensorName(whisper::kIds), hiddenName = whisper::tensorName(whisper::kHiddenStates),
                    branchName = whisper::tensorName(whisper::kUseCache);
  int64_t pastLength = 0;  // of the decoder cache fed
  for (int step = 0; step < m_options.maxNewTokens; ++step) {
    if (stop.stop_requested()) return std::unexpected(failure(WhisperFailure::Code::cancelled, "cancelled"));
    const bool first = step == 0;
    // The first step reads the whole prompt with an empty cache; later ones only the last
    // token, with the cache.
    std::vector<int64_t> ids = first ? tokens : std::vector<int64_t>{tokens.back()};
    const int64_t idsShape[2] = {1, static_cast<int64_t>(ids.size())};
    const bool useCache = !first;
    const int64_t branchShape[1] = {1};

    // The inputs point into `ids`, `hidden`, `past` and the name strings, so none of these may
    // change before the run returns.
    std::vector<ks_input> inputs;
    inputs.push_back(ks_input{idsName.c_str(), ks_int64, ids.data(), idsShape, 2});
    inputs.push_back(floatInput(hiddenName, hidden));
    for (size_t k = 0; k < pastNames.size(); ++k) inputs.push_back(floatInput(pastNames[k], past[k]));
    inputs.push_back(ks_input{branchName.c_str(), ks_bool, &useCache, branchShape, 1});

    // After the first step the encoder's part of the cache stays as it is: only the logits
    // and the decoder's part are asked for.
    const std::string logitsName = whisper::tensorName(whisper::kLogits);
    // The logits come first, so the cache tensor for `outputSlots[s]` is `out.items[s + 1]`. With
    // 4 layers the first step asks for 1 + 16 outputs, later ones for 1 + 8.
    std::vector<const char*> outputNames{logitsName.c_str()};
    std::vector<size_t> outputSlots;
    for (size_t k = 0; k < presentNames.size(); ++k) {
      const bool encoderPart = (k % 4) >= 2;
      if (first || !encoderPart) {
        outputNames.push_back(presentNames[k].c_str());
        outputSlots.push_back(k);
      }
    }
    Outputs out(outputNames.size());
    if (ks_run_named(m_decoder, inputs.data(), inputs.size(), outputNames.data(), out.items.data(), outputNames.size(),
                     message, sizeof(message)) != 0) {
      return runFailed("decoder");
    }
    // Every output as the export's interface has it, before any is read.
    const whisper::RunSizes sizes{m_dims, static_cast<int64_t>(ids.size()), pastLength};
    auto problem = whisper::shapeProblem(whisper::kLogits, 0, std::span(out.items[0].shape, out.items[0].rank), sizes);
    for (size_t s = 0; !problem && s < outputSlots.size(); ++s) {
      const ks_output& present = out.items[s + 1];
      const size_t k = outputSlots[s];
      problem = whisper::shapeProblem(whisper::kPresent[k % 4], static_cast<int>(k / 4),
                                      std::span(present.shape, present.rank), sizes);
    }
    if (problem) return std::unexpected(failure(WhisperFailure::Code::run, "decoder: " + *problem));
    const ks_output& logits = out.items[0];
    const int64_t vocabulary = logits.shape[2];
    // There is one row of scores per token fed, and the last one rates the next token: row 1 after
    // the two-token prompt, row 0 in later steps.
    const float* row = logits.data + (logits.shape[1] - 1) * vocabulary;

    // Built in the first step and kept while the vocabulary size stays the same. Ids outside the
    // vocabulary are skipped, as they would index past the table.
    if (static_cast<int64_t>(allowed.size()) != vocabulary) {
      allowed.assign(static_cast<size_t>(vocabulary), 1);
      for (int64_t id : m_suppressed) {
        if (id >= 0 && id < vocabulary) allowed[static_cast<size_t>(id)] = 0;
      }
    }
    int64_t best = -1;
    float bestScore = -std::numeric_limits<float>::infinity();
    for (int64_t id = 0; id < vocabulary; ++id) {
      if (first && std::find(m_beginSuppressed.begin(), m_beginSuppressed.end(), id) != m_beginSuppressed.end()) continue;
      // The strict comparison gives a tie to the lowest id and passes over NaN scores. If nothing
      // qualifies, `best` stays -1.
      if (allowed[static_cast<size_t>(id)] && row[id] > bestScore) {
        bestScore = row[id];
        best = id;
      }
    }
    // Leaves before the token is stored, which keeps the end token out of the result. Finding no
    // token to pick also counts as a normal end.
    if (best < 0 || best == m_tokenizer.endOfText()) break;
    generated.push_back(best);
    tokens.push_back(best);
    // Must come before `out` frees its buffers. Each tensor replaces the earlier one whole; the
    // encoder's slots keep what the first step gave.
    for (size_t s = 0; s < outputSlots.size(); ++s) past[outputSlots[s]] = Tensor::from(out.items[s + 1]);
    // Counts the tokens fed, not those generated: 2 after the prompt, then 3, then 4. The next
    // step's shape check relies on it.
    pastLength += static_cast<int64_t>(ids.size());
  }
  // Reaching `maxNewTokens` is no error: the ids picked so far are returned.
  return generated;
}

}  // namespace tovik
