#pragma once
// SettingsStore: keeps one user's settings record in the preferences, as the bytes of its
// JSON under one key. Loading never fails: whatever is missing or unreadable gives the
// default record. Saving replaces the stored record whole.
//
// Bytes under the key that cannot be read are first copied beside the preferences file
// (see load()), so the save that follows never destroys the only copy of a damaged record.
//
// Any thread: tools read the record on their turn's thread while the app saves on the main
// thread; the preferences it shares are thread-safe, and the kept-aside path has its own lock.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Storage/AppSettings.h"
#include "Storage/Preferences.h"

namespace tovik {

class SettingsStore {
 public:
  // "settings@" followed by the user id, or "settings" when the build has no account
  // service (no user id).
  static std::string keyFor(std::optional<std::string_view> userID);

  // Requires: `defaults` is not null. Reads nothing yet.
  SettingsStore(std::shared_ptr<Preferences> defaults, std::string key);
  SettingsStore(const SettingsStore& other);
  SettingsStore& operator=(const SettingsStore&) = delete;

  const std::string& key() const { return m_key; }

  // The stored record, not repaired (repairSessions is the caller's next step); the
  // default record when nothing readable is stored. A stored value that is not a data
  // value, or whose bytes are not a JSON object, is first copied to a file beside the
  // preferences named by the key, ".unreadable-" and a digest of the bytes; that copy
  // is made once per distinct value.
  // A stored record with a value of the wrong type (which reads as its default) is copied
  // the same way first, so the save that follows loses nothing.
  AppSettings load() const;
  // The copy the last load() kept aside (or the preferences file's own, moved aside when it
  // could not be read), or none.
  std::optional<std::filesystem::path> keptAside() const;
  // The user has been told of the preferences file's copy; later starts no longer tell it.
  // Any thread (a file is removed).
  void keptAsideSeen() const { m_defaults->noticeSeen(); }
  // Stores the record. A record JSON cannot hold (a colour component that is not a
  // finite number) leaves the stored value as it was. Failures are logged, not returned.
  void save(const AppSettings& settings) const;
  // As save, but the record is only held in the preferences' memory (where load and every
  // reader see it at once) until writeHeld or the next write of the preferences.
  void hold(const AppSettings& settings) const;
  // Writes to disk whatever the preferences hold unwritten; a no-op when nothing is. Any
  // thread. Gives why it failed (also logged), or none once written; the record then goes
  // with the next write.
  std::optional<std::string> writeHeld() const;

 private:
  void setAside(std::string_view bytes) const;

  const std::shared_ptr<Preferences> m_defaults;
  const std::string m_key;
  mutable std::mutex m_lock;
  mutable std::optional<std::filesystem::path> m_keptAside;  // under m_lock
};

}  // namespace tovik
