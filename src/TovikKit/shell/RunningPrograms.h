#pragma once
// RunningPrograms: which programs the running user has open, read from /proc. Only processes
// owned by this user count: another user's program on a shared computer is none of ours.
// Thread-safe (reads only).

#include <filesystem>
#include <initializer_list>
#include <string_view>

namespace tovik {

// Whether a process of the real user `uid` has one of `names` as its program name (comm).
// `proc` is the process table's folder.
bool userRuns(std::initializer_list<std::string_view> names, unsigned uid,
              const std::filesystem::path& proc = "/proc");

// Whether the former product runs for the user of this process.
bool formerProductRuns();

}  // namespace tovik
