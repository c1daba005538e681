#include "TovikKit/projects/ProjectList.h"

#include <unicode/normlzr.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "AssistantCore/Text.h"

namespace tovik::ProjectList {

bool sameName(std::string_view a, std::string_view b) {
  if (a == b) return true;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t order = icu::Normalizer::compare(icu::UnicodeString::fromUTF8(a), icu::UnicodeString::fromUTF8(b),
                                                 U_COMPARE_IGNORE_CASE, status);
  return U_SUCCESS(status) && order == 0;
}

namespace {

constexpr std::string_view kFallbackName = "project";

// The path without trailing slashes; a lone "/" stays.
std::string tidied(std::string_view path) {
  std::string out(path);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// A NUL byte would cut the path short at the system call, so such a path names nothing.
bool exists(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

bool isFolder(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::is_directory(path, ignored);
}

// Drops one enclosing pair of `quote` when the text has at least two characters.
std::string unquoted(std::string text, std::string_view quote) {
  if (text::characterCount(text) >= 2 && text::prefix(text, 1) == quote && text::suffix(text, 1) == quote) {
    return text.substr(quote.size(), text.size() - 2 * quote.size());
  }
  return text;
}

// The last path component; "/" for the root, the whole text when it has no slash.
std::string lastComponent(const std::string& path) {
  if (path == "/") return path;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name without its last extension. A leading dot starts a hidden name, not an
// extension, and a trailing dot has no extension after it.
std::string withoutExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return name;
  return name.substr(0, dot);
}

bool nameTaken(const std::vector<ProjectEntry>& list, std::string_view name) {
  return std::ranges::any_of(list, [&](const ProjectEntry& entry) { return sameName(entry.name, name); });
}

}  // namespace

std::string_view message(TypedProblem problem) {
  switch (problem) {
    case TypedProblem::empty:
      return "Type or paste a path first.";
    case TypedProblem::notFullPath:
      return "Give the full path, starting with / or ~.";
    case TypedProblem::missing:
      return "Nothing is at that path. Check the spelling.";
  }
  return {};
}

std::expected<TypedPath, TypedProblem> typed(std::string_view input, std::string_view home) {
  std::string path = unquoted(unquoted(text::trimWhitespace(input), "'"), "\"");
  if (path.empty()) return std::unexpected(TypedProblem::empty);
  // Only "~" and "~/..." name the user's home; "~name" is left as typed.
  if (path == "~" || path.starts_with("~/")) path = std::string(home) + path.substr(1);
  if (!path.starts_with('/')) return std::unexpected(TypedProblem::notFullPath);
  // A path pasted from a shell carries escapes ("My\ Project"); a real backslash in a name
  // is kept when something is at the path as typed.
  if (!exists(path)) std::erase(path, '\\');
  path = tidied(std::filesystem::path(path).lexically_normal().string());
  if (!exists(path)) return std::unexpected(TypedProblem::missing);
  return TypedPath{path, !isFolder(path)};
}

std::vector<ProjectEntry> adding(std::string_view path, std::vector<ProjectEntry> list, bool isFile) {
  const std::string clean = tidied(path);
  if (std::ranges::any_of(list, [&](const ProjectEntry& entry) { return tidied(entry.path) == clean; })) return list;

  std::string name = lastComponent(clean);
  if (isFile) name = withoutExtension(name);
  if (name.empty() || name == "/") name = kFallbackName;
  std::string unique = name;
  for (int number = 2; nameTaken(list, unique); ++number) unique = name + " " + std::to_string(number);

  const bool first = list.empty();
  list.push_back(ProjectEntry{std::move(unique), clean, first, ""});
  return list;
}

std::vector<ProjectEntry> removing(std::string_view name, std::vector<ProjectEntry> list) {
  std::erase_if(list, [&](const ProjectEntry& entry) { return sameName(entry.name, name); });
  if (!list.empty() && std::ranges::none_of(list, &ProjectEntry::isDefault)) list.front().isDefault = true;
  return list;
}

std::optional<std::vector<ProjectEntry>> renaming(std::string_view name, std::string_view newName,
                                                  std::vector<ProjectEntry> list) {
  std::string wanted = text::trimWhitespace(newName);
  if (wanted.empty()) return std::nullopt;
  const auto found = std::ranges::find_if(list, [&](const ProjectEntry& entry) { return sameName(entry.name, name); });
  if (found == list.end()) return std::nullopt;
  for (auto entry = list.begin(); entry != list.end(); ++entry) {
    if (entry != found && sameName(entry->name, wanted)) return std::nullopt;
  }
  found->name = std::move(wanted);
  return list;
}

}  // namespace tovik::ProjectList
