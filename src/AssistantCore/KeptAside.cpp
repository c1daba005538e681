#include "AssistantCore/KeptAside.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/Log.h"

namespace tovik {

namespace fs = std::filesystem;

namespace {

// Far past what any damage makes; a name beyond it is never tried.
constexpr int kMostCopies = 999;

fs::path nthName(const fs::path& file, std::string_view suffix, int n) {
  fs::path name = file;
  name += std::string(suffix);
  if (n > 1) name += "-" + std::to_string(n);
  return name;
}

// Anything at `path`, a dangling link too; an entry that can't be looked at counts as taken.
bool taken(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

std::error_code lastError() { return {errno, std::system_category()}; }

}  // namespace

fs::path freeAsideName(const fs::path& file, std::string_view suffix) {
  for (int n = 1; n < kMostCopies; ++n) {
    if (fs::path name = nthName(file, suffix, n); !taken(name)) return name;
  }
  return nthName(file, suffix, kMostCopies);
}

std::expected<fs::path, std::error_code> moveAside(const fs::path& file, std::string_view suffix) {
  for (int n = 1; n <= kMostCopies; ++n) {
    const fs::path to = nthName(file, suffix, n);
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return std::unexpected(lastError());
    // A file system without the no-replace rename: the name is looked at first instead.
    if (taken(to)) continue;
    if (::rename(file.c_str(), to.c_str()) == 0) return to;
    return std::unexpected(lastError());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

fs::path noticeDueMark(const fs::path& file) {
  fs::path mark = file;
  mark += ".notice-due";
  return mark;
}

std::expected<fs::path, std::error_code> moveAsideMarked(const fs::path& file, std::string_view suffix, bool mark) {
  const fs::path markFile = noticeDueMark(file);
  const fs::path planned = freeAsideName(file, suffix);
  if (mark) {
    if (auto marked = writeFileAtomically(markFile, planned.filename().string(), {.mode = 0600}); !marked) {
      std::error_code kind;
      if (!fs::is_directory(fs::symlink_status(markFile, kind))) return std::unexpected(marked.error());
      log().warn("kept aside: {} is a folder; the copy's notice is not marked", markFile.string());
      mark = false;
    }
  }
  auto moved = moveAside(file, suffix);
  // Another name was taken meanwhile: the mark follows the copy.
  if (moved && mark && *moved != planned) {
    (void)writeFileAtomically(markFile, moved->filename().string(), {.mode = 0600});
  }
  return moved;
}

std::optional<fs::path> noticeDue(const fs::path& file, std::string_view suffix) {
  const auto text = readRegularFile(noticeDueMark(file), 4096);
  if (!text) return std::nullopt;
  // Only a name beside the file: the mark is no way to point elsewhere.
  const fs::path name = fs::path(*text).filename();
  if (!name.string().starts_with(file.filename().string() + std::string(suffix))) return std::nullopt;
  const fs::path copy = file.parent_path() / name;
  std::error_code ec;
  const auto type = fs::symlink_status(copy, ec).type();
  if (ec || type == fs::file_type::not_found || type == fs::file_type::symlink) return std::nullopt;
  return copy;
}

std::expected<void, std::error_code> clearNoticeDue(const fs::path& file) {
  std::error_code ec;
  fs::remove(noticeDueMark(file), ec);
  if (ec) return std::unexpected(ec);
  return {};
}

bool isAsideName(std::string_view name, std::string_view first) {
  if (!name.starts_with(first)) return false;
  const std::string_view rest = name.substr(first.size());
  if (rest.empty()) return true;
  // "-2" and on, as moveAside numbers them: no leading zero.
  if (rest.size() < 2 || rest.size() > 4 || rest[0] != '-' || rest[1] == '0') return false;
  return std::ranges::all_of(rest.substr(1), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
         !(rest == "-1");
}

}  // namespace tovik
