#pragma once
// ProjectSurvey: a bounded picture of one project as a single text, the material from which
// the assistant drafts the project's notes: its layout, guide files and build manifests,
// recent commit subjects, and when asked the contents of its source files up to a fixed
// budget, optionally only those that concern a few focus words. Reads only; a file that
// can't be read is left out. Stateless and thread-safe.

#include <expected>
#include <stop_token>
#include <string>
#include <vector>

#include "BuiltinTools/GitRunning.h"
#include "BuiltinTools/Project.h"
#include "BuiltinTools/ToolError.h"

namespace tovik::ProjectSurvey {

struct Scan {
  std::string text;
  int sourceFilesRead = 0;               // source files whose contents stand in `text`
  int sourceFilesTotal = 0;              // candidates (no focus) or files found to concern the focus
  std::vector<std::string> focusWords;   // the focus words used

  // Characters of `text` divided by 4, rounded down.
  size_t estimatedTokens() const;

  bool operator==(const Scan&) const = default;
};

// Surveys `project`; `full` adds source files, `focus` (used only with `full`) narrows
// them to the files that mention its words.
// Error: the project's path is missing (failed "The project '...' can't be found at its path. ...").
[[nodiscard]] std::expected<Scan, ToolError> scan(const Project& project, GitRunning& git, bool full,
                                                  const std::string& focus, std::stop_token stop = {});

// The words of a focus text that count: lower case, 3 characters or more, no filler words,
// each once, in order of first appearance.
std::vector<std::string> focusWords(const std::string& focus);

}  // namespace tovik::ProjectSurvey
