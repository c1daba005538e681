#include "BuiltinTools/LiveGit.h"

#include <unistd.h>

#include <sys/stat.h>

#include "BuiltinTools/DeveloperMessages.h"
#include "BuiltinTools/ProcessRunner.h"

namespace tovik {

const std::vector<std::string>& LiveGit::safety() {
  static const std::vector<std::string> options = {
      "--no-pager",
      "--no-optional-locks",
      // Paths reach git as pathspecs; read them as plain names, never as globs or magic.
      "--literal-pathspecs",
      "-c", "core.fsmonitor=false",
      "-c", "core.hooksPath=/dev/null",
      "-c", "diff.external=",
      "-c", "core.pager=cat",
      "-c", "credential.helper=",
      "-c", "core.quotePath=false",
      // A repository asking for signature checks would otherwise start its gpg.program.
      "-c", "log.showSignature=false",
  };
  return options;
}

std::vector<std::string> LiveGit::argumentList(const std::vector<std::string>& arguments,
                                               const std::filesystem::path& folder) {
  std::vector<std::string> list = safety();
  list.push_back("-C");
  list.push_back(folder.string());
  list.insert(list.end(), arguments.begin(), arguments.end());
  return list;
}

std::expected<GitResult, ToolError> LiveGit::run(const std::vector<std::string>& arguments,
                                                 const std::filesystem::path& folder, std::stop_token stop) {
  struct stat st {};
  if (::stat(m_executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(m_executable.c_str(), X_OK) != 0) {
    return std::unexpected(ToolError::failed(DeveloperMessages::gitMissing));
  }
  auto result = ProcessRunner::run(m_executable, argumentList(arguments, folder), ProcessRunner::kToolTimeLimit,
                                   {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_OPTIONAL_LOCKS", "0"}}, stop);
  if (!result) return std::unexpected(result.error());
  return GitResult{result->status, std::move(result->output)};
}

}  // namespace tovik
