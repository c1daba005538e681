/*
 * Maps a model choice to its stored id, folder name, download files and network sizes. The file
 * tables are the one source for every byte figure: the files' sizes are summed, and both the size
 * label and the free space asked for come from that sum. Changing a table entry therefore changes
 * what the user reads and the space demanded. The id is likewise the base of the folder name and
 * of the lookup from stored text.
 */
#include "WhisperEngine/WhisperModel.h"

#include <cmath>

namespace tovik::whisper {

namespace {

// The address names one fixed revision, so the digests and sizes in the tables hold only for it
// and must change together with it. The closing slash is needed, since hubFile joins the parts as
// they are.
constexpr std::string_view kBaseRepository = "https://huggingface.co/onnx-community/whisper-base.en/resolve/51eefc0af78b103839eda9e7e4f4186acc6517fe/";
constexpr std::string_view kSmallRepository = "https://huggingface.co/onnx-community/whisper-small.en/resolve/482fb8ba081b6e906f92efe103622316b2a0cc69/";
constexpr std::string_view kTokenizerSHA256 = "5eb60cec1e77aeeb6869a2bb5a8e01a84c3fe5d072d75369343021fe6f5310d0";
constexpr int64_t kTokenizerBytes = 2'405'679;
// base.en's generation configuration. small.en's is not pinned; the lists of tokens it holds
// (the ones never picked, and those not picked first) are made from the tokenizer, which the
// two English models share, so small.en reads base.en's.
constexpr std::string_view kGenerationSHA256 = "3479b1f44a07e41db799e22599222fee5816738036def94a39841cb9cdbb4120";
constexpr int64_t kGenerationBytes = 1'556;

// `name` is what the file is called locally and `path` where it lies in the repository. The two
// are separate because the models' repository names differ ("_quantized" and "_int8") while both
// use the same local names.
KokoroFile hubFile(std::string_view name, std::string_view repository, std::string_view path, std::string_view sha256,
                   int64_t bytes) {
  return KokoroFile{std::string(name), std::string(repository) + std::string(path), std::string(sha256), bytes,
                    std::nullopt, std::nullopt};
}

// The pinned runtime library, the very entry the natural voice downloads.
KokoroFile runtimeFile() {
  // Found by name in the voice's own table, so its address, digest and size are kept in one place
  // and can't drift apart.
  for (const auto& file : KokoroStore::defaultFiles()) {
    if (file.name == KokoroStore::kRuntime) return file;
  }
  return {};
}

}  // namespace

// Every value but smallEn reads as "base.en", so a third model needs a branch here, or fromId
// would return the wrong one.
std::string_view id(WhisperModel model) { return model == WhisperModel::smallEn ? "small.en" : "base.en"; }

std::optional<WhisperModel> fromId(std::string_view text) {
  for (auto model : kAllModels) {
    // The match is exact, including case: "Base.en" gives none.
    if (id(model) == text) return model;
  }
  return std::nullopt;
}

std::string variant(WhisperModel model) { return "openai_whisper-" + std::string(id(model)); }

const std::vector<KokoroFile>& files(WhisperModel model) {
  // Built once, at the first call, which C++ makes safe between threads; the returned reference
  // stays valid afterwards. Waiting for that call also keeps the runtime lookup out of static
  // initialisation.
  static const std::vector<KokoroFile> base{
      hubFile(kEncoderFile, kBaseRepository, "onnx/encoder_model_quantized.onnx",
              "6e8001198c490bbae018c0044f630c2915efb826bad957006ce36152d0ab2a10", 23'201'320),
      hubFile(kDecoderFile, kBaseRepository, "onnx/decoder_model_merged_quantized.onnx",
              "dd4761a3f7add26afda3512abff4706920404c2517e85a9f2ff090b0c0987909", 53'692'803),
      hubFile(kTokenizerFile, kBaseRepository, "tokenizer.json", kTokenizerSHA256, kTokenizerBytes),
      hubFile(kGenerationFile, kBaseRepository, "generation_config.json", kGenerationSHA256, kGenerationBytes),
      runtimeFile(),
  };
  static const std::vector<KokoroFile> small{
      hubFile(kEncoderFile, kSmallRepository, "onnx/encoder_model_int8.onnx",
              "0a143c26b5aa5f549bef89a9363a56a5610a00985afe1e56443a71852bd642d4", 92'326'127),
      hubFile(kDecoderFile, kSmallRepository, "onnx/decoder_model_merged_int8.onnx",
              "29132c41903c252d0f2b9e59ee1e7d75f7d0b64d37f3e36d1ecc4a1a1af62953", 156'750'076),
      hubFile(kTokenizerFile, kSmallRepository, "tokenizer.json", kTokenizerSHA256, kTokenizerBytes),
      hubFile(kGenerationFile, kBaseRepository, "generation_config.json", kGenerationSHA256, kGenerationBytes),
      runtimeFile(),
  };
  return model == WhisperModel::smallEn ? small : base;
}

int64_t approximateBytes(WhisperModel model) {
  int64_t total = 0;
  // For base.en the four model files come to 79,301,358 bytes, and the runtime library's size is
  // added to that.
  for (const auto& file : files(model)) total += file.bytes;
  return total;
}

std::string sizeLabel(WhisperModel model) {
  // Rounds to the nearest megabyte rather than down: 79,501,358 bytes would read 80, and
  // 79,301,358 reads 79.
  const auto megabytes = static_cast<int64_t>(std::llround(static_cast<double>(approximateBytes(model)) / 1'000'000.0));
  return "about " + std::to_string(megabytes) + " MB";
}

int64_t requiredFreeSpace(WhisperModel model) { return approximateBytes(model) + kSpareBytes; }

WhisperDims dims(WhisperModel model) {
  // The values are positional: width, layers, heads, head size. Width equals heads times head size
  // in both models (12 x 64 = 768, 8 x 64 = 512).
  if (model == WhisperModel::smallEn) return WhisperDims{768, 12, 12, 64};
  return WhisperDims{512, 6, 8, 64};
}

}  // namespace tovik::whisper
