/*
 * Answers the reading tools for the user's projects (listing, searching and reading files, and git
 * status, diff and log) and passes edit calls to ProjectEdits. run takes one snapshot of the
 * projects, applies an edit directly, and gives a reading call to a worker copy whose answer it
 * may stop waiting for. There runReading picks the method by name. Paths from the call are checked
 * through ProjectAccess, and the git tools first go through repository, which yields the folder
 * git runs in. Listings, searches and diffs leave out files that ProjectAccess counts as
 * protected.
 */
#include "BuiltinTools/DeveloperTools.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <map>

#include <unicode/unistr.h>

#include "AssistantCore/Abandonable.h"
#include "AssistantCore/Text.h"
#include "BuiltinTools/BuiltinToolProvider.h"
#include "BuiltinTools/DeveloperMessages.h"
#include "BuiltinTools/ProjectAccess.h"
#include "BuiltinTools/ProjectEdits.h"
#include "BuiltinTools/ToolArguments.h"
#include "BuiltinTools/ToolTables.h"

namespace tovik {
namespace fs = std::filesystem;

namespace {

// Files printed before the rest is summed up in one closing line.
constexpr size_t kListedFiles = 200;
constexpr size_t kSearchMatches = 50;
// Limits the text of each matching line, not counting the path and line number before it.
constexpr size_t kMatchCharacters = 200;
constexpr int64_t kReadLines = 400;
// Most bytes of file text one read hands to the model.
constexpr size_t kReadBytes = 100'000;

const char* const kProjectHelp =
    "The project's name. Needed when the user has more than one project; take it from what the user said, or ask.";

// Built once on first use, which C++ makes thread-safe, and only read afterwards. A new reading
// tool needs an entry here, one in developerToolNames and a branch in runReading.
const std::map<std::string, ToolDefinition>& developerDefinitions() {
  static const std::map<std::string, ToolDefinition> table = [] {
    std::map<std::string, ToolDefinition> t;
    auto add = [&](const std::string& name, std::string description, std::vector<detail::Argument> arguments,
                   std::vector<std::string> required) {
      // The map key and the definition's name come from the same argument, so they can't drift
      // apart.
      t[name] = ToolDefinition{name, std::move(description), detail::inputSchema(arguments, required)};
    };
    const detail::Argument project{"project", "string", kProjectHelp};
    const char* patternHelp = "Only files whose name matches, for example *.swift.";
    add("project_list", "List the code projects the user has added, by name and kind.", {}, {});
    add("project_files",
        "List files in a project, as paths relative to the project. Secret files and build output are left out.",
        {project,
         {"path", "string", "Only files under this folder."},
         {"pattern", "string", patternHelp}},
        {});
    add("project_search",
        "Find text in a project's files. Returns matches as path:line: text. Plain text, not a regular expression; "
        "case is ignored.",
        {{"query", "string", "The text to look for."}, project, {"pattern", "string", patternHelp}}, {"query"});
    add("project_read",
        "Read a file in a project, with line numbers. Returns at most 400 lines; give start_line and end_line for "
        "more.",
        {{"path", "string", "The file's path relative to the project."},
         project,
         {"start_line", "integer", "First line to read, from 1."},
         {"end_line", "integer", "Last line to read."}},
        {"path"});
    add("git_status", "Show a project's current git branch and its changed, staged and untracked files.", {project},
        {});
    add("git_diff", "Show a project's uncommitted changes as a diff.",
        {project,
         {"staged", "boolean", "Show only staged changes. Defaults to false."},
         {"path", "string", "Only this file."}},
        {});
    add("git_log", "Show a project's recent commits: short hash, date, author and subject.",
        {project,
         {"limit", "integer", "Number of commits, 1 to 30. Defaults to 10."},
         {"path", "string", "Only commits that touched this file."}},
        {});
    return t;
  }();
  return table;
}

bool isEditTool(const std::string& name) {
  const auto& names = ProjectEdits::toolNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Decides risk level, traits and routing. A tool that has a definition but is not in this list is
// refused by run as unknown.
bool isDeveloperTool(const std::string& name) {
  const auto& names = DeveloperTools::developerToolNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Two levels to check: the outer one holds an argument error, and the inner one is empty when
// there is no value to use.
std::expected<std::optional<std::string>, ToolError> word(const ToolCall& call, const std::string& key) {
  return ToolArguments::optionalText(call, key);
}

// Shell-style matching, case folded; a pattern with "/" is matched against the whole path.
bool matches(const std::string& pattern, const std::string& path) {
  std::string target = path;
  if (pattern.find('/') == std::string::npos) {
    auto slash = path.rfind('/');
    if (slash != std::string::npos) target = path.substr(slash + 1);
  }
  return ::fnmatch(pattern.c_str(), target.c_str(), FNM_CASEFOLD) == 0;
}

// Full Unicode case folding, applied to both query and line by projectSearch. It can change the
// length: "Straße" becomes "strasse", so "STRASSE" finds it. Offsets in the folded text therefore
// don't fit the original.
std::string folded(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.foldCase();
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::vector<std::string> nonEmptyLines(const std::string& output) {
  std::vector<std::string> out;
  for (auto& line : text::split(output, '\n')) {
    if (!line.empty()) out.push_back(std::move(line));
  }
  return out;
}

// For git's -z output, where each name ends in a NUL. The empty piece after the last NUL is
// dropped, and names containing line breaks stay whole.
std::vector<std::string> nulSeparated(const std::string& output) {
  std::vector<std::string> out;
  for (auto& piece : text::split(output, '\0')) {
    if (!piece.empty()) out.push_back(std::move(piece));
  }
  return out;
}

// lstat looks at the link itself, where stat would follow it. A path that can't be examined counts
// as no link.
bool isSymbolicLink(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// git takes the project's own folder as ".", never as an empty name.
std::string pathspec(const std::string& relative) { return relative.empty() ? "." : relative; }

// One sentence for each way the range can be wrong: not a whole number, below 1, reversed, or past
// the end of the file.
const std::string kStartLineSentence = "'start_line' must be 1 or more and not after 'end_line'.";

}  // namespace

// Built only by repository, after its checks, so holding one means the project is a folder inside
// a git work tree.
struct DeveloperTools::Repository {
  Project project;
  fs::path root;
};

DeveloperTools::DeveloperTools(DeveloperToolsOptions options) : m_options(std::move(options)) {
  assert(m_options.projects && m_options.git && m_options.edits);
}

const std::vector<std::string>& DeveloperTools::developerToolNames() {
  static const std::vector<std::string> names = {"project_list", "project_files", "project_search", "project_read",
                                                 "git_status",   "git_diff",      "git_log"};
  return names;
}

std::optional<ToolDefinition> DeveloperTools::definition(const std::string& name) const {
  if (auto it = developerDefinitions().find(name); it != developerDefinitions().end()) return it->second;
  if (auto it = ProjectEdits::definitions().find(name); it != ProjectEdits::definitions().end()) return it->second;
  return std::nullopt;
}

// Edits are rated danger and reading tools read. A name in neither list gives none, so the caller
// can tell it is unknown.
std::optional<RiskLevel> DeveloperTools::riskLevel(const std::string& name) const {
  if (isEditTool(name)) return RiskLevel::danger;
  if (isDeveloperTool(name)) return RiskLevel::read;
  return std::nullopt;
}

ToolTraits DeveloperTools::traits(const std::string& name) const {
  // File contents, commit subjects and the like come from the project, not from the assistant, so
  // the output of each reading tool is marked as untrusted. Edit tools keep the default traits.
  if (isDeveloperTool(name)) return ToolTraits{.untrustedOutput = true, .sendsDataOut = false};
  return {};
}

std::optional<std::expected<EditPreview, ToolError>> DeveloperTools::previewEdit(const ToolCall& call) const {
  // None means the call is no edit; an edit that can't be planned comes back as an error inside
  // the optional.
  if (!isEditTool(call.name)) return std::nullopt;
  auto planned = ProjectEdits::plan(call, m_options.projects());
  if (!planned) return std::unexpected(planned.error());
  // Only the preview leaves this method. run later gives ProjectEdits::apply the call itself, not
  // this plan.
  return std::move(planned->preview);
}

std::expected<std::string, ToolError> DeveloperTools::run(const ToolCall& call, std::stop_token stop) {
  // Taken once, so the whole call works on one list even if the user changes the projects
  // meanwhile.
  const std::vector<Project> projects = m_options.projects();
  const std::string& name = call.name;
  // Edits bypass the worker and get no stop token, so run returns only once apply has finished. If
  // the wait for an edit were given up, the caller could not tell whether the file was written.
  if (isEditTool(name)) return ProjectEdits::apply(call, projects, *m_options.edits);
  if (!isDeveloperTool(name)) return std::unexpected(ToolError::failed("Unknown tool: " + name));
  // The worker owns a copy of the group, so it may outlive this one.
  auto worker = std::make_shared<DeveloperTools>(m_options);
  // The lambda holds the worker, the call and the projects by value. References to this frame
  // would dangle once run returns while the reading is still going on.
  auto answer = answerUnlessAbandoned(
      [worker, call, projects](std::stop_token inner) { return worker->runReading(call, projects, inner); }, stop,
      m_options.answerLimit);
  if (answer) return std::move(*answer);
  // No answer means either a stop or the time limit. A requested stop is reported as cancelled,
  // even if the limit has passed as well.
  if (stop.stop_requested()) return std::unexpected(ToolError::cancelled());
  return std::unexpected(ToolError::failed(DeveloperMessages::folderDidNotAnswer));
}

// Runs on the worker copy with the inner stop token. The last line is reached only by a name that
// developerToolNames lists but no branch handles.
std::expected<std::string, ToolError> DeveloperTools::runReading(const ToolCall& call,
                                                                 const std::vector<Project>& projects,
                                                                 std::stop_token stop) {
  const std::string& name = call.name;
  if (name == "project_list") return projectList(projects, stop);
  if (name == "project_files") return projectFiles(call, projects, stop);
  if (name == "project_search") return projectSearch(call, projects, stop);
  if (name == "project_read") return projectRead(call, projects);
  if (name == "git_status") return gitStatus(call, projects, stop);
  if (name == "git_diff") return gitDiff(call, projects, stop);
  if (name == "git_log") return gitLog(call, projects, stop);
  return std::unexpected(ToolError::failed("Unknown tool: " + name));
}

// MARK: shared pieces

std::expected<bool, ToolError> DeveloperTools::isRepository(const Project& project, std::stop_token stop) {
  // A missing project or a single file is no repository, and git is not started for it.
  if (ProjectAccess::kind(project) != ProjectAccess::Kind::folder) return false;
  auto result = m_options.git->run({"rev-parse", "--is-inside-work-tree"}, project.path, stop);
  if (!result) return std::unexpected(result.error());
  // Both tests are needed: inside a .git folder git exits with 0 but prints "false". Outside a
  // repository the exit status is not zero, which gives false here, not an error. A subfolder of a
  // larger repository counts as true.
  return result->status == 0 && text::trimWhitespace(result->output) == "true";
}

// Runs git and turns a non-zero exit into an error. The reason is the first non-blank line of the
// output, or for example "exit 128" when git printed nothing.
std::expected<std::string, ToolError> DeveloperTools::git(const std::vector<std::string>& arguments,
                                                          const fs::path& folder, std::stop_token stop) {
  auto result = m_options.git->run(arguments, folder, stop);
  if (!result) return std::unexpected(result.error());
  if (result->status == 0) return std::move(result->output);
  std::string reason = "exit " + std::to_string(result->status);
  for (const auto& line : text::split(result->output, '\n')) {
    std::string trimmed = text::trimWhitespace(line);
    if (!trimmed.empty()) {
      reason = trimmed;
      break;
    }
  }
  return std::unexpected(ToolError::failed("Git couldn't complete that (" + reason + ")."));
}

// The common file list behind projectFiles and projectSearch, as sorted paths relative to the
// project. In a repository git names the candidates; elsewhere the folder is walked.
std::expected<std::vector<std::string>, ToolError> DeveloperTools::readableFiles(const Project& project,
                                                                                 std::stop_token stop) {
  auto root = ProjectAccess::root(project);
  if (!root) return std::unexpected(root.error());
  if (root->singleFile) {
    // A protected single file gives an empty list, so it looks like a project without files.
    if (ProjectAccess::isProtected(*root->singleFile)) return std::vector<std::string>{};
    return std::vector<std::string>{*root->singleFile};
  }
  std::vector<std::string> candidates;
  auto repository = isRepository(project, stop);
  if (!repository) return std::unexpected(repository.error());
  if (*repository) {
    // Tracked files plus untracked ones that the ignore rules don't exclude. -z keeps git from
    // quoting unusual names, which would then not match the files on disk.
    auto listed = git({"ls-files", "-z", "--cached", "--others", "--exclude-standard"}, root->url, stop);
    if (!listed) return std::unexpected(listed.error());
    for (auto& piece : nulSeparated(*listed)) {
      fs::path url = root->url / piece;
      std::error_code ec;
      // The index still lists tracked files that were deleted from the folder, so existence is
      // tested. The error_code form returns false on a failure instead of throwing.
      if (fs::exists(url, ec) && ProjectAccess::isInside(url, root->url)) candidates.push_back(std::move(piece));
    }
  } else {
    candidates = ProjectAccess::walk(root->url);
  }
  std::vector<std::string> files;
  for (auto& path : candidates) {
    if (ProjectAccess::isProtected(path) || ProjectAccess::isJunk(path)) continue;
    // A link is only as readable as the file it leads to.
    if (isSymbolicLink(root->url / path) && !ProjectAccess::file(path, project)) continue;
    files.push_back(std::move(path));
    // Counts the files kept, not the candidates seen, and applies before sorting.
    if (files.size() >= ProjectAccess::kWalkLimit) break;
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The entrance for the git tools: it resolves the project, finds its root and confirms the work
// tree, in that order. The first step that fails decides the error.
std::expected<DeveloperTools::Repository, ToolError> DeveloperTools::repository(const ToolCall& call,
                                                                                const std::vector<Project>& projects,
                                                                                std::stop_token stop) {
  auto name = word(call, "project");
  if (!name) return std::unexpected(name.error());
  auto project = ProjectAccess::resolve(*name, projects);
  if (!project) return std::unexpected(project.error());
  auto root = ProjectAccess::root(*project);
  if (!root) return std::unexpected(root.error());
  // Prepared once for both the single file and the folder outside any work tree.
  auto notRepository = ToolError::failed(project->name + " is not a git repository.");
  if (root->singleFile) return std::unexpected(notRepository);
  auto repository = isRepository(*project, stop);
  if (!repository) return std::unexpected(repository.error());
  if (!*repository) return std::unexpected(notRepository);
  return Repository{*project, root->url};
}

// MARK: project tools

std::expected<std::string, ToolError> DeveloperTools::projectList(const std::vector<Project>& projects,
                                                                   std::stop_token stop) {
  if (projects.empty()) return std::string(DeveloperMessages::noProjects);
  std::vector<std::string> lines;
  for (const auto& project : projects) {
    std::string kind;
    switch (ProjectAccess::kind(project)) {
      case ProjectAccess::Kind::missing:
        kind = "not found";
        break;
      case ProjectAccess::Kind::file:
        kind = "single file";
        break;
      case ProjectAccess::Kind::folder: {
        auto repository = isRepository(project, stop);
        // A plain folder is just labelled "folder", but git failing to run ends the whole listing
        // with that error.
        if (!repository) return std::unexpected(repository.error());
        kind = *repository ? "git repository" : "folder";
        break;
      }
    }
    lines.push_back(project.name + "  " + kind);
  }
  return text::join(lines, "\n");
}

std::expected<std::string, ToolError> DeveloperTools::projectFiles(const ToolCall& call,
                                                                   const std::vector<Project>& projects,
                                                                   std::stop_token stop) {
  auto name = word(call, "project");
  if (!name) return std::unexpected(name.error());
  auto project = ProjectAccess::resolve(*name, projects);
  if (!project) return std::unexpected(project.error());
  auto path = word(call, "path");
  if (!path) return std::unexpected(path.error());
  // No path becomes an empty folder name, which the filter below takes as the whole project.
  auto folder = ProjectAccess::normalized(path->value_or(""));
  if (!folder) return std::unexpected(folder.error());
  auto pattern = word(call, "pattern");
  if (!pattern) return std::unexpected(pattern.error());
  auto files = readableFiles(*project, stop);
  if (!files) return std::unexpected(files.error());

  std::vector<std::string> kept;
  for (auto& file : *files) {
    // The added slash keeps "src" from also matching "src2/main.cpp".
    if (!folder->empty() && !text::startsWith(file, *folder + "/")) continue;
    if (*pattern && !matches(**pattern, file)) continue;
    kept.push_back(std::move(file));
  }
  if (kept.empty()) return std::string("No files.");
  std::vector<std::string> lines(kept.begin(),
                                 kept.begin() + static_cast<std::ptrdiff_t>(std::min(kept.size(), kListedFiles)));
  // With 250 matching files, 200 are printed and the last line says that 50 more are not shown.
  if (kept.size() > kListedFiles) {
    lines.push_back("[" + std::to_string(kept.size() - kListedFiles) +
                    " more files not shown. Use 'path' or 'pattern' to narrow.]");
  }
  return text::join(lines, "\n");
}

std::expected<std::string, ToolError> DeveloperTools::projectSearch(const ToolCall& call,
                                                                    const std::vector<Project>& projects,
                                                                    std::stop_token stop) {
  auto raw = ToolArguments::text(call, "query");
  if (!raw) return std::unexpected(raw.error());
  std::string query = text::trimWhitespace(*raw);
  if (query.empty()) return std::unexpected(ToolError::invalidArguments("'query' must not be empty."));
  auto name = word(call, "project");
  if (!name) return std::unexpected(name.error());
  auto project = ProjectAccess::resolve(*name, projects);
  if (!project) return std::unexpected(project.error());
  auto pattern = word(call, "pattern");
  if (!pattern) return std::unexpected(pattern.error());
  auto files = readableFiles(*project, stop);
  if (!files) return std::unexpected(files.error());

  // Folded once before the loop; each line is folded as it is compared.
  const std::string needle = folded(query);
  std::vector<std::string> entries;
  for (const auto& path : *files) {
    // Checked once per file, so a stop takes effect between files, not in the middle of one.
    if (stop.stop_requested()) return std::unexpected(ToolError::cancelled());
    if (*pattern && !matches(**pattern, path)) continue;
    auto located = ProjectAccess::file(path, *project);
    // A file that can't be located or read as text is skipped here and below, so one binary file
    // doesn't end the search.
    if (!located) continue;
    auto contents = ProjectAccess::text(located->url, located->path, *project);
    if (!contents) continue;
    auto lines = text::split(*contents, '\n');
    for (size_t i = 0; i < lines.size(); ++i) {
      if (folded(lines[i]).find(needle) == std::string::npos) continue;
      // Reached only by match 51, so exactly 50 matches come back without the note. The search
      // ends at once and therefore can't give a total.
      if (entries.size() == kSearchMatches) {
        entries.push_back("[More matches not shown. Narrow the query or use 'pattern'.]");
        return text::join(entries, "\n");
      }
      // Line numbers start at 1 and count the split lines, the same numbering projectRead uses, so
      // a hit can be passed on as start_line.
      entries.push_back(path + ":" + std::to_string(i + 1) + ": " +
                        text::prefix(text::trimSpacesAndTabs(lines[i]), kMatchCharacters));
    }
  }
  if (entries.empty()) return std::string("No matches.");
  return text::join(entries, "\n");
}

std::expected<std::string, ToolError> DeveloperTools::projectRead(const ToolCall& call,
                                                                  const std::vector<Project>& projects) {
  auto name = word(call, "project");
  if (!name) return std::unexpected(name.error());
  auto project = ProjectAccess::resolve(*name, projects);
  if (!project) return std::unexpected(project.error());
  // A missing or non-string path stays empty and is left to ProjectAccess::file to judge.
  std::string path;
  if (const JSONValue* given = ToolArguments::given(call, "path"); given && given->isString()) {
    path = *given->stringValue();
  }
  auto located = ProjectAccess::file(path, *project);
  if (!located) return std::unexpected(located.error());

  int64_t start = 1;
  std::optional<int64_t> end;
  if (const JSONValue* given = ToolArguments::given(call, "start_line")) {
    auto whole = given->intValue();
    if (!whole) return std::unexpected(ToolError::invalidArguments(kStartLineSentence));
    start = *whole;
  }
  if (const JSONValue* given = ToolArguments::given(call, "end_line")) {
    auto whole = given->intValue();
    if (!whole) return std::unexpected(ToolError::invalidArguments(kStartLineSentence));
    end = *whole;
  }
  // Checked before the file is read. Whether start lies past the end can only be tested once the
  // lines are counted.
  if (start < 1 || (end && *end < start)) return std::unexpected(ToolError::invalidArguments(kStartLineSentence));

  auto contents = ProjectAccess::text(located->url, located->path, *project);
  if (!contents) return std::unexpected(contents.error());
  auto lines = text::split(*contents, '\n');
  // A final line break leaves an empty last piece: "a\nb\n" splits into three, but counts as 2
  // lines. Only one piece is dropped, so a real blank line at the end remains.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  const auto count = static_cast<int64_t>(lines.size());
  // An empty file has count 0 but must still accept the default start of 1, and then gives an
  // empty result. Otherwise start may be at most count.
  if (count <= 1 ? start != 1 : start > count) return std::unexpected(ToolError::invalidArguments(kStartLineSentence));

  // Starting at 100 in a file of 1000 lines, last is 499. The check above bounds start, so the sum
  // can't overflow.
  int64_t last = std::min(start + kReadLines - 1, count);
  if (end) last = std::min(last, *end);
  std::vector<std::string> out;
  // Lines are also held to a number of bytes: a file of one long line would otherwise go to
  // the model whole.
  size_t bytes = 0;
  bool cut = false;
  for (int64_t n = start; n <= std::max(start, last) && n <= count; ++n) {
    std::string entry = std::to_string(n) + "\t" + lines[static_cast<size_t>(n - 1)];
    // The entry includes its line number and tab; the line break that join adds is counted after
    // the entry is accepted.
    if (bytes + entry.size() > kReadBytes) {
      if (!out.empty()) {
        // Earlier lines already fill the answer, so this one is left for the next read and last
        // names the line before it.
        last = n - 1;
        break;
      }
      // The first line alone is too long: its start, on a whole character.
      size_t keep = kReadBytes;
      while (keep > 0 && (static_cast<unsigned char>(entry[keep]) & 0xC0) == 0x80) --keep;
      // The byte at keep is the first one dropped, so it must start a character. A three-byte
      // character beginning at offset 99,998 moves keep from 100,000 back to 99,998 and is dropped
      // whole.
      entry.resize(keep);
      cut = true;
      last = n;
    }
    bytes += entry.size() + 1;
    out.push_back(std::move(entry));
    // After a cut line nothing more fits, so the answer consists of this line alone. That is why
    // the note below can name it by start.
    if (cut) break;
  }
  std::string result = text::join(out, "\n");
  if (cut) {
    result += "\n[Line " + std::to_string(start) + " is cut at " + std::to_string(kReadBytes) + " bytes.]";
  }
  int64_t bound = end ? std::min(count, *end) : count;
  if (last < bound) {
    result += "\n[Lines " + std::to_string(start) + "-" + std::to_string(last) + " of " + std::to_string(count) +
              ". Use start_line and end_line to read more.]";
  }
  return result;
}

// MARK: git tools

std::expected<std::string, ToolError> DeveloperTools::gitStatus(const ToolCall& call,
                                                                 const std::vector<Project>& projects,
                                                                 std::stop_token stop) {
  auto repo = repository(call, projects, stop);
  if (!repo) return std::unexpected(repo.error());
  auto output = git({"status", "--short", "--branch"}, repo->root, stop);
  if (!output) return std::unexpected(output.error());
  auto lines = nonEmptyLines(*output);
  // --branch makes git print a branch line first, so a single line means there are no changes.
  if (lines.size() < 2) {
    // The project's name stands in if git printed nothing at all.
    std::string branch = lines.empty() ? "## " + repo->project.name : lines.front();
    return branch + "\nNo changes.";
  }
  return text::join(lines, "\n");
}

std::expected<std::string, ToolError> DeveloperTools::gitDiff(const ToolCall& call,
                                                              const std::vector<Project>& projects,
                                                              std::stop_token stop) {
  auto repo = repository(call, projects, stop);
  if (!repo) return std::unexpected(repo.error());
  bool staged = false;
  if (const JSONValue* given = ToolArguments::given(call, "staged")) {
    // Only a real boolean is accepted; a text such as "true" is an argument error.
    if (!given->isBool()) return std::unexpected(ToolError::invalidArguments("'staged' must be true or false."));
    staged = *given->boolValue();
  }
  // Paths stay relative to the project, also when it is a folder inside a larger repository.
  std::vector<std::string> base = {"diff", "--no-ext-diff", "--no-textconv", "--no-color", "--relative"};
  // Set on base before it is copied, so the listing and the diff itself compare the same two
  // states.
  if (staged) base.push_back("--staged");

  auto path = word(call, "path");
  if (!path) return std::unexpected(path.error());
  std::vector<std::string> listing = base;
  // Names only, separated by NULs, so they can go back to git as paths unchanged.
  listing.insert(listing.end(), {"--name-only", "-z"});
  if (*path) {
    auto located = ProjectAccess::file(**path, repo->project);
    // The path must pass ProjectAccess::file before git sees it; its error ends the call.
    if (!located) return std::unexpected(located.error());
    listing.insert(listing.end(), {"--", pathspec(located->path)});
  }
  // The changed files are listed first, so that a folder or the whole project never brings
  // a protected file into the diff.
  auto listed = git(listing, repo->root, stop);
  if (!listed) return std::unexpected(listed.error());
  std::vector<std::string> names;
  for (auto& name : nulSeparated(*listed)) {
    if (!ProjectAccess::isProtected(name)) names.push_back(std::move(name));
  }
  // This return must stay ahead of the second git call: with nothing after "--", git would diff
  // the whole project, including the protected files just removed.
  if (names.empty()) return std::string("No changes.");
  std::vector<std::string> arguments = base;
  // Ends the options, so a file name that starts with a dash is taken as a path.
  arguments.push_back("--");
  arguments.insert(arguments.end(), names.begin(), names.end());
  auto output = git(arguments, repo->root, stop);
  if (!output) return std::unexpected(output.error());
  std::string trimmed = text::trimWhitespace(*output);
  if (trimmed.empty()) return std::string("No changes.");
  // Trimmed first, so the cap and the length in its note don't count outer white space.
  return BuiltinToolProvider::capped(trimmed);
}

std::expected<std::string, ToolError> DeveloperTools::gitLog(const ToolCall& call,
                                                             const std::vector<Project>& projects,
                                                             std::stop_token stop) {
  auto repo = repository(call, projects, stop);
  if (!repo) return std::unexpected(repo.error());
  int64_t limit = 10;
  if (const JSONValue* given = ToolArguments::given(call, "limit")) {
    auto whole = given->intValue();
    if (!whole) return std::unexpected(ToolError::invalidArguments("'limit' must be a whole number."));
    // 0 or less becomes 1 and 100 becomes 30; only a value that is no whole number is an error.
    limit = std::clamp<int64_t>(*whole, 1, 30);
  }
  // One line per commit. --date=short shapes the date that %ad prints, such as 2026-10-12.
  std::vector<std::string> arguments = {"log", "-n", std::to_string(limit), "--date=short",
                                        "--pretty=format:%h  %ad  %an  %s"};
  auto path = word(call, "path");
  if (!path) return std::unexpected(path.error());
  if (*path) {
    auto located = ProjectAccess::file(**path, repo->project);
    if (!located) return std::unexpected(located.error());
    // Ends the options before the path, so git can't take it for a revision or a flag.
    arguments.insert(arguments.end(), {"--", pathspec(located->path)});
  }
  auto output = git(arguments, repo->root, stop);
  if (!output) return std::unexpected(output.error());
  std::string trimmed = text::trimWhitespace(*output);
  // Git succeeded but printed nothing, for example because no commit touched the path. In a
  // repository without commits git log itself fails, and the error above is returned.
  if (trimmed.empty()) return std::string("No commits.");
  return trimmed;
}

}  // namespace tovik
