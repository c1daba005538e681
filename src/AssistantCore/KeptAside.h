#pragma once
// Keeping a damaged file for the user: it is moved, never copied, to a name beside it that
// nothing holds, so a later damage never writes over an earlier copy. The copies of `file`
// with `suffix` are named `file` + suffix, then + suffix + "-2", "-3"…
//
// A mark beside the file ("<file>.notice-due") can keep the copy's notice due until the user
// has seen it, so a start that ends first still has it told at the next one.
//
// Thread-compatible: calls on distinct files are independent.

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace tovik {

// The name moveAside would give a copy now: the first of the sequence that nothing holds (not
// even a dangling link).
std::filesystem::path freeAsideName(const std::filesystem::path& file, std::string_view suffix);

// Moves `file` (whatever kind of entry it is) to the first free name of its sequence; never
// replaces an entry, even one that appears meanwhile. Returns where it went.
// Errors: the rename's errno (no_such_file_or_directory when `file` is gone); file_exists
// when the sequence is used up.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> moveAside(const std::filesystem::path& file,
                                                                              std::string_view suffix);

// moveAside, with the copy's notice marked as due first: whatever ends this start after the
// move, the next one finds the mark. `mark` false moves it unmarked (the notice was seen).
// Errors: the mark's write (the file then stays in place), or moveAside's. A folder in the
// mark's place would refuse it for good: the file then goes aside unmarked.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> moveAsideMarked(
    const std::filesystem::path& file, std::string_view suffix, bool mark = true);

// The copy the mark names while it is still there: only a name beside `file` with `suffix`
// after its name counts. None without a mark, or when the copy is gone.
std::optional<std::filesystem::path> noticeDue(const std::filesystem::path& file, std::string_view suffix);

// Removes the mark: the user has seen the notice. Errors: the removal's.
[[nodiscard]] std::expected<void, std::error_code> clearNoticeDue(const std::filesystem::path& file);

// The mark's file beside `file`.
std::filesystem::path noticeDueMark(const std::filesystem::path& file);

// Whether `name` is a copy's name in the sequence starting with `first` (a file's name and suffix).
bool isAsideName(std::string_view name, std::string_view first);

}  // namespace tovik
