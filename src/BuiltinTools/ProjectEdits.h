#pragma once
// ProjectEdits: the two reviewed edit tools, "project_edit" (replace one exact piece of a
// file's text) and "project_write" (create a new text file). `plan` works out a change
// without writing anything; `apply` plans again against the file as it is now, writes it
// atomically keeping the file's permissions, and records it in the edit journal.
// Stateless; every function is thread-safe.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "AssistantCore/Message.h"
#include "BuiltinTools/EditPreview.h"
#include "BuiltinTools/Project.h"
#include "BuiltinTools/ToolError.h"

namespace tovik {

class EditJournal;

namespace ProjectEdits {

struct Plan {
  EditPreview preview;
  std::filesystem::path url;          // an edit: the existing file, links resolved; a new file: as named
  std::optional<std::string> before;  // the whole text as read; none for a new file
  std::string after;                  // the whole text to write
};

// "project_edit", "project_write".
const std::vector<std::string>& toolNames();
const std::map<std::string, ToolDefinition>& definitions();

// The change `call` asks for. "project_write" plans a new file, any other name an edit.
// Errors: the project access failures and the planning sentences, as ToolError values.
[[nodiscard]] std::expected<Plan, ToolError> plan(const ToolCall& call, const std::vector<Project>& projects);

// The rule every written text passes: at most 1,000,000 UTF-8 bytes, no NUL byte.
// Errors: failed "That would make the file larger than 1 MB."; failed "That file isn't text.".
[[nodiscard]] std::expected<void, ToolError> checkWritable(const std::string& text);

// Lines of a text for the result sentences ("a" and "a\n" are one line, "" none).
int lineCount(const std::string& text);

// Plans, writes and records one approved call; returns the sentence for the model.
// Errors: any planning failure (nothing written); failed for folders that can't be made
// or a write that fails.
[[nodiscard]] std::expected<std::string, ToolError> apply(const ToolCall& call, const std::vector<Project>& projects,
                                                          EditJournal& journal);

// Writes a whole text atomically, keeping the file's permissions when it had any.
// Error: failed "The file could not be written: <reason>".
[[nodiscard]] std::expected<void, ToolError> write(const std::string& text, const std::filesystem::path& url);

inline constexpr size_t kWriteLimit = 1000000;

}  // namespace ProjectEdits
}  // namespace tovik
