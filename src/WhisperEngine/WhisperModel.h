#pragma once
// The two English-only Whisper models the app offers, their folder names, download sizes,
// shapes and the pinned files each download fetches. Plain values; thread-safe.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KokoroVoice/KokoroStore.h"

namespace tovik {

enum class WhisperModel { baseEn, smallEn };

// The sizes of a model's network, needed to feed its decoder's cache.
struct WhisperDims {
  int dModel = 512;   // width of the encoder's output
  int layers = 6;     // decoder layers
  int heads = 8;      // attention heads
  int headSize = 64;  // width of one head
};

namespace whisper {

// Every model, in the order the settings list them.
inline constexpr std::array<WhisperModel, 2> kAllModels{WhisperModel::baseEn, WhisperModel::smallEn};

// "base.en" or "small.en": the value the settings store.
std::string_view id(WhisperModel model);
// The model of a stored value; none for any other text (the settings then use base.en).
std::optional<WhisperModel> fromId(std::string_view id);
// "openai_whisper-" followed by the id: the name of the model's folder.
std::string variant(WhisperModel model);
// The bytes one download fetches (its files' sizes added up).
int64_t approximateBytes(WhisperModel model);
// "about N MB", N the download in whole decimal megabytes.
std::string sizeLabel(WhisperModel model);
// The free space a download asks for first: the download plus 50,000,000 bytes.
int64_t requiredFreeSpace(WhisperModel model);
WhisperDims dims(WhisperModel model);

// The files in a model's folder; the download fetches each from its pinned revision and
// checks its size and digest. The runtime library comes along, so a model folder is all the
// transcriber needs.
const std::vector<KokoroFile>& files(WhisperModel model);

inline constexpr std::string_view kEncoderFile = "encoder.onnx";
inline constexpr std::string_view kDecoderFile = "decoder.onnx";
inline constexpr std::string_view kTokenizerFile = "tokenizer.json";
inline constexpr std::string_view kGenerationFile = "generation_config.json";
inline constexpr std::string_view kRuntimeFile = KokoroStore::kRuntime;
inline constexpr std::string_view kMarker = KokoroStore::kMarker;
inline constexpr std::string_view kFormerMarker = KokoroStore::kFormerMarker;
inline constexpr int64_t kSpareBytes = KokoroStore::kSpareBytes;

}  // namespace whisper
}  // namespace tovik
