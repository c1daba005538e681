#pragma once
// A fresh folder for one test, removed with everything in it afterwards.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tovik::testing_support {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovik-transcript-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    m_path = made ? std::filesystem::path(made) : std::filesystem::path();
    // Real path, so that links inside compare with what realpath gives.
    if (!m_path.empty()) m_path = std::filesystem::canonical(m_path);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  std::string operator/(const std::string& relative) const { return (m_path / relative).string(); }

  // Writes a file (and its folders) under the folder; gives its absolute path.
  std::string write(const std::string& relative, const std::string& content = "x", mode_t mode = 0644) const {
    auto full = m_path / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << content;
    chmod(full.c_str(), mode);
    return full.string();
  }
  static std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string folder(const std::string& relative) const {
    auto full = m_path / relative;
    std::filesystem::create_directories(full);
    return full.string();
  }

 private:
  std::filesystem::path m_path;
};

}  // namespace tovik::testing_support
