#pragma once
// Shared helpers of the Whisper tests: scratch folders, the stand-in model made with
// python3-onnx, test signals and raw float files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "WhisperEngine/WhisperModel.h"

namespace tovik::test {

inline const std::filesystem::path kScripts = TOVIK_WHISPER_SCRIPTS;
inline const std::filesystem::path kRuntimeLibrary = TOVIK_ORT_LIBRARY;

// A fresh folder under the system's temporary folder, removed when the object goes.
class Scratch {
 public:
  explicit Scratch(const std::string& prefix);
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// Runs Debian's python3 with a script of this folder and its arguments; true when it exits 0.
bool runPython(const std::string& script, const std::vector<std::string>& arguments);

// Writes the stand-in model (see make_standin.py) into `folder`; false when python fails.
bool makeStandIn(const std::filesystem::path& folder);
// The folder of the stand-in model made once for the whole program, or none when python
// failed. Removed at exit.
const std::optional<std::filesystem::path>& standIn();
// The stand-in's sizes.
inline constexpr WhisperDims kStandInDims{4, 2, 2, 3};

// `seconds` of a 440 Hz tone over quiet noise at 16 kHz (fixed seed).
std::vector<float> tone(double seconds, float amplitude = 0.3f);

bool writeFloats(const std::filesystem::path& file, const std::vector<float>& values);
std::vector<float> readFloats(const std::filesystem::path& file);

}  // namespace tovik::test
