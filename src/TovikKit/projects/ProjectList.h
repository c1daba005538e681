#pragma once
// ProjectList: the rules of the user's list of code projects (AppSettings::projects). Pure
// functions: each takes a list and returns a new one (or a check result) and stores nothing;
// the caller stores the result through the settings update path. Only `typed` reads the file
// system. Safe from any thread.
//
// What they keep true of a list that only they change: names differ ignoring case; paths
// added through `adding` differ once tidied; a non-empty list that went through `removing`
// has a default entry; the first project added to an empty list is the default.
//
// Names are compared whole, ignoring case and treating canonically equivalent texts as
// equal; paths are compared exactly.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Storage/SettingsLists.h"

namespace tovik::ProjectList {

// The sentence shown for every refused rename.
inline constexpr std::string_view kRenameRefused = "That name is empty or already used by another project.";
// The sentence shown when a typed path that passed `typed` is already a project's path.
inline constexpr std::string_view kAlreadyListed = "That path is already in the list.";

// A typed path accepted by `typed`: absolute, standardised and tidied.
struct TypedPath {
  std::string path;
  bool isFile = false;  // something other than a folder is at `path`

  bool operator==(const TypedPath&) const = default;
};

// Why `typed` did not accept a path.
enum class TypedProblem {
  empty,        // nothing typed
  notFullPath,  // does not start with "/" or "~"
  missing,      // nothing at that path
};

// The sentence shown under the path field.
std::string_view message(TypedProblem problem);

// Whole names, ignoring case; canonically equivalent spellings count as the same name.
bool sameName(std::string_view a, std::string_view b);

// Checks a path as typed or pasted: trims white space, strips one pair of enclosing single
// and then double quotes, expands "~" and "~/" with `home`, drops shell-escape backslashes
// when nothing is at the path as typed, resolves "." and ".." and drops trailing slashes.
// Errors: empty, notFullPath, missing.
[[nodiscard]] std::expected<TypedPath, TypedProblem> typed(std::string_view text, std::string_view home);

// The list with a project for `path` appended; unchanged when a project already has that path
// (both tidied). The new project is named after the path's last component (without its
// extension for a file; "project" when there is none), made unique with " 2", " 3", ...;
// it is the default only when the list was empty.
[[nodiscard]] std::vector<ProjectEntry> adding(std::string_view path, std::vector<ProjectEntry> list, bool isFile);

// The list without every project named `name` (ignoring case); when no remaining project is
// the default, the first remaining one becomes it.
[[nodiscard]] std::vector<ProjectEntry> removing(std::string_view name, std::vector<ProjectEntry> list);

// The list with the first project named `name` (ignoring case) renamed to `newName` trimmed of
// white space. None (refused) when the trimmed name is empty, no project has `name`, or
// another project already has the new name ignoring case. A change of letter case only is
// allowed.
[[nodiscard]] std::optional<std::vector<ProjectEntry>> renaming(std::string_view name, std::string_view newName,
                                                                std::vector<ProjectEntry> list);

}  // namespace tovik::ProjectList
