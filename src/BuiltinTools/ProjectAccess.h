#pragma once
// ProjectAccess: the rules by which the built-in tools touch the user's projects: which
// project a call means, how a path the model wrote becomes a file inside the project (never
// outside it, never a secret), which folders hold build output, how a file is read as text
// and how a project's files are listed. Stateless; every function is thread-safe.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "BuiltinTools/Project.h"
#include "BuiltinTools/ToolError.h"

namespace tovik::ProjectAccess {

enum class Kind { folder, file, missing };

struct Root {
  std::filesystem::path url;              // the project's folder, or the folder holding its one file
  std::optional<std::string> singleFile;  // the file's name for a single-file project
};

struct Located {
  std::filesystem::path url;  // where the file is (symbolic links not yet resolved)
  std::string path;           // the clean project-relative path ("" for the root)
};

// The project a call means: the first whose name equals `name` ignoring case, or the only
// one when no name (or an empty one) is given.
// Errors: failed noProjects; failed "No project named ..."; invalidArguments "Which project? ...".
[[nodiscard]] std::expected<Project, ToolError> resolve(const std::optional<std::string>& name,
                                                        const std::vector<Project>& projects);

// What lies at the project's path, following symbolic links.
Kind kind(const Project& project);

// The project's folder and, for a single-file project, the file's name.
// Error: failed "The project '<name>' can't be found at its path. Check Settings › Projects."
[[nodiscard]] std::expected<Root, ToolError> root(const Project& project);

// A model-written path as a clean relative path ("" is the root).
// Error: refused outside for absolute or home-relative paths and a ".." that leaves the root.
[[nodiscard]] std::expected<std::string, ToolError> normalized(const std::string& path);

// The file `path` stands for. The location is checked with its symbolic links resolved,
// so a link inside the project that leads out of it, or to a protected file, is refused.
// Errors: root's failure; refused outside; refused protectedFile.
[[nodiscard]] std::expected<Located, ToolError> file(const std::string& path, const Project& project);

// Whether `url` lies at or under `root`, both taken with every symbolic link resolved (as
// far as the items exist; a dangling link is still followed by its text).
bool isInside(const std::filesystem::path& url, const std::filesystem::path& root);

// `url` with every symbolic link resolved, made absolute and free of "." and "..";
// missing components are kept as written. Never fails.
std::filesystem::path resolved(const std::filesystem::path& url);

// Secret files and folders (keys, .env files, .git, ...); case never matters.
bool isProtected(const std::string& relativePath);

// A path under a build-output or downloaded-package folder (the last piece is not tested).
bool isJunk(const std::string& relativePath);

// A file's contents as UTF-8 text; `shownAs` names it in the messages.
// Errors: failed "No file at '<shownAs>' in <project>."; failed "That file is too large to
// read (<x.y> MB)."; failed notText (a zero byte among the first 8,192, unreadable, not UTF-8).
[[nodiscard]] std::expected<std::string, ToolError> text(const std::filesystem::path& url, const std::string& shownAs,
                                                         const Project& project);

// Relative paths of the regular files under `root`, at most 20,000, in no fixed order,
// without entering junk or protected folders. Links are listed only when they lead to a
// file inside the root. Protected files may still appear: callers filter them.
std::vector<std::string> walk(const std::filesystem::path& root);

inline constexpr size_t kWalkLimit = 20000;
inline constexpr uintmax_t kReadLimit = 1000000;

}  // namespace tovik::ProjectAccess
