#pragma once
#include <cstdlib>
#include <filesystem>

namespace tovik::test {

// A fresh folder under /tmp, removed with everything in it at the end of the test.
struct TempFolder {
  std::filesystem::path path = [] {
    char tmpl[] = "/tmp/tovik-door-XXXXXX";
    return std::filesystem::path(mkdtemp(tmpl));
  }();
  ~TempFolder() { std::filesystem::remove_all(path); }
};

}  // namespace tovik::test
