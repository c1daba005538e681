#pragma once
// LiveGit: runs the system's git read-only in a project folder. Fixed leading options keep
// the repository's own configuration from starting anything (hooks, file-system monitor,
// external diff, pager, credential helper, signature checks) and make git read every
// pathspec literally; the content filters the repository's configuration names are switched
// off too, so reading a changed file never starts a program of the repository's choosing. Terminal prompts and optional locks are off. Stateless and
// thread-safe: every run is its own process under the tools' 20-second limit.

#include <map>
#include <string>
#include <vector>

#include "BuiltinTools/GitRunning.h"

namespace tovik {

class LiveGit final : public GitRunning {
 public:
  LiveGit() = default;
  // For tests: another git program in place of /usr/bin/git.
  explicit LiveGit(std::string executable) : m_executable(std::move(executable)) {}

  // Errors: failed gitMissing when the program is not an executable file; the process
  // runner's errors (couldn't run, took too long, cancelled).
  [[nodiscard]] std::expected<GitResult, ToolError> run(const std::vector<std::string>& arguments,
                                                        const std::filesystem::path& folder,
                                                        std::stop_token stop) override;

  // The leading options of every run, before "-C" and the folder.
  static const std::vector<std::string>& safety();

  // The whole argument list of a run.
  static std::vector<std::string> argumentList(const std::vector<std::string>& arguments,
                                               const std::filesystem::path& folder);

  // The variables every run adds to the environment: no prompts, no optional locks, and
  // the given content filter drivers switched off (any name, through git's
  // environment-borne configuration).
  static std::map<std::string, std::string> environment(const std::vector<std::string>& filterDrivers = {});

 private:
  // Names of the content filter drivers the repository's own configuration defines.
  std::expected<std::vector<std::string>, ToolError> filterDrivers(const std::filesystem::path& folder,
                                                                   std::stop_token stop) const;

  const std::string m_executable = "/usr/bin/git";
};

}  // namespace tovik
