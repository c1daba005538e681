/*
 * Gives a test a scratch place tied to the life of one object, so paths taken from it must not be
 * used once that object is gone.
 */
#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it.

#include <filesystem>
#include <fstream>
#include <string>

#include "AssistantCore/UUID.h"

namespace tovik::testing {

class TempFolder {
 public:
  TempFolder() : m_path(std::filesystem::temp_directory_path() / ("tovik-core-" + newUUID())) {
    std::filesystem::create_directories(m_path);
  }
  ~TempFolder() {
    std::error_code ec;
    // Owner access comes back first, or remove_all could not empty a folder whose permissions a
    // test took away.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(m_path, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path write(const std::string& name, const std::string& bytes) const {
    auto file = m_path / name;
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the path is returned.
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

 private:
  std::filesystem::path m_path;
};

}  // namespace tovik::testing
