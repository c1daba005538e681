/*
 * Runs a program through platform::runProcess and translates the outcome into the tools' terms: a
 * Result with cleaned-up text, or a ToolError with a sentence for the user.
 */
#include "BuiltinTools/ProcessRunner.h"

#include "AssistantCore/Text.h"
#include "Platform/Subprocess.h"

namespace tovik::ProcessRunner {

std::expected<Result, ToolError> run(const std::string& executable, const std::vector<std::string>& arguments,
                                     std::chrono::milliseconds timeLimit,
                                     const std::map<std::string, std::string>& environment, std::stop_token stop) {
  platform::SubprocessOptions options;
  options.timeLimit = timeLimit;
  for (const auto& [name, value] : environment) options.environment.emplace_back(name, value);
  auto ran = platform::runProcess(executable, arguments, options, stop);
  if (!ran) {
    // Every case has to return, because the line after the switch reads the value that `ran` holds
    // only on success.
    switch (ran.error().code) {
      case platform::SubprocessError::Code::cannotStart:
        return std::unexpected(ToolError::failed("Couldn't run " + executable + "."));
      case platform::SubprocessError::Code::timedOut: {
        // The message names just the file, so "/usr/bin/git" is reported as "git"; a path without
        // a slash is used whole.
        auto slash = executable.find_last_of('/');
        std::string name = slash == std::string::npos ? executable : executable.substr(slash + 1);
        return std::unexpected(ToolError::failed(name + " took too long and was stopped."));
      }
      case platform::SubprocessError::Code::cancelled:
        return std::unexpected(ToolError::cancelled());
    }
  }
  return Result{ran->status, text::validUTF8(ran->output)};
}

}  // namespace tovik::ProcessRunner
