#pragma once
// The changes that the settings window's projects section and the project notes sheet hand
// to Session::updateSettings. Each edits the working copy through the project list's rules.
// A rename that can be refused is checked against the current list first, so the control
// learns of the refusal and shows its sentence without making a change. Pure; safe from any
// thread.
//
// The notes sheet's "Save Notes" is SettingsChanges::projectNotes(name, text, true).

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "TovikKit/session/SettingsChanges.h"

namespace tovik::SettingsChanges {

// Adding a project, chosen in the open panel or typed (one change per path): the list gets a
// project for the path, and when it grew the new project's path is given to the active
// assistant. A path already listed changes nothing.
Change addProject(std::string path, bool isFile);

// A project row's "Remove": every project of that name (ignoring case) goes.
Change removeProject(std::string name);

// A project row's "Rename" (or Return in its name field), checked against `projects`, the
// current list. Errors: the sentence to show when the new name is empty or another
// project's, or no project has `name`.
[[nodiscard]] std::expected<Change, std::string> renameProject(const std::vector<ProjectEntry>& projects,
                                                               std::string name, std::string typed);

// The notes sheet's first step going on with the name field `typed` for the project `name`:
// a rename only when the project was just added (`isNew`) and the trimmed field differs from
// its name; none when there is nothing to change. Errors: as renameProject.
[[nodiscard]] std::expected<std::optional<Change>, std::string> draftProjectName(
    const std::vector<ProjectEntry>& projects, std::string name, bool isNew, std::string typed);

}  // namespace tovik::SettingsChanges
