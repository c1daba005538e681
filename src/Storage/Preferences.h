#pragma once
// Preferences: the app's small lasting values (settings records, flags, window positions)
// kept as JSON values by key in one file per data home. Every change is written to disk
// atomically before the call returns, so a crash leaves the old file or the new one.
// Thread-safe: one object may be shared by every subsystem of a run.
//
// A file that exists but cannot be read is moved aside (same name plus ".unreadable-"
// and a time stamp) rather than overwritten, and the preferences start with the values that
// stood whole before the damage (a file cut short keeps its first ones), else empty.
// A file over 16 MiB, or no regular file, counts as damaged and is moved aside unread.
// Until noticeSeen, a mark beside the file names the copy, and later openings give it again
// as keptAside: a start ended before the user was told does not lose the telling. The file is
// moved only once its mark is written (a full disk refuses it): until then it stays in place,
// and no write replaces it, so a start ended meanwhile finds it damaged and tells again.

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "AssistantCore/JSONValue.h"
#include "AssistantCore/KeptRecord.h"

namespace tovik {

struct PreferencesError {
  std::error_code code;  // the errno of the failing step
  std::string message;   // which step failed, for logs
};

class Preferences {
 public:
  // The file name inside a data home.
  static constexpr const char* kFileName = "Preferences.json";

  // Opens the preferences kept in `file` and reads it now. A missing file gives empty
  // preferences; the file and its folder are made on the first change.
  explicit Preferences(std::filesystem::path file);
  // The preferences of a data home: `dataHome`/Preferences.json.
  static std::filesystem::path fileIn(const std::filesystem::path& dataHome);
  // The data home from the environment: $TOVIK_HOME when set, else $XDG_DATA_HOME/Tovik
  // (when absolute), else $HOME/.local/share/Tovik.
  static std::filesystem::path defaultDataHome();

  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;

  const std::filesystem::path& file() const { return m_file; }
  // Where the file was moved aside when it could not be read, at this opening or at an
  // earlier one whose notice the user has not seen yet; none otherwise.
  const std::optional<std::filesystem::path>& keptAside() const { return m_keptAside; }
  // The user has been told of the copy: later openings no longer give it. Any thread; does
  // not change keptAside().
  void noticeSeen();

  // The value under `key`, or none. A data value comes back in its stored wrapper form.
  std::optional<JSONValue> value(std::string_view key) const;
  // The text under `key`; none when absent or not text.
  std::optional<std::string> string(std::string_view key) const;
  // The bytes of a data value under `key`; none when absent or not a data value.
  std::optional<std::string> data(std::string_view key) const;

  // Stores `value` under `key` and writes the file. On a write error the new value is
  // still held in memory and goes to disk with the next successful change.
  [[nodiscard]] std::expected<void, PreferencesError> set(std::string_view key, JSONValue value);
  // Stores raw bytes (any bytes, not only UTF-8) as a data value under `key`.
  [[nodiscard]] std::expected<void, PreferencesError> setData(std::string_view key, std::string_view bytes);
  // Removes `key` (no error when absent) and writes the file.
  [[nodiscard]] std::expected<void, PreferencesError> remove(std::string_view key);

  // Stores `value` under `key` in memory only: readers see it at once, and it goes to disk
  // with the next write (a set, a remove or a flush). Never waits for a write under way.
  void hold(std::string_view key, JSONValue value);
  // `hold` for raw bytes, as setData stores them.
  void holdData(std::string_view key, std::string_view bytes);
  // Writes the file when something held in memory is not on disk yet (a held value, or a
  // change whose write failed); does nothing otherwise. Any thread.
  [[nodiscard]] std::expected<void, PreferencesError> flush();

  // Heard of every write the disk refuses, whoever made it, on the writer's thread with no lock
  // held: the owner of the program tells it and has it tried again (the values stay held).
  // Set once, before any write.
  void whenRefused(std::function<void(const PreferencesError&)> refused) { m_refused = std::move(refused); }

  // True for a value in the stored wrapper form of a data value.
  static bool isDataValue(const JSONValue& value);

 private:
  [[nodiscard]] std::expected<void, PreferencesError> persist();

  const std::filesystem::path m_file;
  // The file's door: a damaged file stays in place, unwritten, until it has gone aside.
  KeptRecord m_kept;
  // Set once, in the constructor.
  std::optional<std::filesystem::path> m_keptAside;

  // Serialises writers so that the file always ends with the latest state. Taken before
  // m_mutex, and held across the disk write (which m_mutex never is).
  std::mutex m_writeMutex;
  // Guards m_values and m_unwritten.
  mutable std::mutex m_mutex;
  JSONValue::Object m_values;
  // m_values holds something the file does not.
  bool m_unwritten = false;
  std::function<void(const PreferencesError&)> m_refused;
};

}  // namespace tovik
