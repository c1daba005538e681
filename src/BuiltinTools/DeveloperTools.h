#pragma once
// DeveloperTools: the built-in tools over the user's code projects: reading them
// ("project_list", "project_files", "project_search", "project_read"), their git state
// ("git_status", "git_diff", "git_log"), and the two reviewed edit tools ("project_edit",
// "project_write"). The provider consults it after its system and everyday tools.
// Thread-safe: it keeps no state of its own; the project source, the git runner and the
// edit journal it is given must be safe to call from several threads.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BuiltinTools/BuiltinToolGroup.h"
#include "BuiltinTools/EditJournal.h"
#include "BuiltinTools/EditPreview.h"
#include "BuiltinTools/GitRunning.h"
#include "BuiltinTools/Project.h"

namespace tovik {

struct DeveloperToolsOptions {
  // The running turn's assistant's projects, in settings order; asked afresh once per call.
  std::function<std::vector<Project>()> projects;
  // Runs git for the git tools and the repository tests.
  std::shared_ptr<GitRunning> git;
  // Where applied edits are recorded.
  std::shared_ptr<EditJournal> edits;
  // How long a reading or git tool may go without an answer from the file system (a mount
  // that stopped answering) before the call ends with "The project folder did not answer."
  std::chrono::milliseconds answerLimit = std::chrono::seconds(30);
};

class DeveloperTools final : public BuiltinToolGroup {
 public:
  // Requires: every option is set.
  explicit DeveloperTools(DeveloperToolsOptions options);

  std::optional<ToolDefinition> definition(const std::string& name) const override;
  // read for the seven reading and git tools, danger for the two edit tools.
  std::optional<RiskLevel> riskLevel(const std::string& name) const override;
  // The reading and git tools give untrusted output and send nothing out.
  ToolTraits traits(const std::string& name) const override;
  // The reading and git tools run on a thread that is left behind when `stop` is requested
  // or answerLimit passes, since a file system call on a hung mount cannot be interrupted.
  [[nodiscard]] std::expected<std::string, ToolError> run(const ToolCall& call, std::stop_token stop) override;

  // The preview of an edit tool's call, planned without writing anything; none for any
  // other tool.
  std::optional<std::expected<EditPreview, ToolError>> previewEdit(const ToolCall& call) const override;

  // The seven reading and git tools, in table order.
  static const std::vector<std::string>& developerToolNames();

 private:
  struct Repository;

  std::expected<std::string, ToolError> runReading(const ToolCall& call, const std::vector<Project>& projects,
                                                   std::stop_token stop);

  std::expected<std::vector<std::string>, ToolError> readableFiles(const Project& project, std::stop_token stop);
  std::expected<bool, ToolError> isRepository(const Project& project, std::stop_token stop);
  std::expected<std::string, ToolError> git(const std::vector<std::string>& arguments,
                                            const std::filesystem::path& folder, std::stop_token stop);
  std::expected<Repository, ToolError> repository(const ToolCall& call, const std::vector<Project>& projects,
                                                  std::stop_token stop);

  std::expected<std::string, ToolError> projectList(const std::vector<Project>& projects, std::stop_token stop);
  std::expected<std::string, ToolError> projectFiles(const ToolCall& call, const std::vector<Project>& projects,
                                                     std::stop_token stop);
  std::expected<std::string, ToolError> projectSearch(const ToolCall& call, const std::vector<Project>& projects,
                                                      std::stop_token stop);
  std::expected<std::string, ToolError> projectRead(const ToolCall& call, const std::vector<Project>& projects);
  std::expected<std::string, ToolError> gitStatus(const ToolCall& call, const std::vector<Project>& projects,
                                                  std::stop_token stop);
  std::expected<std::string, ToolError> gitDiff(const ToolCall& call, const std::vector<Project>& projects,
                                                std::stop_token stop);
  std::expected<std::string, ToolError> gitLog(const ToolCall& call, const std::vector<Project>& projects,
                                               std::stop_token stop);

  const DeveloperToolsOptions m_options;
};

}  // namespace tovik
