#pragma once
// EditPreview: one proposed project edit as the user reviews it before it is written.
// A plain value, safe to copy between threads.

#include <string>
#include <vector>

namespace tovik {

struct EditPreview {
  std::string project;                     // the resolved project's name
  std::string path;                        // project-relative path (the file's name in a single-file project)
  bool isNew = false;                      // the change creates the file
  std::string oldText;                     // as the model sent it; "" for a new file
  std::string newText;                     // as the model sent it, or the new file's content
  int line = 1;                            // 1-based line where the replaced text begins
  std::vector<std::string> contextBefore;  // up to 3 unchanged lines above
  std::vector<std::string> contextAfter;   // up to 3 unchanged lines below

  bool operator==(const EditPreview&) const = default;
};

}  // namespace tovik
