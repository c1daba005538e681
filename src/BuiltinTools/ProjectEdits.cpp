/*
 * Carries out a file edit or a file creation by computing the complete new text first and writing
 * only at the end. plan() resolves the project and path, then branches on the tool name: a
 * creation checks that the target is free, an edit finds the single place where the old text
 * stands. Both yield a Plan, whose missing `before` text is what marks a creation for apply().
 * apply() runs plan() itself, then creates folders if needed, calls write() and finally records in
 * the journal, so a failure at any step leaves the later ones undone.
 */
#include "BuiltinTools/ProjectEdits.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <system_error>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/Text.h"
#include "BuiltinTools/DeveloperMessages.h"
#include "BuiltinTools/EditJournal.h"
#include "BuiltinTools/ProjectAccess.h"
#include "BuiltinTools/ToolArguments.h"
#include "BuiltinTools/ToolTables.h"

namespace tovik::ProjectEdits {
namespace fs = std::filesystem;

namespace {

// The preview shows at most this many whole lines on each side of the change.
constexpr size_t kContextLines = 3;
const char* const kProjectHelp =
    "The project's name. Needed when the user has more than one project; take it from what the user said, or ask.";

// Replaces from left to right and never looks again at text it has inserted. `from` must not be
// empty: an empty one would match at `pos` each time and the loop would never end.
std::string replacedAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  // The tail after the last hit. `pos` may equal the length here, which substr accepts and answers
  // with an empty view.
  out.append(s.substr(pos));
  return out;
}

// Going through LF first keeps existing CR LF pairs from gaining a second CR: "a\r\nb\n" becomes
// "a\nb\n" and then "a\r\nb\r\n".
std::string withCRLF(std::string_view s) { return replacedAll(replacedAll(s, "\r\n", "\n"), "\n", "\r\n"); }

// Lines of a piece of text: CR LF counts as LF, a lone CR breaks nothing, "" has none.
std::vector<std::string> splitLines(std::string_view piece) {
  if (piece.empty()) return {};
  return text::split(replacedAll(piece, "\r\n", "\n"), '\n');
}

// Non-overlapping occurrences, never splitting a CR LF pair.
std::vector<size_t> occurrences(std::string_view haystack, std::string_view needle) {
  // `needle` must not be empty, since front() and back() are read below; plan() rejects an empty
  // 'old_text' before it gets here.
  std::vector<size_t> found;
  size_t pos = 0;
  while (pos <= haystack.size()) {
    size_t hit = haystack.find(needle, pos);
    if (hit == std::string_view::npos) break;
    size_t end = hit + needle.size();
    // A needle that starts with LF, found right after a CR, would cut the pair in two and leave a
    // lone CR behind. The next line guards the other end in the same way.
    bool splitsBefore = needle.front() == '\n' && hit > 0 && haystack[hit - 1] == '\r';
    bool splitsAfter = needle.back() == '\r' && end < haystack.size() && haystack[end] == '\n';
    if (splitsBefore || splitsAfter) {
      // Step one byte rather than the needle's length, so that a good match overlapping the
      // rejected one is still found.
      pos = hit + 1;
      continue;
    }
    found.push_back(hit);
    // Continue after the whole match: "aa" in "aaaa" is found at 0 and 2, not at 1.
    pos = end;
  }
  return found;
}

// Permissions for a file that doesn't exist yet. The mask stays at 022 when the status file can't
// be opened or has no "Umask:" line.
mode_t newFileMode() {
  // The process umask, read without changing it (umask(2) would race with other threads).
  mode_t mask = 022;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      // The value is written in octal, hence base 8. A mask of 0022 gives 0666 & ~022 = 0644.
      mask = static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
      break;
    }
  }
  return 0666 & ~mask;
}

}  // namespace

// Built once on first use and kept for the life of the process, so callers may hold on to the
// reference.
const std::vector<std::string>& toolNames() {
  static const std::vector<std::string> names = {"project_edit", "project_write"};
  return names;
}

// The keys must match toolNames(). 'project' is left out of both required lists because plan()
// accepts a call without it.
const std::map<std::string, ToolDefinition>& definitions() {
  static const std::map<std::string, ToolDefinition> table = [] {
    std::map<std::string, ToolDefinition> t;
    t["project_edit"] = ToolDefinition{
        "project_edit",
        "Change a file in a project by replacing one piece of its text. Read the file first. 'old_text' must be "
        "copied exactly from the file, with its indentation, and must appear only once: include a few surrounding "
        "lines if needed. Keep each change small. The user sees the change and may alter or reject it before it is "
        "made.",
        detail::inputSchema({{"project", "string", kProjectHelp},
                             {"path", "string", "The file, relative to the project."},
                             {"old_text", "string", "The exact text to replace."},
                             {"new_text", "string", "The text to put in its place. Empty removes the old text."}},
                            {"path", "old_text", "new_text"})};
    t["project_write"] = ToolDefinition{
        "project_write",
        "Create a new text file in a project. Fails when the file already exists: use project_edit to change an "
        "existing file. The user sees the file and may alter or reject it before it is created.",
        detail::inputSchema({{"project", "string", kProjectHelp},
                             {"path", "string", "The new file, relative to the project."},
                             {"content", "string", "The whole content of the file."}},
                            {"path", "content"})};
    return t;
  }();
  return table;
}

