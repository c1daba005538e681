#include "BuiltinTools/LiveGit.h"

#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>

#include "AssistantCore/Text.h"
#include "BuiltinTools/DeveloperMessages.h"
#include "BuiltinTools/ProcessRunner.h"

namespace tovik {
std::map<std::string, std::string> LiveGit::environment(const std::vector<std::string>& filterDrivers) {
  std::map<std::string, std::string> variables = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_OPTIONAL_LOCKS", "0"}};
  size_t count = 0;
  for (const auto& driver : filterDrivers) {
    for (const char* key : {"clean", "smudge", "process", "required"}) {
      std::string n = std::to_string(count++);
      variables["GIT_CONFIG_KEY_" + n] = "filter." + driver + "." + key;
      variables["GIT_CONFIG_VALUE_" + n] = std::string(key) == "required" ? "false" : "";
    }
  }
  if (count > 0) variables["GIT_CONFIG_COUNT"] = std::to_string(count);
  return variables;
}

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
  auto drivers = filterDrivers(folder, stop);
  if (!drivers) return std::unexpected(drivers.error());
  auto result = ProcessRunner::run(m_executable, argumentList(arguments, folder), ProcessRunner::kToolTimeLimit,
                                   environment(*drivers), stop);
  if (!result) return std::unexpected(result.error());
  return GitResult{result->status, std::move(result->output)};
}

std::expected<std::vector<std::string>, ToolError> LiveGit::filterDrivers(const std::filesystem::path& folder,
                                                                          std::stop_token stop) const {
  // Only the repository's own configuration (its config file, the files that includes, with
  // conditions, pull in, and the worktree's file): the user's global filters (such as
  // large-file storage) are theirs and keep working. Reading the configuration starts nothing.
  auto listed = ProcessRunner::run(
      m_executable, argumentList({"config", "--show-scope", "--name-only", "--get-regexp", "^filter\\."}, folder),
      ProcessRunner::kToolTimeLimit, environment(), stop);
  if (!listed) return std::unexpected(listed.error());
  std::vector<std::string> drivers;
  if (listed->status != 0) return drivers;  // no filters, or no repository
  for (const auto& entry : text::split(listed->output, '\n')) {
    // "<scope>\tfilter.<driver>.<key>", where the driver's name may itself hold dots
    const size_t tab = entry.find('\t');
    if (tab == std::string::npos) continue;
    const std::string scope = entry.substr(0, tab);
    if (scope != "local" && scope != "worktree") continue;
    const std::string line = entry.substr(tab + 1);
    auto lastDot = line.rfind('.');
    if (!line.starts_with("filter.") || lastDot == std::string::npos || lastDot <= 7) continue;
    std::string driver = line.substr(7, lastDot - 7);
    if (std::find(drivers.begin(), drivers.end(), driver) == drivers.end()) drivers.push_back(std::move(driver));
  }
  return drivers;
}

}  // namespace tovik
