/*
 * Turns a project's name into jobs that survey it or draft its notes. Each method looks up the
 * name and reads the settings on the calling thread, so an unknown project fails at once. The
 * returned job holds its own copies and a shared Brain, and uses nothing of the ProjectNotes that
 * made it. Failures travel as a DraftFailure, which becomes log text in describe() and a sentence
 * for the user in draftFailureMessage().
 */
#include "TovikKit/projects/ProjectNotes.h"

#include "AssistantCore/Log.h"
#include "BuiltinTools/LiveGit.h"
#include "TovikKit/projects/ProjectList.h"

namespace tovik {

namespace {

// What is left after the three checks is described as cancelled, a case loggedDraft() filters out
// before calling.
std::string describe(const DraftFailure& failure) {
  if (const auto* brain = std::get_if<BrainError>(&failure)) return brain->description();
  if (const auto* tool = std::get_if<ToolError>(&failure)) return tool->message;
  if (const auto* rule = std::get_if<NotesDraftError>(&failure)) {
    return *rule == NotesDraftError::emptyReply ? "empty reply" : "unknown project";
  }
  return "cancelled";
}

// One draft; failures other than cancellation go to the log.
std::expected<std::string, DraftFailure> loggedDraft(const std::string& survey, const std::string& name, Brain& brain,
                                                     const std::string& model, bool full, const std::string& focus,
                                                     std::stop_token stop) {
  auto notes = NotesDraft::draft(survey, name, brain, model, full, focus, stop);
  if (!notes && !std::holds_alternative<DraftCancelled>(notes.error())) {
    log().error("Drafting notes failed: {}", describe(notes.error()));
  }
  return notes;
}

}  // namespace

ProjectNotes::ProjectNotes(ProjectNotesParts parts) : m_parts(std::move(parts)) {}

// Returns the stored spelling: asking for "backend" finds an entry named "Backend" and gives back
// "Backend". The loop keeps the temporary settings alive, and name and path are copied out before
// it ends.
std::expected<Project, DraftFailure> ProjectNotes::project(const std::string& name) const {
  for (const ProjectEntry& entry : m_parts.settings().projects) {
    if (ProjectList::sameName(entry.name, name)) return Project{entry.name, entry.path, false};
  }
  return std::unexpected(DraftFailure(NotesDraftError::unknownProject));
}

std::expected<ProjectNotes::Job<ProjectSurvey::Scan>, DraftFailure> ProjectNotes::scanProject(
    const std::string& name, bool full, const std::string& focus) const {
  auto found = project(name);
  if (!found) return std::unexpected(found.error());
  // Copied so that the job does not refer to this object.
  auto survey = m_parts.survey;
  return [survey, project = *found, full, focus](std::stop_token stop) -> std::expected<ProjectSurvey::Scan, DraftFailure> {
    std::expected<ProjectSurvey::Scan, ToolError> scanned;
    if (survey) {
      scanned = survey(project, full, focus, stop);
    } else {
      // Made inside the job, so it lives on the job's thread and only as long as the scan.
      LiveGit git;
      scanned = ProjectSurvey::scan(project, git, full, focus, stop);
    }
    // Checked before the result, so a scan that was stopped counts as cancelled even if it
    // returned a tool error or finished.
    if (stop.stop_requested()) return std::unexpected(DraftFailure(DraftCancelled{}));
    if (!scanned) return std::unexpected(DraftFailure(scanned.error()));
    return *scanned;
  };
}

std::expected<ProjectNotes::Job<std::string>, DraftFailure> ProjectNotes::draftNotes(const std::string& name,
                                                                                     const ProjectSurvey::Scan& scan,
                                                                                     bool full,
                                                                                     const std::string& focus) const {
  auto found = project(name);
  if (!found) return std::unexpected(found.error());
  // One copy serves both back end and model, so the two match even if the settings change while
  // the job waits or runs.
  const AppSettings settings = m_parts.settings();
  std::shared_ptr<Brain> brain = m_parts.makeBrain(settings);
  return [brain, model = settings.model, name = found->name, survey = scan.text, full,
          focus](std::stop_token stop) -> std::expected<std::string, DraftFailure> {
    return loggedDraft(survey, name, *brain, model, full, focus, stop);
  };
}

std::expected<ProjectNotes::Job<std::string>, DraftFailure> ProjectNotes::draftNotes(const std::string& name,
                                                                                     const std::string& focus) const {
  // This only prepares the survey; it runs inside the job returned below.
  auto survey = scanProject(name, false, "");
  if (!survey) return std::unexpected(survey.error());
  // The draft is prepared now, on the calling thread, with the settings as they are.
  auto found = project(name);
  // Looked up again because scanProject() gives back a job, not the project it found.
  if (!found) return std::unexpected(found.error());
  const AppSettings settings = m_parts.settings();
  std::shared_ptr<Brain> brain = m_parts.makeBrain(settings);
  return [survey = *survey, brain, model = settings.model, name = found->name,
          focus](std::stop_token stop) -> std::expected<std::string, DraftFailure> {
    // Survey and draft share one stop token and run one after the other, so a failed or cancelled
    // survey ends the job before the model is asked.
    auto scanned = survey(stop);
    if (!scanned) return std::unexpected(scanned.error());
    return loggedDraft(scanned->text, name, *brain, model, false, focus, stop);
  };
}

// An overlong context is caught before brainSentence, because the advice to use the quick draft
// belongs to this feature. Other back-end failures are worded under the settings at the time of
// this call, not those the job started with. Cancellation gets the general last sentence.
std::string ProjectNotes::draftFailureMessage(const DraftFailure& failure) const {
  if (const auto* brain = std::get_if<BrainError>(&failure)) {
    if (brain->kind == BrainError::Kind::contextTooLong) {
      return "This project is too big for the model to read in one go. Use the quick draft instead.";
    }
    return m_parts.brainSentence(*brain, m_parts.settings());
  }
  if (const auto* rule = std::get_if<NotesDraftError>(&failure)) {
    return *rule == NotesDraftError::emptyReply ? "The model returned nothing. Try again, or write the notes yourself."
                                                : "That project is no longer in the list.";
  }
  if (const auto* tool = std::get_if<ToolError>(&failure)) return tool->message;
  return "The notes could not be drafted. Try again, or write them yourself.";
}

}  // namespace tovik