// An edit passes its whole resulting text through here, not just the inserted piece, so a small
// insertion into a nearly full file can fail. Exactly kWriteLimit bytes still pass.
std::expected<void, ToolError> checkWritable(const std::string& text) {
  if (text.size() > kWriteLimit)
    return std::unexpected(ToolError::failed("That would make the file larger than 1 MB."));
  if (text.find('\0') != std::string::npos) return std::unexpected(ToolError::failed(DeveloperMessages::notText));
  return {};
}

int lineCount(const std::string& text) {
  if (text.empty()) return 0;
  auto pieces = splitLines(text);
  int count = static_cast<int>(pieces.size());
  // A final line break leaves an empty last piece that is no line: "a\nb\n" splits into "a", "b"
  // and "", which counts as 2.
  if (!pieces.empty() && pieces.back().empty()) --count;
  return count;
}

// Checks run from the general to the particular, and the first failure is returned: project, root,
// path, then the arguments of the tool itself.
std::expected<Plan, ToolError> plan(const ToolCall& call, const std::vector<Project>& projects) {
  std::optional<std::string> name;
  // A 'project' that is missing, not text or blank leaves `name` empty, and ProjectAccess::resolve
  // then settles the choice from the project list alone.
  if (const JSONValue* given = ToolArguments::given(call, "project"); given && given->isString()) {
    std::string trimmed = text::trimWhitespace(*given->stringValue());
    if (!trimmed.empty()) name = std::move(trimmed);
  }
  auto project = ProjectAccess::resolve(name, projects);
  if (!project) return std::unexpected(project.error());
  auto root = ProjectAccess::root(*project);
  if (!root) return std::unexpected(root.error());
  auto path = ToolArguments::text(call, "path");
  if (!path) return std::unexpected(path.error());
  auto located = ProjectAccess::file(*path, *project);
  if (!located) return std::unexpected(located.error());
  const std::string& relative = located->path;
  if (relative.empty()) return std::unexpected(ToolError::invalidArguments("'path' must name a file."));
  if (ProjectAccess::isJunk(relative)) return std::unexpected(ToolError::refused(DeveloperMessages::generated));

  std::error_code ec;
  // A dangling link is something too: nothing is ever written through one.
  bool exists = fs::exists(fs::symlink_status(located->url, ec));
  // Unlike the check above, this one follows links, so a link to a folder counts as a folder.
  bool isFolder = fs::is_directory(located->url, ec);

  if (call.name == "project_write") {
    if (root->singleFile) return std::unexpected(ToolError::refused(DeveloperMessages::outside));
    if (exists) return std::unexpected(ToolError::failed(relative + " already exists. Use project_edit to change it."));
    // The parent folders may not exist yet, so climb to the nearest one that does: for "a/b/c.txt"
    // with only "a" present, "a" is tested. The length bound ends the climb at "/" or an empty
    // path, each of which is its own parent.
    fs::path folder = located->url.parent_path();
    while (!fs::exists(folder, ec) && folder.string().size() >= 2) folder = folder.parent_path();
    if (!ProjectAccess::isInside(folder, root->url)) {
      return std::unexpected(ToolError::refused(DeveloperMessages::outside));
    }
    auto content = ToolArguments::text(call, "content");
    if (!content) return std::unexpected(content.error());
    if (auto ok = checkWritable(*content); !ok) return std::unexpected(ok.error());
    EditPreview preview{project->name, relative, true, "", *content, 1, {}, {}};
    return Plan{std::move(preview), located->url, std::nullopt, *content};
  }

  auto oldText = ToolArguments::text(call, "old_text");
  if (!oldText) return std::unexpected(oldText.error());
  auto newText = ToolArguments::text(call, "new_text");
  if (!newText) return std::unexpected(newText.error());
  if (oldText->empty()) return std::unexpected(ToolError::invalidArguments("'old_text' must not be empty."));
  if (*newText == *oldText) {
    return std::unexpected(
        ToolError::invalidArguments("'new_text' is the same as 'old_text'. There is nothing to change."));
  }
  if (!exists || isFolder) {
    return std::unexpected(ToolError::failed("No file at '" + relative + "' in " + project->name + "."));
  }
  // The text is read from the resolved path, and the plan carries that same path, so the write
  // goes to the file that was read.
  fs::path url = ProjectAccess::resolved(located->url);
  auto current = ProjectAccess::text(url, relative, *project);
  if (!current) return std::unexpected(current.error());

  std::string search = *oldText;
  std::string replacement = *newText;
  // Only when the exact text is absent and the file uses CR LF is the search retried with CR LF
  // endings. The replacement is converted along with it, so the inserted lines don't bring bare
  // LFs into the file.
  if (current->find(search) == std::string::npos && current->find("\r\n") != std::string::npos) {
    search = withCRLF(search);
    replacement = withCRLF(replacement);
  }
  auto found = occurrences(*current, search);
  if (found.empty()) {
    return std::unexpected(
        ToolError::failed("That text isn't in " + relative + ". Read the file again and copy the text exactly."));
  }
  // With several matches there is no telling which one was meant, so none is changed.
  if (found.size() > 1) {
    return std::unexpected(ToolError::failed("That text appears " + std::to_string(found.size()) + " times in " +
                                             relative + ". Include more of the surrounding lines so it matches once."));
  }
  size_t at = found.front();
  std::string after = current->substr(0, at) + replacement + current->substr(at + search.size());
  if (auto ok = checkWritable(after); !ok) return std::unexpected(ok.error());

  std::vector<std::string> above = splitLines(std::string_view(*current).substr(0, at));
  if (!above.empty()) above.pop_back();  // the start of the match's own line
  std::vector<std::string> below = splitLines(std::string_view(*current).substr(at + search.size()));
  // Unless the match ends with a line break, the first piece is the remainder of its last line and
  // not a line of its own.
  if (search.back() != '\n' && !below.empty()) below.erase(below.begin());
  if (!below.empty() && below.back().empty()) below.pop_back();

  EditPreview preview;
  preview.project = project->name;
  preview.path = relative;
  preview.isNew = false;
  // The preview holds the texts as the call gave them, even when CR LF versions were used for the
  // search.
  preview.oldText = *oldText;
  preview.newText = *newText;
  preview.line = static_cast<int>(above.size()) + 1;
  size_t first = above.size() > kContextLines ? above.size() - kContextLines : 0;
  preview.contextBefore.assign(above.begin() + static_cast<std::ptrdiff_t>(first), above.end());
  preview.contextAfter.assign(below.begin(),
                              below.begin() + static_cast<std::ptrdiff_t>(std::min(below.size(), kContextLines)));
  return Plan{std::move(preview), url, std::move(*current), std::move(after)};
}

