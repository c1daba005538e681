#pragma once
// The fixed sentences of the project, git and edit tools, word for word.

namespace tovik::DeveloperMessages {

inline constexpr const char* noProjects = "No projects are set up. Add one in Settings \u203A Projects.";
inline constexpr const char* outside = "That path is outside the project.";
inline constexpr const char* protectedFile = "That file is protected and can't be read.";
inline constexpr const char* notText = "That file isn't text.";
inline constexpr const char* generated =
    "That folder holds build output or downloaded packages, and can't be changed.";
inline constexpr const char* folderDidNotAnswer = "The project folder did not answer.";
inline constexpr const char* gitMissing = "Git isn't installed. Install git with your package manager to use git tools.";

}  // namespace tovik::DeveloperMessages
