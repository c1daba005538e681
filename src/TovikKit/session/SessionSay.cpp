// Pronunciations kept in the settings for replies read aloud.

#include "TovikKit/session/Session.h"
#include "TovikKit/session/SettingsChanges.h"

namespace tovik {

std::expected<void, NotesError> Session::say(const std::string& word, const std::string& sound) {
  auto change = SettingsChanges::pronounce(word, sound);
  if (!change) return std::unexpected(change.error());
  updateSettings(*change);
  return {};
}

}  // namespace tovik
