/*
 * Finds an agent program by trying a fixed list of paths under the home folder and the system
 * folders, and builds the environment its child process gets. Both locators share firstExecutable
 * for the search and withSearchPath for PATH; they differ in their paths and in which inherited
 * variables they keep. The launcher ties the finder and the environment together for
 * InstalledClaudeCode.
 */
#include "Brains/AgentLocators.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "AssistantCore/Text.h"

namespace tovik {

namespace {

std::optional<std::string> firstExecutable(const std::vector<std::string>& paths, const ExecutableTest& test) {
  for (const auto& path : paths) {
    // An empty test function means the default check, which is how find behaves when its caller
    // passes none.
    if (test ? test(path) : isExecutableFile(path)) return path;
  }
  return std::nullopt;
}

}  // namespace

bool isExecutableFile(const std::string& path) {
  struct stat info{};
  // stat follows links, so a link to a program passes; folders are refused here because they often
  // carry the execute bit too.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

std::string homeFolder() {
  std::string home;
  // An empty HOME counts as unset. The result is empty when the password database has no folder
  // either.
  if (const char* value = std::getenv("HOME"); value && *value) {
    home = value;
  } else if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
    home = entry->pw_dir;
  }
  while (home.size() > 1 && home.ends_with('/')) home.pop_back();
  return home;
}

std::vector<std::string> agentSearchFolders(std::string_view home) {
  return {std::string(home) + "/.local/bin", "/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"};
}

// With home "/home/u" and PATH "/usr/bin::/opt/x" the result is
// "/home/u/.local/bin:/usr/local/bin:/bin:/usr/sbin:/sbin:/usr/bin:/opt/x". A search folder that
// PATH already names keeps its place there, and empty pieces, which would mean the current folder,
// are dropped.
Environment withSearchPath(Environment environment, std::string_view home) {
  std::vector<std::string> existing;
  if (auto it = environment.find("PATH"); it != environment.end()) {
    for (auto& piece : text::split(it->second, ':'))
      if (!piece.empty()) existing.push_back(piece);
  }
  std::vector<std::string> parts;
  for (auto& folder : agentSearchFolders(home)) {
    if (std::find(existing.begin(), existing.end(), folder) == existing.end()) parts.push_back(folder);
  }
  parts.insert(parts.end(), existing.begin(), existing.end());
  environment["PATH"] = text::join(parts, ":");
  return environment;
}

namespace ClaudeCodeLocator {

std::vector<std::string> candidates(std::string_view home) {
  const std::string h(home);
  return {h + "/.local/bin/claude",      h + "/.claude/local/claude", "/usr/local/bin/claude",
          h + "/.npm-global/bin/claude", h + "/.bun/bin/claude",      "/usr/bin/claude"};
}

std::optional<std::string> find(std::string_view home, const ExecutableTest& isExecutable) {
  return firstExecutable(candidates(home), isExecutable);
}

Environment environment(const Environment& inherited, std::string_view home) {
  Environment kept;
  for (const auto& [name, value] : inherited) {
    if (name.starts_with("ANTHROPIC_") || name.starts_with("CLAUDE_CODE_") || name == "CLAUDECODE") continue;
    kept.emplace(name, value);
  }
  kept = withSearchPath(std::move(kept), home);
  // Set after the copy, so it replaces an inherited value; the unit is milliseconds: 24 x 60 x 60
  // x 1000.
  kept["MCP_TOOL_TIMEOUT"] = "86400000";
  return kept;
}

}  // namespace ClaudeCodeLocator

namespace AntigravityLocator {

std::vector<std::string> candidates(std::string_view home) {
  const std::string h(home);
  return {h + "/.local/bin/agy", "/usr/local/bin/agy", h + "/.antigravity/antigravity/bin/agy", "/usr/bin/agy"};
}

std::optional<std::string> find(std::string_view home, const ExecutableTest& isExecutable) {
  return firstExecutable(candidates(home), isExecutable);
}

Environment environment(const Environment& inherited, std::string_view home) {
  return withSearchPath(inherited, home);
}

std::shared_ptr<InstalledClaudeCode> launcher(std::filesystem::path directory, InstalledClaudeCode::Options options) {
  // The home folder is read inside the lambdas, so a changed HOME takes effect at the next start.
  return std::make_shared<InstalledClaudeCode>(
      std::move(directory), std::string(programName), [] { return find(homeFolder()); },
      [](const Environment& inherited) { return environment(inherited, homeFolder()); }, options);
}

}  // namespace AntigravityLocator

}  // namespace tovik
