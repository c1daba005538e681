/*
 * Builds closures that edit a settings record when they are called later. Each closure owns its
 * strings, so it stays valid after the caller's locals are gone. A rename runs the list's check
 * twice, first on the caller's list to report a refusal and again inside the closure on the record
 * being edited; the draft step goes through that same rename.
 */
#include "TovikKit/session/ProjectChanges.h"

#include "AssistantCore/Text.h"
#include "TovikKit/projects/ProjectList.h"

namespace tovik::SettingsChanges {

Change addProject(std::string path, bool isFile) {
  return [path = std::move(path), isFile](AppSettings& settings) {
    // Counted before the list is moved out below.
    const size_t before = settings.projects.size();
    settings.projects = ProjectList::adding(path, std::move(settings.projects), isFile);
    // A longer list is the sign that an entry was added, and back() relies on the new one being
    // last.
    if (settings.projects.size() > before) settings.giveProjectToActiveAssistant(settings.projects.back().path);
  };
}

Change removeProject(std::string name) {
  return [name = std::move(name)](AppSettings& settings) {
    settings.projects = ProjectList::removing(name, std::move(settings.projects));
  };
}

std::expected<Change, std::string> renameProject(const std::vector<ProjectEntry>& projects, std::string name,
                                                 std::string typed) {
  if (!ProjectList::renaming(name, typed, projects)) return std::unexpected(std::string(ProjectList::kRenameRefused));
  return Change([name = std::move(name), typed = std::move(typed)](AppSettings& settings) {
    // The working copy equals the list checked above; a refusal here changes nothing.
    if (auto renamed = ProjectList::renaming(name, typed, settings.projects)) settings.projects = std::move(*renamed);
  });
}

std::expected<std::optional<Change>, std::string> draftProjectName(const std::vector<ProjectEntry>& projects,
                                                                   std::string name, bool isNew, std::string typed) {
  std::string wanted = text::trimWhitespace(typed);
  // The comparison is exact: " notes " typed for "notes" gives no change, while "Notes" goes on to
  // the rename.
  if (!isNew || wanted == name) return std::optional<Change>();
  auto change = renameProject(projects, std::move(name), std::move(wanted));
  if (!change) return std::unexpected(std::move(change.error()));
  return std::optional<Change>(std::move(*change));
}

}  // namespace tovik::SettingsChanges
