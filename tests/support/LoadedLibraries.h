#pragma once
// Whether this process has loaded a shared object: tests of what is opened only on first use.

#include <fstream>
#include <string>

namespace tovik::test {

// True when a mapping of this process names a file whose path holds "/" + `fileName`
// (a file name or its start, e.g. "libcurl.so").
inline bool libraryLoaded(const std::string& fileName) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find("/" + fileName) != std::string::npos) return true;
  }
  return false;
}

}  // namespace tovik::test
