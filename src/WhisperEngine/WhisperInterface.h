#pragma once
// The tensors of the Whisper ONNX export the recognizer feeds and reads, as the export's model
// card lists them: the encoder, and the merged decoder with its key-value cache. A shape is a
// list of sizes, each a number of the export ("80", "1500"), a size of the model ("d_model",
// "heads", "head" of WhisperDims), or a size of the run ("batch", always 1 here; "length",
// the ids fed; "past", the cache fed; "past+length"; "vocabulary", any). The recognizer takes
// its names from here and checks each output against its row, so a model of another shape
// fails with the tensor named instead of being read wrongly. Plain values; thread-safe.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "WhisperEngine/WhisperModel.h"

namespace tovik::whisper {

enum class Element { float32, int64, boolean };

struct TensorRow {
  // "{i}" stands for the decoder layer, 0 upwards.
  std::string_view name;
  Element element;
  std::vector<std::string_view> shape;
};

// Encoder: log-mel features of one 30-second window in, hidden states out.
extern const TensorRow kEncoderInput;
extern const TensorRow kEncoderOutput;
// Merged decoder inputs: ids, hidden states, the four cache tensors of each layer (decoder
// key and value, encoder key and value), and whether the cache is used.
extern const TensorRow kIds;
extern const TensorRow kHiddenStates;
extern const std::array<TensorRow, 4> kPast;
extern const TensorRow kUseCache;
// Merged decoder outputs: logits, and the four cache tensors of each layer in kPast's order.
extern const TensorRow kLogits;
extern const std::array<TensorRow, 4> kPresent;

// The row's name for a layer.
std::string tensorName(const TensorRow& row, int layer = 0);

// The sizes a run's shapes are checked with.
struct RunSizes {
  WhisperDims dims;
  int64_t length = 0;  // ids fed in this step
  int64_t past = 0;    // length of the decoder cache fed in this step
};

// Why `shape` does not fit the row, naming the tensor ("present.0.decoder.key is
// [1, 2, 3, 64], not [1, 2, 4, 64]"); none when it fits.
std::optional<std::string> shapeProblem(const TensorRow& row, int layer, std::span<const int64_t> shape,
                                        const RunSizes& sizes);

}  // namespace tovik::whisper
