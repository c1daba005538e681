#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <string>
#include <utility>

namespace tovik::test {

// A tmpfs of `size` ("1m") mounted on `at` while this lives, for a disk that fills or turns
// read-only; mounting needs root, so a test asks `mounted()` and skips without it.
class SmallDisk {
 public:
  SmallDisk(std::filesystem::path at, const std::string& size) : m_at(std::move(at)) {
    std::filesystem::create_directories(m_at);
    m_mounted = ::mount("tmpfs", m_at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (m_mounted) ::umount2(m_at.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return m_mounted; }

 private:
  std::filesystem::path m_at;
  bool m_mounted = false;
};

}  // namespace tovik::test
