#pragma once
// Where the agent programs `claude` and `agy` are looked for, and the environment their
// child processes get. Pure functions apart from reading the home folder and testing files;
// thread-safe.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Brains/AgentProcess.h"

namespace tovik {

// Tells whether a path names an executable file.
using ExecutableTest = std::function<bool(const std::string& path)>;

// The default test: a regular file (after links) that the user may execute.
bool isExecutableFile(const std::string& path);

// The user's home folder without a trailing "/": $HOME, else the password database's.
std::string homeFolder();

// Folders put in front of every agent program's PATH, in this order.
std::vector<std::string> agentSearchFolders(std::string_view home);

// `environment` with PATH made to start with the search folders it lacks, followed by its
// own non-empty pieces in their order.
Environment withSearchPath(Environment environment, std::string_view home);

namespace ClaudeCodeLocator {

// The install places of `claude`, in search order.
std::vector<std::string> candidates(std::string_view home);
// The first candidate that `isExecutable` accepts (default: isExecutableFile), or none.
std::optional<std::string> find(std::string_view home, const ExecutableTest& isExecutable = {});
// The child's environment: without ANTHROPIC_*, CLAUDE_CODE_* and CLAUDECODE, with the search
// path, and MCP_TOOL_TIMEOUT of one day so that a call may wait while the user decides.
Environment environment(const Environment& inherited, std::string_view home);

}  // namespace ClaudeCodeLocator

namespace AntigravityLocator {

inline constexpr std::string_view programName = "Antigravity";

std::vector<std::string> candidates(std::string_view home);
std::optional<std::string> find(std::string_view home, const ExecutableTest& isExecutable = {});
// The inherited environment with only PATH changed.
Environment environment(const Environment& inherited, std::string_view home);
// The Antigravity launcher working in `directory`; finder and environment read the home
// folder at each call.
std::shared_ptr<InstalledClaudeCode> launcher(std::filesystem::path directory,
                                              InstalledClaudeCode::Options options = {});

}  // namespace AntigravityLocator

}  // namespace tovik
