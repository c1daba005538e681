#pragma once
// PrivacySettings: opens the desktop's settings panel that governs a permission, where the
// desktop has one (GNOME's control centre). Main thread; starts the program detached and
// does not wait for it.

#include <optional>
#include <string>
#include <vector>

#include "TovikKit/transcript/NoticeAction.h"

namespace tovik::PrivacySettings {

// The command line of the desktop's settings for a permission: the sound settings for the
// microphone; none for the others, which depend on services and the session type instead.
std::optional<std::vector<std::string>> command(PrivacyPane pane);
// Whether `open` can open something for the permission (its program is installed).
bool opens(PrivacyPane pane);
// False when the desktop has no settings for the permission, or its program is not installed
// or could not be started.
bool open(PrivacyPane pane);

}  // namespace tovik::PrivacySettings
