#pragma once
// ProjectNotes: drafting a named project's notes against the current settings: finding the
// project, surveying it, and drafting from a survey with the back end chosen in the
// settings; and the one sentence for every failure. What needs the settings is done when
// an operation is asked for (on the main thread); what it gives back is the slow part, a
// job to run on another thread. Stores nothing.

#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "AssistantCore/Brain.h"
#include "BuiltinTools/Project.h"
#include "BuiltinTools/ProjectSurvey.h"
#include "Storage/AppSettings.h"
#include "TovikKit/projects/NotesDraft.h"

namespace tovik {

struct ProjectNotesParts {
  // The current settings (main thread).
  std::function<AppSettings()> settings;
  // The back end for a settings record.
  std::function<std::shared_ptr<Brain>(const AppSettings&)> makeBrain;
  // Surveys a project; none: ProjectSurvey::scan with the live git runner.
  std::function<std::expected<ProjectSurvey::Scan, ToolError>(const Project&, bool full, const std::string& focus,
                                                              std::stop_token)>
      survey;
  // The user's sentence for a back end's failure under the settings (the chat's notice).
  std::function<std::string(const BrainError&, const AppSettings&)> brainSentence;
};

class ProjectNotes {
 public:
  template <typename T>
  using Job = std::function<std::expected<T, DraftFailure>(std::stop_token)>;

  // Requires: settings, makeBrain and brainSentence are set.
  explicit ProjectNotes(ProjectNotesParts parts);

  // The first project whose name equals `name` ignoring case, with its stored name and path.
  // Error: unknownProject.
  [[nodiscard]] std::expected<Project, DraftFailure> project(const std::string& name) const;

  // The survey of a project. Error at once: unknownProject.
  [[nodiscard]] std::expected<Job<ProjectSurvey::Scan>, DraftFailure> scanProject(const std::string& name, bool full,
                                                                                  const std::string& focus) const;
  // Notes drafted from an existing scan, with the back end and model of the settings now.
  // Failures other than cancellation are logged. Error at once: unknownProject.
  [[nodiscard]] std::expected<Job<std::string>, DraftFailure> draftNotes(const std::string& name,
                                                                         const ProjectSurvey::Scan& scan, bool full,
                                                                         const std::string& focus) const;
  // The quick draft: a quick survey (without the focus), then a draft with the focus.
  [[nodiscard]] std::expected<Job<std::string>, DraftFailure> draftNotes(const std::string& name,
                                                                         const std::string& focus) const;

  // The sentence for any failure above.
  std::string draftFailureMessage(const DraftFailure& failure) const;

 private:
  const ProjectNotesParts m_parts;
};

}  // namespace tovik
