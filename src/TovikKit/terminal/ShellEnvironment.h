#pragma once
// ShellEnvironment: captures the environment of the user's interactive login shell and
// derives the environment that terminal commands run with. The shell is the user's login
// shell from the password database. Thread-safe: no shared state.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tovik::terminal {

using Environment = std::map<std::string, std::string>;

namespace ShellEnvironment {

// The user's login shell from the password database when it is a POSIX shell (sh, bash,
// zsh, dash, ksh and their kin) that can be run; otherwise "/bin/sh". Commands are run
// through a small POSIX wrapper, so a shell of another family cannot run them.
[[nodiscard]] std::string loginShell();

// This process's own environment.
[[nodiscard]] Environment processEnvironment();

// Runs `shell` as an interactive login shell that prints a marker byte and its environment,
// and returns that environment; this process's own environment when the shell cannot be
// started, takes longer than `timeout`, or prints nothing usable. Blocks for up to
// `timeout`. A shell that overruns is stopped with its process group and reaped.
[[nodiscard]] Environment resolve(std::chrono::milliseconds timeout,
                                  const std::string& shell = loginShell());

// Reads the output of "printf '\036'; env -0": what follows the first 0x1E byte, split at
// NUL bytes into name=value entries (later entries replace earlier ones; entries without
// "=" or beginning with it are skipped). None when there is no marker or no usable entry.
[[nodiscard]] std::optional<Environment> parse(std::string_view bytes);

// `environment` with TERM=dumb, PAGER=cat, GIT_PAGER=cat and NO_COLOR=1, whatever it held.
[[nodiscard]] Environment forCommands(Environment environment);

// Output of the capture beyond this is not read.
inline constexpr size_t kCaptureLimit = 4 * 1024 * 1024;

}  // namespace ShellEnvironment

}  // namespace tovik::terminal
