/*
 * Describes each encoder and decoder tensor as a row of name, element type and size entries, and
 * checks a real shape against such a row. The check turns each entry into a number with the run's
 * sizes and compares it with the size found. On a mismatch it builds a message from the tensor's
 * name for that layer and both shapes. The rows hold vectors, so they are filled during static
 * initialisation, and another file's static initialiser must not rely on them.
 */
#include "WhisperEngine/WhisperInterface.h"

namespace tovik::whisper {

using E = Element;

const TensorRow kEncoderInput{"input_features", E::float32, {"batch", "80", "3000"}};
const TensorRow kEncoderOutput{"last_hidden_state", E::float32, {"batch", "1500", "d_model"}};
const TensorRow kIds{"input_ids", E::int64, {"batch", "length"}};
const TensorRow kHiddenStates{"encoder_hidden_states", E::float32, {"batch", "1500", "d_model"}};
const std::array<TensorRow, 4> kPast{{
    {"past_key_values.{i}.decoder.key", E::float32, {"batch", "heads", "past", "head"}},
    {"past_key_values.{i}.decoder.value", E::float32, {"batch", "heads", "past", "head"}},
    {"past_key_values.{i}.encoder.key", E::float32, {"batch", "heads", "1500", "head"}},
    {"past_key_values.{i}.encoder.value", E::float32, {"batch", "heads", "1500", "head"}},
}};
const TensorRow kUseCache{"use_cache_branch", E::boolean, {"1"}};
const TensorRow kLogits{"logits", E::float32, {"batch", "length", "vocabulary"}};
const std::array<TensorRow, 4> kPresent{{
    {"present.{i}.decoder.key", E::float32, {"batch", "heads", "past+length", "head"}},
    {"present.{i}.decoder.value", E::float32, {"batch", "heads", "past+length", "head"}},
    {"present.{i}.encoder.key", E::float32, {"batch", "heads", "1500", "head"}},
    {"present.{i}.encoder.value", E::float32, {"batch", "heads", "1500", "head"}},
}};

// Puts the layer into the first "{i}" only: "present.{i}.decoder.key" with layer 3 gives
// "present.3.decoder.key". A name without the placeholder comes back unchanged, whatever the
// layer.
std::string tensorName(const TensorRow& row, int layer) {
  std::string name(row.name);
  if (auto at = name.find("{i}"); at != std::string::npos) name.replace(at, 3, std::to_string(layer));
  return name;
}

namespace {

// The size a shape entry stands for; none for "vocabulary" (any positive size).
std::optional<int64_t> sizeOf(std::string_view entry, const RunSizes& s) {
  if (entry == "batch") return 1;
  if (entry == "d_model") return s.dims.dModel;
  if (entry == "heads") return s.dims.heads;
  if (entry == "head") return s.dims.headSize;
  if (entry == "length") return s.length;
  if (entry == "past") return s.past;
  if (entry == "past+length") return s.past + s.length;
  if (entry == "vocabulary") return std::nullopt;
  // Whatever matched no word above must be a number, such as "1500". std::stoll throws on other
  // text, so a new symbolic size needs its own branch before this line.
  return std::stoll(std::string(entry));
}

std::string listed(std::span<const int64_t> sizes) {
  std::string out = "[";
  for (size_t i = 0; i < sizes.size(); ++i) out += (i ? ", " : "") + std::to_string(sizes[i]);
  return out + "]";
}

}  // namespace

std::optional<std::string> shapeProblem(const TensorRow& row, int layer, std::span<const int64_t> shape,
                                        const RunSizes& sizes) {
  // With a different number of dimensions this starts false and stays false; the loop then runs
  // only to collect the expected sizes for the message.
  bool fits = shape.size() == row.shape.size();
  std::vector<int64_t> expected;
  for (size_t i = 0; i < row.shape.size(); ++i) {
    const auto size = sizeOf(row.shape[i], sizes);
    // The argument of value_or is evaluated even when a size is known, so the rank test must come
    // before shape[i]. A free size repeats the actual one, so the message differs only where the
    // shape is wrong: with length 3, logits of [1, 2, 500] are reported as not [1, 3, 500].
    expected.push_back(size.value_or(shape.size() == row.shape.size() && shape[i] > 0 ? shape[i] : 1));
    if (fits) fits = size ? shape[i] == *size : shape[i] > 0;
  }
  if (fits) return std::nullopt;
  return tensorName(row, layer) + " is " + listed(shape) + ", not " + listed(expected);
}

}  // namespace tovik::whisper