std::expected<void, ToolError> write(const std::string& text, const fs::path& url) {
  struct stat st {};
  // stat follows links, so the mode is that of the target. The mask 07777 keeps the permission
  // bits and drops the file type.
  bool existed = ::stat(url.c_str(), &st) == 0;
  AtomicWriteOptions options;
  options.mode = existed ? static_cast<mode_t>(st.st_mode & 07777) : newFileMode();
  // apply() makes the folders for a new file beforehand; for an edit, a folder that has vanished
  // should surface as a failure.
  options.createParents = false;
  if (auto written = writeFileAtomically(url, text, options); !written) {
    return std::unexpected(ToolError::failed("The file could not be written: " + written.error().message()));
  }
  return {};
}

std::expected<std::string, ToolError> apply(const ToolCall& call, const std::vector<Project>& projects,
                                            EditJournal& journal) {
  // If the file changed since the user saw the preview, the old text must still match exactly
  // once, or the call fails here.
  auto planned = plan(call, projects);
  if (!planned) return std::unexpected(planned.error());
  const EditPreview& preview = planned->preview;
  std::string label = preview.project + "/" + preview.path;
  if (!planned->before) {
    std::error_code ec;
    fs::create_directories(planned->url.parent_path(), ec);
    if (ec) return std::unexpected(ToolError::failed(ec.message()));
  }
  // The journal entry comes after this check, so a failed write is never recorded as a change.
  if (auto written = write(planned->after, planned->url); !written) return std::unexpected(written.error());
  std::error_code ec;
  fs::path absolute = fs::absolute(planned->url, ec);
  // The path is made absolute for the journal; if that fails, the planned path is used as it is.
  journal.record(ec ? planned->url : absolute, label, planned->before, planned->after);

  auto counted = [](int n) { return std::to_string(n) + (n == 1 ? " line" : " lines"); };
  if (!planned->before) return "Created " + label + ": " + counted(lineCount(preview.newText)) + ".";
  return "Edited " + label + ": " + counted(lineCount(preview.oldText)) + " removed, " +
         std::to_string(lineCount(preview.newText)) + " added.";
}

}  // namespace tovik::ProjectEdits
