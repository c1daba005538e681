#pragma once
// UserHome: makes a user's data home under the support folder's "Users" and, on the first
// sign-in of a user on a machine whose data still lies loose at the top of the support folder
// (kept before accounts existed), adopts that data: moves the loose files in, rewrites the
// absolute paths saved inside them, moves the unscoped settings record and moves the secrets
// into the user's scope.
//
// No failure of the file system is reported: each failed listing, move, read or write is
// passed over. Existing entries in the user's folder are never overwritten. Main thread,
// during launch.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Storage/Preferences.h"
#include "Storage/SecretStore.h"

namespace tovik {

class UserHome {
 public:
  // The names that make up a data home at the top of a folder, in order.
  static const std::vector<std::string>& kept();
  // The prefix of the memory index and its companion files.
  static constexpr std::string_view kIndexPrefix = "MemoryIndex.sqlite";
  // The one secret all users of the machine share.
  static constexpr std::string_view kSharedSecret = "account-session";

  static std::filesystem::path folder(const std::string& user, const std::filesystem::path& support);
  // A name of a loose data-home file: one of kept() or beginning with the index prefix.
  static bool isDataHomeName(const std::string& name);
  // Whether an id from the account service can name a folder: not empty, at most 200
  // bytes, no "/", no NUL, not "." or "..".
  static bool isUsableName(std::string_view user);
  static bool hasLoose(const std::filesystem::path& support);
  // Moves the loose data home into the user's folder. False only when the folder could not
  // be made (nothing is changed then). `secretNames` are all names `secrets` holds.
  static bool adopt(const std::filesystem::path& support, const std::string& user, Preferences& defaults,
                    SecretStore& secrets, const std::vector<std::string>& secretNames,
                    const std::filesystem::path& home);
  // Rewrites the saved paths of the JSON files in `folder` and its "Conversations", from
  // `from` to `folder`.
  static void repoint(const std::filesystem::path& folder, const std::filesystem::path& from);
  // One file's bytes with the data-home paths under `from` moved under `to`, plain and in the
  // escaped form ("\/"); bytes that are not UTF-8 come back unchanged.
  static std::string repointed(const std::string& bytes, const std::filesystem::path& from,
                               const std::filesystem::path& to);
  static void startEmpty(const std::string& user, const std::filesystem::path& support);
};

// Replaces every occurrence of `from` by `to` in `text`.
std::string replaceAll(std::string text, std::string_view from, std::string_view to);
// `text` with each "/" preceded by a backslash, as a JSON writer may write it.
std::string escapedSlashes(std::string_view text);
// Moves one folder when the source exists and the target does not; true when it moved.
bool carryOverFolder(const std::filesystem::path& from, const std::filesystem::path& to);
// Where the Claude Code agent program keeps the logs of a project started in `folder`:
// ~/.claude/projects/ followed by the path with every character but ASCII letters and digits
// turned into "-".
std::filesystem::path claudeCodeLogs(const std::filesystem::path& folder, const std::filesystem::path& home);
// Rewrites each ".json" file of `folder` and its "Conversations" with `rewrite`, writing back
// atomically only what changed; failures are passed over.
void rewriteSavedFiles(const std::filesystem::path& folder, const std::function<std::string(const std::string&)>& rewrite);

}  // namespace tovik
