#pragma once
// GitRunning: the one way the built-in tools run git. The live implementation is LiveGit;
// tests may stand in their own. Implementations must be safe to call from several threads.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "BuiltinTools/ToolError.h"

namespace tovik {

struct GitResult {
  int32_t status = 0;
  std::string output;  // standard output and standard error together
};

class GitRunning {
 public:
  virtual ~GitRunning() = default;
  // Runs git with `arguments` as if started in `folder`. A non-zero status is a result, not
  // an error; an error means git could not be run or did not finish (missing, too slow,
  // stopped through `stop`).
  [[nodiscard]] virtual std::expected<GitResult, ToolError> run(const std::vector<std::string>& arguments,
                                                                const std::filesystem::path& folder,
                                                                std::stop_token stop) = 0;
};

}  // namespace tovik
