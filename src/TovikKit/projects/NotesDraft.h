#pragma once
// NotesDraft: drafting a project's notes with the model: the fixed instructions, the one
// request made of a survey of the project, gathering the streamed reply, and tidying it into
// notes of bounded length. Stores nothing. Stateless; safe from any thread (`draft` blocks
// the calling thread until the reply has ended).

#include <expected>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "AssistantCore/Brain.h"
#include "BuiltinTools/ToolError.h"

namespace tovik {

enum class NotesDraftError {
  unknownProject,  // no project of that name is in the settings
  emptyReply,      // the reply was empty once tidied
};

// The calling task was cancelled; never shown to the user.
struct DraftCancelled {
  bool operator==(const DraftCancelled&) const = default;
};

// Why a survey or a draft failed: a rule of the draft, the back end, the survey, or a
// cancellation.
using DraftFailure = std::variant<NotesDraftError, BrainError, ToolError, DraftCancelled>;

namespace NotesDraft {

// The most characters a tidied draft keeps after a quick survey and after a full scan.
inline constexpr size_t limit = 2000;
inline constexpr size_t fullLimit = 3000;
// The most characters of the focus that reach the request.
inline constexpr size_t focusLimit = 300;

// The system text of a quick (false) or full (true) draft.
std::string instructions(bool full);
// The single user message of a draft.
std::string userText(std::string_view survey, std::string_view projectName, std::string_view focus);
// The whole request.
BrainRequest request(std::string_view survey, std::string_view projectName, std::string_view model, bool full,
                     std::string_view focus);

// Trimmed, unwrapped from one enclosing code fence, and cut to the limit at a line break
// where one lies inside it.
std::string clean(std::string_view reply, bool full);

// Sends one request and gathers the reply's text. Errors: the stream's BrainError;
// DraftCancelled when `stop` was requested; emptyReply when nothing is left once tidied.
[[nodiscard]] std::expected<std::string, DraftFailure> draft(std::string_view survey, std::string_view projectName,
                                                             Brain& brain, std::string_view model, bool full,
                                                             std::string_view focus, std::stop_token stop = {});

}  // namespace NotesDraft
}  // namespace tovik
