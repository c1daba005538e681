#pragma once
// Helpers for the memory tests: private temporary folders, hex, raw files, child processes.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

std::string fromHex(std::string_view hex);
std::string toHex(std::string_view bytes);

std::string readAll(const std::filesystem::path& path);
void writeAll(const std::filesystem::path& path, std::string_view bytes);
// Every entry name below `folder`, relative, sorted.
std::vector<std::string> listTree(const std::filesystem::path& folder);

struct ChildResult {
  int exitCode = -1;
  std::string output;
};
// Runs a program (argument vector, no shell), feeding `input` on its standard input, and
// collects its standard output.
ChildResult runChild(const std::vector<std::string>& argv, std::string_view input);

}  // namespace tovik::testing
