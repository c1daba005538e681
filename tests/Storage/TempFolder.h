/*
 * Makes a uniquely named folder under the system's temporary directory on construction and deletes
 * it with all its contents on destruction.
 */
#pragma once
// A fresh private folder per test, removed afterwards; safe under parallel runs.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace tovik {

class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the chosen name over the six X's in place, so the pattern must be a writable
    // string.
    std::string pattern = (std::filesystem::temp_directory_path() / "tovik-storage-XXXXXX").string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    m_path = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

 private:
  std::filesystem::path m_path;
};

}  // namespace tovik
