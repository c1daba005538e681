#pragma once
// ProcessRunner: runs one external program to its end for a built-in tool and hands back
// its exit status and everything it wrote (standard output and standard error in one
// stream). No shell is involved. Thread-safe: runs are independent.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include "BuiltinTools/ToolError.h"

namespace tovik::ProcessRunner {

struct Result {
  int32_t status = 0;   // the exit code (the signal number for a program ended by a signal)
  std::string output;   // decoded as UTF-8, invalid sequences replaced by U+FFFD
};

// Runs `executable` (absolute path) with `arguments`. `environment` adds to or replaces
// variables of this process's environment; empty inherits it unchanged. A non-zero exit
// status is no error. Errors: "Couldn't run <path>." when it cannot be launched;
// "<file name> took too long and was stopped." after `timeLimit` (the program and its
// descendants are stopped); ToolError::cancelled when `stop` is requested.
[[nodiscard]] std::expected<Result, ToolError> run(const std::string& executable,
                                                   const std::vector<std::string>& arguments,
                                                   std::chrono::milliseconds timeLimit,
                                                   const std::map<std::string, std::string>& environment,
                                                   std::stop_token stop);

// The limit the tools pass.
inline constexpr std::chrono::milliseconds kToolTimeLimit{std::chrono::seconds(20)};

}  // namespace tovik::ProcessRunner
