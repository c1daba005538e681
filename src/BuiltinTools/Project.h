#pragma once
// Project: one of the user's code projects as the built-in tools see it. A plain value,
// safe to copy between threads.

#include <string>

namespace tovik {

struct Project {
  std::string name;        // the name the user gave it; the model names projects by it
  std::string path;        // absolute path of a folder or of a single file
  bool isDefault = false;  // the user's default project; the tools' rules don't consult it

  bool operator==(const Project&) const = default;
};

}  // namespace tovik
