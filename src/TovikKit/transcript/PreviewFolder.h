#pragma once
// The private folder that holds plain preview copies of kept memory files for the run:
// "tovik-memory-previews" under $XDG_RUNTIME_DIR, or, when that is unset or not private,
// under the user's cache folder. The folder is made readable by the user alone (0700);
// an existing one that is a link, or is not the user's, is refused. Its contents are
// removed by empty() and when the object is destroyed (the app quits).
// Thread-safe (one lock).

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

namespace tovik {

class PreviewFolder {
 public:
  struct Options {
    // The per-user runtime folder; $XDG_RUNTIME_DIR when not given.
    std::optional<std::string> runtimeFolder;
    // Where the folder goes when the runtime folder is unusable; $XDG_CACHE_HOME, else
    // $HOME/.cache, when not given. Missing parts are made with mode 0700.
    std::optional<std::string> fallbackFolder;
  };

  static constexpr std::string_view kName = "tovik-memory-previews";

  PreviewFolder();
  explicit PreviewFolder(Options options);
  // Empties the folder.
  ~PreviewFolder();
  PreviewFolder(const PreviewFolder&) = delete;
  PreviewFolder& operator=(const PreviewFolder&) = delete;

  // The folder, made private on first use and checked again on every call.
  // Errors: ENOENT when no base folder is known; EPERM when the place is a link or
  // belongs to someone else; the errno of a failed mkdir or chmod.
  [[nodiscard]] std::expected<std::filesystem::path, std::error_code> path();

  // Removes everything inside the folder (links are removed, never followed).
  void empty();

 private:
  std::expected<std::filesystem::path, std::error_code> prepareLocked();

  const Options m_options;
  // Guards the folder's creation and emptying.
  std::mutex m_mutex;
  std::optional<std::filesystem::path> m_path;
};

}  // namespace tovik
