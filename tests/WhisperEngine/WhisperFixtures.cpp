#include "WhisperFixtures.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <random>

#include "AssistantCore/UUID.h"

extern char** environ;

namespace tovik::test {

namespace fs = std::filesystem;

Scratch::Scratch(const std::string& prefix) : m_path(fs::temp_directory_path() / (prefix + "-" + newUUID())) {
  fs::create_directories(m_path);
}

Scratch::~Scratch() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(m_path, ignored);
}

bool runPython(const std::string& script, const std::vector<std::string>& arguments) {
  std::vector<std::string> args{"/usr/bin/python3", (kScripts / script).string()};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // Pointers are taken only after `args` is complete, since growing it could move the strings.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // A child ended by a signal counts as a failure too.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool makeStandIn(const fs::path& folder) { return runPython("make_standin.py", {folder.string()}); }

const std::optional<fs::path>& standIn() {
  static const Scratch scratch("whisper-standin");
  // Runs once, so a failure is kept as well and Python isn't tried again.
  static const std::optional<fs::path> folder =
      makeStandIn(scratch.path()) ? std::optional<fs::path>(scratch.path()) : std::nullopt;
  return folder;
}

std::vector<float> tone(double seconds, float amplitude) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
  // The count is cut to a whole number: 0.5 seconds gives 8,000 samples.
  std::vector<float> samples(static_cast<size_t>(seconds * 16'000));
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / 16'000)) +
                 noise(random);
  }
  return samples;
}

bool writeFloats(const fs::path& file, const std::vector<float>& values) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
  return static_cast<bool>(out);
}

std::vector<float> readFloats(const fs::path& file) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const auto size = static_cast<size_t>(in.tellg());
  // Trailing bytes short of a float are dropped: 10 bytes give two values.
  std::vector<float> values(size / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
  return values;
}

}  // namespace tovik::test
